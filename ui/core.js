// The page's core: globals, page state, the command bridge, the toast, the 2-second
// refresh, the redraw of the three panes and the view switch. The views of the detail
// pane live in files of their own and plug into renderDetailInner and the click table
// (events.js).
//
// Nothing from a reply enters markup without esc(); dictionary texts do, because they
// hold no markup beyond the few <br> and <b> tags they are written with.

// ---------------------------------------------------------------------------
// Globals

const $ = (sel) => document.querySelector(sel);

const ESC = Object.freeze({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" });

// HTML-safe text. Single quotes stay: every attribute is written in double quotes.
function esc(v) {
  if (v === null || v === undefined) return "";
  return String(v).replace(/[&<>"]/g, (c) => ESC[c]);
}

const T = window.__HOLLIN__;
const IS_WIN = /windows/i.test(navigator.userAgent || "");
const IS_MAC = /macintosh|mac os x/i.test(navigator.userAgent || "");
// Key name filled into the zoom hint: ⌘ only where the system uses it.
const MOD_KEY = IS_MAC ? "⌘" : "Ctrl ";

// Label of the button that opens the workspace folder, in the system's own wording.
function folderLabel() {
  if (IS_WIN) return t("在资源管理器中打开");
  if (IS_MAC) return t("在访达中打开");
  return t("在文件管理器中打开");
}

// A rejection carries the command's message as text; anything else is turned into one.
function errText(e) {
  if (typeof e === "string") return e;
  if (e && typeof e.message === "string") return e.message;
  return String(e);
}

// One native command by name through the bridge's method `how`; a failure is thrown
// as its message text.
function bridgeCall(how, cmd, args) {
  const p = args === undefined ? T[how](cmd) : T[how](cmd, args);
  return Promise.resolve(p).catch((e) => {
    throw errText(e);
  });
}

// The command bridge: one native command by name, its JSON reply or its message text.
function call(cmd, args) {
  return bridgeCall("invoke", cmd, args);
}

// The same call with its reply as JSON text, for the refresh: the shell hands back the
// very text it gave before when the reply has not changed, which makes "nothing new"
// a cheap comparison.
function callText(cmd, args) {
  return bridgeCall("invokeText", cmd, args);
}

// ---------------------------------------------------------------------------
// Page state

const S = {
  view: "confirm",
  sel: null,
  checked: new Set(),
  tab: "runs",
  accounts: [],
  ov: null,
  tasks: [],
  pending: [],
  pendingAll: { confirm: [], accept: [] },
  // How many tasks, sheets and trash entries there are: their lists hold their first
  // rows only.
  totals: { tasks: 0, confirm: 0, accept: 0, trash: 0 },
  projects: [],
  runs: [],
  runId: null,
  // The open run's steps shown (see takeSteps), the index to ask for next, and whether
  // the run had ended when its steps were last asked.
  steps: [],
  stepsNext: 0,
  stepsDone: false,
  dirty: false,
  deciding: new Set(),
  drag: false,
  follow: false,
  asking: null,
  trash: [],
};

const isTaskView = (v) => typeof v === "string" && v.startsWith("task:");
const taskIdOf = (v) => (isTaskView(v) ? v.slice(5) : null);

// The TaskRow of the task view shown, if it is listed.
function task() {
  return S.tasks.find((tk) => "task:" + tk.id === S.view);
}

// Named actions of the views (data-act) and the handlers of templates and decisions
// (data-tpl, data-dec), run by the click table in events.js; each view's file
// registers its own when it loads.
const ACTIONS = Object.create(null);
const HOOKS = Object.create(null);

// ---------------------------------------------------------------------------
// Toast

let toastTimer = null;

// Longer than this, a message (typically an error carrying the agent's own output)
// is drawn whole on several lines, stays up for as long as it takes to read, and a
// click on it puts it away.
const TOAST_LONG = 60;

function hideToast() {
  clearTimeout(toastTimer);
  const el = $("#toast");
  if (el) el.classList.remove("show");
}

function toastMs(text) {
  return text.length > TOAST_LONG ? Math.min(2400 + 60 * text.length, 20000) : 2400;
}

function toast(text) {
  const el = $("#toast");
  if (!el) return;
  const s = String(text);
  el.textContent = s;
  el.classList.toggle("long", s.length > TOAST_LONG);
  el.onclick = hideToast;
  el.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove("show"), toastMs(s));
}

function fail(e) {
  toast(errText(e));
}

// The program's own messages come with every overview, oldest first; each is shown
// once, also across a reload of the page.
function showNotices(ov) {
  const all = ov && Array.isArray(ov.notices) ? ov.notices : [];
  if (all.length === (S.noticesShown || 0)) return;
  let shown = S.noticesShown || 0;
  try {
    shown = Number(sessionStorage.getItem("notices")) || 0;
    sessionStorage.setItem("notices", String(all.length));
  } catch (e) {
    // Without the session store each message is shown once per load of the page.
  }
  S.noticesShown = all.length;
  if (all.length > shown) toast(all.slice(shown).join(" "));
}

// A yes/no question in the shell's message box, as plain text; false when the box is
// closed or cannot be shown.
function confirmBox(text) {
  return Promise.resolve(window.confirm(String(text))).then((ok) => ok === true, () => false);
}

// ---------------------------------------------------------------------------
// Refresh
//
// Refreshes overlap: actions start more while the timer's is under way. A reply is
// taken only when no refresh started later has already been taken, and the run and
// trash lists only for the view they were asked for, so a slow reply never puts
// another view's runs or older data on screen.

let refreshSeq = 0;
const taken = { lists: 0, runs: 0, trash: 0 };

function takeNewest(slot, seq) {
  if (seq < taken[slot]) return false;
  taken[slot] = seq;
  return true;
}

// The last reply text of each list the refresh reads and the value read from it. A reply
// that has not changed keeps its value, so the panes drawn from it can see that nothing
// changed. The runs of whichever view is shown share one slot.
const replyValues = new Map();

async function refreshCall(cmd, args) {
  const text = await callText(cmd, args);
  const slot = args && args.kind ? cmd + ":" + args.kind : cmd;
  const last = replyValues.get(slot);
  if (last && last.text === text) return last.value;
  const value = JSON.parse(text);
  replyValues.set(slot, { text, value });
  return value;
}

// The rows of a list the refresh asks for: as many as the list `where` draws, and the
// entry `keep` (the one shown) wherever it stands. A list not drawn is asked for its
// first rows, which a view switch shows at once.
function rowsAsked(where, keep) {
  if (where === null) return { count: ROWS_STEP };
  return keep === null || keep === undefined ? { count: rowLimits[where] } : { count: rowLimits[where], keep };
}

// The rows and the total of a listing's window.
const rowsOf = (reply) => (reply && Array.isArray(reply.rows) ? reply.rows : []);
const totalOf = (reply) => (reply && Number.isSafeInteger(reply.total) ? reply.total : rowsOf(reply).length);

// The sheets of a reply not being decided; the total of the kind counts them alone.
function undecided(reply, kind) {
  const rows = rowsOf(reply);
  const left = S.deciding.size ? rows.filter((sh) => !S.deciding.has(sh.file)) : rows;
  S.totals[kind] = totalOf(reply) - (rows.length - left.length);
  return left;
}

// The runs of a view that lists them, taken while the view is shown and no refresh
// started later has taken its own.
async function takeRuns(view, seq) {
  const runs = await refreshCall("list_runs", { task: taskIdOf(view), limit: 100 });
  if (S.view === view && takeNewest("runs", seq)) S.runs = Array.isArray(runs) ? runs : [];
}

const listsRuns = (v) => isTaskView(v) || v === "recent" || v === "running";

// Refreshes under way, whoever started them, and when the last one ended: the timer
// starts none beside them (see main.js).
const refreshing = { count: 0, end: -Infinity };

// `runs: false` leaves out the run list, which the caller has just taken.
async function refresh(options) {
  refreshing.count++;
  try {
    await readAndDraw(options);
  } finally {
    refreshing.count--;
    refreshing.end = performance.now();
  }
}

async function readAndDraw({ runs = true } = {}) {
  const seq = ++refreshSeq;
  const view = S.view;
  try {
    const [ov, tasks, confirm, accept] = await Promise.all([
      refreshCall("overview"),
      refreshCall("list_tasks", rowsAsked("nav", taskIdOf(view))),
      refreshCall("list_pending", { kind: "confirm", ...rowsAsked(view === "confirm" ? "list" : null, S.sel) }),
      refreshCall("list_pending", { kind: "accept", ...rowsAsked(view === "accept" ? "list" : null, S.sel) }),
    ]);
    if (takeNewest("lists", seq)) {
      // An unchanged reply comes back as the very same list: keep it so, unless a
      // sheet is being decided or a sent message must stay shown on its sheet.
      const keep = (list, kind) => {
        const left = undecided(list, kind);
        return echo && echo.kind === kind ? left.map((sh) => withPendingEcho(sh, kind)) : left;
      };
      S.ov = ov;
      showNotices(ov);
      S.tasks = rowsOf(tasks);
      S.totals.tasks = totalOf(tasks);
      S.pendingAll = { confirm: keep(confirm, "confirm"), accept: keep(accept, "accept") };
      S.pending = S.view === "accept" ? S.pendingAll.accept : S.pendingAll.confirm;
      for (const file of [...S.checked]) {
        if (!S.pending.some((sh) => sh.file === file)) S.checked.delete(file);
      }
    }
    if (runs && listsRuns(view)) await takeRuns(view, seq);
    if (view === "trash") {
      const trash = await refreshCall("list_trash", rowsAsked("list", S.sel));
      if (S.view === view && takeNewest("trash", seq)) {
        S.trash = rowsOf(trash);
        S.totals.trash = totalOf(trash);
      }
    }
    // A run that has ended has nothing new once its steps were asked after its end.
    if (S.runId !== null && !S.stepsDone) {
      const id = S.runId;
      const from = S.stepsNext;
      const ended = runEnded();
      const more = await call("run_steps", { id, from, newest: SHOWN_STEPS });
      // Only an answer to exactly what is held may be appended: another run may have
      // been opened, or another reply may have grown the list meanwhile.
      if (S.runId === id && S.stepsNext === from) {
        if (Array.isArray(more) && more.length) takeSteps(more);
        if (ended) S.stepsDone = true;
      }
    }
  } catch (e) {
    console.error("refresh:", errText(e));
  }
  render();
}

// ---------------------------------------------------------------------------
// Redraw

function render() {
  if (heldByPress("all")) return;
  renderNav();
  renderList();
  if (!detailProtected()) renderDetail();
  else renderTaskBar();
}

// While the task's body is held for the person, its top bar still follows the task:
// a pause made meanwhile must not leave the bar offering to pause again.
function renderTaskBar() {
  if (drawnView !== S.view || !isTaskView(S.view)) return;
  const tk = task();
  const actions = $("#detailActions");
  if (tk && actions) write(actions, taskBar(tk));
}

// A click is a press and a release on one element: a pane redrawn between the two
// takes the element away, and the page sees no click at all. Redraws asked for
// while the primary button is down wait for its release (and for the click that
// follows it); a press held longer than a click holds nothing.
const PRESS_HOLDS_MS = 3000;
const press = { at: null, missed: new Set() };

function heldByPress(what) {
  if (press.at === null || performance.now() - press.at > PRESS_HOLDS_MS) return false;
  press.missed.add(what);
  return true;
}

function onPress(ev) {
  if (ev.button === 0) press.at = performance.now();
}

// The release, or a sign that it happened where the page could not see it.
function onRelease(ev) {
  if (press.at === null) return;
  if (ev.type === "mouseup" && ev.button !== 0) return;
  if (ev.type === "mousemove" && (ev.buttons & 1) !== 0) return;
  press.at = null;
  const missed = press.missed;
  press.missed = new Set();
  if (!missed.size) return;
  setTimeout(() => {
    if (missed.has("all")) render();
    if (missed.has("list")) renderList();
    if (missed.has("detail")) renderDetail();
  }, 0);
}

// Each pane's markup as last written, and the inputs it was last drawn from (drawPane).
const written = new WeakMap();
const drawnFrom = new WeakMap();

// Changes made to a pane by anything but write (the drag marks, a hint on a box):
// such a pane is written again even when its markup is the same. Watching costs
// nothing while nothing changes, where reading the pane back would serialise it.
const watchers = new WeakMap();

function watcher(el) {
  let w = watchers.get(el);
  if (!w) {
    w = { changed: true, observer: null };
    w.observer = new MutationObserver((records) => {
      if (records.some(inside(el))) w.changed = true;
    });
    w.observer.observe(el, { childList: true, subtree: true, attributes: true, characterData: true });
    watchers.set(el, w);
  }
  return w;
}

// A change within the pane; the pane's own attributes (the detail's key) are not its
// markup.
function inside(el) {
  return (record) => record.target !== el || record.type !== "attributes";
}

function changedOutside(el) {
  const w = watcher(el);
  if (w.observer.takeRecords().some(inside(el))) w.changed = true;
  return w.changed;
}

// Writes the markup into the pane unless the pane still holds exactly what this same
// markup gave last time: a redraw where nothing changed costs no parse, style or layout
// work. True when it wrote.
function write(el, html) {
  const last = written.get(el);
  const outside = changedOutside(el);
  if (last === html && !outside) return false;
  if (last !== undefined && !outside && appendRows(el, last, html)) {
    noteWritten(el, html);
    return true;
  }
  const focused = focusMark(el);
  el.innerHTML = html;
  noteWritten(el, html);
  refocus(el, focused);
  return true;
}

// A list whose markup only changed where its "more" row stands (more rows drawn, or
// the count of those left changed) gets the new markup in that row's place: the rows
// drawn stay in the page as they are, so a "more" costs the rows it adds, not all
// those drawn before. False when the markup changed elsewhere, which the caller then
// writes whole.
function appendRows(el, last, html) {
  const at = moreRowAt(last);
  if (!at) return false;
  const head = last.slice(0, at[0]);
  const tail = last.slice(at[1]);
  if (html.length < head.length + tail.length || !html.startsWith(head) || !html.endsWith(tail)) return false;
  return putInPlaceOfMore(el, html.slice(head.length, html.length - tail.length));
}

// Where a list's "more" row stands in a pane's markup, [start, end); null when it has
// none. The row holds no element of its own kind, and no text of a document can hold
// its attribute: attribute quotes are always escaped.
function moreRowAt(html) {
  const mark = html.indexOf(' data-more="');
  if (mark < 0) return null;
  const start = html.lastIndexOf("<div", mark);
  const end = html.indexOf("</div>", mark);
  return start < 0 || end < 0 ? null : [start, end + "</div>".length];
}

// Puts `markup` where the pane's "more" row stands, and the row goes. The keyboard
// focus on it goes on to the first element put in its place.
function putInPlaceOfMore(el, markup) {
  const more = el.querySelector("[data-more]");
  if (!more) return false;
  const focused = document.activeElement === more;
  const before = more.previousElementSibling;
  more.insertAdjacentHTML("beforebegin", markup);
  const first = before ? before.nextElementSibling : more.parentElement.firstElementChild;
  more.remove();
  if (focused && first && first !== more) first.focus({ preventScroll: true });
  return true;
}

// After the pane was brought to `html`, whole or in place: it is what was written
// last, with the buttons of actions under way held.
function noteWritten(el, html) {
  if (BUSY.size) holdBusyButtons(el);
  written.set(el, html);
  takeOwnChanges(el);
}

// The pane now holds what was written last: the changes just made are not outside ones.
function takeOwnChanges(el) {
  const w = watcher(el);
  w.observer.takeRecords();
  w.changed = false;
}

// Work on the detail pane done a slice at a time in later turns of the event loop, so
// that no amount of it holds the page. runSlice(until, body) does what it can before
// `until` (a performance.now() time) and says whether work is left. What a slice puts
// in the pane is what the pane's last drawing stood for: a redraw with nothing new need
// not write it again. The function returned asks for a slice; asking again before it
// has run asks for nothing more.
const SLICE_MS = 8;

function slicer(runSlice) {
  let queued = false;
  const slice = () => {
    queued = false;
    const body = $("#detailBody");
    const outside = !body || changedOutside(body);
    const more = runSlice(performance.now() + SLICE_MS, body);
    if (!outside) takeOwnChanges(body);
    if (more) ask();
  };
  const ask = () => {
    if (queued) return;
    queued = true;
    setTimeout(slice, 0);
  };
  return ask;
}

// The attributes that name a row or control again after its pane is rebuilt, so that
// the keyboard focus stays on the same one instead of dropping to the page.
const FOCUS_NAMES = ["id", "data-chk", "data-view", "data-sel", "data-run", "data-tab", "data-act", "data-dec", "data-more"];

function markOf(a) {
  if (typeof a.getAttribute !== "function") return null;
  for (const name of FOCUS_NAMES) {
    const value = a.getAttribute(name);
    if (value !== null) return [name, value];
  }
  return null;
}

function focusMark(el) {
  const a = document.activeElement;
  return !a || a === el || !el.contains(a) ? null : markOf(a);
}

function refocus(el, mark) {
  if (!mark) return;
  const again = [...el.querySelectorAll("[" + mark[0] + "]")].find((e) => e.getAttribute(mark[0]) === mark[1]);
  if (again && typeof again.focus === "function") again.focus({ preventScroll: true });
}

// A control that opens a panel or a menu, marked to be found again when that closes.
function openerOf(el) {
  return { el, mark: markOf(el) };
}

// The opener as it was marked: the same element, or the one drawn in its place.
function focusAgain(opener) {
  if (opener.el.isConnected && typeof opener.el.focus === "function") {
    opener.el.focus();
    return;
  }
  refocus(document, opener.mark);
}

// ---------------------------------------------------------------------------
// Actions under way
//
// An action's buttons stay disabled from the click until its call has ended, also
// when a redraw builds them anew meanwhile: a second click sends nothing.

const BUSY = new Set();

function holdBusyButtons(el) {
  for (const b of el.querySelectorAll("button[data-act]")) {
    if (BUSY.has(b.getAttribute("data-act")) && !b.disabled) b.disabled = true;
  }
}

function releaseBusyButtons(name) {
  for (const b of document.querySelectorAll('button[data-act="' + name + '"]')) b.disabled = false;
}

// When the person made a click: its event's stamp, on the clock of performance.now(),
// which a page that was busy meanwhile sees later than it was made, or now when it
// carries none.
function madeAt(ev) {
  const now = performance.now();
  const at = ev ? Number(ev.timeStamp) : NaN;
  return at > 0 && at <= now ? at : now;
}

// A click made within this moment of a change it cannot have seen yet was aimed at
// what stood there before.
const CLICK_SETTLE_MS = 500;

// Whether a click was made once CLICK_SETTLE_MS had passed since `since`.
function clickSettled(ev, since) {
  return madeAt(ev) - since >= CLICK_SETTLE_MS;
}

// An action's buttons are free again once its answer is in, often before the next
// click of a double or triple click lands: a click of the same action on the same
// subject made within a moment of the answer is that click repeated.
const answered = new Map();

function repeatedClick(name, subject, ev) {
  const last = answered.get(name);
  return Boolean(last) && last.subject === subject && !clickSettled(ev, last.at);
}

async function whileBusy(name, run, subject) {
  if (BUSY.has(name)) return undefined;
  BUSY.add(name);
  holdBusyButtons(document);
  try {
    return await run();
  } finally {
    BUSY.delete(name);
    releaseBusyButtons(name);
    if (subject !== undefined) answered.set(name, { subject, at: performance.now() });
  }
}

function sameInputs(a, b) {
  return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));
}

// Draws a pane from what inputs() lists: every value its markup is built from, replies
// by identity (an unchanged reply keeps its value) and the clock-relative texts as
// text. A pane whose inputs are all the same as at its last drawing, and which nothing
// else has changed, is not built again. inputs() is read again after building, because
// a builder may pick the default selection. True when it wrote.
function drawPane(el, inputs, build) {
  if (sameInputs(drawnFrom.get(el), inputs()) && !changedOutside(el)) return false;
  const html = build();
  const wrote = write(el, html);
  drawnFrom.set(el, inputs());
  return wrote;
}

// The texts that change with the clock alone: the running time of runs not ended.
function clockTexts() {
  const out = [];
  const cur = S.ov ? S.ov.current : null;
  if (cur && !cur.end) out.push(dur(cur));
  for (const r of S.runs) if (r && !r.end) out.push(dur(r));
  return out.join("|");
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// The detail pane is left alone while the person is editing, typing, selecting or has
// half-written a note or message there.
function detailProtected() {
  const body = $("#detailBody");
  if (!body) return true;
  // What is held belongs to the view it was typed in: a view switch draws the new one.
  if (drawnView !== S.view) return false;
  if (S.dirty) return true;
  const active = document.activeElement;
  if (active && (active.tagName === "INPUT" || active.tagName === "TEXTAREA") && body.contains(active)) {
    return true;
  }
  const sel = typeof window.getSelection === "function" ? window.getSelection() : null;
  if (sel && !sel.isCollapsed && String(sel) !== "" && sel.anchorNode && body.contains(sel.anchorNode)) {
    return true;
  }
  for (const id of ["note", "ask"]) {
    const el = document.getElementById(id);
    if (el && el.value !== "") return true;
  }
  return false;
}

// The view the detail pane was last drawn for.
let drawnView = null;

function detailKey() {
  return [S.view, S.sel, S.tab, S.runId].map((v) => (v === null || v === undefined ? "null" : String(v))).join("|");
}

function renderDetail() {
  if (heldByPress("detail")) return;
  const body = $("#detailBody");
  const actions = $("#detailActions");
  if (!body || !actions) return;
  const before = body.dataset.key;
  const top = body.scrollTop;
  const areas = [];
  for (const el of body.querySelectorAll("textarea[id]")) areas.push([el.id, el.scrollTop]);
  let changed = false;
  const inputs = detailInputs();
  const same = inputs && sameInputs(drawnFrom.get(body), inputs);
  if (!same || changedOutside(actions) || changedOutside(body)) {
    const [bar, html] = renderDetailInner();
    drawnView = S.view;
    write(actions, bar);
    if (patchTranscript(body, html)) {
      noteWritten(body, html);
      changed = true;
    } else {
      changed = write(body, html);
    }
    noteTranscript(body, html);
    if (inputs) drawnFrom.set(body, detailInputs());
    else drawnFrom.delete(body);
  }
  // The key is taken after building: the builders pick the default selection, which
  // must not count as another detail at the next redraw.
  const key = detailKey();
  const follow = isTaskView(S.view) && S.tab === "runs" && S.follow;
  // The same detail drawn again as it stands: its scroll offsets are where they were,
  // and a followed live run stays at its bottom.
  if (!changed && before === key) {
    if (follow) body.scrollTop = body.scrollHeight;
    return;
  }
  body.dataset.key = key;
  if (before === key) {
    if (!follow) body.scrollTop = top;
    for (const [id, offset] of areas) {
      const el = document.getElementById(id);
      if (el && el.tagName === "TEXTAREA" && body.contains(el)) el.scrollTop = offset;
    }
  } else if (!sameExceptRun(before, key)) {
    // Another sheet, project, entry or tab starts at its top; another run of the same
    // view keeps the offset.
    body.scrollTop = 0;
  }
  if (follow) body.scrollTop = body.scrollHeight;
}

function sameExceptRun(a, b) {
  if (typeof a !== "string") return false;
  const x = a.split("|");
  const y = b.split("|");
  return x.length === y.length && x.slice(0, -1).join("|") === y.slice(0, -1).join("|");
}

// Everything the sheet and run views are drawn from (see drawPane); null for the other
// views, which are small, read more of the page's state, and are built every time.
function detailInputs() {
  const v = S.view;
  const base = [LANG, LOCALE, v, S.sel, S.tab, S.runId, S.asking, S.checked.size];
  if (v === "confirm" || v === "accept") return base.concat([S.pending]);
  const runs = isTaskView(v) ? S.tab === "runs" : v === "running" || v === "recent";
  if (runs) return base.concat([S.tasks, S.ov, S.runs, S.steps, clockTexts()]);
  return null;
}

// The detail of the current view: [top-bar markup, body markup].
function renderDetailInner() {
  const v = S.view;
  if (v === "confirm" || v === "accept") return detailSheet();
  if (isTaskView(v) || ((v === "running" || v === "recent") && S.runId !== null)) return detailRun();
  if (v === "running" || v === "recent") return ["", emptyBlock(t("在左边选一次运行查看过程。"))];
  if (v === "project") return detailProject();
  if (v === "trash") return detailTrash();
  if (v === "settings") return detailSettings();
  return ["", ""];
}

function emptyBlock(markup) {
  return '<div class="empty">' + markup + "</div>";
}

// ---------------------------------------------------------------------------
// View switch

// The view shown, kept in the session store for a page loaded again by the window
// after the page's process ended (the window marks that load with "#again"). Only
// go() changes the view, so it is written here and nowhere else.
function keepShownView() {
  try {
    sessionStorage.setItem("shown", S.view);
  } catch (e) {
    // No session store: such a page comes back on its first view.
  }
}

async function go(view) {
  // Runs listed for the view being left must not show under the new one while its
  // own list loads.
  if (view !== S.view) {
    S.runs = [];
    rowLimits.list = ROWS_STEP;
  }
  S.view = view;
  keepShownView();
  S.sel = null;
  S.tab = "runs";
  S.runId = null;
  S.steps = [];
  S.stepsNext = 0;
  S.stepsDone = false;
  S.dirty = false;
  // The layout switches at once, so a failed load below still leaves the right panes.
  const app = $(".app");
  if (app) app.classList.toggle("wide", view === "settings");
  // The sheet lists are held from the last refresh: the view shows them at once, and
  // the refresh after it brings what has changed since, however long the lists take
  // to read. Before any refresh has taken them nothing is held, and drawing would
  // claim there is nothing to decide.
  if ((view === "confirm" || view === "accept") && taken.lists > 0) {
    S.pending = S.pendingAll[view];
    render();
  }
  if (view === "project" || isTaskView(view)) S.projects = await call("list_projects");
  if (view === "settings") S.accounts = await call("list_accounts");
  if (S.view !== view) return;
  // A task is held from the last refresh too: its runs and its newest run's steps are
  // asked for first, so the view is whole before the refresh, whose lists take long
  // on a large workspace.
  if (isTaskView(view)) {
    await takeRuns(view, ++refreshSeq);
    if (S.view === view && S.runId === null && S.runs.length) await openRun(S.runs[0].id);
    if (S.view !== view) return;
    render();
  }
  await refresh({ runs: !isTaskView(view) });
  if (S.view === view) showOpenEntry();
}

// The navigation entry of the view opened is scrolled into sight, clear of the group
// pinned at the navigation's foot: a view opened from a link, a menu or the view
// kept from the last start may be listed below the navigation's visible part.
function showOpenEntry() {
  const nav = $("#nav");
  const entry = nav && typeof nav.querySelector === "function" ? nav.querySelector(".nav-item.on") : null;
  if (!entry || typeof entry.getBoundingClientRect !== "function") return;
  const covered = pinnedOver(nav, entry);
  const shown = nav.getBoundingClientRect();
  const box = entry.getBoundingClientRect();
  if (box.top < shown.top) nav.scrollTop -= shown.top - box.top;
  else if (box.bottom > shown.bottom - covered) nav.scrollTop += box.bottom - (shown.bottom - covered);
  openEntrySeen = true;
}

// The height of the group pinned at the navigation's foot where it lies over `entry`'s
// part of the navigation; 0 where it scrolls with the rest.
function pinnedOver(nav, entry) {
  const pinned = nav.querySelector(":scope > .nav-group:last-child");
  return pinned && !pinned.contains(entry) && getComputedStyle(pinned).position === "sticky" ? pinned.offsetHeight : 0;
}

// Whether the open entry was in sight when the navigation last scrolled: the person
// who scrolled it away meant to, and a change of size leaves it away.
let openEntrySeen = true;

function openEntryInSight() {
  const nav = $("#nav");
  const entry = nav ? nav.querySelector(".nav-item.on") : null;
  if (!entry) return false;
  const shown = nav.getBoundingClientRect();
  const box = entry.getBoundingClientRect();
  return box.bottom > shown.top && box.top < shown.bottom - pinnedOver(nav, entry);
}

// A smaller window or a larger zoom shortens the navigation under its scroll
// position, and the open entry, scrolled into sight near its foot, would drop out of
// it: each change of the navigation's size scrolls it back. Zooming changes the size
// in the page's pixels as resizing does.
function keepOpenEntryInSight() {
  const nav = $("#nav");
  if (!nav || typeof ResizeObserver !== "function") return;
  let size = "";
  const sizeNow = () => nav.clientWidth + "x" + nav.clientHeight;
  // A scroll that comes with a change of size (the zoom moves the scroll position
  // too) is measured before the size is taken up below: it says nothing of where
  // the person left the navigation.
  nav.addEventListener("scroll", () => {
    if (sizeNow() === size) openEntrySeen = openEntryInSight();
  });
  new ResizeObserver(() => {
    size = sizeNow();
    if (openEntrySeen) showOpenEntry();
  }).observe(nav);
}

// The answer of the question shown in the panel, given null when the panel is closed
// without one (Escape, or another panel taking its place).
let answerPanel = null;

// The control that had the keyboard focus when the panel opened, and the attribute
// that finds it again in a pane drawn anew meanwhile: closing the panel gives the
// focus back to it rather than to the page's body.
let panelOpener = null;

function closeSheet() {
  const el = $("#sheet");
  const active = document.activeElement;
  const lost = !active || active === document.body || (Boolean(el) && el.contains(active));
  if (el) el.remove();
  const answer = answerPanel;
  answerPanel = null;
  const opener = panelOpener;
  panelOpener = null;
  if (el && lost && opener) focusAgain(opener);
  if (answer) answer(null);
}

// Puts `html` up as the modal panel, in place of any panel open; the scrim holding it.
function showPanel(html) {
  const active = document.activeElement;
  const opener = $("#sheet") ? panelOpener : active && active !== document.body ? openerOf(active) : null;
  closeSheet();
  panelOpener = opener;
  const scrim = document.createElement("div");
  scrim.id = "sheet";
  scrim.className = "scrim";
  scrim.innerHTML = html;
  document.body.appendChild(scrim);
  return scrim;
}

// A question in the modal panel: resolves with the value of the chosen button
// ([value, label, class] each), or null when the panel is closed without a choice.
function askInPanel(title, text, choices) {
  let h = '<div class="sheet ask-sheet" role="alertdialog" aria-label="' + esc(title) + '"><h2>' + esc(title) + "</h2>";
  h += '<p class="ask-text">' + esc(text) + '</p><div class="sheet-foot"><span class="sheet-err"></span>';
  h += '<button class="btn" data-act="sheet-cancel">' + t("取消") + "</button>";
  for (const [value, label, cls] of choices) {
    h += '<button class="btn' + (cls ? " " + cls : "") + '" data-choice="' + esc(value) + '">' + esc(label) + "</button>";
  }
  const scrim = showPanel(h + "</div></div>");
  return new Promise((resolve) => {
    answerPanel = resolve;
    scrim.addEventListener("click", (ev) => {
      const b = ev.target && typeof ev.target.closest === "function" ? ev.target.closest("[data-choice]") : null;
      if (!b) return;
      answerPanel = null;
      closeSheet();
      resolve(b.getAttribute("data-choice"));
    });
    const first = scrim.querySelector("[data-choice]");
    if (first) first.focus();
  });
}

// Asks whether the person's version of a document that another program changed since
// it was drawn is to replace the stored one: "mine", "theirs", or null for neither.
function askOverwrite(name) {
  return askInPanel(
    t("这份内容在别处被改过"),
    t("你开始修改后，「{x}」被别的程序改过了。用你的版本覆盖它，还是放弃你的修改、改用存着的版本？", { x: name }),
    [
      ["theirs", t("用存着的版本"), ""],
      ["mine", t("用我的版本覆盖"), "primary"],
    ],
  );
}
