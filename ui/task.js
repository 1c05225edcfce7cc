// A task's detail: its top-bar actions, the two tabs and the open run's transcript,
// also shown in the running and recent views once a run is opened there. The actions
// behind those controls live here too: opening a run, run now, stop and pause,
// pause/resume and deleting the task.

const STEP_ICONS = Object.freeze({ say: "›", tool: "$", done: "✓", err: "✗" });

// A tool step is the tool's name, a tab and a summary of its input: the name in bold,
// then the rest with each tab read as one blank.
function toolText(text) {
  const parts = String(text ?? "").split("\t");
  const head = "<b>" + esc(parts[0]) + "</b>";
  return parts.length > 1 ? head + " " + esc(parts.slice(1).join(" ")) : head;
}

function stepBody(st) {
  if (hasMarkdown(st)) return md(st.text);
  if (st.kind === "tool") return toolText(st.text);
  return esc(st.text);
}

// A step's row; a raw one shows its text as written and names its step by index, for
// its Markdown to be rendered later.
function stepMarkup(st, raw = false) {
  const kind = String(st.kind ?? "");
  const icon = Object.hasOwn(STEP_ICONS, kind) ? STEP_ICONS[kind] : "·";
  const head = raw ? ' raw" data-n="' + esc(st.n) + '"' : '"';
  return (
    '<div class="step ' + esc(kind) + head + '><span class="time">' + esc(st.t) + '</span><span class="k">' + icon +
    '</span><div class="body">' + (raw ? esc(st.text) : stepBody(st)) + "</div></div>"
  );
}

// A step's row is rendered once: the transcript is drawn again at every refresh of a
// live run, and its Markdown would cost the most.
const STEP_ROWS = new WeakMap();

function hasMarkdown(st) {
  return st.kind === "say" || st.kind === "done";
}

function renderedStep(st) {
  let row = STEP_ROWS.get(st);
  if (row === undefined) {
    row = stepMarkup(st);
    STEP_ROWS.set(st, row);
  }
  return row;
}

function stepRow(st) {
  if (st === null || typeof st !== "object") return stepMarkup(st ?? {});
  if (!hasMarkdown(st) || STEP_ROWS.has(st)) return renderedStep(st);
  return stepMarkup(st, true);
}

// Rendering a step's Markdown takes a few milliseconds; an agent can send hundreds of
// steps a second. A drawing renders the steps in view first, for at most SLICE_MS,
// and shows the others as written (a "raw" row naming its step by index); later
// slices render those (see slicer), so no step rate holds the page. The sheet view's
// pieces belong to the renderer of the sheet shown (see mdInSlices), not to these.

// Renders the steps in the order given until the time is up; true when all are done.
function renderSteps(steps, ms) {
  const until = performance.now() + ms;
  for (const st of steps) {
    if (performance.now() > until) return false;
    if (st !== null && typeof st === "object") renderedStep(st);
  }
  return true;
}

// Steps, or their rows, in the order they are best rendered: a followed live run
// shows its newest at the bottom, so newest first; any other run from the first one in
// view down (firstInView() gives its index, the top one without a pane to look at),
// then those above it.
function inRenderOrder(items, firstInView = () => 0) {
  if (S.follow) return items.slice().reverse();
  const first = firstInView();
  return first <= 0 ? items : items.slice(first).concat(items.slice(0, first).reverse());
}

// One slice: raw rows of the transcript shown are rendered and put in place, those
// in view first; true while raw rows are left.
function renderStepSlice(until, body) {
  const tx = body ? body.querySelector(":scope > .transcript") : null;
  if (!tx) return false;
  const raw = [...tx.querySelectorAll(":scope > .step.raw")];
  if (!raw.length) return false;
  const held = new Map(S.steps.map((st) => [String(st.n), st]));
  const follow = S.follow && body.scrollTop + body.clientHeight >= body.scrollHeight - 2;
  for (const row of inRenderOrder(raw, () => firstRowInView(body, raw))) {
    if (performance.now() > until) break;
    const st = held.get(row.getAttribute("data-n"));
    if (st) row.outerHTML = renderedStep(st);
  }
  if (follow) body.scrollTop = body.scrollHeight;
  return tx.querySelector(":scope > .step.raw") !== null;
}

const renderStepsLater = slicer(renderStepSlice);

function firstRowInView(body, rows) {
  const top = body.getBoundingClientRect().top;
  return rows.findIndex((row) => row.getBoundingClientRect().bottom >= top);
}

// How many of a run's steps the page holds and shows: the newest. A run can have
// millions; the whole output is in its log.
const SHOWN_STEPS = 500;

// Takes steps of the open run as listed from S.stepsNext on, each with "n", its index
// among the run's steps (counted on when a reply lacks it); a step that stands for
// others carries their count. Only the newest SHOWN_STEPS stay.
function takeSteps(list) {
  let next = S.stepsNext;
  for (const st of list) {
    if (st === null || typeof st !== "object") continue;
    if (!Number.isSafeInteger(st.n) || st.n < next) st.n = next;
    next = st.n + (Number.isSafeInteger(st.count) && st.count > 0 ? st.count : 1);
  }
  S.stepsNext = next;
  const all = S.steps.concat(list.filter((st) => st !== null && typeof st === "object"));
  S.steps = all.length > SHOWN_STEPS ? all.slice(all.length - SHOWN_STEPS) : all;
}

// How many of a live run's steps are drawn: the newest, which a followed transcript
// shows at its bottom. An agent can send more than this between two refreshes; all
// SHOWN_STEPS are drawn once the run has ended.
const LIVE_STEPS = 100;

// The line above the steps shown when earlier ones are not: how many, and the log that
// holds them all.
function earlierLine(r, rows) {
  const first = rows.length ? rows[0].n : S.stepsNext;
  if (!(first > 0)) return "";
  const text = r && r.log
    ? t("更早的 {n} 步没有显示，完整输出在日志 {log}", { n: first, log: esc(r.log) })
    : t("更早的 {n} 步没有显示，完整输出在日志里", { n: first });
  return '<div class="step more"><span class="time"></span><span class="k">…</span><div class="body">' + text + "</div></div>";
}

const LIVE_ROW =
  '<div class="step live"><span class="time"></span><span class="k">●</span>' +
  '<div class="body"><span class="caret"></span></div></div>';

// The record of the open run: from the view's run list, else the current run when it
// is the one open.
function openRunRecord() {
  const r = S.runs.find((x) => Number(x.id) === S.runId);
  if (r) return r;
  const cur = S.ov ? S.ov.current : null;
  return cur && Number(cur.id) === S.runId ? cur : null;
}

function runHeader(r) {
  const line = r ? esc(r.task) + " · " + t("{x} 开始", { x: esc(timeOf(r.start)) }) + " · " + esc(dur(r)) : "";
  return '<div class="doc run-head"><div class="meta">' + line + "</div></div>";
}

function noRunYet(tk) {
  let line = "";
  if (tk) {
    line = esc(tk.schedule);
    if (tk.next) line += " · " + t("下次") + " " + esc(tk.next);
  }
  const hint = tk && S.runs.length ? t("在左边选一次运行查看过程。") : t("还没有运行过。");
  return '<div class="doc"><div class="meta">' + line + '</div><p class="hint">' + hint + "</p></div>";
}

// The runs tab: the open run's header and steps, and the live row while it runs.
function transcript(tk) {
  if (S.runId === null) {
    S.follow = false;
    return noRunYet(tk);
  }
  const r = openRunRecord();
  const live = Boolean(r) && r.status === "running";
  S.follow = live;
  const rows = live ? S.steps.slice(-LIVE_STEPS) : S.steps.slice();
  const earlier = earlierLine(r, rows);
  if (!renderSteps(inRenderOrder(rows), SLICE_MS)) renderStepsLater();
  const body = earlier + rows.map(stepRow).join("") + (live ? LIVE_ROW : "");
  builtTranscript = { runId: S.runId, head: runHeader(r), earlier, rows, live, tail: '<div class="transcript">' + body + "</div>" };
  return builtTranscript.head + builtTranscript.tail;
}

// ---------------------------------------------------------------------------
// Extending the transcript in place
//
// A live run's detail is drawn again at every refresh, mostly with a step or two more.
// Writing it whole would make the page parse and lay out every step shown each time;
// instead the rows already on screen stay, the new ones are added after them, the
// oldest beyond SHOWN_STEPS go, and the parts around them are written again only when
// they changed.

// What transcript() built last, and per pane what the pane holds.
let builtTranscript = null;
const shownTranscript = new WeakMap();

const TRANSCRIPT_OPEN = '<div class="transcript">';

function transcriptRows(tx) {
  return (tx.earlier ? 1 : 0) + tx.rows.length + (tx.live ? 1 : 0);
}

// Brings the pane from what it holds to `html` in place when both are transcripts of
// the same run as transcript() built them; false when the pane must be written whole.
function patchTranscript(body, html) {
  const prev = shownTranscript.get(body);
  const next = builtTranscript;
  if (!prev || !next || prev.runId !== next.runId || !html.endsWith(next.tail)) return false;
  if (written.get(body) !== prev.html || changedOutside(body) || typeof body.querySelector !== "function") return false;
  const tx = body.querySelector(":scope > .transcript");
  if (!tx || tx.children.length !== transcriptRows(prev)) return false;
  const start = next.rows.length ? prev.rows.indexOf(next.rows[0]) : -1;
  const kept = start < 0 ? 0 : prev.rows.length - start;
  if (start >= 0 && (kept > next.rows.length || prev.rows.slice(start).some((st, i) => st !== next.rows[i]))) return false;

  const lead = html.slice(0, html.length - next.tail.length);
  if (lead !== prev.html.slice(0, prev.html.length - prev.tail.length)) {
    while (body.firstElementChild && body.firstElementChild !== tx) body.firstElementChild.remove();
    tx.insertAdjacentHTML("beforebegin", lead);
  }
  if (prev.live && !next.live) tx.lastElementChild.remove();
  const gone = prev.rows.length - kept;
  if (gone > 0) {
    const from = prev.earlier ? 1 : 0;
    const range = document.createRange();
    range.setStartBefore(tx.children[from]);
    range.setEndAfter(tx.children[from + gone - 1]);
    range.deleteContents();
  }
  if (prev.earlier !== next.earlier) {
    if (prev.earlier) tx.firstElementChild.remove();
    if (next.earlier) tx.insertAdjacentHTML("afterbegin", next.earlier);
  }
  const added = next.rows.slice(kept).map(stepRow).join("");
  const live = next.live && prev.live ? tx.lastElementChild : null;
  if (live) live.insertAdjacentHTML("beforebegin", added);
  else tx.insertAdjacentHTML("beforeend", added + (next.live ? LIVE_ROW : ""));
  return true;
}

// Notes what the pane holds after it was drawn: the transcript built for `html`, or
// nothing to extend.
function noteTranscript(body, html) {
  const tx = builtTranscript;
  if (tx && html.endsWith(tx.tail)) shownTranscript.set(body, { ...tx, html });
  else shownTranscript.delete(body);
}

const STOP_BUTTON = '<button class="btn danger" data-act="stop">';

function stopButton() {
  return STOP_BUTTON + t("停止并暂停") + "</button>";
}

function taskBar(tk) {
  const cur = S.ov ? S.ov.current : null;
  const running = Boolean(cur) && cur.task_id === tk.id;
  const first = running
    ? stopButton()
    : '<button class="btn primary" data-act="runnow">' + t("立即执行") + "</button>";
  return first + '<button class="btn" data-act="toggle">' + t(tk.enabled ? "暂停此任务" : "恢复此任务") + "</button>";
}

function tabs() {
  const tab = (name, label) =>
    '<button class="' + (S.tab === name ? "on" : "") + '" data-tab="' + name + '">' + t(label) + "</button>";
  return '<div class="seg">' + tab("runs", "运行过程") + tab("edit", "任务内容") + "</div>";
}

function detailRun() {
  const tk = isTaskView(S.view) ? task() : undefined;
  if (!tk) {
    const cur = S.ov ? S.ov.current : null;
    const bar = cur && S.runId !== null && Number(cur.id) === S.runId ? stopButton() : "";
    return [bar, transcript(null)];
  }
  return [taskBar(tk), tabs() + (S.tab === "edit" ? taskEditor(tk) : transcript(tk))];
}

// ---------------------------------------------------------------------------
// Opening a run

// True when the open run is known to have ended: its steps asked after that are its
// last, and nothing new is asked for it again.
function runEnded() {
  const r = openRunRecord();
  return Boolean(r) && r.status !== "running" && typeof r.end === "string";
}

let openSeq = 0;

async function openRun(id) {
  const runId = Number(id);
  const seq = ++openSeq;
  S.runId = runId;
  S.steps = [];
  S.stepsNext = 0;
  S.stepsDone = false;
  S.follow = true;
  try {
    const ended = runEnded();
    const steps = await call("run_steps", { id: runId, from: 0, newest: SHOWN_STEPS });
    if (seq === openSeq && S.runId === runId) {
      S.steps = [];
      S.stepsNext = 0;
      takeSteps(Array.isArray(steps) ? steps : []);
      S.stepsDone = ended;
    }
  } finally {
    if (seq === openSeq && S.runId === runId) {
      renderList();
      // Unsaved edits in the task editor are never drawn over; the run shows when the
      // person goes back to the runs tab.
      if (!(S.tab === "edit" && S.dirty)) renderDetail();
    }
  }
}

// ---------------------------------------------------------------------------
// Actions

// The workspace the page's lists were read in, as their overview named it: a run or a
// decision asked on a task or a sheet of those lists is refused once another
// workspace is in effect, instead of taking whatever the id names there. Null before
// the first overview, for the workspace in effect.
function shownRoot() {
  return S.ov && typeof S.ov.root === "string" ? S.ov.root : null;
}

// The run-now reply comes before the run is listed: the newest run is opened once the
// list has had time to show it, unless the person has left the view meanwhile.
async function runNow() {
  const tk = task();
  if (!tk) return taskGone();
  const view = S.view;
  const started = await call("run_now", { id: tk.id, root: shownRoot() });
  toast(t(started === true ? "已开始，稍等几秒就能看到过程" : "已经在跑或在排队了"));
  setTimeout(() => {
    openNewestRun(view).catch((e) => console.error("run now:", errText(e)));
  }, 1500);
}

// The new run is shown on the runs tab unless the person is editing the task.
async function openNewestRun(view) {
  await refresh();
  if (S.view !== view || !S.runs.length) return;
  if (S.tab === "edit" && !S.dirty) S.tab = "runs";
  await openRun(S.runs[0].id);
}

// Pausing first keeps the schedule from starting the task again right after the stop.
// A pause that fails does not keep the run from being stopped, but the person is told
// the task was not paused.
async function stopAndPause(key) {
  let pauseError = null;
  if (key !== null && key !== undefined && String(key) !== "") {
    try {
      await call("set_enabled", { id: String(key), enabled: false });
    } catch (e) {
      pauseError = errText(e);
    }
  }
  await call("stop");
  if (pauseError === null) toast(t("已停止并暂停，要继续点「恢复此任务」"));
  else toast(t("已停止，但没能暂停：{e}", { e: pauseError }));
  refresh();
}

function stopShown() {
  const tk = task();
  if (tk) return stopAndPause(tk.id);
  const cur = S.ov ? S.ov.current : null;
  return stopAndPause(cur ? cur.task_id : null);
}

async function toggleTask() {
  const tk = task();
  if (!tk) return taskGone();
  const enabled = tk.enabled === true;
  await call("set_enabled", { id: tk.id, enabled: !enabled });
  toast(t(enabled ? "已暂停此任务" : "已恢复"));
  await refresh();
}

// The id and name are taken before the question: a refresh while it is open may
// replace the list. The context menu passes the ones it was opened on.
async function deleteTask(id, name) {
  if (id === undefined) {
    const tk = task();
    if (!tk) return taskGone();
    id = tk.id;
    name = String(tk.name);
  }
  if (!(await confirmBox(t("删除任务「{x}」？可在回收站恢复。", { x: name })))) return;
  await call("delete_item", { kind: "task", id });
  toast(t("已删除，可在回收站恢复"));
  await go("confirm");
}

ACTIONS.runnow = runNow;
ACTIONS.stop = stopShown;
ACTIONS.toggle = toggleTask;
ACTIONS.deltask = () => deleteTask();
