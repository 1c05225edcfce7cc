// A task's detail: its runs and the open run's transcript.

function detailRun() {
  const tk = task();
  if (S.tab === "edit" && tk) return ["", taskEditor(tk)];
  return ["", ""];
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
