import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, deferred, emptyReplies, inertProblems, FakeElement, js, replies as run, taskRow, runRec } from "./page.mjs";

const HOSTILE = '<img src=x onerror=alert(1)>"&<script>alert(1)</script>';

function sheet(file, over = {}) {
  return { file, task: "任务一", task_id: "t-00000001", title: "标题 " + file, link: "", options: [], suggestion: "", body: "正文", modified: 1700000000, ...over };
}

test("esc makes any value HTML-safe and keeps single quotes", () => {
  const p = loadPage({ replies: emptyReplies() });
  const esc = p.ctx.esc;
  assert.equal(esc(null), "");
  assert.equal(esc(undefined), "");
  assert.equal(esc(0), "0");
  assert.equal(esc(false), "false");
  assert.equal(esc(`<a href="x">&'</a>`), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  assert.equal(esc("&amp;"), "&amp;amp;");
});

test("start-up takes the language of overview and opens the view saved in back", async () => {
  const p = loadPage({ replies: run({ lang: "ja" }), back: "recent" });
  await settle();
  assert.equal(p.run("LANG"), "ja");
  assert.equal(p.run("S.view"), "recent");
  assert.equal(p.storage.has("back"), false, "back is read once");
  assert.equal(p.els.listTitle.textContent, "実行履歴");
  assert.equal(p.els.autoLabel.textContent, "自動実行");
  assert.equal(p.timers.intervals.filter((i) => i.ms === 2000).length, 1);
});

test("a page the window loads again after its process ended comes back to the view it showed", async () => {
  const cases = [
    // [mark on the load, views kept in the session store, view opened]
    ["#again", { shown: "settings" }, "settings"],
    ["#again", {}, "confirm"],
    ["#again", { shown: "settings", back: "recent" }, "recent"],
    ["", { shown: "settings" }, "confirm"],
  ];
  for (const [hash, session, want] of cases) {
    const p = loadPage({ replies: emptyReplies(), hash, session });
    await settle();
    assert.equal(p.run("S.view"), want, JSON.stringify([hash, session]));
    assert.equal(p.ctx.location.hash, "", "the mark is taken off, so a later reload opens confirm");
  }
  // Going to a view keeps it, also across the 2-second tick.
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  await p.run("go('recent')");
  p.timers.intervals.find((i) => i.ms === 2000).fn();
  assert.equal(p.storage.get("shown"), "recent");
});

test("the program's messages are each shown once, also after a reload of the page", async () => {
  const notices = [];
  const p = loadPage({ replies: emptyReplies({ overview: () => ({ ...emptyReplies().overview(), notices: [...notices] }) }) });
  await settle();
  assert.equal(p.els.toast.textContent, "", "nothing to say yet");
  notices.push("设置文件读不了（x），原文件已移到「/c/settings.json.broken-1」，现用默认设置");
  await p.run("refresh()");
  assert.equal(p.els.toast.textContent, notices[0]);
  p.els.toast.textContent = "";
  await p.run("refresh()");
  assert.equal(p.els.toast.textContent, "", "shown once");
  notices.push("工作区「/w」正由另一个 Hollin 使用");
  await p.run("refresh()");
  assert.equal(p.els.toast.textContent, notices[1], "only the new one");
  // The page loaded again in the same window keeps what it has shown.
  const again = loadPage({ replies: emptyReplies({ overview: () => ({ ...emptyReplies().overview(), notices: [...notices] }) }),
    session: Object.fromEntries(p.storage) });
  await settle();
  assert.equal(again.els.toast.textContent, "");
});

test("without overview the browser's language decides", async () => {
  const cases = [
    ["ja-JP", "ja"],
    ["en-GB", "en"],
    ["pt-BR", "zh"],
    ["fr-FR", "zh"],
    ["", "zh"],
  ];
  for (const [language, lang] of cases) {
    const p = loadPage({ replies: {}, language });
    await settle();
    assert.equal(p.run("LANG"), lang, language);
    assert.equal(p.run("S.view"), "confirm");
  }
});

test("a refresh whose first calls fail keeps the state and still redraws", async () => {
  let failing = false;
  const replies = run({}, {
    list_tasks: () => {
      if (failing) throw "磁盘坏了";
      return [taskRow()];
    },
  });
  const p = loadPage({ replies });
  await settle();
  assert.equal(p.run("S.tasks.length"), 1);
  failing = true;
  p.els.nav.innerHTML = "";
  await p.run("refresh()");
  assert.equal(p.run("S.tasks.length"), 1);
  assert.match(p.els.nav.innerHTML, /任务一/, "redrawn from the previous data");
  assert.ok(p.errors.some((e) => e.includes("磁盘坏了")), "the error goes to the console");
  assert.equal(p.els.toast.textContent, "", "and nowhere else");
});

test("sheets being decided are neither listed nor counted; ticks outside the list are dropped", async () => {
  const replies = run({}, { list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md"), sheet("b.md"), sheet("c.md")] : [sheet("z.md")]) });
  const p = loadPage({ replies });
  await settle();
  p.run('S.deciding.add("b.md"); S.checked.add("a.md"); S.checked.add("gone.md"); S.checked.add("z.md")');
  await p.run("refresh()");
  assert.deepEqual(js(p, "S.pendingAll.confirm.map(s => s.file)"), ["a.md", "c.md"]);
  assert.deepEqual(js(p, "[...S.checked]"), ["a.md"]);
  assert.match(p.els.nav.innerHTML, /data-view="confirm"><span class="ico">◇<\/span><span class="name">待确认<\/span><span class="count hot">2<\/span>/);
  assert.doesNotMatch(p.els.listBody.innerHTML, /b\.md/);
});

test("a run list asked for another view is dropped", async () => {
  const held = deferred();
  let first = true;
  const replies = run({}, {
    list_runs: ({ task }) => {
      if (task === null && first) {
        first = false;
        return held.promise;
      }
      return task === "t-00000002" ? [runRec(2, { task_id: "t-00000002" })] : [runRec(1)];
    },
    list_tasks: () => [taskRow(), taskRow({ id: "t-00000002", name: "任务二" })],
  });
  const p = loadPage({ replies, back: "recent" });
  await settle();
  // The refresh of "recent" still waits for its runs while the person opens a task.
  const going = p.run('go("task:t-00000002")');
  await going;
  held.resolve([runRec(1), runRec(9)]);
  await settle();
  assert.equal(p.run("S.view"), "task:t-00000002");
  assert.deepEqual(js(p, "S.runs.map(r => r.id)"), [2]);
  assert.equal(p.run("S.runId"), 2, "the newest run of the task is opened");
});

test("an older refresh arriving last does not overwrite a newer one", async () => {
  const held = deferred();
  let n = 0;
  const replies = run({}, {
    list_tasks: () => {
      n++;
      if (n === 2) return held.promise;
      return [taskRow({ name: "第" + n + "次" })];
    },
  });
  const p = loadPage({ replies });
  await settle();
  const older = p.run("refresh()");
  await p.run("refresh()");
  assert.equal(p.run("S.tasks[0].name"), "第3次");
  held.resolve([taskRow({ name: "旧的" })]);
  await older;
  assert.equal(p.run("S.tasks[0].name"), "第3次");
});

test("steps are appended only for the run and count they were asked for", async () => {
  const holds = [];
  const replies = run({}, {
    run_steps: ({ id, from }) => {
      if (from > 0 || holds.length >= 3) return [{ t: "00:00:0" + from, kind: "say", text: "run " + id + " from " + from }];
      const d = deferred();
      holds.push({ id, from, d });
      return d.promise;
    },
  });
  const p = loadPage({ replies, back: "recent" });
  await settle();
  // Run 1 opened; a refresh asks for its steps from 0 before the opening reply is in.
  const opening1 = p.run("openRun(1)");
  const refreshing = p.run("refresh()");
  await settle();
  // Run 2 is opened meanwhile.
  const opening2 = p.run('openRun("2")');
  await settle();
  assert.deepEqual(holds.map((h) => [h.id, h.from]), [[1, 0], [1, 0], [2, 0]]);
  holds[1].d.resolve([{ t: "x", kind: "say", text: "late step of run 1" }]);
  holds[0].d.resolve([{ t: "x", kind: "say", text: "first reply of run 1" }]);
  await refreshing;
  await opening1;
  assert.equal(p.run("S.runId"), 2);
  assert.deepEqual(js(p, "S.steps"), [], "nothing of run 1 reaches run 2");
  holds[2].d.resolve([{ t: "a", kind: "say", text: "s0" }]);
  await opening2;
  assert.deepEqual(js(p, "S.steps.map(s => s.text)"), ["s0"]);
  // Two overlapping refreshes both ask from 1: only one reply is appended.
  const a = p.run("refresh()");
  const b = p.run("refresh()");
  await Promise.all([a, b]);
  assert.deepEqual(js(p, "S.steps.map(s => s.text)"), ["s0", "run 2 from 1"]);
});

test("navigation counts, entries and task tags", async () => {
  const tasks = [
    taskRow({ id: "t-1", name: "跑着", state: "run", enabled: false }),
    taskRow({ id: "t-2", name: "排着", state: "queued" }),
    taskRow({ id: "t-3", name: "关了", state: "off", enabled: false, next: null }),
    taskRow({ id: "t-4", name: "定时坏", state: "bad", schedule_error: "看不懂", next: null }),
    taskRow({ id: "t-5", name: "失败了", state: "bad", next: "12-15 07:05" }),
    taskRow({ id: "t-6", name: "正常", state: "ok", next: "12-15 09:30" }),
    taskRow({ id: "t-7", name: "新的", state: "new", next: null }),
  ];
  const ov = { current: runRec(5, { status: "running", end: null }), queue: ["排着", "t-deadbeef"], accept_on: false };
  const p = loadPage({ replies: run(ov, { list_tasks: () => tasks }) });
  await settle();
  const nav = p.els.nav.innerHTML;
  assert.doesNotMatch(nav, /data-view="accept"/, "no acceptance entry with the switch off and nothing pending");
  assert.match(nav, /data-view="running"><span class="ico">▶<\/span><span class="name">正在运行<\/span><span class="count">3<\/span>/);
  assert.match(nav, /data-view="confirm"><span class="ico">◇<\/span><span class="name">待确认<\/span><\/div>/, "no count of zero");
  const entry = (id) => nav.match(new RegExp('<div class="nav-item[^"]*"[^>]*data-view="task:' + id + '"[^]*?</div>'))[0];
  assert.match(entry("t-1"), /<span class="st run">运行中<\/span>/);
  assert.match(entry("t-2"), /<span class="st run">排队中<\/span>/);
  assert.match(entry("t-3"), /class="nav-item dim"/);
  assert.match(entry("t-3"), /title="已暂停"[^]*<span class="st off">已暂停<\/span>/);
  assert.match(entry("t-4"), /<span class="st bad">定时有误<\/span>/);
  assert.match(entry("t-5"), /<span class="st bad">失败<\/span>/);
  assert.match(entry("t-6"), /title="下次运行 12-15 09:30"[^]*<span class="count">09:30<\/span>/);
  assert.doesNotMatch(entry("t-7"), /class="(st|count)/);
  assert.match(nav, /data-act="newtask"/);
  assert.equal(p.els.auto.checked, true);
  assert.equal(p.els.autoSub.textContent, "按各任务的定时执行");

  // Paused: every enabled task that is neither running nor queued shows the master switch.
  p.replies.overview = () => ({ ...emptyReplies().overview(), paused: true, accept_on: false });
  p.replies.list_pending = ({ kind }) => (kind === "accept" ? [sheet("r.md")] : []);
  await p.run("refresh()");
  const paused = p.els.nav.innerHTML;
  const e2 = (id) => paused.match(new RegExp('data-view="task:' + id + '"[^]*?</div>'))[0];
  assert.match(e2("t-1"), /运行中/);
  assert.match(e2("t-3"), /<span class="st off">已暂停<\/span>/);
  for (const id of ["t-4", "t-5", "t-6", "t-7"]) assert.match(e2(id), /<span class="st off">总开关关<\/span>/, id);
  assert.match(paused, /data-view="accept"><span class="ico">◉<\/span><span class="name">待验收<\/span><span class="count hot">1<\/span>/);
  assert.equal(p.els.auto.checked, false);
  assert.equal(p.els.autoSub.textContent, "已暂停，正在跑的会跑完");
});

test("run rows: status, duration and the summary's first line", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const row = (r, show = true) => p.ctx.runRow(r, show);
  const second = (html) => html.match(/<span class="s">([^<]*)<\/span>/)[1];
  assert.equal(second(row(runRec(1, { summary: "\n\n## **Fixed** `bug` > in-place - 2026-12-14\nmore" }))), "Fixed bug  inplace  20261214");
  assert.equal(second(row(runRec(1, { summary: "", status: "running", end: null }))), "正在处理…");
  assert.equal(second(row(runRec(1, { summary: "", status: "timeout" }))), "超时");
  const odd = row(runRec(1, { status: '<i>"weird"</i>', summary: "" }));
  assert.match(odd, /<span class="dot off">/);
  assert.match(odd, /<span class="st off">&lt;i&gt;&quot;weird&quot;&lt;\/i&gt;<\/span>/);
  assert.match(row(runRec(1), false), /^<div class="row" tabindex="0" data-run="1"><span class="lead"><span class="dot ok"><\/span><\/span><span class="t"><span class="when">\d/);
  assert.match(row(runRec(1)), /<span class="t"><span class="tn">任务一<\/span><span class="when"> · \d/);

  const dur = (ms) => p.ctx.dur({ start: "2026-12-14T05:00:00.000Z", end: new Date(Date.parse("2026-12-14T05:00:00.000Z") + ms).toISOString() });
  assert.equal(dur(59900), "59 秒");
  assert.equal(dur(60000), "1 分 0 秒");
  assert.equal(dur(2 * 3600000 + 5 * 60000), "125 分 0 秒");
  p.ctx.setLang("en");
  assert.equal(dur(61000), "1m 1s");
  p.ctx.setLang("zh");
});

test("timeOf shows month, day, hour and minute in the page's locale", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  assert.equal(p.ctx.timeOf(""), "");
  assert.equal(p.ctx.timeOf(null), "");
  const s = p.ctx.timeOf("2026-03-04T05:06:00+00:00");
  assert.equal((s.match(/\d+/g) || []).length, 4, s);
  assert.ok((s.match(/\d+/g) || []).every((d) => d.length === 2), s);
  assert.doesNotMatch(s, /2026/);
  assert.equal((p.ctx.timeOf(0).match(/\d+/g) || []).length, 4, "the epoch is a time, not an absent one");
});

test("each view's list and empty text", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const show = async (view) => {
    await p.run(`go(${JSON.stringify(view)})`);
    return [p.els.listTitle.textContent, p.els.listBody.innerHTML];
  };
  assert.deepEqual(await show("confirm"), ["待确认", '<div class="empty">没有要你确认的。<br>AI 遇到复杂、可能影响现有结构的任务，会先放在这里等你批量确认。</div>']);
  assert.deepEqual(await show("accept"), ["待验收", '<div class="empty">没有等你验收的。<br>AI 做完并发布上线一件事，就会出现在这里。</div>']);
  assert.deepEqual(await show("running"), ["正在运行", '<div class="empty">现在没有任务在跑。</div>']);
  assert.deepEqual(await show("recent"), ["运行记录", '<div class="empty">还没有运行过。</div>']);
  assert.deepEqual(await show("task:t-gone"), ["", '<div class="empty">还没有运行过。<br>点右上角「立即执行」试一次。</div>']);
  assert.deepEqual(await show("trash"), ["回收站", '<div class="empty">回收站是空的。<br>删除的任务和项目会先放在这里，可以恢复。</div>']);
  const [title, body] = await show("project");
  assert.equal(title, "项目");
  assert.match(body, /data-act="newproj"/);
  assert.deepEqual(await show("settings"), ["", ""]);
  assert.equal(p.app.classList.contains("wide"), true);
  await show("confirm");
  assert.equal(p.app.classList.contains("wide"), false);
});

test("start-up claims no empty list while the first lists load; once taken, a sheet view shows them at once", async () => {
  const lists = deferred();
  const p = loadPage({ replies: emptyReplies({ list_pending: () => lists.promise }) });
  await settle();
  assert.doesNotMatch(p.els.listBody.innerHTML, /没有要你确认的/);
  assert.doesNotMatch(p.els.detailBody.innerHTML, /没有要确认的/);
  lists.resolve([]);
  await settle();
  assert.match(p.els.listBody.innerHTML, /没有要你确认的/);
  assert.match(p.els.detailBody.innerHTML, /没有要确认的/);
  // Held from now on: another sheet view draws before its refresh is answered.
  const again = deferred();
  p.replies.list_pending = () => again.promise;
  const going = p.run("go('accept')");
  await settle();
  assert.match(p.els.listBody.innerHTML, /没有等你验收的/);
  again.resolve([]);
  await going;
});

test("the running view lists the current run, then the queue", async () => {
  const ov = { current: runRec(7, { status: "running", end: null, summary: "" }), queue: ["甲", HOSTILE] };
  const p = loadPage({ replies: run(ov), back: "running" });
  await settle();
  const body = p.els.listBody.innerHTML;
  assert.match(body, /^<div class="row" tabindex="0" data-run="7">/);
  assert.match(body, /<span class="t">甲<\/span><span class="m">排队中<\/span>/);
  assert.equal(body.match(/data-run=/g).length, 1, "queue rows carry no action");
  assert.deepEqual(inertProblems(body), []);
});

test("record texts with markup show literally in the navigation and lists", async () => {
  const replies = run(
    { current: runRec(3, { task: HOSTILE, status: "running", end: null }), queue: [HOSTILE] },
    {
      list_tasks: () => [taskRow({ id: 't-"x"', name: HOSTILE, state: HOSTILE, next: HOSTILE })],
      list_pending: () => [sheet(HOSTILE + ".md", { title: HOSTILE, task: HOSTILE })],
      list_runs: () => [runRec(4, { task: HOSTILE, summary: HOSTILE, status: HOSTILE, start: HOSTILE })],
      list_trash: () => [{ id: HOSTILE, kind: HOSTILE, name: HOSTILE, deleted: HOSTILE, body: HOSTILE }],
      list_projects: () => [{ id: HOSTILE, name: HOSTILE, body: HOSTILE }],
    },
  );
  const p = loadPage({ replies });
  await settle();
  for (const view of ["confirm", "running", "recent", "trash", "project", 'task:t-"x"']) {
    await p.run(`go(${JSON.stringify(view)})`);
    for (const [name, html] of [["nav", p.els.nav.innerHTML], ["list", p.els.listBody.innerHTML], ["detail", p.els.detailBody.innerHTML]]) {
      assert.deepEqual(inertProblems(html), [], `${view} ${name}: ${html}`);
    }
    assert.ok(p.els.listBody.innerHTML.includes("&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&lt;script&gt;"), view);
  }
  assert.equal(p.els.listTitle.textContent, HOSTILE, "the task view's title is set as text");
});

test("the sheet document: title, source, time and the rendered body", async () => {
  const body = "正文 <script>x</script>\n\n## 讨论\n**AI**（12/01 10:00）：好的";
  const replies = run({}, { list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md", { title: "A & B", task: "<t>", body, link: "file:///etc" }), sheet("b.md")] : []) });
  const p = loadPage({ replies });
  await settle();
  const html = p.els.detailBody.innerHTML;
  assert.equal(p.run("S.sel"), "a.md", "the oldest sheet is shown and selected");
  assert.match(html, /<\/div><article class="doc"><h2>A &amp; B<\/h2><div class="meta"><span>来自「&lt;t&gt;」<\/span><span>[^<]+ 等你确认<\/span><\/div>/);
  assert.match(html, /<section class="chat">/);
  assert.match(p.els.detailActions.innerHTML, /data-open="file:\/\/\/etc">打开原始链接/);
  assert.deepEqual(inertProblems(html), []);
});

test("the detail pane is left alone while it is being edited", async () => {
  const p = loadPage({ replies: run({}, { list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md")] : []) }) });
  await settle();
  const note = { id: "note", value: "写了一半", tagName: "INPUT" };
  p.els.detailBody.innerHTML = "KEEP";
  p.ctx.document.getElementById = (id) => (id === "note" ? note : p.els[id] || null);
  await p.run("refresh()");
  assert.equal(p.els.detailBody.innerHTML, "KEEP");
  note.value = "";
  await p.run("refresh()");
  assert.notEqual(p.els.detailBody.innerHTML, "KEEP");
  p.els.detailBody.innerHTML = "KEEP";
  p.run("S.dirty = true");
  await p.run("refresh()");
  assert.equal(p.els.detailBody.innerHTML, "KEEP");
  p.run("S.dirty = false");
  const field = { tagName: "TEXTAREA" };
  p.els.detailBody.children.push(field);
  p.ctx.document.activeElement = field;
  await p.run("refresh()");
  assert.equal(p.els.detailBody.innerHTML, "KEEP");
});

test("what is held in the detail pane belongs to its view: a view switch draws the new one", async () => {
  const p = loadPage({
    replies: run({}, {
      list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md")] : []),
      list_projects: () => [],
    }),
  });
  await settle();
  const note = { id: "note", value: "写了一半", tagName: "INPUT" };
  p.ctx.document.getElementById = (id) => (id === "note" ? note : p.els[id] || null);
  p.els.detailBody.innerHTML = "KEEP";
  await p.run("refresh()");
  assert.equal(p.els.detailBody.innerHTML, "KEEP", "held within the view");
  for (const [view, shows] of [["project", /选一个项目，或者新建一个。/], ["trash", /回收站是空的。/], ["confirm", /id="note"/]]) {
    p.els.detailBody.innerHTML = "KEEP";
    await p.run(`go("${view}")`);
    assert.match(p.els.detailBody.innerHTML, shows, view);
    // Once drawn for the new view, the old view's note holds nothing there.
    p.run("S.dirty = true");
    p.els.detailBody.innerHTML = "KEEP";
    await p.run("refresh()");
    assert.equal(p.els.detailBody.innerHTML, "KEEP", "held again within " + view);
    p.run("S.dirty = false");
  }
});

test("the scroll offset is kept while the same detail is redrawn", async () => {
  const p = loadPage({ replies: run({}, { list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md"), sheet("b.md")] : []) }) });
  await settle();
  p.els.detailBody.scrollTop = 420;
  await p.run("refresh()");
  assert.equal(p.els.detailBody.scrollTop, 420);
  p.run('S.sel = "b.md"; renderDetail()');
  assert.equal(p.els.detailBody.scrollTop, 0, "another sheet starts at its top");
});

test("toasts replace each other and stay 2400 ms from the last one", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  p.ctx.toast("一");
  const firstTimers = [...p.timers.timeouts.keys()];
  p.ctx.toast("<b>二</b>");
  assert.equal(p.els.toast.textContent, "<b>二</b>", "set as text");
  assert.ok(p.els.toast.classList.contains("show"));
  const live = [...p.timers.timeouts.entries()].filter(([, v]) => v.ms === 2400);
  assert.equal(live.length, 1, "the first hide timer is cancelled");
  assert.ok(!firstTimers.includes(live[0][0]));
  live[0][1].fn();
  assert.ok(!p.els.toast.classList.contains("show"));
  p.ctx.fail("打不开：No such file");
  assert.equal(p.els.toast.textContent, "打不开：No such file");
});

test("a long toast is drawn whole, stays longer by its length and goes on a click", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const long = "AI 没有回复：" + "exit 1: error: the agent printed a very long line of its own output; ".repeat(3);
  const before = new Set(p.timers.timeouts.keys());
  const added = () => [...p.timers.timeouts.entries()].filter(([id]) => !before.has(id)).map(([, v]) => v.ms);
  p.ctx.toast(long);
  assert.equal(p.els.toast.textContent, long);
  assert.ok(p.els.toast.classList.contains("long") && p.els.toast.classList.contains("show"));
  const timers = added();
  assert.equal(timers.length, 1, "one hide timer");
  assert.ok(timers[0] >= 10000 && timers[0] <= 20000, String(timers[0]));
  p.els.toast.onclick();
  assert.ok(!p.els.toast.classList.contains("show"), "a click puts it away");
  p.ctx.toast("已保存");
  assert.ok(!p.els.toast.classList.contains("long"), "a short one after it is one line again");
  assert.deepEqual(added(), [2400], "the long timer is cancelled");
});

test("the auto-run switch pauses, toasts and refreshes; a failure is said and the switch put back", async () => {
  let fails = false;
  const p = loadPage({
    replies: run({}, {
      set_paused: () => {
        if (fails) throw "不行";
        return null;
      },
    }),
  });
  await settle();
  const change = p.els.auto.listeners.get("change")[0];
  p.els.auto.checked = false;
  await change({ target: p.els.auto });
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls.filter((c) => c.cmd === "set_paused").map((c) => c.args))), [{ paused: true }]);
  assert.equal(p.els.toast.textContent, "自动运行已暂停");
  // The refresh that follows a kept change draws the switch from the overview;
  // it is let finish so that it cannot redraw over the refused change below.
  await settle();
  fails = true;
  p.els.toast.textContent = "";
  p.els.auto.checked = true;
  await change({ target: p.els.auto });
  assert.equal(p.els.toast.textContent, "不行");
  assert.equal(p.els.auto.checked, false, "still shows the pause in effect");
});

test("the timer skips its refresh while the modal panel is open", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const before = p.calls.filter((c) => c.cmd === "list_tasks").length;
  // A tick comes well after the start-up's refresh has ended.
  p.timers.now += 2000;
  p.els.sheet = { remove() {} };
  p.timers.intervals[0].fn();
  await settle();
  assert.equal(p.calls.filter((c) => c.cmd === "list_tasks").length, before);
  delete p.els.sheet;
  p.timers.intervals[0].fn();
  await settle();
  assert.equal(p.calls.filter((c) => c.cmd === "list_tasks").length, before + 1);
});

test("the timer starts no refresh beside one under way, whoever started it, nor right after one", async () => {
  const held = deferred();
  let holding = false;
  const p = loadPage({ replies: emptyReplies({ list_tasks: () => (holding ? held.promise : []) }) });
  await settle();
  const asked = () => p.calls.filter((c) => c.cmd === "list_tasks").length;
  const tick = () => p.timers.intervals.find((i) => i.ms === 2000).fn();
  holding = true;
  p.timers.now += 5000;
  const going = p.run("go('recent')");
  await settle();
  const before = asked();
  tick();
  await settle();
  assert.equal(asked(), before, "the view switch's refresh is under way");
  holding = false;
  held.resolve([]);
  await going;
  p.timers.now += p.run("REFRESH_REST_MS") - 1;
  tick();
  await settle();
  assert.equal(asked(), before, "too soon after its end");
  p.timers.now += 1;
  tick();
  await settle();
  assert.equal(asked(), before + 1);
});

test("a redraw while a task view loads never lists the previous view's runs", async () => {
  const held = deferred();
  const replies = run({}, { list_runs: ({ task }) => (task === null ? [runRec(1)] : []), list_projects: () => held.promise });
  const p = loadPage({ replies, back: "recent" });
  await settle();
  assert.match(p.els.listBody.innerHTML, /data-run="1"/);
  const going = p.run('go("task:t-00000002")');
  p.run("render()");
  assert.doesNotMatch(p.els.listBody.innerHTML, /data-run="1"/);
  held.resolve([]);
  await going;
});

// An element for click tests: tag, attributes and the element it sits in.
function el(p, tag, attrs = {}, parent = null) {
  const e = new FakeElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  e.parent = parent;
  return e;
}

function click(p, target) {
  const ev = { target, prevented: false, preventDefault() { this.prevented = true; } };
  for (const fn of p.docListeners.get("click")) fn(ev);
  return ev;
}

test("a click counts as settled by when it was made, or by now when its event has no stamp", () => {
  const p = loadPage({ replies: emptyReplies() });
  p.timers.now = 2000;
  const settled = p.run("clickSettled");
  const moment = p.run("CLICK_SETTLE_MS");
  assert.equal(settled({ timeStamp: 1000 + moment - 1 }, 1000), false, "made within the moment, seen later");
  assert.equal(settled({ timeStamp: 1000 + moment }, 1000), true);
  assert.equal(settled(undefined, 2000 - moment + 1), false);
  assert.equal(settled({ timeStamp: 0 }, 2000 - moment), true, "no stamp: now");
  assert.equal(settled({ timeStamp: 1 }, Infinity), false, "a sheet not yet painted takes no click");
  // A repeated action is one within the moment of the last answer on the same subject.
  p.run("answered.set('toggle', { subject: 'task:a', at: 1800 })");
  assert.equal(p.run("repeatedClick('toggle', 'task:a')"), true);
  assert.equal(p.run("repeatedClick('toggle', 'task:b')"), false);
  p.timers.now = 1800 + moment;
  assert.equal(p.run("repeatedClick('toggle', 'task:a')"), false);
});

test("work done in slices: one slice asked at a time, again while work is left, and its changes to the pane are the pane's own", () => {
  const p = loadPage({ replies: emptyReplies() });
  const body = p.els.detailBody;
  const queued = () => p.timers.timeouts.size;
  const runOne = () => {
    const [id, t] = p.timers.timeouts.entries().next().value;
    p.timers.timeouts.delete(id);
    t.fn();
  };
  p.run("globalThis.slices = []; globalThis.ask = slicer((until, pane) => { pane.innerHTML += 'x'; slices.push(until); return slices.length < 3; })");
  p.run("write($('#detailBody'), 'a')");
  p.timers.timeouts.clear();
  p.timers.now = 100;
  p.run("ask(); ask()");
  assert.equal(queued(), 1);
  runOne();
  assert.deepEqual(js(p, "slices"), [100 + p.run("SLICE_MS")]);
  assert.equal(queued(), 1, "work is left");
  runOne();
  runOne();
  assert.equal(queued(), 0);
  assert.equal(body.innerHTML, "axxx");
  assert.equal(p.run("changedOutside($('#detailBody'))"), false);
  // A change from outside made before a slice stays one after it.
  body.innerHTML += "y";
  p.run("slices.length = 0; ask()");
  runOne();
  assert.equal(p.run("changedOutside($('#detailBody'))"), true);
});

test("clicks: the first attribute in the table's order decides", async () => {
  const p = loadPage({ replies: run({}, { list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md"), sheet("b.md")] : []) }) });
  await settle();
  // The check box inside a sheet row ticks without selecting the row.
  const row = el(p, "DIV", { "data-sel": "b.md" });
  const box = el(p, "INPUT", { "data-chk": "b.md" }, row);
  box.checked = true;
  click(p, box);
  assert.deepEqual(js(p, "[...S.checked]"), ["b.md"]);
  assert.equal(p.run("S.sel"), "a.md");
  // A click elsewhere in the row selects it.
  click(p, el(p, "SPAN", {}, row));
  assert.equal(p.run("S.sel"), "b.md");
  assert.match(p.els.listBody.innerHTML, /class="row on" tabindex="0" data-sel="b.md"/);
  // A navigation entry switches the view.
  click(p, el(p, "SPAN", {}, el(p, "DIV", { "data-view": "recent" })));
  await settle();
  assert.equal(p.run("S.view"), "recent");
});

test("open targets: web addresses to the opener, a path only from the folder button", async () => {
  const p = loadPage({ replies: run({}, { open_path: () => { throw "打不开：没有文件管理器"; } }) });
  await settle();
  const opened = () => p.calls.filter((c) => c.cmd === "openUrl" || c.cmd === "open_path").map((c) => [c.cmd, c.args]);
  const cases = [
    ["https://example.com/a?b=1", false, [["openUrl", "https://example.com/a?b=1"]]],
    ["http://example.com", false, [["openUrl", "http://example.com"]]],
    ["#", false, []],
    ["/etc/passwd", false, []],
    ["C:\\Windows\\system32\\calc.exe", false, []],
    ["httpfoo", false, []],
    ["file:///etc/passwd", false, []],
    ["/home/me/ws", true, [["open_path", { path: "/home/me/ws" }]]],
    ["#", true, []],
  ];
  for (const [target, folder, want] of cases) {
    p.calls.length = 0;
    const attrs = { "data-open": target };
    if (folder) attrs["data-folder"] = "";
    const a = el(p, "A", { href: "#", ...attrs });
    const ev = click(p, el(p, "SPAN", {}, a));
    await settle();
    assert.deepEqual(JSON.parse(JSON.stringify(opened())), want, target);
    assert.equal(ev.prevented, true, "the anchor never navigates");
  }
  assert.equal(p.els.toast.textContent, "打不开：没有文件管理器", "a failed open reaches the toast");
});

// Counts the markup writes into the panes from here on.
function countWrites(p, ids) {
  const writes = {};
  for (const id of ids) {
    const el = p.els[id];
    let held = el.innerHTML;
    Object.defineProperty(el, "innerHTML", {
      configurable: true,
      get: () => held,
      set: (v) => {
        writes[id] = (writes[id] || 0) + 1;
        held = String(v);
      },
    });
  }
  return writes;
}

test("a refresh with nothing new writes no pane; new data, or a pane changed from outside, is drawn", async () => {
  let tasks = [taskRow()];
  const replies = run({}, {
    list_tasks: () => tasks,
    list_pending: ({ kind }) => (kind === "confirm" ? [sheet("a.md")] : []),
  });
  const p = loadPage({ replies });
  await settle();
  // The first redraw picks the default sheet, which the list marks from the next one on.
  await p.run("refresh()");
  const panes = ["nav", "listBody", "detailActions", "detailBody"];
  const before = Object.fromEntries(panes.map((id) => [id, p.els[id].innerHTML]));
  assert.match(before.nav, /任务一/);
  assert.match(before.listBody, /a\.md/);
  const writes = countWrites(p, panes);

  await p.run("refresh()");
  await p.run("refresh()");
  assert.deepEqual(writes, {}, "the same replies leave every pane as it is");
  for (const id of panes) assert.equal(p.els[id].innerHTML, before[id]);

  tasks = [taskRow({ name: "任务二" })];
  await p.run("refresh()");
  assert.equal(writes.nav, 1, "the task list changed: the navigation is drawn once");
  assert.match(p.els.nav.innerHTML, /任务二/);
  assert.equal(writes.listBody, undefined, "the sheet list did not change");

  p.els.listBody.innerHTML = "";
  await p.run("refresh()");
  assert.equal(writes.listBody, 2, "a pane emptied from outside is drawn again");
  assert.equal(p.els.listBody.innerHTML, before.listBody);
});

// Counts the builds of each pane's markup from here on.
function countBuilds(p) {
  const builds = {};
  for (const [name, pane] of [["navMarkup", "nav"], ["listMarkup", "listBody"], ["renderDetailInner", "detailBody"]]) {
    const real = p.ctx[name];
    p.ctx[name] = (...a) => {
      builds[pane] = (builds[pane] || 0) + 1;
      return real(...a);
    };
  }
  return builds;
}

// Each step changes one thing, refreshes, and names the panes that must be built again
// and those that must be written (the built ones unless named apart); every other pane
// is neither built nor written. A step may end with a check of what the redraw shows.
async function redrawSteps(p, steps) {
  const panes = ["nav", "listBody", "detailBody"];
  for (const [what, change, built, written = built, check = () => {}] of steps) {
    const writes = countWrites(p, panes);
    const builds = countBuilds(p);
    await change();
    await p.run("refresh()");
    for (const pane of panes) {
      assert.equal(builds[pane], built.includes(pane) ? 1 : undefined, what + ": " + pane + " built");
      assert.equal(writes[pane], written.includes(pane) ? 1 : undefined, what + ": " + pane + " written");
    }
    check(what);
  }
}

test("panes are built again only from a changed reply, selection, language, clock text or outside change", async () => {
  const live = runRec(5, { end: null, status: "running", summary: "" });
  const state = {
    tasks: [taskRow()],
    confirm: [sheet("a.md"), sheet("b.md")],
    ov: {},
    runs: [live, runRec(1)],
    steps: [{ t: "05:00", kind: "say", text: "开始" }],
    projects: [{ id: "p-1", name: "项目甲", body: "说明" }],
    trash: [{ id: "x-1", kind: "task", name: "旧任务", deleted: "12-01 10:00", body: "" }],
  };
  const base = emptyReplies();
  const p = loadPage({
    replies: run({}, {
      overview: () => ({ ...base.overview(), ...state.ov }),
      list_tasks: () => state.tasks,
      list_pending: ({ kind }) => (kind === "confirm" ? state.confirm : []),
      list_runs: ({ task }) => (task === "t-00000001" ? state.runs : []),
      run_steps: ({ from }) => state.steps.slice(from),
      list_projects: () => state.projects,
      list_trash: () => state.trash,
    }),
  });
  // A still clock: only the rows below change what the panes show.
  const now = Date.parse("2026-12-14T05:02:10+00:00");
  p.ctx.Date = class extends Date {
    static now() {
      return now;
    }
  };
  await settle();
  await p.run("refresh()");
  await redrawSteps(p, [
    ["the same replies", () => {}, []],
    ["a task renamed", () => (state.tasks = [taskRow({ name: "任务二" })]), ["nav"]],
    ["a sheet retitled", () => (state.confirm = [sheet("a.md", { title: "新标题" }), sheet("b.md")]), ["listBody", "detailBody"]],
    ["another sheet selected", () => p.run('S.sel = "b.md"'), ["listBody", "detailBody"]],
    // The sheet shown comes from the new list, and is drawn the same.
    ["another sheet gone", () => (state.confirm = [sheet("b.md")]), ["nav", "listBody", "detailBody"], ["nav", "listBody"]],
    // One tick leaves the decision bar as it was.
    ["a sheet ticked", () => p.run('S.checked.add("b.md")'), ["listBody", "detailBody"], ["listBody"]],
    ["another language", () => p.run('setLang("en")'), ["nav", "listBody", "detailBody"]],
    ["the same replies again", () => {}, []],
  ]);
  assert.match(p.els.nav.innerHTML, /任务二/);
  assert.doesNotMatch(p.els.listBody.innerHTML, /a\.md/);
  assert.match(p.els.detailBody.innerHTML, /<h2>标题 b\.md<\/h2>/);

  // A task's open run: its transcript, its top bar and its times. The open run is the
  // current one; task two waits behind it.
  state.tasks = [taskRow({ state: "run" }), taskRow({ id: "t-00000002", name: "任务二", state: "queued" })];
  state.ov = { current: live, queue: ["任务二"] };
  p.run('setLang("zh")');
  await p.run('go("task:t-00000001")');
  await p.run("refresh()");
  assert.equal(p.run("S.runId"), 5);
  const bar = () => p.els.detailActions.innerHTML;
  const shows = (re) => (what) => assert.match(bar(), re, what);
  let marked = "";
  await redrawSteps(p, [
    ["the same replies on the task", () => {}, []],
    [
      "a step appended to the open run",
      () => state.steps.push({ t: "05:02", kind: "tool", text: "Bash\tmake test" }),
      ["detailBody"],
      ["detailBody"],
      (what) => assert.match(p.els.detailBody.innerHTML, /<b>Bash<\/b> make test/, what),
    ],
    // Pausing does not stop the run: the entry and the transcript stay as they are.
    [
      "the task paused",
      () => (state.tasks = [taskRow({ state: "run", enabled: false }), state.tasks[1]]),
      ["nav", "detailBody"],
      [],
      shows(/data-act="toggle">恢复此任务</),
    ],
    // The times are written in the locale, apart from the language of the texts.
    ["the locale changed", () => p.run('LOCALE = "en-US"'), ["listBody", "detailBody"], ["listBody", "detailBody"]],
    // Task two starts in the same second task one's run ends, so the running times
    // read the same, and the run list is the one read before: only the overview has
    // changed, and the stop button must go.
    [
      "the current run ended",
      () => (state.ov = { current: runRec(6, { task_id: "t-00000002", task: "任务二", end: null, status: "running" }), queue: [] }),
      ["nav", "listBody", "detailBody"],
      ["nav"],
      shows(/^<button class="btn primary" data-act="runnow">/),
    ],
    // A mark left on the bar, as a press leaves one on its button.
    [
      "a mark put on the top bar",
      () => {
        marked = bar();
        p.els.detailActions.innerHTML = marked.replace('class="btn primary"', 'class="btn primary pressed"');
      },
      ["detailBody"],
      [],
      (what) => assert.equal(bar(), marked, what),
    ],
  ]);
  p.run('setLang("zh")');

  await p.run('go("project")');
  await p.run("refresh()");
  // A project is renamed the way saving one reads the list again.
  await redrawSteps(p, [
    [
      "a project renamed",
      async () => {
        state.projects = [{ id: "p-1", name: "项目乙", body: "说明" }];
        await p.run('call("list_projects").then((list) => { S.projects = list; })');
      },
      ["listBody", "detailBody"],
      ["listBody", "detailBody"],
      (what) => assert.match(p.els.listBody.innerHTML, /<span class="t">项目乙<\/span>/, what),
    ],
  ]);

  await p.run('go("trash")');
  await p.run("refresh()");
  // The entry shown stays selected, so the detail is built but reads the same.
  await redrawSteps(p, [
    [
      "an item put in the trash",
      () => (state.trash = [state.trash[0], { id: "x-2", kind: "project", name: "旧项目", deleted: "12-02 10:00", body: "" }]),
      ["listBody", "detailBody"],
      ["listBody"],
      (what) => assert.match(p.els.listBody.innerHTML, /data-sel="x-2"/, what),
    ],
  ]);
});

test("a live run's running time redraws its row and header as the clock moves, and nothing else", async () => {
  let now = Date.parse("2026-12-14T05:02:10+00:00");
  const live = runRec(2, { end: null, status: "running", summary: "" });
  const p = loadPage({
    replies: run({}, {
      list_tasks: () => [taskRow({ state: "run" })],
      list_runs: () => [live, runRec(1)],
      run_steps: ({ from }) => (from === 0 ? [{ t: "05:00", kind: "say", text: "开始" }] : []),
    }),
  });
  p.ctx.Date = class extends Date {
    static now() {
      return now;
    }
  };
  await settle();
  await p.run('go("task:t-00000001")');
  await p.run("refresh()");
  assert.equal(p.run("S.runId"), 2);
  assert.match(p.els.listBody.innerHTML, /2 分 10 秒/);
  await redrawSteps(p, [
    ["the same second", () => {}, []],
    ["a second later", () => (now += 1000), ["listBody", "detailBody"]],
    ["still that second", () => {}, []],
  ]);
  assert.match(p.els.listBody.innerHTML, /2 分 11 秒/);
  assert.match(p.els.detailBody.innerHTML, /2 分 11 秒/);
});
