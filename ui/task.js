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

function stepBody(kind, text) {
  if (kind === "say" || kind === "done") return md(text);
  if (kind === "tool") return toolText(text);
  return esc(text);
}

function stepRow(st) {
  const kind = String(st.kind ?? "");
  const icon = Object.hasOwn(STEP_ICONS, kind) ? STEP_ICONS[kind] : "·";
  return (
    '<div class="step ' + esc(kind) + '"><span class="time">' + esc(st.t) + '</span><span class="k">' + icon +
    '</span><div class="body">' + stepBody(kind, st.text) + "</div></div>"
  );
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
  return runHeader(r) + '<div class="transcript">' + S.steps.map(stepRow).join("") + (live ? LIVE_ROW : "") + "</div>";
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

// ---------------------------------------------------------------------------
// Actions

// The run-now reply comes before the run is listed: the newest run is opened once the
// list has had time to show it, unless the person has left the view meanwhile.
async function runNow() {
  const tk = task();
  if (!tk) return taskGone();
  const view = S.view;
  const started = await call("run_now", { id: tk.id });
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
