import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, emptyReplies, inertProblems, js } from "./page.mjs";

const page = loadPage({ replies: emptyReplies() });
const md = (s) => page.ctx.md(s);
const mdBody = (s) => page.run("new Renderer()").body(s);

// Text written by an agent or copied from an issue tracker.
const HOSTILE = [
  "<img src=x onerror=alert(1)>",
  'inline <img src="x" onerror="alert(1)"> in a paragraph',
  "<script>alert(1)</script>",
  "a <script>alert(1)</script> b",
  "<div onclick=alert(1)>block html</div>",
  "<code><img/src/onerror=alert(1)></code>",
  "text <code><img/src/onerror=alert(1)></code> after",
  "x <pre><img src=x onerror=alert(2)></pre> y",
  "x <kbd><svg onload=alert(3)></kbd> y",
  "<b>bold</b> and <i>it</i> <iframe src=javascript:alert(1)></iframe>",
  '" quotes " & ampersands &amp; &lt;',
  "[click](javascript:alert(1))",
  "[click](JAVASCRIPT:alert(1))",
  '[x](http://a/"onmouseover="alert(1))',
  '[x](https://a/?q=1&b=2 "a title")',
  "<javascript:alert(1)>",
  "![<img src=x onerror=alert(1)>](http://x/y.png)",
  "![alt](javascript:alert(1))",
  "`<img src=x onerror=alert(1)>`",
  "```html\n<script>alert(1)</script>\n```",
  "| a | <img src=x onerror=alert(1)> |\n|---|---|\n| <script>x</script> | b |",
  "- [ ] <img src=x onerror=alert(1)>\n- [x] done",
  "> <style>body{display:none}</style>",
  "<!-- comment --> <?php echo 1 ?> <![CDATA[x]]>",
  "## 讨论\n\n**我**（<img src=x onerror=alert(1)>）：<script>alert(1)</script>\n\n**AI**(12/01 10:00): <code><img/src/onerror=alert(1)></code>",
  "### 技术细节\n<img src=x onerror=alert(1)>\n## after <script>",
];

test("hostile text renders inert in md and mdBody", () => {
  for (const src of HOSTILE) {
    for (const [name, fn] of [["md", md], ["mdBody", mdBody]]) {
      const html = fn(src);
      assert.deepEqual(inertProblems(html), [], `${name}(${JSON.stringify(src)}) gave ${html}`);
    }
  }
});

test("raw tags show literally, also between inline code and pre tags", () => {
  assert.match(md("text <code><img/src/onerror=alert(1)></code> after"), /&lt;code&gt;&lt;img\/src\/onerror=alert\(1\)&gt;&lt;\/code&gt;/);
  assert.match(md("x <pre><b>y</b></pre> z"), /&lt;pre&gt;&lt;b&gt;y&lt;\/b&gt;&lt;\/pre&gt;/);
  assert.match(md("<script>alert(1)</script>"), /&lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.match(md('say "hi" & <b>bye</b>'), /say &quot;hi&quot; &amp; &lt;b&gt;bye&lt;\/b&gt;/);
});

test("only web links carry an open target; titles are dropped", () => {
  const cases = [
    ["[a](http://example.com/x)", "http://example.com/x"],
    ["[a](https://example.com/?q=1&r=2)", "https://example.com/?q=1&amp;r=2"],
    ["[a](HTTPS://example.com)", "#"],
    ["[a](javascript:alert(1))", "#"],
    ["[a](/etc/passwd)", "#"],
    ["[a](../notes.md)", "#"],
    ["[a](file:///etc/passwd)", "#"],
    ["mail me@example.com", "#"],
    ["see www.example.com now", "http://www.example.com"],
    ["<https://example.com/a>", "https://example.com/a"],
    ['[a](https://example.com "title")', "https://example.com"],
  ];
  for (const [src, target] of cases) {
    const html = md(src);
    const m = html.match(/<a href="#" data-open="([^"]*)">/);
    assert.ok(m, `${src} → ${html}`);
    assert.equal(m[1], target, src);
    assert.doesNotMatch(html, /title=/, src);
  }
  assert.match(md("[**bold** link](http://x)"), /<a href="#" data-open="http:\/\/x"><strong>bold<\/strong> link<\/a>/);
});

test("an image shows its alt text and loads nothing", () => {
  const html = md("before ![a <b>diagram</b>](http://x/y.png) after");
  assert.doesNotMatch(html, /<img/);
  assert.match(html, /before a &lt;b&gt;diagram&lt;\/b&gt; after/);
});

test("GitHub-flavoured Markdown with line breaks", () => {
  assert.match(md("a\nb"), /<p>a<br>b<\/p>/);
  assert.match(md("~~gone~~"), /<del>gone<\/del>/);
  assert.match(md("| h |\n|---|\n| c |"), /<table>/);
});

const bubbles = (html) => [...html.matchAll(/<div class="msg (me|ai)"><div class="msg-h">([^<]*)<\/div><div class="msg-b">([\s\S]*?)<\/div><\/div>/g)].map((m) => [m[1], m[2], m[3].trim()]);

test("a discussion becomes chat bubbles with escaped heads", () => {
  const src =
    "# 标题\n\n正文\n\n## 讨论\n\n前言 *x*\n\n**我**（12/01 09:30）：第一句\n\n**AI**(12/01 09:31): 回答\n### 小标题\n内容\n\n**我**（12/01 09:32):混合\n**ai**（1）：不是气泡\n**AI**（<i>）：尖括号";
  const html = md(src);
  assert.match(html, /^<h1>标题<\/h1>\n<p>正文<\/p>\n<section class="chat"><h3>讨论<\/h3><p>前言 <em>x<\/em><\/p>/);
  assert.deepEqual(
    bubbles(html).map(([who, head]) => [who, head]),
    [
      ["me", "我 · 12/01 09:30"],
      ["ai", "AI · 12/01 09:31"],
      ["me", "我 · 12/01 09:32"],
      ["ai", "AI · &lt;i&gt;"],
    ],
  );
  const b = bubbles(html);
  assert.match(b[1][2], /<h3>小标题<\/h3>/, "a level-3 heading stays in its message");
  assert.match(b[2][2], /混合[\s\S]*\*\*ai\*\*|混合[\s\S]*<strong>ai<\/strong>/, "a wrong-case head is text of the previous message");
});

test("the discussion heading's forms, and the section after it", () => {
  assert.match(md("##讨论\n**我**（1）：x"), /<section class="chat">/);
  assert.match(md("## 讨论   \n**我**（1）：x"), /<section class="chat">/);
  assert.doesNotMatch(md("### 讨论\n**我**（1）：x"), /<section class="chat">/);
  assert.doesNotMatch(md("## 讨论一下\n**我**（1）：x"), /<section class="chat">/);
  const html = md("## 讨论\n**我**（1）：x\n\n## 更新\n新的内容");
  assert.match(html, /<\/section><h2>更新<\/h2>\n<p>新的内容<\/p>/);
  // No heads: only the preamble under the heading.
  assert.equal(md("## 讨论\n只是说明"), '<section class="chat"><h3>讨论</h3><p>只是说明</p>\n</section>');
  // The split is made before rendering, so a heading inside a fence still splits.
  assert.match(md("```\n## 讨论\n```"), /<section class="chat">/);
});

test("the discussion texts follow the page's language; the sheet's markers stay Chinese", () => {
  page.run('LANG = "en"');
  try {
    const html = md("## 讨论\n**我**（1）：x\n**AI**（2）：y");
    assert.match(html, /<h3>Discussion<\/h3>/);
    assert.deepEqual(bubbles(html).map((b) => b[1]), ["Me · 1", "AI · 2"]);
    assert.match(mdBody("## Technical details\nx"), /<summary>Technical details<\/summary>/);
  } finally {
    page.run('LANG = "zh"');
  }
});

test("a body without a discussion renders as mdBody", () => {
  const src = "# t\n\n## 技术细节\nfold\n## next\nx";
  assert.equal(md(src), mdBody(src));
});

test("the technical-details section folds up to the heading that ends it", () => {
  const html = mdBody("intro\n### 技术细节\nA\n# big\nB\n### sub\nC\n## end\nD");
  assert.match(html, /^<p>intro<\/p>\n<details class="tech"><summary>技术细节<\/summary>/);
  const folded = html.match(/<details class="tech">([\s\S]*)<\/details>/)[1];
  assert.match(folded, /<h1>big<\/h1>/);
  assert.doesNotMatch(folded, /<h3>sub<\/h3>/, "a level-3 heading ends a level-3 fold");
  assert.match(html, /<\/details><h3>sub<\/h3>/);

  const two = mdBody("## TECHNICAL DETAILS and more\nA\n### sub\nB\n#### deep\nC\n## end\nD");
  const inside = two.match(/<details class="tech">([\s\S]*)<\/details>/)[1];
  assert.match(inside, /<h3>sub<\/h3>[\s\S]*<h4>deep<\/h4>/, "a level-2 fold runs to the next level-2 heading");
  assert.match(two, /<\/details><h2>end<\/h2>/);
  assert.doesNotMatch(two, /TECHNICAL DETAILS/, "the heading line itself is replaced by the summary");

  for (const form of ["## 技術的な詳細", "###技術詳細", "## technical details"]) {
    assert.match(mdBody(form + "\nx"), /<details class="tech">/, form);
  }
  assert.doesNotMatch(mdBody("#### 技术细节\nx"), /<details/);
  assert.doesNotMatch(mdBody("# 技术细节\nx"), /<details/);

  const twice = mdBody("## 技术细节\na\n## 技术细节\nb");
  assert.equal(twice.match(/<details/g).length, 1, "only the first one folds");
  assert.match(twice, /<\/details><h2>技术细节<\/h2>/);
});

test("message bodies and the preamble are not folded", () => {
  const html = md("## 讨论\n前言\n### 技术细节\n不折叠\n**AI**（1）：x\n### 技术细节\ny");
  assert.doesNotMatch(html, /<details/);
});

test("absent or empty text renders as nothing", () => {
  for (const v of [undefined, null, ""]) {
    assert.equal(md(v), "");
    assert.equal(mdBody(v), "");
  }
});

test("the message heads within a stretch of text are found each once, in order", () => {
  const src = [
    "**我**（1）：前面", "## 讨论", "**AI**（2）：一", "正文 **我** 不在行首", "**我**（3）：二 **AI**（x）：",
    "**AI**（4）：三", "## 后面", "**我**（5）：后",
  ].join("\n");
  const from = src.indexOf("**AI**（2）");
  const to = src.indexOf("## 后面");
  const found = js(page, "linesWithin(" + JSON.stringify(src) + ", ['**我**', '**AI**'], MSG_HEAD, " + from + ", " + to + ")");
  assert.deepEqual(found.map((l) => l.text), ["**AI**（2）：一", "**我**（3）：二 **AI**（x）：", "**AI**（4）：三"]);
  for (const l of found) {
    assert.equal(src.slice(l.start, l.end), l.text);
    assert.equal(l.next, l.end + 1);
  }
});
