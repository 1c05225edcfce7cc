// The page's script: page state, the command bridge, the 2-second refresh, the
// navigation and list pane, and Markdown rendering. The views of the detail pane plug
// into the builders and the click table below.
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

// The command bridge: one native command by name, its JSON reply or its message text.
function call(cmd, args) {
  const p = args === undefined ? T.invoke(cmd) : T.invoke(cmd, args);
  return Promise.resolve(p).catch((e) => {
    throw errText(e);
  });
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
  projects: [],
  runs: [],
  runId: null,
  steps: [],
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

// ---------------------------------------------------------------------------
// Toast

let toastTimer = null;

function toast(text) {
  const el = $("#toast");
  if (!el) return;
  el.textContent = String(text);
  el.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove("show"), 2400);
}

function fail(e) {
  toast(errText(e));
}

// ---------------------------------------------------------------------------
// Refresh
//
// Refreshes overlap: the timer does not wait for the previous one, and actions start
// more. A reply is taken only when no refresh started later has already been taken,
// and the run and trash lists only for the view they were asked for, so a slow reply
// never puts another view's runs or older data on screen.

let refreshSeq = 0;
const taken = { lists: 0, runs: 0, trash: 0 };

function takeNewest(slot, seq) {
  if (seq < taken[slot]) return false;
  taken[slot] = seq;
  return true;
}

async function refresh() {
  const seq = ++refreshSeq;
  const view = S.view;
  try {
    const [ov, tasks, confirm, accept] = await Promise.all([
      call("overview"),
      call("list_tasks"),
      call("list_pending", { kind: "confirm" }),
      call("list_pending", { kind: "accept" }),
    ]);
    if (takeNewest("lists", seq)) {
      const keep = (list) => (Array.isArray(list) ? list : []).filter((sh) => !S.deciding.has(sh.file));
      S.ov = ov;
      S.tasks = Array.isArray(tasks) ? tasks : [];
      S.pendingAll = { confirm: keep(confirm), accept: keep(accept) };
      S.pending = S.view === "accept" ? S.pendingAll.accept : S.pendingAll.confirm;
      for (const file of [...S.checked]) {
        if (!S.pending.some((sh) => sh.file === file)) S.checked.delete(file);
      }
    }
    if (isTaskView(view) || view === "recent" || view === "running") {
      const runs = await call("list_runs", { task: taskIdOf(view), limit: 100 });
      if (S.view === view && takeNewest("runs", seq)) S.runs = Array.isArray(runs) ? runs : [];
    }
    if (view === "trash") {
      const trash = await call("list_trash");
      if (S.view === view && takeNewest("trash", seq)) S.trash = Array.isArray(trash) ? trash : [];
    }
    if (S.runId !== null) {
      const id = S.runId;
      const from = S.steps.length;
      const more = await call("run_steps", { id, from });
      // Only an answer to exactly what is held may be appended: another run may have
      // been opened, or another reply may have grown the list meanwhile.
      if (S.runId === id && S.steps.length === from && Array.isArray(more)) {
        S.steps = S.steps.concat(more);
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
  renderNav();
  renderList();
  if (!detailProtected()) renderDetail();
}

// The detail pane is left alone while the person is editing, typing, selecting or has
// half-written a note or message there.
function detailProtected() {
  if (S.dirty) return true;
  const body = $("#detailBody");
  if (!body) return true;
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

function detailKey() {
  return [S.view, S.sel, S.tab, S.runId].map((v) => (v === null || v === undefined ? "null" : String(v))).join("|");
}

function renderDetail() {
  const body = $("#detailBody");
  const actions = $("#detailActions");
  if (!body || !actions) return;
  const before = body.dataset.key;
  const top = body.scrollTop;
  const areas = [];
  for (const el of body.querySelectorAll("textarea[id]")) areas.push([el.id, el.scrollTop]);
  const [bar, html] = renderDetailInner();
  // The key is taken after building: the builders pick the default selection, which
  // must not count as another detail at the next redraw.
  const key = detailKey();
  actions.innerHTML = bar;
  body.innerHTML = html;
  body.dataset.key = key;
  const follow = isTaskView(S.view) && S.tab === "runs" && S.follow;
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
// Detail builders. The sheet document is drawn here; the decision bar, the discussion
// box, the run transcript, the editors and the settings are the views' own and replace
// the builders below as they are written.

// The sheet shown: the selected one, else the oldest; S.sel follows it.
function shownSheet() {
  const sh = S.pending.find((x) => x.file === S.sel) || S.pending[0] || null;
  S.sel = sh ? sh.file : null;
  return sh;
}

function sheetDoc(sh) {
  const when = t(S.view === "accept" ? "提交验收" : "等你确认");
  return (
    '<article class="doc"><h2>' +
    esc(sh.title) +
    '</h2><div class="meta"><span>' +
    t("来自「{x}」", { x: esc(sh.task) }) +
    "</span><span>" +
    esc(timeOf(Number(sh.modified) * 1000)) +
    " " +
    when +
    "</span></div>" +
    md(sh.body) +
    "</article>"
  );
}

function detailSheet() {
  const sh = shownSheet();
  if (!sh) return ["", emptyBlock(t(S.view === "accept" ? "都验收完了。" : "没有要确认的。"))];
  const bar = sh.link ? '<button class="btn" data-open="' + esc(sh.link) + '">' + t("打开原始链接") + "</button>" : "";
  return [bar, sheetDoc(sh)];
}

function detailRun() {
  return ["", ""];
}

function detailProject() {
  return ["", ""];
}

function detailTrash() {
  return ["", ""];
}

function detailSettings() {
  return ["", ""];
}

// ---------------------------------------------------------------------------
// Navigation

// Run status: [dot class, label]. Built at each use so the labels follow the language.
function STATUS() {
  const table = Object.create(null);
  table.running = ["run", t("处理中")];
  table.ok = ["ok", t("已完成")];
  table.failed = ["bad", t("失败")];
  table.timeout = ["bad", t("超时")];
  table.stopped = ["off", t("已停止")];
  return table;
}

function statusOf(status) {
  const table = STATUS();
  const key = String(status);
  return Object.hasOwn(table, key) ? table[key] : ["off", key];
}

function navItem(view, icon, name, count, hot) {
  const on = S.view === view ? " on" : "";
  const badge = count ? '<span class="count' + (hot ? " hot" : "") + '">' + count + "</span>" : "";
  return (
    '<div class="nav-item' + on + '" tabindex="0" data-view="' + esc(view) + '"><span class="ico">' + icon +
    '</span><span class="name">' + name + "</span>" + badge + "</div>"
  );
}

// The one tag a task entry shows, first rule that applies.
function taskTag(tk, ov) {
  if (tk.state === "run") return '<span class="st run">' + t("运行中") + "</span>";
  if (tk.state === "queued") return '<span class="st run">' + t("排队中") + "</span>";
  if (tk.state === "off") return '<span class="st off">' + t("已暂停") + "</span>";
  if (ov.paused === true) return '<span class="st off">' + t("总开关关") + "</span>";
  if (tk.schedule_error) return '<span class="st bad">' + t("定时有误") + "</span>";
  if (tk.state === "bad") return '<span class="st bad">' + t("失败") + "</span>";
  if (tk.next) return '<span class="count">' + esc(String(tk.next).slice(-5)) + "</span>";
  return "";
}

function taskItem(tk, ov) {
  const view = "task:" + tk.id;
  let cls = "nav-item";
  if (S.view === view) cls += " on";
  if (tk.state === "off") cls += " dim";
  let tip = "";
  if (tk.state === "off") tip = t("已暂停");
  else if (tk.next) tip = t("下次运行") + " " + tk.next;
  const title = tip ? ' title="' + esc(tip) + '"' : "";
  return (
    '<div class="' + cls + '" tabindex="0" data-view="' + esc(view) + '"' + title +
    '><span class="ico"><span class="dot ' + esc(tk.state) + '"></span></span><span class="name">' +
    esc(tk.name) + "</span>" + taskTag(tk, ov) + "</div>"
  );
}

function renderNav() {
  if (S.drag) return;
  const nav = $("#nav");
  if (!nav) return;
  const ov = S.ov || {};
  const confirmN = S.pendingAll.confirm.length;
  const acceptN = S.pendingAll.accept.length;
  const runningN = (ov.current ? 1 : 0) + (Array.isArray(ov.queue) ? ov.queue.length : 0);
  let h = '<div class="nav-group">';
  h += navItem("confirm", "◇", t("待确认"), confirmN, true);
  if (ov.accept_on === true || acceptN) h += navItem("accept", "◉", t("待验收"), acceptN, true);
  h += navItem("running", "▶", t("正在运行"), runningN, false);
  h += navItem("recent", "☰", t("运行记录"), 0, false);
  h += '</div><div class="nav-group"><div class="nav-h">' + t("任务") + "</div>";
  for (const tk of S.tasks) h += taskItem(tk, ov);
  h +=
    '<div class="nav-item new" tabindex="0" data-act="newtask"><span class="ico">＋</span><span class="name">' +
    t("新任务") + "</span></div>";
  h += '</div><div class="nav-group"><div class="nav-h">' + t("工作区") + "</div>";
  h += navItem("project", "▤", t("项目"), 0, false);
  h += navItem("trash", "⌫", t("回收站"), 0, false);
  h += "</div>";
  nav.innerHTML = h;
  const auto = $("#auto");
  if (auto) auto.checked = ov.paused !== true;
  const sub = $("#autoSub");
  if (sub) sub.textContent = t(ov.paused === true ? "已暂停，正在跑的会跑完" : "按各任务的定时执行");
  const brand = $("#brand");
  if (brand) brand.classList.toggle("on", S.view === "settings");
}

// ---------------------------------------------------------------------------
// List pane

// A date-time for display: month, day, hour and minute in the page's locale.
const timeFormats = new Map();

function timeOf(v) {
  if (v === null || v === undefined || v === "") return "";
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return String(v);
  let f = timeFormats.get(LOCALE);
  if (!f) {
    f = new Intl.DateTimeFormat(LOCALE, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
    timeFormats.set(LOCALE, f);
  }
  return f.format(d);
}

function dur(r) {
  const start = Date.parse(r.start);
  const end = r.end ? Date.parse(r.end) : Date.now();
  let ms = end - start;
  if (!Number.isFinite(ms) || ms < 0) ms = 0;
  const m = Math.floor(ms / 60000);
  const s = Math.floor(ms / 1000) % 60;
  return m ? t("{m} 分 {s} 秒", { m, s }) : t("{s} 秒", { s });
}

// First line of a summary with its Markdown marks taken out.
function summaryLine(text) {
  return String(text).replace(/[#*`>-]/g, "").trim().split("\n")[0];
}

function runRow(r, showTask) {
  const [cls, label] = statusOf(r.status);
  const on = S.runId !== null && S.runId === Number(r.id) ? " on" : "";
  // The start time is the row's own: a long task name gives way, the time never.
  const title =
    (showTask ? '<span class="tn">' + esc(r.task) + "</span>" : "") +
    '<span class="when">' + (showTask ? " · " : "") + esc(timeOf(r.start)) + "</span>";
  const second = r.summary ? r.summary : r.status === "running" ? t("正在处理…") : label;
  return (
    '<div class="row' + on + '" tabindex="0" data-run="' + esc(r.id) + '"><span class="lead"><span class="dot ' +
    cls + '"></span></span><span class="t">' + title + '</span><span class="m"><span class="st ' + cls + '">' +
    esc(label) + "</span> " + esc(dur(r)) + '</span><span class="s">' + esc(summaryLine(second)) + "</span></div>"
  );
}

function sheetRow(sh) {
  const on = S.sel === sh.file ? " on" : "";
  const ticked = S.checked.has(sh.file) ? " checked" : "";
  return (
    '<div class="row' + on + '" tabindex="0" data-sel="' + esc(sh.file) + '"><span class="lead"><input type="checkbox" data-chk="' +
    esc(sh.file) + '" aria-label="' + esc(t("勾选")) + '"' + ticked + '></span><span class="t">' + esc(sh.title) +
    '</span><span class="m"></span><span class="s">' + esc(sh.task) + " · " + esc(timeOf(Number(sh.modified) * 1000)) +
    "</span></div>"
  );
}

function listSheets() {
  const rows = S.pending.map(sheetRow).join("");
  if (rows) return rows;
  return emptyBlock(
    t(
      S.view === "accept"
        ? "没有等你验收的。<br>AI 做完并发布上线一件事，就会出现在这里。"
        : "没有要你确认的。<br>AI 遇到复杂、可能影响现有结构的任务，会先放在这里等你批量确认。",
    ),
  );
}

function listRunning() {
  const ov = S.ov || {};
  let h = ov.current ? runRow(ov.current, true) : "";
  for (const name of Array.isArray(ov.queue) ? ov.queue : []) {
    h +=
      '<div class="row"><span class="lead"><span class="dot off"></span></span><span class="t">' + esc(name) +
      '</span><span class="m">' + t("排队中") + "</span></div>";
  }
  return h || emptyBlock(t("现在没有任务在跑。"));
}

function listProjects() {
  if (S.sel === null && S.projects.length) S.sel = S.projects[0].id;
  let h = "";
  for (const p of S.projects) {
    const on = S.sel === p.id ? " on" : "";
    const first = String(p.body ?? "").split("\n")[0];
    h +=
      '<div class="row' + on + '" tabindex="0" data-sel="' + esc(p.id) + '"><span class="lead mark">▤</span><span class="t">' +
      esc(p.name) + '</span><span class="m"></span><span class="s">' + esc(first) + "</span></div>";
  }
  h +=
    '<div class="row new" tabindex="0" data-act="newproj"><span class="lead">＋</span><span class="t">' + t("新项目") +
    "</span></div>";
  return h;
}

function listTrash() {
  const items = Array.isArray(S.trash) ? S.trash : [];
  if (!items.some((x) => x.id === S.sel)) S.sel = null;
  if (S.sel === null && items.length) S.sel = items[0].id;
  if (!items.length) return emptyBlock(t("回收站是空的。<br>删除的任务和项目会先放在这里，可以恢复。"));
  let h = "";
  for (const x of items) {
    const on = S.sel === x.id ? " on" : "";
    const kind = x.kind === "task" ? "task" : "project";
    h +=
      '<div class="row' + on + '" tabindex="0" data-sel="' + esc(x.id) + '"><span class="lead"><span class="kind-tag ' +
      kind + '">' + t(kind === "task" ? "任务" : "项目") + '</span></span><span class="t">' + esc(x.name) +
      '</span><span class="m"></span><span class="s">' + t("{d} 删除", { d: esc(x.deleted) }) + "</span></div>";
  }
  return h;
}

function renderList() {
  const title = $("#listTitle");
  const body = $("#listBody");
  if (!title || !body) return;
  const v = S.view;
  let head = "";
  let h = "";
  if (v === "confirm" || v === "accept") {
    head = t(v === "accept" ? "待验收" : "待确认");
    h = listSheets();
  } else if (v === "running") {
    head = t("正在运行");
    h = listRunning();
  } else if (v === "recent") {
    head = t("运行记录");
    h = S.runs.map((r) => runRow(r, true)).join("") || emptyBlock(t("还没有运行过。"));
  } else if (isTaskView(v)) {
    const tk = task();
    head = tk ? String(tk.name) : "";
    h = S.runs.map((r) => runRow(r, false)).join("") || emptyBlock(t("还没有运行过。<br>点右上角「立即执行」试一次。"));
  } else if (v === "project") {
    head = t("项目");
    h = listProjects();
  } else if (v === "trash") {
    head = t("回收站");
    h = listTrash();
  }
  title.textContent = head;
  body.innerHTML = h;
}

// ---------------------------------------------------------------------------
// Markdown
//
// Agent-written text may carry anything from outside sources, so nothing in it may
// become live markup: raw HTML is shown as text, links only carry a web target for the
// opener, images show their alt text. marked leaves text between an inline <code> or
// <pre> pair unescaped (it marks those text tokens "escaped"), so every text token is
// re-marked for escaping before rendering.

function setupMarked() {
  marked.use({
    gfm: true,
    breaks: true,
    walkTokens(token) {
      if (token.type === "text") token.escaped = false;
    },
    renderer: {
      html(token) {
        return esc(token.text);
      },
      link(token) {
        const href = String(token.href ?? "");
        const web = href.startsWith("http://") || href.startsWith("https://");
        return '<a href="#" data-open="' + (web ? esc(href) : "#") + '">' + this.parser.parseInline(token.tokens) + "</a>";
      },
      image(token) {
        return esc(token.text);
      },
    },
  });
}

function renderMd(src) {
  return src ? marked.parse(src, { async: false }) : "";
}

// Lines of a text with their offsets; only "\n" ends a line.
function linesOf(src) {
  const out = [];
  let start = 0;
  for (;;) {
    const end = src.indexOf("\n", start);
    if (end < 0) {
      out.push({ start, end: src.length, next: src.length, text: src.slice(start) });
      return out;
    }
    out.push({ start, end, next: end + 1, text: src.slice(start, end) });
    start = end + 1;
  }
}

const TECH_HEAD = /^(#{2,3})\s*(技术细节|技術的な詳細|技術詳細|technical details)/i;

// A text with its first technical-details section folded into a closed block.
function mdBody(src) {
  src = src === null || src === undefined ? "" : String(src);
  const lines = linesOf(src);
  const i = lines.findIndex((l) => TECH_HEAD.test(l.text));
  if (i < 0) return renderMd(src);
  const level = TECH_HEAD.exec(lines[i].text)[1].length;
  const ends = new RegExp("^#{2," + level + "}\\s");
  const j = lines.findIndex((l, k) => k > i && ends.test(l.text));
  const foldStart = lines[i].next;
  const foldEnd = j < 0 ? src.length : lines[j].start;
  return (
    renderMd(src.slice(0, lines[i].start)) +
    '<details class="tech"><summary>' + t("技术细节") + "</summary>" + renderMd(src.slice(foldStart, foldEnd)) +
    "</details>" + renderMd(src.slice(foldEnd))
  );
}

const CHAT_HEAD = /^##\s*讨论\s*$/;
const MSG_HEAD = /^\*\*(我|AI)\*\*\s*[（(]([^）)\n]*)[）)]\s*[：:]\s*/;

// A sheet body: its discussion section drawn as chat bubbles, the rest through mdBody.
function md(src) {
  src = src === null || src === undefined ? "" : String(src);
  const lines = linesOf(src);
  const h = lines.findIndex((l) => CHAT_HEAD.test(l.text));
  if (h < 0) return mdBody(src);
  const end = lines.findIndex((l, k) => k > h && /^##\s/.test(l.text));
  const chatStart = lines[h].next;
  const chatEnd = end < 0 ? src.length : lines[end].start;
  const heads = [];
  for (let k = h + 1; k < lines.length && (end < 0 || k < end); k++) {
    const m = MSG_HEAD.exec(lines[k].text);
    if (m) heads.push({ at: lines[k].start, body: lines[k].start + m[0].length, who: m[1], time: m[2] });
  }
  const pre = src.slice(chatStart, heads.length ? heads[0].at : chatEnd);
  let chat = '<section class="chat"><h3>' + t("讨论") + "</h3>";
  if (pre.trim() !== "") chat += renderMd(pre);
  heads.forEach((m, n) => {
    const text = src.slice(m.body, n + 1 < heads.length ? heads[n + 1].at : chatEnd).trim();
    const me = m.who === "我";
    chat +=
      '<div class="msg ' + (me ? "me" : "ai") + '"><div class="msg-h">' + (me ? t("我") : "AI") + " · " + esc(m.time) +
      '</div><div class="msg-b">' + renderMd(text) + "</div></div>";
  });
  chat += "</section>";
  const after = src.slice(chatEnd);
  return mdBody(src.slice(0, lines[h].start)) + chat + (after ? mdBody(after) : "");
}

// Opens what an element's data-open names. Web addresses go to the system browser; a
// local path is opened only from the workspace-folder button (data-folder), never from
// agent-written links or downloaded pages.
function openTarget(el) {
  const v = el.getAttribute("data-open") || "#";
  if (v.startsWith("http://") || v.startsWith("https://")) return T.opener.openUrl(v);
  if (v !== "#" && el.hasAttribute("data-folder")) return call("open_path", { path: v });
  return undefined;
}

// ---------------------------------------------------------------------------
// View switch and runs

async function go(view) {
  // Runs listed for the view being left must not show under the new one while its
  // own list loads.
  if (view !== S.view) S.runs = [];
  S.view = view;
  S.sel = null;
  S.tab = "runs";
  S.runId = null;
  S.steps = [];
  S.dirty = false;
  // The layout switches at once, so a failed load below still leaves the right panes.
  const app = $(".app");
  if (app) app.classList.toggle("wide", view === "settings");
  if (view === "project" || isTaskView(view)) S.projects = await call("list_projects");
  if (view === "settings") S.accounts = await call("list_accounts");
  if (S.view !== view) return;
  await refresh();
  if (isTaskView(view) && S.view === view && S.runId === null && S.runs.length) await openRun(S.runs[0].id);
}

let openSeq = 0;

async function openRun(id) {
  const runId = Number(id);
  const seq = ++openSeq;
  S.runId = runId;
  S.steps = [];
  S.follow = true;
  try {
    const steps = await call("run_steps", { id: runId, from: 0 });
    if (seq === openSeq && S.runId === runId) S.steps = Array.isArray(steps) ? steps : [];
  } finally {
    if (seq === openSeq && S.runId === runId) {
      renderList();
      // Unsaved edits in the task editor are never drawn over; the run shows when the
      // person goes back to the runs tab.
      if (!(S.tab === "edit" && S.dirty)) renderDetail();
    }
  }
}

function closeSheet() {
  const el = $("#sheet");
  if (el) el.remove();
}

// ---------------------------------------------------------------------------
// Clicks: one delegated listener; the first attribute found on the clicked element
// or its ancestors, in this order, decides.

// Named actions of the views (data-act) and the handlers of templates and decisions;
// each view registers its own.
const ACTIONS = Object.create(null);
const HOOKS = Object.create(null);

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

function act(el, ev) {
  const name = el.getAttribute("data-act");
  return Object.hasOwn(ACTIONS, name) ? ACTIONS[name](el, ev) : undefined;
}

const CLICKS = [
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
  if (el.id === "note" || el.id === "ask") return;
  if (el.closest(".detail")) S.dirty = true;
}

async function onAutoChange(ev) {
  const on = ev.target.checked;
  try {
    await call("set_paused", { paused: !on });
  } catch (e) {
    console.error("set_paused:", errText(e));
    return;
  }
  toast(t(on ? "自动运行已打开" : "自动运行已暂停"));
  refresh();
}

function listen() {
  document.addEventListener("click", onClick);
  document.addEventListener("input", onInput);
  const auto = $("#auto");
  if (auto) auto.addEventListener("change", onAutoChange);
}

// ---------------------------------------------------------------------------
// Start-up

async function start() {
  let lang;
  try {
    const ov = await call("overview");
    lang = ov ? ov.lang : "";
  } catch (e) {
    lang = String(navigator.language || "").slice(0, 2) || "zh";
  }
  setLang(lang);
  applyStatic();
  let back = null;
  try {
    back = sessionStorage.getItem("back");
    sessionStorage.removeItem("back");
  } catch (e) {
    back = null;
  }
  await go(back || "confirm");
}

setupMarked();
listen();
start().catch((e) => console.error("start:", errText(e)));
setInterval(() => {
  if (!$("#sheet")) refresh();
}, 2000);
