// ---------------------------------------------------------------------------
// Markdown
//
// Agent-written text may carry anything from outside sources, so nothing in it may
// become live markup: raw HTML is shown as text, links only carry a web target for the
// opener, images show their alt text. marked leaves text between an inline <code> or
// <pre> pair unescaped (it marks those text tokens "escaped"), so every text token is
// re-marked for escaping before rendering.

// marked tries its rules at the start of the text not yet read, each written with a
// leading "^". The page's script engine runs several of them in its regex interpreter,
// which, when a pattern fails at the start, tries it again at every later position: each
// failed rule then costs the length of the rest of the text, and a text costs the
// square of its length (200,000 characters took 23 s). A sticky copy is only tried
// where it is asked to start, which for a pattern anchored at every alternative is
// the same match. The copies also stop a rendering that has run out of time.
class AtStart extends RegExp {
  exec(s) {
    overTime();
    this.lastIndex = 0;
    return super.exec(s);
  }
}

// True when every top-level alternative of a pattern begins with "^".
function anchoredEverywhere(source) {
  let depth = 0;
  let inClass = false;
  let atAlternative = true;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (atAlternative) {
      if (c !== "^") return false;
      atAlternative = false;
      continue;
    }
    if (c === "\\") i++;
    else if (inClass) inClass = c !== "]";
    else if (c === "[") inClass = true;
    else if (c === "(") depth++;
    else if (c === ")") depth--;
    else if (c === "|" && depth === 0) atAlternative = true;
  }
  return !atAlternative;
}

function anchorRules() {
  for (const kind of Object.values(marked.Lexer.rules)) {
    for (const rules of Object.values(kind)) {
      for (const [name, rx] of Object.entries(rules)) {
        if (!(rx instanceof RegExp) || rx instanceof AtStart || /[gmy]/.test(rx.flags)) continue;
        if (anchoredEverywhere(rx.source)) rules[name] = new AtStart(rx.source, rx.flags + "y");
      }
    }
  }
}

// The options and overrides the page renders with.
function markedOptions() {
  return {
    gfm: true,
    breaks: true,
    walkTokens(token) {
      if (token.type === "text") token.escaped = false;
    },
    renderer: {
      html(token) {
        return esc(token.text);
      },
      link(token) {
        const href = String(token.href ?? "");
        const web = href.startsWith("http://") || href.startsWith("https://");
        return '<a href="#" data-open="' + (web ? esc(href) : "#") + '">' + this.parser.parseInline(token.tokens) + "</a>";
      },
      image(token) {
        return esc(token.text);
      },
    },
  };
}

function setupMarked() {
  anchorRules();
  marked.use(markedOptions());
}

// ---------------------------------------------------------------------------
// Bounds
//
// A sheet may be megabytes long. Only its first MD_LIMIT characters are rendered as
// Markdown, a block at a time, and no block longer than MD_BLOCK_LIMIT; a few kinds of
// text (long runs of unmatched emphasis marks, deep nesting) still cost marked more than
// their length, so a rendering also stops after MD_TIME_MS. From where it stops, the
// rest of the text is shown as written, under a line that says so.

const MD_LIMIT = 120000;
const MD_BLOCK_LIMIT = 40000;
const MD_TIME_MS = 1500;

// What is left of the rendering under way: characters and milliseconds in marked, and
// while marked runs, the time it must end by.
let budget = null;

class OutOfTime extends Error {}

// Asked at every rule marked tries; the clock is read at every 32nd.
let rulesTried = 0;

function overTime() {
  if (budget !== null && (++rulesTried & 31) === 0 && Date.now() > budget.until) {
    throw new OutOfTime("rendering took too long");
  }
}

// A rendering that is not under way starts with the whole budget; with `paintBy` (a
// performance.now() time), the pieces not rendered by then are left to slices.
function withBudget(render, paintBy = Infinity) {
  if (budget !== null) return render();
  budget = { left: MD_LIMIT, time: MD_TIME_MS, until: Infinity, cut: false, paintBy };
  try {
    return render();
  } finally {
    budget = null;
  }
}

function parseInTime(src) {
  if (budget.time <= 0) throw new OutOfTime("rendering took too long");
  const start = Date.now();
  budget.until = start + budget.time;
  try {
    return marked.parse(src, { async: false });
  } finally {
    budget.time -= Date.now() - start;
    budget.until = Infinity;
  }
}

// Text shown as written, in pieces of about PLAIN_PIECE characters cut at line ends:
// the style sheet lets the engine skip the layout of pieces out of sight, which for a
// text of megabytes is most of the time it takes to show it.
const PLAIN_PIECE = 16000;

function plainText(src) {
  if (src.trim() === "") return "";
  let html = "";
  for (let at = 0; at < src.length; ) {
    let end = at + PLAIN_PIECE;
    if (end < src.length) {
      const nl = src.indexOf("\n", end);
      end = nl < 0 || nl - end > PLAIN_PIECE ? end : nl + 1;
    }
    const piece = src.slice(at, end);
    // The parser drops a line feed right after <pre>: this one, not the text's own.
    html += later(() => '<pre class="plain">\n' + esc(piece) + "</pre>");
    at = end;
  }
  return html;
}

// The rest of a text from where the rendering stopped; the first cut carries the line.
function cutRest(src) {
  const line = budget.cut ? "" : '<p class="cut">' + t("内容太长，以下按原文显示。") + "</p>";
  budget.cut = true;
  return line + plainText(src);
}

// ---------------------------------------------------------------------------
// Blocks
//
// A text is cut into top-level blocks where a blank line is followed by a line that
// starts in the first column and is not a list item: no Markdown construct goes on
// across such a place, except fenced code and raw HTML blocks that are still open,
// which the scan follows. Each block keeps the blank lines after it, so marked reads
// every block as it reads it within the whole text.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const RAW_OPEN = /^ {0,3}(?:<(script|pre|style|textarea)(?:[\s>]|$)|<!--|<\?|<![a-z]|<!\[CDATA\[)/i;
const LIST_ITEM = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
const BLANK = /^ *$/;
const TAG_START = /^ {0,3}<[a-zA-Z/!?]/;

function indentOf(line) {
  return /^ */.exec(line)[0].length;
}

// Whether a line closes the fence opened with `run`: up to three blanks, the run, more
// fence marks, then blanks only.
function closesFence(line, run) {
  const rest = line.replace(/^ {0,3}/, "");
  return rest.startsWith(run) && /^[`~]* *$/.test(rest.slice(run.length));
}

// Where the raw HTML block whose opening `open` matched at `at` ends: just past its end
// mark, or at the end of the text.
function rawEnd(src, at, open) {
  const opening = open[0].toLowerCase();
  let mark = ">";
  if (open[1]) mark = "</" + open[1].toLowerCase() + ">";
  else if (opening.endsWith("<!--")) mark = "-->";
  else if (opening.endsWith("<?")) mark = "?>";
  else if (opening.endsWith("<![cdata[")) mark = "]]>";
  // "<!-->" and "<!--->" end where they open.
  const from = at + open[0].length - (mark === "-->" ? 2 : 0);
  const find = new RegExp(mark.replace(/[?\]]/g, "\\$&"), "gi");
  find.lastIndex = from;
  const m = find.exec(src);
  return m ? m.index + mark.length : src.length;
}

// Whether a line from `from` up to `to` opens a fence or a raw HTML block.
function opensInside(src, from, to) {
  for (let pos = from; pos < to; ) {
    const nl = src.indexOf("\n", pos);
    const end = nl < 0 || nl > to ? to : nl;
    const line = src.slice(pos, end);
    if (FENCE_OPEN.test(line) || RAW_OPEN.test(line)) return true;
    pos = end + 1;
  }
  return false;
}

// The blocks of a text, as far as `reach` characters; the rest, unscanned, is the last.
function blocksOf(src, reach) {
  const out = [];
  let start = 0;
  let pos = 0;
  let blank = false;
  // The fence open, its mark and indent; whether a line since the last blank one
  // starts with a tag, which may open an HTML block that runs to the next blank line.
  let fence = null;
  let tagged = false;
  let sure = true;
  while (pos < src.length && sure) {
    const nl = src.indexOf("\n", pos);
    const end = nl < 0 ? src.length : nl;
    const next = nl < 0 ? src.length : nl + 1;
    const line = src.slice(pos, end);
    if (fence !== null) {
      // A fence opened indented may belong to a list item that a line standing further
      // left ends, and the fence with it.
      if (fence.indent > 0 && !BLANK.test(line) && indentOf(line) < fence.indent) sure = false;
      else if (closesFence(line, fence.run)) fence = null;
    } else if (BLANK.test(line)) {
      blank = true;
      tagged = false;
    } else {
      if (blank && pos > start && !/^[ \t]/.test(line) && !LIST_ITEM.test(line)) {
        out.push(src.slice(start, pos));
        start = pos;
        if (start >= reach) break;
      }
      blank = false;
      const f = FENCE_OPEN.exec(line);
      const raw = f ? null : RAW_OPEN.exec(line);
      if (f && !(f[1][0] === "`" && line.includes("`", f[0].length))) {
        // Within an HTML block a fence mark is text; whether there is one is marked's call.
        if (tagged) sure = false;
        fence = { run: f[1], indent: indentOf(line) };
      } else if (raw) {
        const stop = rawEnd(src, pos, raw);
        const after = src.indexOf("\n", stop);
        const resume = after < 0 ? src.length : after + 1;
        // A fence or another raw block opening inside may be where marked's own
        // reading of the text differs from this scan's: past it, no place is safe.
        if (opensInside(src, next, resume)) break;
        tagged = true;
        pos = resume;
        continue;
      }
      if (TAG_START.test(line)) tagged = true;
    }
    pos = next;
    if (pos - start > MD_BLOCK_LIMIT) break;
  }
  if (start < src.length) out.push(src.slice(start));
  return out;
}

// ---------------------------------------------------------------------------
// Rendering in slices
//
// A sheet of megabytes takes seconds to render and lay out. The sheet view renders
// what fits in FIRST_PAINT_MS, the top of the sheet, which is what is in view, and
// leaves an empty placeholder for each piece after it; later turns of the event loop
// render the pieces in order, SLICE_MS at a time, and put each in its place. Pieces
// are rendered in order because the size and time bounds are used up from the top.

const FIRST_PAINT_MS = 12;
// Text shown as written is escaped far faster than the engine takes its markup in:
// a slice bounded by time alone could hand it megabytes at once. Neither the first
// paint nor a slice gives it more than this many characters of markup.
const SLICE_CHARS = 256 * 1024;

// Characters of markup rendered since the first paint or the slice began.
let sliceChars = 0;

// The pieces waiting ({id, run, budget}), and the markup of each one rendered, by id,
// until every piece of the text is.
let laterQueue = [];
let laterDone = new Map();
let laterSeq = 0;
// Where the pieces made by the piece being rendered in a slice go: right after it, in
// the order made, ahead of the pieces after it in the text. -1 outside a slice.
let laterAt = -1;

const LATER_MARK = 'class="later"';
const LATER = /<div class="later" id="later-(\d+)"><\/div>/g;

// The markup of a piece: rendered now while the drawing has time and nothing before it
// waits, else a placeholder that a later slice fills.
function later(run) {
  if (budget.paintBy === Infinity) return run();
  if (laterQueue.length === 0 && performance.now() < budget.paintBy && sliceChars < SLICE_CHARS) {
    return countedRun(run);
  }
  const id = ++laterSeq;
  const job = { id, run, budget };
  if (laterAt < 0) laterQueue.push(job);
  else laterQueue.splice(laterAt++, 0, job);
  renderLater();
  return '<div ' + LATER_MARK + ' id="later-' + id + '"></div>';
}

// Markup rendered now, counted towards the slice once: the pieces rendered within it
// counted themselves, and their markup is also part of its own.
function countedRun(run) {
  const before = sliceChars;
  const html = run();
  sliceChars = before + html.length;
  return html;
}

function runPiece(job, until) {
  budget = job.budget;
  budget.paintBy = until;
  laterAt = 0;
  try {
    return job.run();
  } catch (e) {
    return "";
  } finally {
    budget = null;
    laterAt = -1;
  }
}

// One slice: the next pieces rendered and put in place of their placeholders. The
// rendered pieces stay in laterDone and are put together only when the same text is
// drawn again: joining megabytes of markup here, in one turn, held the page longer
// than any slice.
function laterSlice(until) {
  sliceChars = 0;
  while (laterQueue.length && performance.now() < until && sliceChars < SLICE_CHARS) {
    const job = laterQueue.shift();
    const html = countedRun(() => runPiece(job, until));
    laterDone.set(job.id, html);
    const el = document.getElementById("later-" + job.id);
    if (el) el.outerHTML = html;
  }
  return laterQueue.length > 0;
}

const renderLater = slicer(laterSlice);

// Markup with the placeholders of the pieces rendered so far filled in.
function withLater(html) {
  if (!html.includes(LATER_MARK)) return html;
  return html.replace(LATER, (m, id) => {
    const done = laterDone.get(Number(id));
    return done === undefined ? m : withLater(done);
  });
}

// Whether a text's blocks depend on each other: a reference-style link may stand in
// another block than its definition, and a raw <a> tag left open stops marked from
// turning later bare addresses into links, for the rest of the text.
function joined(src) {
  return src.includes("]:") || /<a\s/i.test(src);
}

// Rendered block by block within what is left of the budget, except a text whose
// blocks depend on each other, which is given to marked in one piece. A block marked
// cannot render is shown as written.
function renderMd(src) {
  if (!src) return "";
  if (budget === null) return withBudget(() => renderMd(src));
  if (budget.cut) return cutRest(src);
  if (src.includes("\r")) src = src.replace(/\r\n?/g, "\n");
  const blocks = blocksOf(src, budget.left);
  let kept = 0;
  let size = 0;
  while (kept < blocks.length && blocks[kept].length <= MD_BLOCK_LIMIT && size + blocks[kept].length <= budget.left) {
    size += blocks[kept++].length;
  }
  budget.left -= size;
  // Only the part rendered as Markdown is read for links between blocks.
  const rendered = blocks.slice(0, kept);
  const whole = rendered.join("");
  const pieces = joined(whole) ? [whole] : rendered;
  const text = { stopped: false };
  let html = "";
  let at = 0;
  for (const piece of pieces) {
    const from = at;
    html += later(() => renderPiece(piece, src, from, text));
    at += piece.length;
  }
  if (at < src.length) html += later(() => (text.stopped ? "" : cutRest(src.slice(at))));
  return html;
}

// A piece of a text that starts at `from`, as marked renders it, or as written where
// marked cannot render it. Once the time is up, the rest of the text from this piece
// on is shown as written, and its later pieces add nothing.
function renderPiece(piece, src, from, text) {
  if (text.stopped) return "";
  if (budget.cut) return cutRest(piece);
  try {
    return parseInTime(piece);
  } catch (e) {
    if (!(e instanceof OutOfTime)) return plainText(piece);
    text.stopped = true;
    return cutRest(src.slice(from));
  }
}

// The first line from offset `from` (a line's start) on that holds one of `needles`
// and matches `test`, with its offsets; only "\n" ends a line. Null when there is none.
// The needles are looked for with indexOf: a text of megabytes is never cut into its
// lines, nor is every heading in it tried. `next`, each needle's next place (-1 for
// none), carries on from an earlier search of the same text from an earlier offset.
function findLine(src, needles, test, from, next = needles.map((n) => src.indexOf(n, from))) {
  for (let i = 0; i < next.length; i++) if (next[i] >= 0 && next[i] < from) next[i] = src.indexOf(needles[i], from);
  for (;;) {
    let k = -1;
    for (let i = 0; i < next.length; i++) if (next[i] >= 0 && (k < 0 || next[i] < next[k])) k = i;
    if (k < 0) return null;
    const start = next[k] > 0 ? src.lastIndexOf("\n", next[k] - 1) + 1 : 0;
    const nl = src.indexOf("\n", next[k]);
    const end = nl < 0 ? src.length : nl;
    if (start >= from) {
      const text = src.slice(start, end);
      if (test.test(text)) return { start, end, next: nl < 0 ? src.length : nl + 1, text };
    }
    for (let i = 0; i < next.length; i++) if (next[i] >= 0 && next[i] <= end) next[i] = src.indexOf(needles[i], end);
  }
}

// The lines starting in [from, to) that hold one of `needles` and match `test`, in
// order. The needles' places carry on from line to line: a needle that is not in the
// rest of the text is looked for once, not once per line found.
function linesWithin(src, needles, test, from, to) {
  const next = needles.map((n) => src.indexOf(n, from));
  const out = [];
  for (let line = findLine(src, needles, test, from, next); line !== null && line.start < to; ) {
    out.push(line);
    line = findLine(src, needles, test, line.next, next);
  }
  return out;
}

const TECH_HEAD = /^(#{2,3})\s*(技术细节|技術的な詳細|技術詳細|technical details)/i;
// What a technical-details heading holds, as findLine looks for it: the English words
// in lower, title or upper case.
const TECH_NEEDLES = ["技术细节", "技術的な詳細", "技術詳細", "echnical", "ECHNICAL"];

// A text with its first technical-details section folded into a closed block.
function mdBody(src) {
  if (budget === null) return withBudget(() => mdBody(src));
  src = src === null || src === undefined ? "" : String(src);
  const head = findLine(src, TECH_NEEDLES, TECH_HEAD, 0);
  if (head === null) return renderMd(src);
  const level = TECH_HEAD.exec(head.text)[1].length;
  const ends = new RegExp("^#{2," + level + "}\\s");
  const next = head.next < src.length ? findLine(src, ["##"], ends, head.next) : null;
  const foldStart = head.next;
  const foldEnd = next === null ? src.length : next.start;
  return (
    renderMd(src.slice(0, head.start)) +
    '<details class="tech"><summary>' + t("技术细节") + "</summary>" + renderMd(src.slice(foldStart, foldEnd)) +
    "</details>" + renderMd(src.slice(foldEnd))
  );
}

const CHAT_HEAD = /^##\s*讨论\s*$/;
const MSG_HEAD = /^\*\*(我|AI)\*\*\s*[（(]([^）)\n]*)[）)]\s*[：:]\s*/;

// A sheet body: its discussion section drawn as chat bubbles, the rest through mdBody.
function md(src) {
  return mdUntil(src, Infinity);
}

// The same, with what is not rendered FIRST_PAINT_MS from now left to slices; a text
// of a few screens is rendered whole, at once.
const SLICED_FROM = 8000;

function mdInSlices(src) {
  const whole = src === null || src === undefined || String(src).length <= SLICED_FROM;
  return mdUntil(src, whole ? Infinity : performance.now() + FIRST_PAINT_MS);
}

function mdUntil(src, paintBy) {
  src = src === null || src === undefined ? "" : String(src);
  if (lastMd.src === src && lastMd.lang === LANG) {
    const html = withLater(lastMd.html);
    if (laterQueue.length === 0) {
      lastMd.html = html;
      laterDone = new Map();
    }
    return html;
  }
  // The pieces of a text no longer shown are not rendered.
  laterQueue = [];
  laterDone = new Map();
  sliceChars = 0;
  const html = withBudget(() => mdParts(src), paintBy);
  lastMd = { src, lang: LANG, html };
  return html;
}

// The last text md rendered and its markup: a sheet is drawn again at every tick of a
// row and at every change of the list, most often with the same body.
let lastMd = { src: null, lang: null, html: "" };

function mdParts(src) {
  const h = findLine(src, ["讨论"], CHAT_HEAD, 0);
  if (h === null) return mdBody(src);
  const end = h.next < src.length ? findLine(src, ["##"], /^##\s/, h.next) : null;
  const chatStart = h.next;
  const chatEnd = end === null ? src.length : end.start;
  const heads = linesWithin(src, ["**我**", "**AI**"], MSG_HEAD, chatStart, chatEnd).map((line) => {
    const m = MSG_HEAD.exec(line.text);
    return { at: line.start, body: line.start + m[0].length, who: m[1], time: m[2] };
  });
  const pre = src.slice(chatStart, heads.length ? heads[0].at : chatEnd);
  // Rendered in reading order: the size bound is used up from the top.
  const before = mdBody(src.slice(0, h.start));
  let chat = '<section class="chat"><h3>' + t("讨论") + "</h3>";
  if (pre.trim() !== "") chat += renderMd(pre);
  heads.forEach((m, n) => {
    const text = src.slice(m.body, n + 1 < heads.length ? heads[n + 1].at : chatEnd).trim();
    const me = m.who === "我";
    chat +=
      '<div class="msg ' + (me ? "me" : "ai") + '"><div class="msg-h">' + (me ? t("我") : "AI") + " · " + esc(entryTime(m.time)) +
      '</div><div class="msg-b">' + renderMd(text) + "</div></div>";
  });
  chat += "</section>";
  const after = src.slice(chatEnd);
  return before + chat + (after ? mdBody(after) : "");
}

// Opens what an element's data-open names. Web addresses go to the system browser; a
// local path is opened only from the workspace-folder button (data-folder), never from
// agent-written links or downloaded pages.
function openTarget(el) {
  const v = el.getAttribute("data-open") || "#";
  if (v.startsWith("http://") || v.startsWith("https://")) return T.opener.openUrl(v);
  if (v !== "#" && el.hasAttribute("data-folder")) return call("open_path", { path: v });
  return undefined;
}
