import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, taskRow, js, deferred } from "./page.mjs";

function sheet(i) {
  return { file: "s" + i + ".md", task: "任务一", task_id: "t-00000001", title: "单子 " + i, link: "", options: ["同意做", "不做"],
    suggestion: "", body: "正文 " + i, modified: 1700000000 + i };
}

const sheetRows = (html) => [...html.matchAll(/<div class="row[^"]*" tabindex="0" data-sel="([^"]+)"/g)].map((m) => m[1]);
const navTasks = (html) => [...html.matchAll(/data-view="task:([^"]+)"/g)].map((m) => m[1]);
const moreRow = (html, where) => (html.match(new RegExp('data-more="' + where + '">.*?还有 (\\d+) 条')) || [])[1];

test("a long list draws its first rows and a row counting the rest; more follow, the selected one always", async () => {
  const sheets = Array.from({ length: 250 }, (_, i) => sheet(i));
  const p = loadPage({ replies: emptyReplies({ list_pending: (a) => (a.kind === "confirm" ? sheets : []) }), back: "confirm" });
  await settle();
  const step = p.run("ROWS_STEP");
  assert.ok(step >= 50 && step <= 500, "a bounded number: " + step);
  const body = () => p.els.listBody.innerHTML;
  assert.deepEqual(sheetRows(body()), sheets.slice(0, step).map((s) => s.file));
  assert.equal(moreRow(body(), "list"), String(250 - step));
  // The count speaks of the whole list.
  assert.match(p.els.nav.innerHTML, /data-view="confirm">.*?<span class="count hot">250<\/span>/);

  // Scrolled near its end, the list draws more.
  const list = p.els.listBody;
  list.querySelector = (sel) => (sel === '[data-more="list"]' && body().includes('data-more="list"') ? {} : null);
  list.querySelectorAll = () => [];
  Object.assign(list, { id: "listBody", scrollTop: 0, clientHeight: 700, scrollHeight: 6000 });
  const scrolled = () => p.run("onListScroll")({ target: list });
  scrolled();
  assert.equal(sheetRows(body()).length, step, "far from the end nothing more is drawn");
  list.scrollTop = 5000;
  scrolled();
  scrolled();
  await settle();
  assert.equal(sheetRows(body()).length, 2 * step, "scrolling on while rows are asked for asks for no more");
  p.run("moreRows('list')");
  await settle();
  assert.equal(sheetRows(body()).length, 250);
  assert.equal(moreRow(body(), "list"), undefined, "no more row once all are drawn");

  // A view switch starts short again; a selection further down is drawn with the rows before it.
  await p.run("go('recent')");
  await p.run("go('confirm')");
  assert.equal(sheetRows(body()).length, step);
  p.run("S.sel = 's" + (step + 10) + ".md'");
  await p.run("refresh()");
  await p.run("refresh()");
  const rows = sheetRows(body());
  assert.equal(rows.length, 2 * step);
  assert.match(body(), new RegExp('class="row on" tabindex="0" data-sel="s' + (step + 10) + '\\.md"'));
});

test("the navigation draws a bounded number of tasks, and the task shown among them", async () => {
  const tasks = Array.from({ length: 1000 }, (_, i) => taskRow({ id: "t-" + String(i).padStart(8, "0"), name: "任务 " + i }));
  const p = loadPage({ replies: emptyReplies({ list_tasks: () => tasks }) });
  await settle();
  const step = p.run("ROWS_STEP");
  assert.deepEqual(navTasks(p.els.nav.innerHTML), tasks.slice(0, step).map((tk) => tk.id));
  assert.equal(moreRow(p.els.nav.innerHTML, "nav"), String(1000 - step));
  assert.match(p.els.nav.innerHTML, /data-more="nav">.*?<\/div><div class="nav-item new"/, "the new-task entry stays after the list");
  await p.run("go('task:t-00000700')");
  const shown = navTasks(p.els.nav.innerHTML);
  assert.ok(shown.includes("t-00000700"));
  assert.ok(shown.length < 1000);
  assert.equal(moreRow(p.els.nav.innerHTML, "nav"), String(1000 - shown.length), "the count speaks of the tasks not drawn");
});

// Runs the page's pending timers until none is left (or a bound is hit),
// calling after(n) once the nth has run; answers how many ran.
function drainTimers(p, after = () => {}) {
  let n = 0;
  for (; n < 100000 && p.timers.timeouts.size; n++) {
    const [id, t] = p.timers.timeouts.entries().next().value;
    p.timers.timeouts.delete(id);
    t.fn();
    after(n);
  }
  return n;
}

// A clock that moves by `step` ms at every reading: the renderer reads it at every rule
// marked tries, so its time is the work done, the same on any machine.
function countingClock(p, step) {
  let reads = 0;
  p.ctx.performance.now = () => ++reads * step;
}

test("a sheet rendered in slices shows its top at once and ends as the same markup rendered whole", () => {
  const long = Array.from({ length: 400 }, (_, i) => "## 第 " + i + " 节\n\n说明 **" + i + "**，见 `a.cpp`。\n\n- 一\n- 二\n").join("\n");
  const bodies = [
    ["plain", long],
    ["details and discussion", long + "\n## 技术细节\n\n细节\n\n## 讨论\n\n**我**（12-15 09:00）：好\n\n**AI**（12-15 09:01）：" + long],
    ["past the size bound", long.repeat(40)],
  ];
  for (const [name, body] of bodies) {
    const p = loadPage({ replies: emptyReplies() });
    const whole = p.run("new Renderer()").sheet(body);
    countingClock(p, 0.002);
    const first = p.run("mdInSlices")(body);
    const headings = (html) => (html.match(/<h2>/g) || []).length;
    assert.ok(headings(first) > 0 && headings(first) < 40, name + ": the first paint holds the top only");
    assert.ok(whole.startsWith(first.slice(0, first.indexOf("<div class=\"later\""))), name + ": the top as rendered whole");
    drainTimers(p);
    assert.equal(p.run("mdInSlices")(body), whole, name);
    assert.equal(p.run("mdPending()"), false);
  }
});

test("a text of megabytes shown as written reaches the page in bounded pieces, however fast it is escaped", () => {
  // The clock stands still: only a bound on the markup can end the first paint or a slice.
  const body = "## 头\n\n" + Array.from({ length: 120000 }, (_, i) => "第 " + i + " 行 <b>原样</b> & 不渲染").join("\n");
  const p = loadPage({ replies: emptyReplies() });
  const whole = p.run("new Renderer()").sheet(body);
  const limit = 2 * js(p, "SLICE_CHARS");
  const first = p.run("mdInSlices")(body);
  assert.ok(first.length < limit, "first paint: " + first.length + " characters");
  const done = () => js(p, "[...shownMd.renderer.done.entries()]");
  let before = new Set();
  const slices = drainTimers(p, (slice) => {
    const now = done();
    const handed = now.filter(([k]) => !before.has(k)).reduce((n, [, html]) => n + html.length, 0);
    assert.ok(handed < limit, "slice " + slice + ": " + handed + " characters");
    before = new Set(now.map(([k]) => k));
  });
  assert.ok(slices > 4, "the text took several slices: " + slices);
  assert.equal(p.run("mdInSlices")(body), whole);
});

test("pieces are filled in reading order, also those a piece being filled makes", () => {
  // Past the size bound the text before the discussion is shown as written, in pieces
  // made only when its turn comes; the discussion's pieces are queued before that.
  const before = Array.from({ length: 500 }, (_, i) => "第 " + i + " 段，" + "说明一下。".repeat(60)).join("\n\n");
  const body = before + "\n\n## 讨论\n\n**我**（12-15 09:00）：好\n\n**AI**（12-15 09:01）：收到";
  const p = loadPage({ replies: emptyReplies() });
  countingClock(p, 1);
  const first = p.run("mdInSlices")(body);
  drainTimers(p);
  // The pieces' ids as they stand in the finished markup, against the order filled.
  const inText = [];
  const expand = (html) => html.replace(/<div class="later" id="([^"]+)"><\/div>/g, (m, id) => {
    inText.push(id);
    return expand(js(p, "shownMd.renderer.done.get('" + id + "')"));
  });
  expand(first);
  assert.ok(inText.length > 4, "several pieces: " + inText.length);
  assert.deepEqual(js(p, "[...shownMd.renderer.done.keys()]"), inText);
});

test("markup rendered within a piece counts once towards the bound of its slice", () => {
  const p = loadPage({ replies: emptyReplies() });
  p.run("globalThis.r = new Renderer({ clock: () => 0, paintBy: 1000 })");
  assert.equal(p.run("r.later(() => r.later(() => 'abc') + 'de')"), "abcde");
  assert.equal(p.run("r.chars"), 5);
});

// Stands in for the pane of a document: the markup put in place of the "more" row goes
// into the pane's text where that row stood, and each whole write of the pane is counted.
function markupPane(el) {
  let html = el.innerHTML;
  const pane = { writes: 0, firstNew: { focus() { this.focused = true; } }, more: null };
  Object.defineProperty(el, "innerHTML", { get: () => html, set: (v) => { pane.writes++; html = String(v); } });
  el.querySelector = (sel) => {
    if (!sel.startsWith("[data-more")) return null;
    if (pane.more && pane.more.html === html) return pane.more;
    const at = html.indexOf(' data-more="');
    if (at < 0) return null;
    const start = html.lastIndexOf("<div", at);
    const length = html.indexOf("</div>", at) + "</div>".length - start;
    let added = 0;
    pane.more = {
      html,
      previousElementSibling: { nextElementSibling: pane.firstNew },
      insertAdjacentHTML(where, markup) {
        assert.equal(where, "beforebegin");
        html = html.slice(0, start) + markup + html.slice(start);
        added = markup.length;
      },
      remove() {
        html = html.slice(0, start + added) + html.slice(start + added + length);
      },
    };
    return pane.more;
  };
  return pane;
}

test("a more appends the rows after those drawn, which stay as they are", async () => {
  const sheets = Array.from({ length: 450 }, (_, i) => sheet(i));
  const tasks = Array.from({ length: 450 }, (_, i) => taskRow({ id: "t-" + String(i).padStart(8, "0"), name: "任务 " + i }));
  const p = loadPage({ replies: emptyReplies({ list_pending: (a) => (a.kind === "confirm" ? sheets : []), list_tasks: () => tasks }),
    back: "confirm" });
  await settle();
  // The first drawing picks the sheet shown, which the next one marks.
  await p.run("refresh()");
  const step = p.run("ROWS_STEP");
  const cases = [
    ["list", p.els.listBody, sheetRows, "listMarkup()"],
    ["nav", p.els.nav, navTasks, "navMarkup()"],
  ];
  for (const [where, el, rows, build] of cases) {
    const pane = markupPane(el);
    for (let drawn = 2 * step; drawn <= 450 + step; drawn += step) {
      p.ctx.document.activeElement = el.querySelector("[data-more]");
      await p.run("moreRows('" + where + "')");
      assert.equal(pane.writes, 0, where + ": no row drawn before is drawn again");
      assert.equal(rows(el.innerHTML).length, Math.min(drawn, 450), where);
      assert.equal(el.innerHTML, p.run(build), where + ": the pane holds what drawing it whole gives");
      assert.equal(pane.firstNew.focused, true, where + ": the focus goes on to the first row drawn now");
      pane.firstNew.focused = false;
    }
    await p.run("refresh()");
    assert.equal(pane.writes, 0, where + ": a refresh with nothing new writes nothing");
  }
  const reads = p.calls.filter((c) => c.args && c.args.from !== undefined);
  assert.equal(reads.length, 2 * 4, "each list read the rows it did not hold, at each of its four \"more\"");
  for (const c of reads) assert.ok(c.args.from >= step && c.args.count === step, "only the rows added: " + JSON.stringify(c.args));
  // A change among the rows drawn is drawn whole.
  const pane = markupPane(p.els.listBody);
  sheets[3] = { ...sheets[3], title: "改过" };
  await p.run("refresh()");
  assert.equal(pane.writes, 1);
  assert.match(p.els.listBody.innerHTML, /改过/);
});

test("the refresh asks the growing listings for the rows drawn and the one shown, never for all", async () => {
  const sheets = Array.from({ length: 3000 }, (_, i) => sheet(i));
  const tasks = Array.from({ length: 3000 }, (_, i) => taskRow({ id: "t-" + String(i).padStart(8, "0"), name: "任务 " + i }));
  const trash = Array.from({ length: 3000 }, (_, i) => ({ id: "任务/x" + i + "__20261214090000.md", kind: "task", name: "x" + i,
    deleted: "12/14 09:00", body: "" }));
  const p = loadPage({ replies: emptyReplies({ list_pending: (a) => (a.kind === "accept" ? sheets : []), list_tasks: () => tasks,
    list_trash: () => trash }), back: "accept" });
  await settle();
  await p.run("go('task:t-00002500')");
  p.run("S.sel = 's2900.md'");
  await p.run("go('accept')");
  p.run("S.sel = 's2900.md'");
  await p.run("refresh()");
  const step = p.run("ROWS_STEP");
  const asked = p.calls.filter((c) => c.cmd === "list_tasks" || c.cmd === "list_pending");
  assert.ok(asked.length >= 8);
  for (const c of asked) assert.ok(Number.isSafeInteger(c.args.count) && c.args.count <= 3000, JSON.stringify(c));
  assert.ok(asked.some((c) => c.cmd === "list_tasks" && c.args.keep === "t-00002500"), "the task shown is asked for");
  assert.ok(asked.some((c) => c.cmd === "list_pending" && c.args.kind === "accept" && c.args.keep === "s2900.md"));
  assert.equal(p.run("S.tasks.length"), p.run("rowLimits.nav"), "the tasks drawn are held, no more");
  assert.ok(p.run("S.tasks.length") < 3000);
  assert.equal(p.run("S.totals.tasks"), 3000);
  assert.equal(p.run("S.totals.accept"), 3000);
  assert.match(p.els.nav.innerHTML, /data-view="accept">.*?<span class="count hot">3000<\/span>/);
  assert.ok(p.run("S.pending.length") <= 3000 && sheetRows(p.els.listBody.innerHTML).includes("s2900.md"));

  await p.run("go('trash')");
  const trashAsked = p.calls.filter((c) => c.cmd === "list_trash");
  assert.ok(trashAsked.length > 0 && trashAsked.every((c) => c.args.count === step), JSON.stringify(trashAsked));
  assert.equal(p.run("S.trash.length"), step);
  assert.equal(moreRow(p.els.listBody.innerHTML, "list"), String(3000 - step));
});

test("a refresh asked before a \"more\" took its rows does not take them away again", async () => {
  const sheets = Array.from({ length: 450 }, (_, i) => sheet(i));
  let gate = null;
  const p = loadPage({
    replies: emptyReplies({
      list_pending: (a) => (a.kind !== "confirm" ? [] : gate && a.from === undefined ? gate.promise.then(() => sheets) : sheets),
    }),
    back: "confirm",
  });
  await settle();
  markupPane(p.els.listBody);
  const step = p.run("ROWS_STEP");
  gate = deferred();
  const slow = p.run("refresh()");
  await settle();
  await p.run("moreRows('list')");
  assert.equal(sheetRows(p.els.listBody.innerHTML).length, 2 * step);
  gate.resolve();
  await slow;
  assert.equal(sheetRows(p.els.listBody.innerHTML).length, 2 * step);
  assert.equal(p.run("S.pending.length"), 2 * step);
});
