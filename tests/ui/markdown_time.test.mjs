import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, emptyReplies, inertProblems } from "./page.mjs";

// Texts that cost marked far more than their length, each as one block of a sheet
// with ordinary Markdown before and after it. `shown` is a piece of the text as it
// must appear, escaped, once the block is shown as written.
const COSTLY = [
  ["links never closed", "[a](".repeat(9000), "[a]([a]([a]("],
  ["images never closed", "![a](".repeat(7000), "![a](![a](![a]("],
  ["links among other script", "[a](中".repeat(7000), "[a](中[a](中"],
  ["emphasis never closed", "*a ".repeat(12000), "*a *a *a "],
  ["underscores never closed", "_a ".repeat(12000), "_a _a _a "],
  ["strong never closed", "**a ".repeat(9000), "**a **a "],
  ["backtick runs", Array.from({ length: 1500 }, (_, i) => "`".repeat((i % 40) + 1) + "a").join(" "), "`a ``a ```a"],
  ["single backticks", "`a ".repeat(12000), "`a `a `a "],
  ["a line of blanks", "a" + " ".repeat(36000) + "b", "a    "],
  ["an address closed by brackets", "www.example.com/" + ")".repeat(36000), "www.example.com/)))"],
  ["quotes nested too deep", "> ".repeat(15000) + "x", "&gt; &gt; &gt;"],
];

const sheetWith = (block) => "# 开头\n\n第一段。\n\n" + block + "\n\n## 后面\n\n正文 *强调* 和 `代码`。\n";

// A page whose clock moves by one step at every reading: the renderer reads it at
// every rule marked tries, so the time a piece of work takes is the work it does.
const STEP = 0.01;

function countingPage() {
  const p = loadPage({ replies: emptyReplies() });
  let reads = 0;
  p.ctx.performance.now = () => ++reads * STEP;
  const clock = () => p.ctx.performance.now();
  // The longest single call of marked, on that clock: from the text handed to it to
  // the markup it gives back, or, when it gives up, to the next call.
  const seen = { longest: 0, pieces: [], start: null };
  seen.close = () => {
    if (seen.start !== null) seen.longest = Math.max(seen.longest, clock() - seen.start);
    seen.start = null;
  };
  p.ctx.marked.use({
    hooks: {
      preprocess(src) {
        seen.close();
        seen.pieces.push(src);
        seen.start = clock();
        return src;
      },
      postprocess(html) {
        seen.close();
        return html;
      },
    },
  });
  return { p, clock, seen };
}

// Runs the page's timers one by one; answers the longest on the page's clock.
function drainTimers(p, clock) {
  let longest = 0;
  for (let n = 0; n < 100000 && p.timers.timeouts.size; n++) {
    const [id, t] = p.timers.timeouts.entries().next().value;
    p.timers.timeouts.delete(id);
    const start = clock();
    t.fn();
    longest = Math.max(longest, clock() - start);
  }
  return longest;
}

function assertRest(name, html, shown) {
  assert.match(html, /^<h1>开头<\/h1>\n<p>第一段。<\/p>\n/, name);
  assert.match(html, /<h2>后面<\/h2>\n<p>正文 <em>强调<\/em> 和 <code>代码<\/code>。<\/p>\n$/, name + ": the rest of the sheet as Markdown");
  assert.ok(html.includes(shown.replace(/>/g, "&gt;")), name + ": the block as written");
  assert.ok(!html.includes('<p class="cut">'), name + ": nothing else is cut");
  assert.deepEqual(inertProblems(html), [], name);
}

test("no piece of a costly sheet holds marked past its budget, and the rest renders", () => {
  for (const [name, block, shown] of COSTLY) {
    const { p, clock, seen } = countingPage();
    const html = p.run("(clock) => new Renderer({ clock })")(clock).sheet(sheetWith(block));
    seen.close();
    assertRest(name, html, shown);
    const budget = p.run("MD_PIECE_MS");
    assert.ok(budget > 0 && budget <= 50, "a piece's budget: " + budget);
    assert.ok(seen.longest <= budget + 3 * STEP, name + ": a piece took " + seen.longest);
  }
});

test("marked is never handed a block on which a single try of one of its rules costs the square of its length", () => {
  // One try of marked's link rule over a run of unclosed links reads the run once for
  // each link in it, and no clock can stop it; nor one of its text rule over a run of
  // blanks, which reads the run once for each blank.
  const costly = COSTLY.filter(([name]) => /links|images|blanks/.test(name));
  for (const [name, block, shown] of costly) {
    const { p, seen } = countingPage();
    const html = p.run("new Renderer()").sheet(sheetWith(block));
    assert.ok(seen.pieces.length > 0);
    for (const piece of seen.pieces) assert.ok(!piece.includes(block.slice(0, 4000)), name + ": handed to marked");
    assert.match(html, new RegExp('<pre class="plain">\\n' + shown.replace(/[[\]()*]/g, "\\$&")), name);
  }
  // The same kinds of text of ordinary length still render as Markdown.
  const { p } = countingPage();
  const ordinary = "[a](http://e.com/1)[b](http://e.com/2) text" + " ".repeat(40) + "[c](https://e.com/3)";
  assert.equal((p.run("md")(ordinary).match(/<a href="#" data-open="https?:/g) || []).length, 3);
});

test("a sheet in slices spends no turn of the page past a frame and a piece's budget", () => {
  for (const [name, block, shown] of COSTLY) {
    const { p, clock } = countingPage();
    const src = sheetWith(block);
    const start = clock();
    p.run("mdInSlices")(src);
    const first = clock() - start;
    const longest = drainTimers(p, clock);
    assertRest(name, p.run("mdInSlices")(src), shown);
    const budget = p.run("MD_PIECE_MS");
    const frame = Math.max(p.run("FIRST_PAINT_MS"), p.run("SLICE_MS"));
    assert.ok(first <= frame + budget, name + ": first paint " + first);
    assert.ok(longest <= frame + budget, name + ": a slice took " + longest);
  }
});

test("a step's text is one piece of work: past a piece's time the rest of it is shown as written", () => {
  for (const [name, block, shown] of COSTLY) {
    const { p, clock } = countingPage();
    const start = clock();
    const html = p.run("md")(sheetWith(block));
    const took = clock() - start;
    assert.ok(took <= p.run("MD_PIECE_MS") + 10 * STEP, name + ": took " + took);
    assert.match(html, /^<h1>开头<\/h1>\n<p>第一段。<\/p>\n/, name);
    assert.ok(html.includes(shown.replace(/>/g, "&gt;")), name + ": the block as written");
    assert.deepEqual(inertProblems(html), [], name);
  }
});

test("a step rendered while a sheet is filled in leaves the sheet's pieces in place", () => {
  const long = Array.from({ length: 1000 }, (_, i) => "## 第 " + i + " 节\n\n说明 **" + i + "**。\n").join("\n");
  const whole = loadPage({ replies: emptyReplies() }).run("new Renderer()").sheet(long);
  const p = loadPage({ replies: emptyReplies() });
  // The placeholders the slices fill, as the pane would hold them.
  const filled = new Map();
  const byId = p.ctx.document.getElementById;
  p.ctx.document.getElementById = (id) =>
    id.startsWith("later-") ? { set outerHTML(html) { filled.set(id, html); } } : byId(id);
  let reads = 0;
  p.ctx.performance.now = () => ++reads * STEP;
  const first = p.run("mdInSlices")(long);
  const ids = [...first.matchAll(/<div class="later" id="([^"]+)"><\/div>/g)].map((m) => m[1]);
  assert.ok(ids.length > 0, "pieces were left to slices");
  assert.match(p.run("md")("step *text*"), /<em>text<\/em>/);
  drainTimers(p, () => p.ctx.performance.now());
  for (const id of ids) assert.ok(filled.has(id), id + " was never filled");
  assert.equal(p.run("mdInSlices")(long), whole);
});
