// Pointer, keyboard and zoom handling beyond the delegated click table: ordering tasks
// by dragging their navigation entries, the page's own context menu, Enter and Escape,
// and the page size.

// ---------------------------------------------------------------------------
// Zoom

// The sizes offered in settings: [factor, label].
const ZOOMS = Object.freeze([Object.freeze([0.9, "小"]), Object.freeze([1, "标准"]), Object.freeze([1.15, "大"])]);
// What the zoom keys step through, ascending.
const ZOOM_STEPS = Object.freeze([0.8, 0.9, 1, 1.1, 1.15, 1.25, 1.4]);
const ZOOM_MIN = ZOOM_STEPS[0];
const ZOOM_MAX = ZOOM_STEPS[ZOOM_STEPS.length - 1];

let zoom = 1;

// Two decimals, halves up; toPrecision first so that 1.005 is not read as 1.00499…
function zoomFactor(f) {
  const n = Number(f);
  if (!Number.isFinite(n)) return 1;
  const rounded = Math.round(Number((n * 100).toPrecision(12))) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded));
}

function zoomStep(current, up) {
  if (up) {
    const next = ZOOM_STEPS.find((s) => s > current + 0.001);
    return next === undefined ? current : next;
  }
  const lower = ZOOM_STEPS.filter((s) => s < current - 0.001);
  return lower.length ? lower[lower.length - 1] : current;
}

async function setZoom(factor, save = true) {
  zoom = zoomFactor(factor);
  if (save) {
    try {
      localStorage.setItem("zoom", String(zoom));
    } catch (e) {
      // Storage may be unavailable; the size still applies for this page's life.
    }
  }
  const root = document.documentElement;
  try {
    if (!T || !T.webview || typeof T.webview.setZoom !== "function") throw "no web-view zoom";
    await T.webview.setZoom(zoom);
    if (root && root.style) root.style.zoom = "";
  } catch (e) {
    // The shell would not zoom the view: scale the page itself instead.
    if (root && root.style) root.style.zoom = String(zoom);
  }
  if (S.view === "settings") renderDetail();
}

// The stored size, without writing it back: a value out of range is shown clamped but
// stays stored until the next change.
function storedZoom() {
  let text = null;
  try {
    text = localStorage.getItem("zoom");
  } catch (e) {
    text = null;
  }
  if (text === null || String(text).trim() === "") return 1;
  const n = Number(text);
  return Number.isNaN(n) || n === 0 ? 1 : n;
}

function applyStoredZoom() {
  return setZoom(storedZoom(), false);
}

// Ctrl (⌘ on a Mac) with "=" / "+", "-" / "_" or "0", never with Alt; in text fields too.
function onZoomKey(ev) {
  const held = IS_MAC ? ev.metaKey : ev.ctrlKey;
  if (!held || ev.altKey) return;
  let next;
  if (ev.key === "=" || ev.key === "+") next = zoomStep(zoom, true);
  else if (ev.key === "-" || ev.key === "_") next = zoomStep(zoom, false);
  else if (ev.key === "0") next = 1;
  else return;
  ev.preventDefault();
  setZoom(next, true).catch(() => {});
}

function onZoomButton(ev) {
  const target = ev.target;
  if (!target || typeof target.closest !== "function") return;
  const button = target.closest("[data-zoom]");
  if (button) setZoom(Number(button.getAttribute("data-zoom")), true).catch(() => {});
}

// ---------------------------------------------------------------------------
// Enter, Space and Escape

const OWN_ENTER = new Set(["INPUT", "TEXTAREA", "SELECT", "BUTTON"]);

// The controls of the open panel that Tab moves between.
function panelStops(panel) {
  const all = panel.querySelectorAll("button, input, textarea, select, [tabindex]");
  return [...all].filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
}

// Tab and Shift+Tab go round the open panel's controls and never leave it.
function keepTabInPanel(ev, panel) {
  const stops = panelStops(panel);
  if (!stops.length) {
    ev.preventDefault();
    return;
  }
  const at = stops.indexOf(document.activeElement);
  let next;
  if (at < 0) next = ev.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (ev.shiftKey && at === 0) next = stops[stops.length - 1];
  else if (!ev.shiftKey && at === stops.length - 1) next = stops[0];
  else return;
  ev.preventDefault();
  next.focus();
}

// Enter, and Space as a button takes it: without a modifier that would make it
// another key.
function activates(ev) {
  if (ev.key === "Enter") return true;
  return ev.key === " " && !ev.ctrlKey && !ev.altKey && !ev.metaKey;
}

// Shift+F10 and the menu key ask for the focused control's context menu.
function asksForMenu(ev) {
  return ev.key === "ContextMenu" || (ev.key === "F10" && ev.shiftKey && !ev.ctrlKey && !ev.altKey);
}

function isNode(el) {
  return Boolean(el) && typeof el.nodeType === "number";
}

function onKey(ev) {
  if ($("#ctx") && onCtxKey(ev)) return;
  const panel = $("#sheet");
  // Shift+Tab may come as the key of its own ISO_Left_Tab: the key code tells it.
  if (panel && (ev.key === "Tab" || ev.keyCode === 9)) return keepTabInPanel(ev, panel);
  if (asksForMenu(ev)) {
    if (!panel) openCtxForFocus(ev);
  } else if (activates(ev)) {
    const el = ev.target;
    // Nothing behind the open panel acts.
    if (panel && !(isNode(el) && panel.contains(el))) {
      ev.preventDefault();
      return;
    }
    if (!el || typeof el.hasAttribute !== "function" || !el.hasAttribute("tabindex")) return;
    if (OWN_ENTER.has(el.tagName) || el.isContentEditable) return;
    ev.preventDefault();
    el.click();
  } else if (ev.key === "Escape") {
    if ($("#sheet")) closeSheet();
  }
}

// ---------------------------------------------------------------------------
// Dragging tasks in the navigation
//
// Plain mouse events: the browser's own drag and drop is unreliable in the web view.
// While a drag is under way S.drag keeps refreshes from redrawing the navigation, so
// the entries measured and marked here stay in place.

const DRAG_START_PX = 5;

function navTaskEntries() {
  const nav = $("#nav");
  return nav ? [...nav.querySelectorAll('.nav-item[data-view^="task:"]')] : [];
}

// The order after moving task `moved` right before `target`, or right after it. Null
// when either is no longer listed: the list may have changed under a long drag.
function dropOrder(ids, moved, target, after) {
  if (moved === target) return null;
  const rest = ids.filter((id) => id !== moved);
  const at = rest.indexOf(target);
  if (rest.length === ids.length || at < 0) return null;
  rest.splice(after ? at + 1 : at, 0, moved);
  return rest;
}

function clearDropMarks() {
  for (const el of navTaskEntries()) el.classList.remove("drop-before", "drop-after");
}

// Only what the person can see is a target: the part of an entry within the
// navigation's visible height. A pointer above or below it has no target, so a
// release there drops nothing. The horizontal position plays no part.
function dragTarget(press) {
  press.target = null;
  press.after = false;
  const nav = $("#nav");
  if (!nav) return;
  const shown = nav.getBoundingClientRect();
  const y = press.y;
  if (y < shown.top || y >= shown.bottom) return;
  for (const el of navTaskEntries()) {
    const box = el.getBoundingClientRect();
    if (y >= Math.max(box.top, shown.top) && y < Math.min(box.bottom, shown.bottom)) {
      press.target = el.getAttribute("data-view");
      press.after = y > box.top + box.height / 2;
      if (press.target !== press.view) el.classList.add(press.after ? "drop-after" : "drop-before");
      return;
    }
  }
}

function retarget(press) {
  clearDropMarks();
  dragTarget(press);
}

function dragMove(press, ev) {
  press.y = ev.clientY;
  if (!press.started) {
    if (Math.abs(ev.clientY - press.startY) < DRAG_START_PX) return;
    press.started = true;
    S.drag = true;
    // A refresh between the press and now may have rebuilt the entries.
    const el = navTaskEntries().find((e) => e.getAttribute("data-view") === press.view);
    if (el) el.classList.add("dragging");
  }
  retarget(press);
}

// The browser clicks whatever lies under a release; after a drag that click must not
// open a view. Dropped again on the next turn, so that a release with no click after
// it (outside the window) cannot eat a later real click.
function swallowNextClick() {
  const swallow = (ev) => {
    ev.stopImmediatePropagation();
    ev.preventDefault();
    window.removeEventListener("click", swallow, true);
  };
  window.addEventListener("click", swallow, true);
  setTimeout(() => window.removeEventListener("click", swallow, true), 0);
}

async function dragEnd(press, dropping) {
  if (!press.started) return;
  swallowNextClick();
  for (const el of navTaskEntries()) el.classList.remove("dragging");
  clearDropMarks();
  S.drag = false;
  if (!dropping || press.target === null || press.target === press.view) return;
  // The order saved names every task, also those past the rows held.
  let ids;
  try {
    ids = (S.tasks.length < S.totals.tasks ? await call("list_tasks") : S.tasks).map((tk) => tk.id);
  } catch (e) {
    toast(t("没能保存任务顺序：{e}", { e: errText(e) }));
    renderNav();
    return;
  }
  const order = dropOrder(ids, taskIdOf(press.view), taskIdOf(press.target), press.after);
  if (order === null) {
    renderNav();
    return;
  }
  const rank = new Map(order.map((id, i) => [id, i]));
  S.tasks = [...S.tasks].sort((a, b) => rank.get(a.id) - rank.get(b.id));
  renderNav();
  try {
    await call("set_task_order", { names: order });
  } catch (e) {
    toast(t("没能保存任务顺序：{e}", { e: errText(e) }));
  }
  await refresh();
}

function onNavPress(ev) {
  if (ev.button !== 0 || S.drag) return;
  const target = ev.target;
  if (!target || typeof target.closest !== "function") return;
  const entry = target.closest(".nav-item[data-view]");
  if (!entry || !isTaskView(entry.getAttribute("data-view")) || !entry.closest("#nav")) return;
  const press = {
    startY: ev.clientY,
    y: ev.clientY,
    started: false,
    view: entry.getAttribute("data-view"),
    target: null,
    after: false,
  };
  const nav = $("#nav");
  const stop = (dropping) => {
    document.removeEventListener("mousemove", move);
    document.removeEventListener("mouseup", up);
    if (nav) nav.removeEventListener("scroll", scrolled);
    dragEnd(press, dropping).catch(fail);
  };
  const move = (e) => {
    // The button came up where this page could not see it: end without a drop.
    if ((e.buttons & 1) === 0) stop(false);
    else dragMove(press, e);
  };
  const up = (e) => {
    if (e.button !== 0) return;
    // The target is where the button comes up, not where the pointer last moved.
    if (press.started) {
      press.y = e.clientY;
      retarget(press);
    }
    stop(true);
  };
  // The list may scroll under a pointer that stands still (held below its end): what
  // lies under the pointer then changes.
  const scrolled = () => {
    if (press.started) retarget(press);
  };
  document.addEventListener("mousemove", move);
  document.addEventListener("mouseup", up);
  if (nav) nav.addEventListener("scroll", scrolled);
}

// ---------------------------------------------------------------------------
// Context menu

let ctxItems = [];
// What the keyboard was on when the menu opened, and the attribute that finds that
// row again after a refresh has drawn its list anew: the focus goes back there when
// the menu closes.
let ctxOpener = null;

function closeCtx() {
  const el = $("#ctx");
  const hadFocus = Boolean(el) && isNode(document.activeElement) && el.contains(document.activeElement);
  if (el) el.remove();
  ctxItems = [];
  const opener = ctxOpener;
  ctxOpener = null;
  if (hadFocus && opener) focusAgain(opener);
}

function ctxEntry(label, run, cls) {
  return { label: t(label), run, cls: cls || "" };
}

async function runNowFromMenu(id) {
  const queued = await call("run_now", { id, root: shownRoot() });
  toast(t(queued === true ? "已开始" : "已经在跑或在排队了"));
}

async function setEnabledFromMenu(id, enabled) {
  await call("set_enabled", { id, enabled });
  toast(t(enabled ? "已恢复" : "已暂停"));
  await refresh();
}

async function editFromMenu(id) {
  await go("task:" + id);
  S.tab = "edit";
  S.projects = await call("list_projects");
  renderDetail();
}

function taskMenu(tk) {
  const id = tk.id;
  const name = String(tk.name);
  const cur = S.ov ? S.ov.current : null;
  const items = [];
  if (cur && cur.task_id === id) items.push(ctxEntry("停止并暂停", () => stopAndPause(id)));
  else items.push(ctxEntry("立即执行", () => runNowFromMenu(id)));
  if (tk.enabled === false) items.push(ctxEntry("恢复此任务", () => setEnabledFromMenu(id, true)));
  else items.push(ctxEntry("暂停此任务", () => setEnabledFromMenu(id, false)));
  items.push(ctxEntry("编辑任务内容", () => editFromMenu(id)));
  items.push(null);
  items.push(ctxEntry("删除任务…", () => deleteTask(id, name), "danger"));
  return items;
}

// The run in progress is read again when the entry is chosen; the task is passed by
// name, which the native side also looks tasks up by.
function currentRunMenu() {
  return [
    ctxEntry("停止并暂停", () => {
      const cur = S.ov ? S.ov.current : null;
      return cur ? stopAndPause(cur.task) : undefined;
    }),
  ];
}

function menuFor(target) {
  const navEntry = target.closest(".nav-item[data-view]");
  if (navEntry && navEntry.closest("#nav")) {
    const id = taskIdOf(navEntry.getAttribute("data-view"));
    const tk = id === null ? null : S.tasks.find((x) => x.id === id);
    return tk ? taskMenu(tk) : null;
  }
  const row = target.closest("[data-run]");
  const cur = S.ov ? S.ov.current : null;
  if (row && cur && String(cur.id) === row.getAttribute("data-run")) return currentRunMenu();
  return null;
}

function openCtx(items, x, y) {
  const menu = document.createElement("div");
  menu.id = "ctx";
  menu.className = "ctx";
  menu.setAttribute("role", "menu");
  menu.innerHTML = items
    .map((it, i) =>
      it === null
        ? '<div class="ctx-sep"></div>'
        : '<div class="ctx-item' + (it.cls ? " " + it.cls : "") + '" role="menuitem" tabindex="-1" data-ctx="' + i + '">' +
          esc(it.label) + "</div>",
    )
    .join("");
  menu.style.left = x + "px";
  menu.style.top = y + "px";
  document.body.appendChild(menu);
  ctxItems = items;
  const box = menu.getBoundingClientRect();
  const width = document.documentElement.clientWidth || window.innerWidth;
  const height = document.documentElement.clientHeight || window.innerHeight;
  if (x + box.width > width) menu.style.left = width - 6 - box.width + "px";
  if (y + box.height > height) menu.style.top = height - 6 - box.height + "px";
  menu.addEventListener("click", onCtxClick);
}

function onCtxClick(ev) {
  const item = ev.target && typeof ev.target.closest === "function" ? ev.target.closest("[data-ctx]") : null;
  if (!item) return;
  const chosen = ctxItems[Number(item.getAttribute("data-ctx"))];
  // Chosen from the keyboard, the focus goes back to the row before the action runs.
  closeCtx();
  if (!chosen) return;
  try {
    Promise.resolve(chosen.run()).catch(fail);
  } catch (e) {
    fail(e);
  }
}

// The next item up or down from item `at` (-1: none yet), going round the ends;
// Home and End take the first and the last. `count` items in all.
function ctxStep(count, at, key) {
  if (count === 0) return -1;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  if (key === "ArrowDown") return at < 0 ? 0 : (at + 1) % count;
  if (key === "ArrowUp") return at < 0 ? count - 1 : (at - 1 + count) % count;
  return at;
}

const CTX_MOVES = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

// Keys while the menu is open: arrows move between its items, Enter and Space choose
// the one with the focus, Escape and Tab close it. Answers whether the key was the
// menu's.
function onCtxKey(ev) {
  const menu = $("#ctx");
  const items = [...menu.querySelectorAll("[data-ctx]")];
  const at = items.indexOf(document.activeElement);
  if (CTX_MOVES.has(ev.key)) {
    ev.preventDefault();
    const next = items[ctxStep(items.length, at, ev.key)];
    if (next) next.focus();
    return true;
  }
  if (ev.key === "Escape" || ev.key === "Tab" || ev.keyCode === 9) {
    ev.preventDefault();
    closeCtx();
    return true;
  }
  if (activates(ev) && at >= 0) {
    ev.preventDefault();
    items[at].click();
    return true;
  }
  // The menu key again on an open menu keeps it as it is.
  if (asksForMenu(ev)) {
    ev.preventDefault();
    return true;
  }
  return false;
}

// The menu of the control with the keyboard focus, opened under its start with its
// first item focused.
function openCtxForFocus(ev) {
  const el = document.activeElement;
  if (!isNode(el) || typeof el.closest !== "function") return;
  if (el.closest("input, textarea, select, .doc")) return;
  ev.preventDefault();
  closeCtx();
  const items = menuFor(el);
  if (!items) return;
  const box = el.getBoundingClientRect();
  openCtx(items, box.left + 12, box.top + Math.min(box.height, 24));
  ctxOpener = openerOf(el);
  const first = $("#ctx [data-ctx]");
  if (first) first.focus();
}

// Text fields, check boxes, text areas and documents keep the web view's own menu
// (copy, paste); everywhere else only the page's menu, or none.
function onContextMenu(ev) {
  const target = ev.target;
  const open = $("#ctx");
  // A menu the keyboard opened: the toolkit may ask again for the item it focused.
  if (open && isNode(target) && open.contains(target)) {
    ev.preventDefault();
    return;
  }
  closeCtx();
  if (!target || typeof target.closest !== "function") {
    ev.preventDefault();
    return;
  }
  if (target.closest("input, textarea, .doc")) return;
  ev.preventDefault();
  const items = menuFor(target);
  if (items) openCtx(items, ev.clientX, ev.clientY);
}

// Seen before the page's own click handlers; the click then goes on to its target.
function onClickOutsideCtx(ev) {
  const menu = $("#ctx");
  if (menu && !(ev.target && menu.contains(ev.target))) closeCtx();
}

// ---------------------------------------------------------------------------

function listenPointerAndKeys() {
  document.addEventListener("mousedown", onNavPress);
  document.addEventListener("contextmenu", onContextMenu);
  document.addEventListener("click", onClickOutsideCtx, true);
  window.addEventListener("blur", closeCtx);
  document.addEventListener("keydown", onKey);
  document.addEventListener("keydown", onZoomKey);
  document.addEventListener("click", onZoomButton);
}
