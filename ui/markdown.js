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
// the same match. Every rule, anchored or not, also asks the renderer under way for
// the time before it is tried, which stops a rendering that has run out of it.
class Timed extends RegExp {
  exec(s) {
    if (running !== null) running.tick();
    return super.exec(s);
  }
}

class AtStart extends Timed {
  exec(s) {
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
        if (!(rx instanceof RegExp) || rx instanceof Timed) continue;
        if (!/[gmy]/.test(rx.flags) && anchoredEverywhere(rx.source)) rules[name] = new AtStart(rx.source, rx.flags + "y");
        else rules[name] = new Timed(rx.source, rx.flags);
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
// Markdown, a block at a time, and no block longer than MD_BLOCK_LIMIT. Some text costs
// marked more than its length (runs of unmatched emphasis marks, deep nesting): marked
// is given at most MD_PIECE_MS for a block, about a long frame, and a block it has not
// rendered by then is shown as written. A text has MD_TIME_MS in all; from where that
// runs out, the rest of the text is shown as written, under a line that says so.

const MD_LIMIT = 120000;
const MD_BLOCK_LIMIT = 40000;
const MD_TIME_MS = 1500;
const MD_PIECE_MS = 50;

class OutOfTime extends Error {}

// The renderer whose call of marked is under way, asked for the time at every rule
// marked tries. A call of marked runs to its end before anything else runs.
let running = null;

// A clock read between rules cannot stop a single try of a rule, and a few of marked's
// rules cost, in one try, the square of the run of text they read. Its link rule, from
// an opening "[", reads on to every later "](" it can reach and from each one to the
// next whitespace, where an address ends (36,000 characters of "[a](" took one try
// 0.4 s in node's engine, seconds in the page's); its text rule reads a run of blanks
// once for each blank in it. A block where either would read more than about a
// millisecond's worth is shown as written, before marked sees it.
const LINK_READ_LIMIT = 1000000;
const BLANK_RUN_LIMIT = 1000;
const BLANK_RUN = " ".repeat(BLANK_RUN_LIMIT + 1);

// Where an address that starts at an offset ends, as the link rule reads it.
const ADDRESS_END = /[\s\x00-\x1f]/g;

function tooCostly(src) {
  if (src.includes(BLANK_RUN)) return true;
  let read = 0;
  let end = -1;
  for (let at = src.indexOf("]("); at >= 0; at = src.indexOf("](", at + 2)) {
    if (at >= end) {
      ADDRESS_END.lastIndex = at;
      end = ADDRESS_END.exec(src)?.index ?? src.length;
    }
    read += end - at;
    if (read > LINK_READ_LIMIT) return true;
  }
  return false;
}

// Text shown as written, in pieces of about PLAIN_PIECE characters cut at line ends:
// the style sheet lets the engine skip the layout of pieces out of sight, which for a
// text of megabytes is most of the time it takes to show it. Each piece goes through
// `place`, which may put it off to a later slice.
const PLAIN_PIECE = 16000;

function plainText(src, place) {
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
    html += place(() => '<pre class="plain">\n' + esc(piece) + "</pre>");
    at = end;
  }
  return html;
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

const LATER_MARK = 'class="later"';
const LATER = /<div class="later" id="(later-\d+-\d+)"><\/div>/g;

// Renderers made so far, which names each one's placeholders apart from another's.
let renderers = 0;

// Whether a text's blocks depend on each other: a reference-style link may stand in
// another block than its definition, and a raw <a> tag left open stops marked from
// turning later bare addresses into links, for the rest of the text. A definition is
// looked for at a line's start, after any quote and list marks: "]:" alone also stands
// in code and data, and a text given to marked whole is more likely to run out of a
// piece's time.
const LINK_DEFINITION = /^(?:[ \t>]|[*+-][ \t]|\d{1,9}[.)][ \t])*\[[^\]\n]+\]:/m;

function joined(src) {
  return (src.includes("]:") && LINK_DEFINITION.test(src)) || /<a\s/i.test(src);
}

// The rendering of one text, with its own bounds, clock and pieces left to slices.
// `clock` gives milliseconds; with `paintBy` (a time on that clock) the pieces not
// rendered by then are left to slices, which `ask` is called to have run (see
// slicer); without it the text is rendered whole at once, in at most `time`.
class Renderer {
  constructor({ clock = () => performance.now(), paintBy = Infinity, ask = () => {}, time = MD_TIME_MS } = {}) {
    this.now = clock;
    this.paintBy = paintBy;
    this.ask = ask;
    // Characters and milliseconds left for marked, and while marked runs, the time
    // it must end by; whether the rest of the text is shown as written.
    this.left = MD_LIMIT;
    this.time = time;
    this.until = Infinity;
    this.cut = false;
    // The pieces waiting ({id, run}), and the markup of each one rendered, by id.
    this.queue = [];
    this.done = new Map();
    this.name = "later-" + ++renderers + "-";
    this.seq = 0;
    // Where the pieces made by the piece being rendered in a slice go: right after
    // it, in the order made, ahead of the pieces after it in the text. -1 outside one.
    this.at = -1;
    // Characters of markup rendered since the first paint or the slice began.
    this.chars = 0;
  }

  // Asked at every rule marked tries.
  tick() {
    if (this.now() > this.until) throw new OutOfTime("rendering took too long");
  }

  // A piece of Markdown as marked renders it, within the piece's time and what is left
  // of the text's.
  parse(src) {
    if (this.time <= 0) throw new OutOfTime("rendering took too long");
    const outer = running;
    const start = this.now();
    this.until = start + Math.min(this.time, MD_PIECE_MS);
    running = this;
    try {
      return marked.parse(src, { async: false });
    } finally {
      running = outer;
      this.time -= this.now() - start;
      this.until = Infinity;
    }
  }

  // The markup of a piece: rendered now while the drawing has time and nothing
  // before it waits, else a placeholder that a later slice fills.
  later(run) {
    if (this.paintBy === Infinity) return run();
    if (this.queue.length === 0 && this.now() < this.paintBy && this.chars < SLICE_CHARS) return this.counted(run);
    const id = this.name + ++this.seq;
    const job = { id, run };
    if (this.at < 0) this.queue.push(job);
    else this.queue.splice(this.at++, 0, job);
    this.ask();
    return "<div " + LATER_MARK + ' id="' + id + '"></div>';
  }

  // Markup rendered now, counted towards the slice once: the pieces rendered within
  // it counted themselves, and their markup is also part of its own.
  counted(run) {
    const before = this.chars;
    const html = run();
    this.chars = before + html.length;
    return html;
  }

  // One slice: the next pieces rendered and put in place of their placeholders; true
  // while pieces are left. The rendered pieces stay in `done` and are put together
  // only when the same text is drawn again: joining megabytes of markup here, in one
  // turn, held the page longer than any slice.
  slice() {
    const until = this.now() + SLICE_MS;
    this.paintBy = until;
    this.chars = 0;
    while (this.queue.length && this.now() < until && this.chars < SLICE_CHARS) {
      const job = this.queue.shift();
      this.at = 0;
      let html = "";
      try {
        html = this.counted(job.run);
      } catch (e) {
        html = "";
      } finally {
        this.at = -1;
      }
      this.done.set(job.id, html);
      const el = document.getElementById(job.id);
      if (el) el.outerHTML = html;
    }
    return this.queue.length > 0;
  }

  // No piece of this text is rendered any more.
  drop() {
    this.queue = [];
  }

  // Markup with the placeholders of the pieces rendered so far filled in.
  filled(html) {
    if (!html.includes(LATER_MARK)) return html;
    return html.replace(LATER, (m, id) => {
      const done = this.done.get(id);
      return done === undefined ? m : this.filled(done);
    });
  }

  plain(src) {
    return plainText(src, (run) => this.later(run));
  }

  // The rest of a text from where the rendering stopped; the first cut carries the line.
  cutRest(src) {
    const line = this.cut ? "" : '<p class="cut">' + t("内容太长，以下按原文显示。") + "</p>";
    this.cut = true;
    return line + this.plain(src);
  }

  // Rendered block by block within what is left of the bounds, except a text whose
  // blocks depend on each other, which is given to marked in one piece.
  markdown(src) {
    if (!src) return "";
    if (this.cut) return this.cutRest(src);
    if (src.includes("\r")) src = src.replace(/\r\n?/g, "\n");
    const blocks = blocksOf(src, this.left);
    let kept = 0;
    let size = 0;
    while (kept < blocks.length && blocks[kept].length <= MD_BLOCK_LIMIT && size + blocks[kept].length <= this.left) {
      size += blocks[kept++].length;
    }
    this.left -= size;
    // Only the part rendered as Markdown is read for links between blocks.
    const rendered = blocks.slice(0, kept);
    const whole = rendered.join("");
    const pieces = joined(whole) ? [whole] : rendered;
    const text = { stopped: false };
    let html = "";
    let at = 0;
    for (const piece of pieces) {
      const from = at;
      html += this.later(() => this.piece(piece, src, from, text));
      at += piece.length;
    }
    if (at < src.length) html += this.later(() => (text.stopped ? "" : this.cutRest(src.slice(at))));
    return html;
  }

  // A piece of a text that starts at `from`, as marked renders it, or as written where
  // marked cannot render it in its time. Once the text's time is up, the rest of the
  // text from this piece on is shown as written, and its later pieces add nothing.
  piece(piece, src, from, text) {
    if (text.stopped) return "";
    if (this.cut) return this.cutRest(piece);
    if (tooCostly(piece)) return this.plain(piece);
    try {
      return this.parse(piece);
    } catch (e) {
      if (!(e instanceof OutOfTime) || this.time > 0) return this.plain(piece);
      text.stopped = true;
      return this.cutRest(src.slice(from));
    }
  }

  // A text with its first technical-details section folded into a closed block.
  body(src) {
    src = src === null || src === undefined ? "" : String(src);
    const head = findLine(src, TECH_NEEDLES, TECH_HEAD, 0);
    if (head === null) return this.markdown(src);
    const level = TECH_HEAD.exec(head.text)[1].length;
    const ends = new RegExp("^#{2," + level + "}\\s");
    const next = head.next < src.length ? findLine(src, ["##"], ends, head.next) : null;
    const foldStart = head.next;
    const foldEnd = next === null ? src.length : next.start;
    return (
      this.markdown(src.slice(0, head.start)) +
      '<details class="tech"><summary>' + t("技术细节") + "</summary>" + this.markdown(src.slice(foldStart, foldEnd)) +
      "</details>" + this.markdown(src.slice(foldEnd))
    );
  }

  // A sheet body: its discussion section drawn as chat bubbles, the rest through body.
  sheet(src) {
    src = src === null || src === undefined ? "" : String(src);
    const h = findLine(src, ["讨论"], CHAT_HEAD, 0);
    if (h === null) return this.body(src);
    const end = h.next < src.length ? findLine(src, ["##"], /^##\s/, h.next) : null;
    const chatStart = h.next;
    const chatEnd = end === null ? src.length : end.start;
    const heads = linesWithin(src, ["**我**", "**AI**"], MSG_HEAD, chatStart, chatEnd).map((line) => {
      const m = MSG_HEAD.exec(line.text);
      return { at: line.start, body: line.start + m[0].length, who: m[1], time: m[2] };
    });
    const pre = src.slice(chatStart, heads.length ? heads[0].at : chatEnd);
    // Rendered in reading order: the size bound is used up from the top.
    const before = this.body(src.slice(0, h.start));
    let chat = '<section class="chat"><h3>' + t("讨论") + "</h3>";
    if (pre.trim() !== "") chat += this.markdown(pre);
    heads.forEach((m, n) => {
      const text = src.slice(m.body, n + 1 < heads.length ? heads[n + 1].at : chatEnd).trim();
      const me = m.who === "我";
      chat +=
        '<div class="msg ' + (me ? "me" : "ai") + '"><div class="msg-h">' + (me ? t("我") : "AI") + " · " + esc(entryTime(m.time)) +
        '</div><div class="msg-b">' + this.markdown(text) + "</div></div>";
    });
    chat += "</section>";
    const after = src.slice(chatEnd);
    return before + chat + (after ? this.body(after) : "");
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

const CHAT_HEAD = /^##\s*讨论\s*$/;
const MSG_HEAD = /^\*\*(我|AI)\*\*\s*[（(]([^）)\n]*)[）)]\s*[：:]\s*/;

// A step's text, rendered at once: a drawing renders the steps one after the other,
// so the whole of one is a single piece of work, with a piece's time.
function md(src) {
  return new Renderer({ time: MD_PIECE_MS }).sheet(src);
}

// The sheet shown in the sheet view, its markup and the renderer that fills it in: a
// sheet is drawn again at every tick of a row and at every change of the list, most
// often with the same body.
let shownMd = { src: null, lang: null, html: "", renderer: null };

// A text of a few screens is rendered whole, at once; a longer one as far as it gets
// in FIRST_PAINT_MS, the rest in slices.
const SLICED_FROM = 8000;

function mdInSlices(src) {
  src = src === null || src === undefined ? "" : String(src);
  const last = shownMd;
  if (last.src === src && last.lang === LANG) {
    const html = last.renderer.filled(last.html);
    if (last.renderer.queue.length === 0) last.html = html;
    return html;
  }
  // The pieces of a text no longer shown are not rendered.
  if (last.renderer !== null) last.renderer.drop();
  const renderer = new Renderer();
  if (src.length > SLICED_FROM) {
    renderer.paintBy = renderer.now() + FIRST_PAINT_MS;
    renderer.ask = slicer(() => renderer.slice());
  }
  shownMd = { src, lang: LANG, html: "", renderer };
  shownMd.html = renderer.sheet(src);
  return shownMd.html;
}

// Whether the sheet shown has pieces left to render.
function mdPending() {
  return shownMd.renderer !== null && shownMd.renderer.queue.length > 0;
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
