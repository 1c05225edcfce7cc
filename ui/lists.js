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
  drawPane(nav, navInputs, navMarkup);
  const auto = $("#auto");
  if (auto) auto.checked = ov.paused !== true;
  const sub = $("#autoSub");
  if (sub) setText(sub, t(ov.paused === true ? "已暂停，正在跑的会跑完" : "按各任务的定时执行"));
  const brand = $("#brand");
  if (brand) brand.classList.toggle("on", S.view === "settings");
}

// Everything the navigation is drawn from (see drawPane).
function navInputs() {
  return [LANG, S.view, S.ov, S.tasks, S.totals.tasks, S.totals.confirm, S.totals.accept, rowLimits.nav];
}

// ---------------------------------------------------------------------------
// Long lists
//
// A list may hold tens of thousands of entries; laying them all out at each redraw
// would stall the page. A list draws its first ROWS_STEP rows and a "more" row, and
// another ROWS_STEP each time the person scrolls near its end or clicks that row.
// The counts always speak of the whole list.

const ROWS_STEP = 100;
// How near the end of a list, in pixels, the next rows are drawn.
const ROWS_AHEAD_PX = 600;
// The rows drawn of the task list in the navigation and of the list pane's list.
const rowLimits = { nav: ROWS_STEP, list: ROWS_STEP };

// The markup of a list's first rows: as many as its limit, and always the entry at
// index `keep` (the one selected), then a row that draws more. `total` is the length
// of the whole list, of which `items` may hold only the first rows.
function boundedRows(where, items, keep, rowOf, total = items.length) {
  if (keep >= rowLimits[where]) rowLimits[where] = (Math.floor(keep / ROWS_STEP) + 1) * ROWS_STEP;
  const n = Math.min(items.length, rowLimits[where]);
  let h = "";
  for (let i = 0; i < n; i++) h += rowOf(items[i]);
  return h + moreRow(where, n, total);
}

// The row that draws more of a list of `total` entries of which `n` are drawn;
// nothing once all are.
function moreRow(where, n, total) {
  if (n >= total) return "";
  const label = t("还有 {n} 条", { n: total - n });
  return where === "nav"
    ? '<div class="nav-item more" tabindex="0" data-more="nav"><span class="ico">…</span><span class="name">' + label +
        "</span></div>"
    : '<div class="row more" tabindex="0" data-more="list"><span class="lead">…</span><span class="t">' + label +
        "</span></div>";
}

function paneOfList(where) {
  return where === "nav" ? $("#nav") : $("#listBody");
}

// The entries a list is drawn from and how many there are, for the lists that draw
// a "more" row; null for the others.
function listItems(where) {
  const v = S.view;
  if (where === "nav") return [S.tasks, S.totals.tasks];
  if (v === "confirm" || v === "accept") return [S.pending, S.totals[v]];
  if (v === "trash") return [S.trash, S.totals.trash];
  if (v === "project") return [S.projects, S.projects.length];
  if (v === "recent" || isTaskView(v)) return [S.runs, S.runs.length];
  return null;
}

// The lists the native side hands over a window at a time (the first rows and the
// total): the tasks of the navigation, the sheets of a sheet view and the trash. The
// call that reads more of such a list; null for a list held whole.
function windowCall(where) {
  if (where === "nav") return ["list_tasks", {}];
  if (S.view === "confirm" || S.view === "accept") return ["list_pending", { kind: S.view }];
  if (S.view === "trash") return ["list_trash", {}];
  return null;
}

// Rows read after those held, taken in after them.
function takeMore(where, reply) {
  const rows = rowsOf(reply);
  const total = totalOf(reply);
  if (where === "nav") {
    S.tasks = S.tasks.concat(rows);
    S.totals.tasks = total;
  } else if (S.view === "trash") {
    S.trash = S.trash.concat(rows);
    S.totals.trash = total;
  } else {
    S.pending = S.pending.concat(undecided(reply, S.view));
    S.pendingAll[S.view] = S.pending;
  }
}

// A list read more of while nothing asks for more of it.
const readingMore = { nav: false, list: false };

// Draws ROWS_STEP more rows of a list after those drawn, which stay as they are;
// rows not held yet are read first, those alone. The keyboard focus on its "more"
// row goes on to the first row drawn now.
async function moreRows(where) {
  const el = paneOfList(where);
  if (!el || (where === "nav" && S.drag) || readingMore[where]) return;
  if (!el.querySelector('[data-more="' + where + '"]')) return;
  const view = S.view;
  const limit = rowLimits[where] + ROWS_STEP;
  const [items, total] = listItems(where) || [[], 0];
  const held = items.length;
  const asked = windowCall(where);
  let reply = null;
  if (asked && held < Math.min(limit, total)) {
    readingMore[where] = true;
    try {
      reply = await call(asked[0], { ...asked[1], from: held, count: limit - held });
    } catch (e) {
      console.error("more:", errText(e));
      return;
    } finally {
      readingMore[where] = false;
    }
    if (S.view !== view) return;
    // A refresh under way asked for the rows held before these: its lists would
    // take them away again until the next one.
    takeNewest(asked[0] === "list_trash" ? "trash" : "lists", ++refreshSeq);
  }
  // A refresh meanwhile may have brought these rows already, or changed the list.
  if (reply && listItems(where)[0].length === held) takeMore(where, reply);
  rowLimits[where] = Math.max(rowLimits[where], limit);
  if (where === "nav") renderNav();
  else renderList();
}

// Scrolled near the end of a list that has more rows to draw: they are drawn.
function onListScroll(ev) {
  const el = ev.target;
  if (!el || (el.id !== "nav" && el.id !== "listBody")) return;
  if (el.scrollTop + el.clientHeight < el.scrollHeight - ROWS_AHEAD_PX) return;
  moreRows(el.id === "nav" ? "nav" : "list");
}

function navMarkup() {
  const ov = S.ov || {};
  const confirmN = S.totals.confirm;
  const acceptN = S.totals.accept;
  const runningN = (ov.current ? 1 : 0) + (Array.isArray(ov.queue) ? ov.queue.length : 0);
  let h = '<div class="nav-group">';
  h += navItem("confirm", "◇", t("待确认"), confirmN, true);
  if (ov.accept_on === true || acceptN) h += navItem("accept", "◉", t("待验收"), acceptN, true);
  h += navItem("running", "▶", t("正在运行"), runningN, false);
  h += navItem("recent", "☰", t("运行记录"), 0, false);
  h += '</div><div class="nav-group"><div class="nav-h">' + t("任务") + "</div>";
  const shown = S.tasks.findIndex((tk) => "task:" + tk.id === S.view);
  h += boundedRows("nav", S.tasks, shown, (tk) => taskItem(tk, ov), S.totals.tasks);
  h +=
    '<div class="nav-item new" tabindex="0" data-act="newtask"><span class="ico">＋</span><span class="name">' +
    t("新任务") + "</span></div>";
  h += '</div><div class="nav-group"><div class="nav-h">' + t("工作区") + "</div>";
  h += navItem("project", "▤", t("项目"), 0, false);
  h += navItem("trash", "⌫", t("回收站"), 0, false);
  h += "</div>";
  return h;
}

// ---------------------------------------------------------------------------
// List pane

// A date-time for display: month, day, hour and minute in the page's locale. Every
// time the page shows goes through one formatter, so that a list and a discussion
// show the same moment alike.
const timeFormats = new Map();

function timeFormat(withDate) {
  const key = LOCALE + (withDate ? "|date" : "|clock");
  let f = timeFormats.get(key);
  if (!f) {
    const clock = { hour: "2-digit", minute: "2-digit" };
    f = new Intl.DateTimeFormat(LOCALE, withDate ? { month: "2-digit", day: "2-digit", ...clock } : clock);
    timeFormats.set(key, f);
  }
  return f;
}

function timeOf(v) {
  if (v === null || v === undefined || v === "") return "";
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return String(v);
  return timeFormat(true).format(d);
}

// A local time as a discussion entry carries it: "12/15 01:48" as the native side
// writes it, or "01:48" as the page's own echo does. Shown as timeOf shows a moment;
// a text that is no such time is shown as written. The year is not written: the
// current one, or the last in which that day exists.
function entryTime(text) {
  const s = String(text ?? "");
  const m = /^(?:(\d{2})\/(\d{2}) )?(\d{2}):(\d{2})$/.exec(s.trim());
  if (!m) return s;
  const withDate = m[1] !== undefined;
  const [mon, day, h, min] = [withDate ? Number(m[1]) - 1 : 0, withDate ? Number(m[2]) : 1, Number(m[3]), Number(m[4])];
  const year = new Date().getFullYear();
  for (let y = year; y > year - 8; y--) {
    const d = new Date(y, mon, day, h, min);
    if (d.getMonth() === mon && d.getDate() === day && d.getHours() === h && d.getMinutes() === min) {
      return timeFormat(withDate).format(d);
    }
  }
  return s;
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
  const shown = S.sel === null ? -1 : S.pending.findIndex((sh) => sh.file === S.sel);
  const rows = boundedRows("list", S.pending, shown, sheetRow, S.totals[S.view === "accept" ? "accept" : "confirm"]);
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
  const projectRow = (p) => {
    const on = S.sel === p.id ? " on" : "";
    const first = String(p.body ?? "").split("\n")[0];
    return (
      '<div class="row' + on + '" tabindex="0" data-sel="' + esc(p.id) + '"><span class="lead mark">▤</span><span class="t">' +
      esc(p.name) + '</span><span class="m"></span><span class="s">' + esc(first) + "</span></div>"
    );
  };
  let h = boundedRows("list", S.projects, S.projects.findIndex((p) => p.id === S.sel), projectRow);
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
  const trashRow = (x) => {
    const on = S.sel === x.id ? " on" : "";
    const kind = x.kind === "task" ? "task" : "project";
    return (
      '<div class="row' + on + '" tabindex="0" data-sel="' + esc(x.id) + '"><span class="lead"><span class="kind-tag ' +
      kind + '">' + t(kind === "task" ? "任务" : "项目", null, "one") + '</span></span><span class="t">' + esc(x.name) +
      '</span><span class="m"></span><span class="s">' + t("{d} 删除", { d: esc(entryTime(x.deleted)) }) + "</span></div>"
    );
  };
  return boundedRows("list", items, items.findIndex((x) => x.id === S.sel), trashRow, S.totals.trash);
}

function listTitle() {
  const v = S.view;
  if (v === "confirm" || v === "accept") return t(v === "accept" ? "待验收" : "待确认");
  if (v === "running") return t("正在运行");
  if (v === "recent") return t("运行记录");
  if (isTaskView(v)) {
    const tk = task();
    return tk ? String(tk.name) : "";
  }
  if (v === "project") return t("项目");
  if (v === "trash") return t("回收站");
  return "";
}

function listMarkup() {
  const v = S.view;
  if (v === "confirm" || v === "accept") return listSheets();
  if (v === "running") return listRunning();
  const open = S.runId === null ? -1 : S.runs.findIndex((r) => Number(r.id) === S.runId);
  if (v === "recent") return boundedRows("list", S.runs, open, (r) => runRow(r, true)) || emptyBlock(t("还没有运行过。"));
  if (isTaskView(v)) {
    return (
      boundedRows("list", S.runs, open, (r) => runRow(r, false)) ||
      emptyBlock(t("还没有运行过。<br>点右上角「立即执行」试一次。"))
    );
  }
  if (v === "project") return listProjects();
  if (v === "trash") return listTrash();
  return "";
}

// Everything a list is drawn from, in any view (see drawPane).
function listInputs() {
  return [LANG, LOCALE, S.view, S.sel, S.runId, S.pending, S.totals.confirm, S.totals.accept, [...S.checked].join("\n"), S.ov,
    S.runs, S.projects, S.trash, S.totals.trash, clockTexts(), rowLimits.list];
}

function renderList() {
  if (heldByPress("list")) return;
  const title = $("#listTitle");
  const body = $("#listBody");
  if (!title || !body) return;
  setText(title, listTitle());
  drawPane(body, listInputs, listMarkup);
}
