import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { loadPage, emptyReplies, UI } from "./page.mjs";

const page = loadPage({ replies: emptyReplies() });
const mdBody = (s) => page.run("new Renderer()").body(s);
const md = (s) => page.ctx.md(s);

// The renderer as it was before sheets were rendered a block at a time: the whole text
// in one call of a marked of its own, with the page's options and overrides.
const { Marked } = createRequire(import.meta.url)(path.join(UI, "node_modules/marked/lib/marked.cjs"));
const whole = new Marked(page.ctx.markedOptions());
const reference = (src) => (src ? whole.parse(src, { async: false }) : "");

// Sheets as agents write them, and the constructs that go on across blank lines.
const ORDINARY = [
  "# 标题\n\n第一段，**加粗** 和 `代码`。\n第二行。\n\n## 小节\n\n- 一\n- 二\n\n1. 甲\n2. 乙\n",
  "para one\n\npara two\n\n\n\npara three",
  "- loose\n\n- list\n\n  continued\n\nafter the list\n",
  "1. one\n\n   inner\n\n2. two\n\n10) other\n\nend",
  "- a\n\n* b\n\n+ c\n",
  "```js\nconst a = 1;\n\n\nconsole.log(a);\n```\n\nafter\n",
  "~~~~\ncode\n\n~~~\nstill code\n\n~~~~\n\nafter",
  "```\nnever closed\n\nstill code\n\n# not a heading",
  "`` ` `` inline ticks\n\n```not a fence``` here\n\nnext",
  "    indented code\n\n    more code\n\nplain\n",
  "> quote\n> more\n\n> second quote\n\nplain",
  "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nafter table\n\n| x |\n|---|\n| y |",
  "Setext\n===\n\nOther\n---\n\n---\n\n***\n",
  "<!-- a comment\n\nspanning blank lines -->\n\nafter\n",
  "<div>\nhtml block\n\n</div>\n\n<pre>\n\nraw pre\n\n</pre>\nafter pre\n\n<SCRIPT>\n\nx\n</script>\n\nend",
  "<?php\n\necho 1;\n\n?>\n\n<!DOCTYPE html\n\n>\n\n<![CDATA[\n\nx\n\n]]>\n\nend",
  "text <b>inline</b> tags\n\n<img src=x onerror=alert(1)>\n\nend",
  "[web](https://example.com) and [local](/etc/passwd)\n\n![alt](http://x/y.png) and www.example.com\n\nmail@example.com",
  "Reference [link][r] here.\n\n[r]: https://example.com/r \"title\"\n\nand [again][r]",
  "line with two spaces  \nbreak\n\n- [ ] task\n- [x] done\n\n~~struck~~",
  "Windows\r\nline ends\r\n\r\nnext\r\n\r\n```\r\ncode\r\n\r\nmore\r\n```\r\n",
  "\n\n  \n\nleading blanks\n\n\t\ntab blank line\n",
  "- item\n  ```\n  code\n\n  more\n  ```\n\nafter\n",
];

test("ordinary sheets render as the whole text did in one piece", () => {
  for (const src of ORDINARY) {
    assert.equal(mdBody(src), reference(src.replace(/\r\n?/g, "\n")), JSON.stringify(src));
  }
});

test("blocks put together in any order render as the whole text", () => {
  // Every pair and triple of the ordinary texts, joined as a sheet would hold them.
  for (let i = 0; i < ORDINARY.length; i++) {
    for (let j = 0; j < ORDINARY.length; j++) {
      const src = (ORDINARY[i] + "\n\n" + ORDINARY[j] + "\n" + ORDINARY[(i + j) % ORDINARY.length]).replace(/\r\n?/g, "\n");
      assert.equal(mdBody(src), reference(src), JSON.stringify(src));
    }
  }
});

// Texts where a place that looks like a block boundary is none for marked.
const TRICKY = [
  // A line holding only a tab does not end a paragraph.
  "para\n\t\nstill the paragraph\n\nnext",
  // A raw <a> tag left open: later bare addresses are not made links.
  "x <a href=y> z\n\nlater www.example.com and a@b.co",
  // A tag line opens an HTML block that takes the fence mark as text.
  "<b>\n```\n\n```\n\nafter the fence\n\n```\n\ncode\n",
  // A fence in a list item ends with the item; the next mark opens a fence of its own.
  "- b\n  ```\n```\n\n*em*\n\nmore",
  "- item\n  ```\n  code\n\nmore\n  ```\nafter\n\nx",
  // A raw block that marked does not open hides one that it does.
  "> quote\n<!X\n<script>\n\n~~~\n\nx\n",
  "<!-- a\n```\n-->\n\n```\ncode\n\nmore\n```\n\nend",
  // Definitions inside a quote or a list item serve links in other blocks.
  "see [x][r]\n\n> [r]: https://example.com/q\n\nand [y][s]\n\n- item\n\n1. [s]: https://example.com/l\n",
];

test("texts whose blank lines are no block boundary for marked render as the whole text", () => {
  for (const src of TRICKY) assert.equal(mdBody(src), reference(src), JSON.stringify(src));
});

test("a text whose \"]:\" defines no link is still given to marked a block at a time", () => {
  const seen = [];
  let watching = false;
  page.ctx.marked.use({ hooks: { preprocess: (src) => (watching && seen.push(src), src) } });
  const src = "```\nx = a[0]: 1\n```\n\nmap[k]: v in a sentence\n\n## next\n\ntext";
  watching = true;
  try {
    assert.equal(mdBody(src), reference(src));
  } finally {
    watching = false;
  }
  assert.equal(seen.length, 4);
});

test("the discussion and the technical details still split before rendering", () => {
  const src = "正文\n\n## 技术细节\n\n细节\n\n## 讨论\n\n**我**（10:00）：问\n\n**AI**（10:01）：答";
  const html = md(src);
  assert.match(html, /<details class="tech"><summary>技术细节<\/summary><p>细节<\/p>\n<\/details>/);
  assert.match(html, /<div class="msg me"><div class="msg-h">我 · 10:00<\/div><div class="msg-b"><p>问<\/p>\n<\/div><\/div>/);
});

// A text of about n characters made of ordinary Markdown blocks.
function sheetOf(n) {
  const block = (i) => `## Part ${i}\n\nSome *words* and \`code\` with a [link](https://e.com/${i}).\n\n- one\n- two\n\n| a | b |\n|---|---|\n| ${i} | x |\n\n`;
  let s = "";
  for (let i = 0; s.length < n; i++) s += block(i);
  return s;
}

test("past the size bound the rest shows as written, under a line that says so", () => {
  const src = sheetOf(2_000_000) + "END <b>tail</b>";
  const html = mdBody(src);
  const cut = html.indexOf('<p class="cut">内容太长，以下按原文显示。</p>');
  assert.ok(cut > 0, "the line that says the rest is plain");
  assert.equal(html.indexOf('<p class="cut">', cut + 1), -1, "one line only");
  const rendered = html.slice(0, cut);
  const rest = html.slice(cut);
  // Markdown up to the cut, whole blocks only; the rest escaped as written.
  assert.match(rendered, /^<h2>Part 0<\/h2>/);
  assert.match(rendered, /<\/(h2|table)>\n$/);
  assert.match(rest, /^<p class="cut">[^<]*<\/p><pre class="plain">\n(## Part \d+\n\n)?Some \*words\*/);
  // Pieces of the rest put together give the text exactly, every line feed kept.
  const pieces = [...rest.matchAll(/<pre class="plain">\n([^<]*)<\/pre>/g)].map((m) => m[1]);
  assert.ok(pieces.length > 50);
  const plain = pieces.join("").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
  assert.ok(src.endsWith(plain));
  assert.ok(plain.length > 1_800_000);
  assert.ok(rest.endsWith("END &lt;b&gt;tail&lt;/b&gt;</pre>"));
  assert.ok(!rest.includes("<h2>") && !rest.includes("<b>"));
});

test("marked never gets more than a bounded piece of a large sheet", () => {
  const seen = [];
  let watching = false;
  page.ctx.marked.use({
    hooks: {
      preprocess(src) {
        if (watching) seen.push(src.length);
        return src;
      },
    },
  });
  watching = true;
  try {
    md(sheetOf(3_000_000) + "\n\n## 讨论\n\n**我**（10:00）：" + "x".repeat(500_000));
  } finally {
    watching = false;
  }
  assert.ok(seen.length > 10);
  assert.ok(Math.max(...seen) <= 40_000, String(Math.max(...seen)));
  assert.ok(seen.reduce((a, b) => a + b, 0) <= 120_000);
});

test("one block too long for marked, and text marked cannot take, show as written", () => {
  const long = "word ".repeat(20_000);
  const html = mdBody("intro\n\n" + long + "\n\nafter");
  assert.ok(html.startsWith("<p>intro</p>\n"));
  assert.ok(html.includes('<p class="cut">'));
  assert.ok(html.endsWith("after</pre>"));
  // Nesting deeper than marked's recursion reaches: only that block is shown as written.
  const deep = "> ".repeat(15_000) + "x";
  const nested = mdBody("before\n\n" + deep + "\n\nafter");
  assert.ok(nested.startsWith("<p>before</p>\n"), nested.slice(0, 40));
  assert.ok(nested.endsWith("<p>after</p>\n"), nested.slice(-40));
});

test("the rules marked tries grow with the size of a block, not its square", () => {
  // The page's clock moves at every reading, and the renderer reads it at every rule
  // marked tries: the count is the work, the same on any machine. Wall times are in
  // bench/markdown_bench.mjs.
  const p = loadPage({ replies: emptyReplies() });
  let reads = 0;
  p.ctx.performance.now = () => ++reads * 1e-6;
  const tries = (n) => {
    const src = "plain paragraph of ordinary words, *some* `marked`, line after line.\n".repeat(n / 68);
    reads = 0;
    const html = p.run("new Renderer()").body(src);
    assert.match(html, /^<p>plain paragraph/);
    return reads;
  };
  const small = tries(8_000);
  const large = tries(32_000);
  assert.ok(large < small * 5, `${small} then ${large}`);
});
