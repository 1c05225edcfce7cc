import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, inertProblems, FakeElement, js, taskRow, runRec } from "./page.mjs";

const HOSTILE = '<img src=x onerror=alert(1)>"&<script>alert(1)</script>';

const lastCall = (p, cmd) => JSON.parse(JSON.stringify(p.calls.filter((c) => c.cmd === cmd).at(-1) ?? null));

// A page on the task view of taskRow(task), with `runs` listed and `steps` for every run.
async function taskPage({ task = {}, runs = [], steps = [], current = null, extra = {} } = {}) {
  const base = emptyReplies();
  const replies = {
    ...base,
    overview: () => ({ ...base.overview(), current }),
    list_tasks: () => [taskRow(task)],
    list_runs: () => runs,
    run_steps: ({ from }) => steps.slice(from),
    ...extra,
  };
  const p = loadPage({ replies, back: "task:t-00000001" });
  await settle();
  return p;
}

const act = (p, name) => {
  const el = new FakeElement("BUTTON");
  el.setAttribute("data-act", name);
  return p.run("act")(el);
};

test("a tool step shows its name in bold and its input after one blank", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    ["Bash\tgit status", "<b>Bash</b> git status"],
    ["Edit\tsrc/a.c\t+3 -1", "<b>Edit</b> src/a.c +3 -1"],
    ["TodoWrite", "<b>TodoWrite</b>"],
    ["Bash\t", "<b>Bash</b> "],
    ["<i>x</i>\techo <b>&", "<b>&lt;i&gt;x&lt;/i&gt;</b> echo &lt;b&gt;&amp;"],
  ];
  for (const [text, want] of cases) assert.equal(p.run("toolText")(text), want, text);
});

test("step rows by kind: Markdown, bold tool name, literal error, a dot for others", () => {
  const p = loadPage({ replies: emptyReplies() });
  const text = "- item `code` [w](https://x.example) <b>raw</b>";
  const row = (kind, t = text) => p.run("renderedStep")({ t: "10:00:01", kind, text: t });
  const cases = [
    ["say", "›", /<div class="body"><ul>\s*<li>item <code>code<\/code> <a href="#" data-open="https:\/\/x.example">w<\/a> &lt;b&gt;raw&lt;\/b&gt;<\/li>/],
    ["done", "✓", /<div class="body"><ul>/],
    ["err", "✗", /<div class="body">- item `code` \[w\]\(https:\/\/x.example\) &lt;b&gt;raw&lt;\/b&gt;<\/div>/],
    ["thinking", "·", /<div class="body">- item `code`/],
  ];
  for (const [kind, icon, body] of cases) {
    const html = row(kind);
    assert.ok(html.startsWith(`<div class="step ${kind}"><span class="time">10:00:01</span><span class="k">${icon}</span>`), html);
    assert.match(html, body, kind);
    assert.deepEqual(inertProblems(html), [], kind);
  }
  const hostile = p.run("renderedStep")({ t: HOSTILE, kind: HOSTILE, text: HOSTILE });
  assert.deepEqual(inertProblems(hostile), []);
  assert.match(hostile, /^<div class="step &lt;img src=x onerror=alert\(1\)&gt;&quot;&amp;/);
});

test("a step whose Markdown waits is shown as written, naming its step", () => {
  const p = loadPage({ replies: emptyReplies() });
  const row = p.run("stepRow")(p.run("({ kind: 'say', t: '09:00', n: 3, text: '**b** <i>' })"));
  assert.equal(row, '<div class="step say raw" data-n="3"><span class="time">09:00</span><span class="k">›</span><div class="body">**b** &lt;i&gt;</div></div>');
});

test("the open run: header, steps, and the live row only while it runs", async () => {
  const steps = [{ t: "05:00:02", kind: "say", text: "开始" }, { t: "05:00:03", kind: "tool", text: "Bash\tls" }];
  for (const [status, live] of [["running", true], ["ok", false], ["stopped", false]]) {
    const p = await taskPage({ runs: [runRec(7, { status, end: status === "running" ? null : runRec(7).end })], steps });
    const html = p.els.detailBody.innerHTML;
    assert.equal(p.run("S.runId"), 7, "the newest run is opened");
    assert.match(html, /<div class="doc run-head"><div class="meta">任务一 · [^<]+ 开始 · \d+ 分 \d+ 秒<\/div><\/div><div class="transcript"><div class="step say">/);
    assert.equal(html.includes('<div class="step live">'), live, status);
    assert.equal(html.includes('<span class="caret"></span>'), live, status);
    assert.equal(p.run("S.follow"), live);
    assert.equal((html.match(/class="step /g) || []).length, 2 + (live ? 1 : 0));
  }
});

test("a run with no steps and no record shows an empty header and no rows", async () => {
  const p = await taskPage({ runs: [runRec(7)], steps: [] });
  p.run("S.runs = []; S.runId = 99; renderDetail()");
  const html = p.els.detailBody.innerHTML;
  assert.match(html, /<div class="doc run-head"><div class="meta"><\/div><\/div><div class="transcript"><\/div>$/);
  // Another task's current run is not taken for the open one.
  p.run('S.ov = { ...S.ov, current: ' + JSON.stringify(runRec(5, { status: "running", task: "别的任务" })) + " }; renderDetail()");
  assert.doesNotMatch(p.els.detailBody.innerHTML, /别的任务|step live/);
  p.run("S.runId = 5; renderDetail()");
  assert.match(p.els.detailBody.innerHTML, /<div class="meta">别的任务 · .*<div class="step live">/);
});

test("without an open run: the schedule, the next run and the hint", async () => {
  const cases = [
    [{}, [], "每天 09:00 · 下次 12-15 09:00", "还没有运行过。"],
    [{ next: null, schedule: HOSTILE }, [], "&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&lt;script&gt;alert(1)&lt;/script&gt;", "还没有运行过。"],
  ];
  for (const [task, runs, meta, hint] of cases) {
    const p = await taskPage({ task, runs });
    assert.equal(p.run("S.runId"), null);
    assert.ok(p.els.detailBody.innerHTML.endsWith(`<div class="doc"><div class="meta">${meta}</div><p class="hint">${hint}</p></div>`), p.els.detailBody.innerHTML);
  }
  // A run listed later while nothing is open changes the hint only.
  const p = await taskPage();
  p.run("S.runs = [" + JSON.stringify(runRec(3)) + "]; renderDetail()");
  assert.match(p.els.detailBody.innerHTML, /<p class="hint">在左边选一次运行查看过程。<\/p>/);
});

test("the top bar: run now or stop, pause or resume; tabs with the chosen one on", async () => {
  const cases = [
    [{}, null, '<button class="btn primary" data-act="runnow">立即执行</button><button class="btn" data-act="toggle">暂停此任务</button>'],
    [{ enabled: false }, null, '<button class="btn primary" data-act="runnow">立即执行</button><button class="btn" data-act="toggle">恢复此任务</button>'],
    [{}, runRec(5, { status: "running", task_id: "t-00000001" }), '<button class="btn danger" data-act="stop">停止并暂停</button><button class="btn" data-act="toggle">暂停此任务</button>'],
    [{}, runRec(5, { status: "running", task_id: "t-00000002" }), '<button class="btn primary" data-act="runnow">立即执行</button><button class="btn" data-act="toggle">暂停此任务</button>'],
  ];
  for (const [task, current, bar] of cases) {
    const p = await taskPage({ task, current });
    assert.equal(p.els.detailActions.innerHTML, bar);
    assert.ok(p.els.detailBody.innerHTML.startsWith('<div class="seg"><button class="on" data-tab="runs">运行过程</button><button class="" data-tab="edit">任务内容</button></div>'));
  }
});

test("running and recent views: the stop button only for the current run", async () => {
  const cur = runRec(5, { status: "running", end: null });
  const base = emptyReplies();
  const p = loadPage({ replies: { ...base, overview: () => ({ ...base.overview(), current: cur }), list_runs: () => [cur, runRec(4)] }, back: "running" });
  await settle();
  assert.equal(p.els.detailActions.innerHTML, "");
  await p.run("openRun(5)");
  assert.equal(p.els.detailActions.innerHTML, '<button class="btn danger" data-act="stop">停止并暂停</button>');
  assert.equal(p.els.detailBody.scrollTop, 0, "the running view never follows by itself");
  await p.run('openRun("4")');
  assert.equal(p.els.detailActions.innerHTML, "");
});

test("stop and pause: pauses by the key, stops, and names a failed pause", async () => {
  const cases = [
    [null, "已停止并暂停，要继续点「恢复此任务」"],
    ["任务不见了", "已停止，但没能暂停：任务不见了"],
  ];
  for (const [pauseError, toastText] of cases) {
    const p = await taskPage({
      extra: {
        set_enabled: () => (pauseError ? Promise.reject(pauseError) : null),
        stop: () => null,
      },
    });
    await act(p, "stop");
    assert.deepEqual(lastCall(p, "set_enabled").args, { id: "t-00000001", enabled: false });
    assert.ok(p.calls.findIndex((c) => c.cmd === "stop") > p.calls.findIndex((c) => c.cmd === "set_enabled"));
    assert.equal(p.els.toast.textContent, toastText);
  }
  // A failing stop reaches the caller; no key means no pause.
  const p = await taskPage({ extra: { stop: () => Promise.reject("停不下来"), set_enabled: () => null } });
  await assert.rejects(p.run("stopAndPause(null)"), (e) => e === "停不下来");
  assert.equal(lastCall(p, "set_enabled"), null);
});

test("pause/resume sends the opposite switch and toasts", async () => {
  for (const [enabled, toastText] of [[true, "已暂停此任务"], [false, "已恢复"]]) {
    const p = await taskPage({ task: { enabled }, extra: { set_enabled: () => null } });
    await act(p, "toggle");
    assert.deepEqual(lastCall(p, "set_enabled").args, { id: "t-00000001", enabled: !enabled });
    assert.equal(p.els.toast.textContent, toastText);
  }
});

test("run now toasts by the reply and opens the newest listed run 1500 ms later", async () => {
  for (const [started, toastText] of [[true, "已开始，稍等几秒就能看到过程"], [false, "已经在跑或在排队了"]]) {
    let runs = [];
    const p = await taskPage({ extra: { run_now: () => started, list_runs: () => runs } });
    await act(p, "runnow");
    assert.deepEqual(lastCall(p, "run_now").args, { id: "t-00000001", root: "/w" });
    assert.equal(p.els.toast.textContent, toastText);
    const timer = [...p.timers.timeouts.values()].find((x) => x.ms === 1500);
    assert.ok(timer, "a delayed opening");
    runs = [runRec(9, { status: "running", end: null }), runRec(8)];
    timer.fn();
    await settle();
    assert.equal(p.run("S.runId"), 9);
  }
});

test("run now that fails opens nothing later", async () => {
  const p = await taskPage({ extra: { run_now: () => Promise.reject("任务不见了") } });
  await assert.rejects(act(p, "runnow"));
  assert.equal([...p.timers.timeouts.values()].filter((x) => x.ms === 1500).length, 0);
});

// A click through the page's click table, whose failures become the toast.
function click(p, name) {
  const target = new FakeElement("BUTTON");
  target.setAttribute("data-act", name);
  for (const fn of p.docListeners.get("click")) fn({ target, preventDefault() {} });
}

test("run now names the workspace its task was listed in, not one switched to since; a refusal is the toast", async () => {
  const refusal = "工作区在这期间换了，这次运行没有排队";
  let root = "/ws/a";
  let answer = () => Promise.reject(refusal);
  const overview = () => ({ ...emptyReplies().overview(), root });
  const p = await taskPage({ extra: { overview, run_now: () => answer(), list_runs: () => [runRec(9)] } });
  // The switch is in effect; the page still shows the list it read before.
  root = "/ws/b";
  click(p, "runnow");
  await settle();
  assert.deepEqual(lastCall(p, "run_now").args, { id: "t-00000001", root: "/ws/a" });
  assert.equal(p.els.toast.textContent, refusal);
  assert.equal([...p.timers.timeouts.values()].filter((x) => x.ms === 1500).length, 0, "nothing opens later");
  await assert.rejects(p.run('runNowFromMenu("t-00000001")'), (e) => e === refusal);
  assert.deepEqual(lastCall(p, "run_now").args, { id: "t-00000001", root: "/ws/a" }, "from the list's menu");
  // Once the page shows the workspace in effect, it names that one.
  await p.run("refresh()");
  answer = () => true;
  await p.run('runNowFromMenu("t-00000001")');
  assert.deepEqual(lastCall(p, "run_now").args, { id: "t-00000001", root: "/ws/b" });
  assert.equal(p.els.toast.textContent, "已开始");
});

test("opening a run never draws over unsaved edits in the editor", async () => {
  const p = await taskPage({ runs: [runRec(2), runRec(1)] });
  p.run('S.tab = "edit"; S.dirty = true');
  p.els.detailBody.innerHTML = "EDITING";
  await p.run("openRun(1)");
  assert.equal(p.els.detailBody.innerHTML, "EDITING");
  assert.equal(p.run("S.runId"), 1, "the run is selected for the runs tab");
});

test("delete asks with the name taken before the question; Cancel sends nothing", async () => {
  for (const ok of [false, true]) {
    const p = await taskPage({ task: { name: 'A & "B"' }, extra: { delete_item: () => null } });
    const asked = [];
    p.ctx.confirm = (text) => {
      asked.push(text);
      // A refresh while the box is open empties the task list.
      p.run("S.tasks = []");
      return Promise.resolve(ok);
    };
    await act(p, "deltask");
    assert.deepEqual(asked, ['删除任务「A & "B"」？可在回收站恢复。']);
    assert.deepEqual(lastCall(p, "delete_item")?.args ?? null, ok ? { kind: "task", id: "t-00000001" } : null);
    assert.equal(p.run("S.view"), ok ? "confirm" : "task:t-00000001");
    if (ok) assert.equal(p.els.toast.textContent, "已删除，可在回收站恢复");
  }
});

test("a task view follows the bottom of a live run; another tab or a finished run does not", async () => {
  const live = runRec(7, { status: "running", end: null });
  const p = await taskPage({ runs: [live], steps: [{ t: "1", kind: "say", text: "x" }] });
  const body = p.els.detailBody;
  body.scrollHeight = 5000;
  body.scrollTop = 100;
  await p.run("refresh()");
  assert.equal(body.scrollTop, 5000);
  body.scrollTop = 100;
  p.run('S.runs = [{ ...S.runs[0], status: "ok", end: "2026-12-14T05:03:00+00:00" }]; renderDetail()');
  assert.equal(body.scrollTop, 100, "the drawing that sees the end keeps the place");
  assert.doesNotMatch(body.innerHTML, /step live/);
});

test("the delayed opening after run now is dropped once the view has changed", async () => {
  const p = await taskPage({ extra: { run_now: () => true, list_runs: () => [runRec(9)] } });
  await act(p, "runnow");
  await p.run('go("recent")');
  const timer = [...p.timers.timeouts.values()].find((x) => x.ms === 1500);
  timer.fn();
  await settle();
  assert.equal(p.run("S.view"), "recent");
  assert.equal(p.run("S.runId"), null);
});

// run_steps as the native side answers it: each step with its index "n", and with
// `newest` only that many after one step counting the ones left out.
function listedSteps(all) {
  return ({ from, newest }) => {
    let list = all.slice(from).map((st, i) => ({ ...st, n: from + i }));
    if (newest !== undefined && list.length > newest) {
      const cut = list.length - newest;
      list = [{ t: "", kind: "skip", text: "… " + cut, n: from, count: cut }, ...list.slice(cut)];
    }
    return list;
  };
}

const manySteps = (n, from = 0) =>
  Array.from({ length: n }, (_, i) => ({ t: "05:00:00", kind: "say", text: "step " + (from + i) }));

test("a long run shows its newest steps under a line counting the earlier ones and naming the log", async () => {
  const all = manySteps(5000);
  const live = runRec(7, { status: "running", end: null, log: "/w/.vantry/logs/run<1>.jsonl" });
  const p = await taskPage({ runs: [live], extra: { run_steps: listedSteps(all) } });
  const held = p.run("SHOWN_STEPS");
  const drawn = p.run("LIVE_STEPS");
  assert.ok(held >= 100 && held <= 1000, "a bounded number: " + held);
  assert.ok(drawn >= 20 && drawn <= held, "a live run draws its newest: " + drawn);
  // The opening asks for the newest steps; the view's refresh after it, for those after them.
  const asked = p.calls.filter((c) => c.cmd === "run_steps").map((c) => JSON.parse(JSON.stringify(c.args)));
  assert.deepEqual(asked, [{ id: 7, from: 0, newest: held }, { id: 7, from: 5000, newest: held }]);
  const rows = () => (p.els.detailBody.innerHTML.match(/<div class="step say">/g) || []).length;
  const earlier = () => (p.els.detailBody.innerHTML.match(/<div class="step more">.*?<\/div><\/div>/) || [""])[0];
  assert.equal(rows(), drawn);
  assert.match(earlier(), new RegExp("更早的 " + (5000 - drawn) + " 步没有显示，完整输出在日志 /w/\\.vantry/logs/run&lt;1&gt;\\.jsonl"));
  assert.deepEqual(inertProblems(p.els.detailBody.innerHTML), []);
  assert.match(p.els.detailBody.innerHTML, /step 4999<\/p>/);

  // The run goes on: the refresh asks from the step after the newest held.
  all.push(...manySteps(3, 5000));
  await p.run("refresh()");
  assert.deepEqual(lastCall(p, "run_steps").args, { id: 7, from: 5000, newest: held });
  assert.equal(rows(), drawn);
  assert.match(earlier(), new RegExp("更早的 " + (5003 - drawn) + " 步"));
  assert.match(p.els.detailBody.innerHTML, /step 5002<\/p>/);
  assert.equal(js(p, "S.steps.map((s) => s.n)").at(-1), 5002);
});

test("a step the native side leaves out is a row of its own, and counting goes on after it", async () => {
  const replies = [
    [{ t: "1", kind: "say", text: "first", n: 0 }, { t: "", kind: "skip", text: "… 有 40 步没有显示", n: 1, count: 40 }, { t: "2", kind: "say", text: "later", n: 41 }],
    [{ t: "3", kind: "tool", text: "Bash\tls", n: 42 }],
  ];
  const asked = [];
  const p = await taskPage({
    runs: [runRec(7, { status: "running", end: null })],
    extra: { run_steps: (a) => (asked.push(a.from), replies.shift() ?? []) },
  });
  // The view's own refresh after the opening asked from 42 already.
  await p.run("refresh()");
  await p.run("refresh()");
  assert.deepEqual(asked, [0, 42, 43, 43]);
  const html = p.els.detailBody.innerHTML;
  assert.match(html, /<div class="step skip"><span class="time"><\/span><span class="k">·<\/span><div class="body">… 有 40 步没有显示<\/div><\/div><div class="step say">/);
  assert.doesNotMatch(html, /step more/, "nothing before the first step is left out");
});

test("a finished run's steps are asked once; a live run's once more after it ends, then no more", async () => {
  const all = manySteps(3);
  let runs = [runRec(7)];
  const p = await taskPage({ runs: [], extra: { list_runs: () => runs, run_steps: listedSteps(all) } });
  await p.run("openRun(7)");
  const count = () => p.calls.filter((c) => c.cmd === "run_steps").length;
  const opened = count();
  for (let i = 0; i < 3; i++) await p.run("refresh()");
  assert.equal(count(), opened, "a finished run is not read again");

  runs = [runRec(8, { status: "running", end: null })];
  await p.run("refresh()");
  await p.run("openRun(8)");
  const before = count();
  await p.run("refresh()");
  assert.equal(count(), before + 1, "a live run is asked at each refresh");
  all.push({ t: "05:01:00", kind: "done", text: "好了" });
  runs = [runRec(8)];
  await p.run("refresh()");
  assert.equal(count(), before + 2, "once more after the run ended");
  assert.match(p.els.detailBody.innerHTML, /<div class="step done">/);
  await p.run("refresh()");
  assert.equal(count(), before + 2, "then nothing more");
});

test("each step's row is rendered once, however often the transcript is drawn", async () => {
  const all = manySteps(3);
  const p = await taskPage({ runs: [runRec(7, { status: "running", end: null })], extra: { run_steps: listedSteps(all) } });
  const real = p.ctx.md;
  const rendered = [];
  p.ctx.md = (text) => (rendered.push(text), real(text));
  all.push(...manySteps(1, 3));
  await p.run("refresh()");
  p.run("renderDetail()");
  await p.run("refresh()");
  assert.deepEqual(rendered, ["step 3"]);
  assert.match(p.els.detailBody.innerHTML, /step 0<\/p>.*step 3<\/p>/s);
});

test("switching to a task shows its newest run before the refresh reads the lists, whose answers take long on a large workspace", async () => {
  const p = await taskPage({ runs: [runRec(7)], steps: manySteps(3) });
  await p.run("go('confirm')");
  const from = p.calls.length;
  await p.run("go('task:t-00000001')");
  const order = p.calls.slice(from).map((c) => c.cmd);
  const firstList = Math.min(...["overview", "list_tasks", "list_pending"].map((c) => order.indexOf(c)).filter((i) => i >= 0));
  assert.ok(order.indexOf("list_runs") >= 0 && order.indexOf("list_runs") < firstList, order.join(" "));
  assert.ok(order.indexOf("run_steps") >= 0 && order.indexOf("run_steps") < firstList, order.join(" "));
  assert.equal(order.filter((c) => c === "list_runs").length, 1, "the runs are asked once: " + order.join(" "));
  assert.match(p.els.detailBody.innerHTML, /step 2<\/p>/);
});
