// ---------------------------------------------------------------------------
// Clicks: one delegated listener; the first attribute found on the clicked element
// or its ancestors, in this order, decides.

function setMode(el) {
  const selector = el.closest("[data-mode]");
  if (!selector) return;
  selector.setAttribute("data-mode", el.getAttribute("data-setmode"));
  for (const b of selector.querySelectorAll("[data-setmode]")) b.classList.toggle("on", b === el);
  if (selector.closest(".detail")) S.dirty = true;
}

function tick(el) {
  const file = el.getAttribute("data-chk");
  if (el.checked) S.checked.add(file);
  else S.checked.delete(file);
  renderDetail();
}

function select(el) {
  S.sel = el.getAttribute("data-sel");
  S.dirty = false;
  renderList();
  renderDetail();
}

async function chooseTab(el) {
  S.tab = el.getAttribute("data-tab");
  S.dirty = false;
  if (S.tab === "edit") S.projects = await call("list_projects");
  renderDetail();
}

function hook(name) {
  return (el, ev) => (Object.hasOwn(HOOKS, name) ? HOOKS[name](el, ev) : undefined);
}

// Closing the panel is never held back: it must end a panel whose action hangs.
const NEVER_BUSY = new Set(["sheet-cancel"]);

// The task's own actions, which a repeated click would run again (a second run, a
// pause undone): one click each per task and moment.
const ONCE_PER_TASK = new Set(["runnow", "toggle", "stop"]);

function act(el, ev) {
  const name = el.getAttribute("data-act");
  if (!Object.hasOwn(ACTIONS, name)) return undefined;
  if (NEVER_BUSY.has(name)) return ACTIONS[name](el, ev);
  const subject = ONCE_PER_TASK.has(name) ? S.view : undefined;
  if (subject !== undefined && repeatedClick(name, subject, ev)) return undefined;
  return whileBusy(name, () => ACTIONS[name](el, ev), subject);
}

const CLICKS = [
  ["data-more", (el) => moreRows(el.getAttribute("data-more"))],
  ["data-setmode", setMode],
  ["data-view", (el) => go(el.getAttribute("data-view"))],
  ["data-open", openTarget],
  ["data-chk", tick],
  ["data-run", (el) => openRun(el.getAttribute("data-run"))],
  ["data-sel", select],
  ["data-tab", chooseTab],
  ["data-tpl", hook("tpl")],
  ["data-dec", hook("dec")],
  ["data-act", act],
];

function onClick(ev) {
  const target = ev.target;
  if (!target || typeof target.closest !== "function") return;
  // Anchors only ever point at "#": never let one move the page.
  const anchor = target.closest("a[href]");
  if (anchor && anchor.getAttribute("href") === "#") ev.preventDefault();
  for (const [attr, handler] of CLICKS) {
    const el = target.closest("[" + attr + "]");
    if (!el) continue;
    try {
      Promise.resolve(handler(el, ev)).catch(fail);
    } catch (e) {
      fail(e);
    }
    return;
  }
}

// Typing anywhere in the detail pane, except the note and the discussion box, marks
// it as holding unsaved edits.
function onInput(ev) {
  const el = ev.target;
  if (!el || typeof el.closest !== "function") return;
  if (el.id === "ask") return fitAskBox(el);
  if (el.id === "note") return;
  if (el.closest(".detail")) S.dirty = true;
}

async function onAutoChange(ev) {
  const on = ev.target.checked;
  try {
    await call("set_paused", { paused: !on });
  } catch (e) {
    // Not kept: the switch shows the setting still in effect.
    ev.target.checked = !on;
    fail(e);
    return;
  }
  toast(t(on ? "自动运行已打开" : "自动运行已暂停"));
  refresh();
}

function listen() {
  window.addEventListener("mousedown", onPress, true);
  window.addEventListener("mouseup", onRelease, true);
  window.addEventListener("mousemove", onRelease, true);
  window.addEventListener("blur", onRelease);
  document.addEventListener("click", onClick);
  document.addEventListener("input", onInput);
  document.addEventListener("keydown", onAskKey);
  document.addEventListener("scroll", onListScroll, true);
  const auto = $("#auto");
  if (auto) auto.addEventListener("change", onAutoChange);
}
