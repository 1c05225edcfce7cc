// ---------------------------------------------------------------------------
// Markdown
//
// Agent-written text may carry anything from outside sources, so nothing in it may
// become live markup: raw HTML is shown as text, links only carry a web target for the
// opener, images show their alt text. marked leaves text between an inline <code> or
// <pre> pair unescaped (it marks those text tokens "escaped"), so every text token is
// re-marked for escaping before rendering.

function setupMarked() {
  marked.use({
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
  });
}

function renderMd(src) {
  return src ? marked.parse(src, { async: false }) : "";
}

// Lines of a text with their offsets; only "\n" ends a line.
function linesOf(src) {
  const out = [];
  let start = 0;
  for (;;) {
    const end = src.indexOf("\n", start);
    if (end < 0) {
      out.push({ start, end: src.length, next: src.length, text: src.slice(start) });
      return out;
    }
    out.push({ start, end, next: end + 1, text: src.slice(start, end) });
    start = end + 1;
  }
}

const TECH_HEAD = /^(#{2,3})\s*(技术细节|技術的な詳細|技術詳細|technical details)/i;

// A text with its first technical-details section folded into a closed block.
function mdBody(src) {
  src = src === null || src === undefined ? "" : String(src);
  const lines = linesOf(src);
  const i = lines.findIndex((l) => TECH_HEAD.test(l.text));
  if (i < 0) return renderMd(src);
  const level = TECH_HEAD.exec(lines[i].text)[1].length;
  const ends = new RegExp("^#{2," + level + "}\\s");
  const j = lines.findIndex((l, k) => k > i && ends.test(l.text));
  const foldStart = lines[i].next;
  const foldEnd = j < 0 ? src.length : lines[j].start;
  return (
    renderMd(src.slice(0, lines[i].start)) +
    '<details class="tech"><summary>' + t("技术细节") + "</summary>" + renderMd(src.slice(foldStart, foldEnd)) +
    "</details>" + renderMd(src.slice(foldEnd))
  );
}

const CHAT_HEAD = /^##\s*讨论\s*$/;
const MSG_HEAD = /^\*\*(我|AI)\*\*\s*[（(]([^）)\n]*)[）)]\s*[：:]\s*/;

// A sheet body: its discussion section drawn as chat bubbles, the rest through mdBody.
function md(src) {
  src = src === null || src === undefined ? "" : String(src);
  const lines = linesOf(src);
  const h = lines.findIndex((l) => CHAT_HEAD.test(l.text));
  if (h < 0) return mdBody(src);
  const end = lines.findIndex((l, k) => k > h && /^##\s/.test(l.text));
  const chatStart = lines[h].next;
  const chatEnd = end < 0 ? src.length : lines[end].start;
  const heads = [];
  for (let k = h + 1; k < lines.length && (end < 0 || k < end); k++) {
    const m = MSG_HEAD.exec(lines[k].text);
    if (m) heads.push({ at: lines[k].start, body: lines[k].start + m[0].length, who: m[1], time: m[2] });
  }
  const pre = src.slice(chatStart, heads.length ? heads[0].at : chatEnd);
  let chat = '<section class="chat"><h3>' + t("讨论") + "</h3>";
  if (pre.trim() !== "") chat += renderMd(pre);
  heads.forEach((m, n) => {
    const text = src.slice(m.body, n + 1 < heads.length ? heads[n + 1].at : chatEnd).trim();
    const me = m.who === "我";
    chat +=
      '<div class="msg ' + (me ? "me" : "ai") + '"><div class="msg-h">' + (me ? t("我") : "AI") + " · " + esc(m.time) +
      '</div><div class="msg-b">' + renderMd(text) + "</div></div>";
  });
  chat += "</section>";
  const after = src.slice(chatEnd);
  return mdBody(src.slice(0, lines[h].start)) + chat + (after ? mdBody(after) : "");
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
