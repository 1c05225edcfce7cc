// The sheet views ("confirm" and "accept"): the shown sheet with its decision bar,
// document and discussion box, and the two flows that change sheets, a decision and
// a discussion message. The page never writes a sheet itself: the native side
// records both, and the 2-second refresh brings the result.

// The sheet shown: the selected one, else the oldest; S.sel follows it.
function shownSheet() {
  const sh = S.pending.find((x) => x.file === S.sel) || S.pending[0] || null;
  S.sel = sh ? sh.file : null;
  return sh;
}

// The sheet the detail was last built for, and since when (on the page's clock) a
// click on its buttons counts. A sheet that took another's place without the person
// choosing it (the next one after a decision, one whose predecessor vanished) is
// there from the moment it is on screen: a page slow to draw it shows it later than
// it was built. A sheet the person chose, the first one of a view, or one shown
// where there was none, is there at once.
let shownSince = { view: null, file: null, at: -Infinity };

function noteShown(sh, chosen) {
  if (sh.file === shownSince.file && S.view === shownSince.view) return;
  const replaced = !chosen && S.view === shownSince.view && shownSince.file !== null;
  const shown = { view: S.view, file: sh.file, at: replaced ? Infinity : -Infinity };
  shownSince = shown;
  if (replaced) afterPaint(() => (shown.at = performance.now()));
}

// Runs `fn` once the page has been painted with what was just written: at the second
// frame from now, whose start follows the first one's painting.
function afterPaint(fn) {
  if (typeof requestAnimationFrame !== "function") return fn();
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

function sheetDoc(sh) {
  const when = t(S.view === "accept" ? "提交验收" : "等你确认");
  return (
    '<article class="doc"><h2>' +
    esc(sh.title) +
    '</h2><div class="meta"><span>' +
    t("来自「{x}」", { x: esc(sh.task) }) +
    "</span><span>" +
    esc(timeOf(Number(sh.modified) * 1000)) +
    " " +
    when +
    "</span></div>" +
    mdInSlices(sh.body) +
    "</article>"
  );
}

function optionsOf(sh) {
  return Array.isArray(sh.options) ? sh.options.map(String) : [];
}

// Class of the i-th decision button: the first is the suggested answer, a later one
// that says no (or the last one) is drawn as the risky one.
function decisionClass(options, i) {
  if (i === 0) return "btn primary";
  if (i === options.length - 1 || options[i].includes("不")) return "btn danger";
  return "btn";
}

function notePlaceholder() {
  return t(S.view === "accept" ? "不通过时写清楚哪里不对，AI 会照着改" : "补充要求或不做的原因（可不填）");
}

// The label is the option in the page's language; data-dec keeps the option exactly as
// the sheet lists it, because that text is what the decision records.
function decisionBar(sh) {
  const options = optionsOf(sh);
  const n = S.checked.size;
  let h = '<div class="decide"><span class="hint">' + (n > 1 ? t("对勾选的 {n} 条：", { n }) : "") + "</span>";
  options.forEach((o, i) => {
    h +=
      '<button class="' + decisionClass(options, i) + '" data-dec="' + esc(o) + '" data-for="' + esc(sh.file) + '">' +
      esc(t(o)) + "</button>";
  });
  return h + '<input id="note" type="text" placeholder="' + esc(notePlaceholder()) + '"></div>';
}

// The box sits in a frame that also lays out its placeholder, unseen: an empty box
// is as tall as its placeholder needs, which a box one line high would cut off.
function askArea(sh) {
  const hint = esc(t("跟 Claude Code 说话：提问、改方案，或直接下指令，例如「现在就发布」"));
  const row =
    S.asking === sh.file
      ? '<div class="cli-busy"><span class="spin"></span>' +
        t("Claude Code 正在处理…（回复会显示在上面「讨论」里，做完会更新单子）") +
        "</div>"
      : '<div class="cli-box" data-ph="' + hint + '"><textarea id="ask" rows="1" placeholder="' + hint + '"></textarea></div>';
  return (
    '<div class="ask"><div class="cli-row"><span class="cli-p">❯</span>' + row + '</div><div class="cli-hint">' +
    t("Enter 发送 · Shift+Enter 换行 · 直接交给本机 Claude Code 执行") + "</div></div>"
  );
}

function detailSheet() {
  const asked = S.sel;
  const sh = shownSheet();
  if (!sh) {
    shownSince = { view: S.view, file: null, at: -Infinity };
    return ["", emptyBlock(t(S.view === "accept" ? "都验收完了。" : "没有要确认的。"))];
  }
  noteShown(sh, sh.file === asked);
  const bar = sh.link ? '<button class="btn" data-open="' + esc(sh.link) + '">' + t("打开原始链接") + "</button>" : "";
  return [bar, decisionBar(sh) + sheetDoc(sh) + askArea(sh)];
}

// ---------------------------------------------------------------------------
// Decisions

// The files a decision goes to: the ticked ones in the order ticked, else the one shown.
function chosenFiles() {
  if (S.checked.size) return [...S.checked];
  if (S.sel !== null) return [S.sel];
  return S.pending.length ? [S.pending[0].file] : [];
}

// "不通过" tells the agent to redo its work, which it cannot do without being told why.
function refuseWithoutNote(box) {
  if (box) {
    box.classList.add("need");
    box.placeholder = t("先写一句哪里不对，再点「不通过」");
    box.focus();
    box.addEventListener("input", () => box.classList.remove("need"), { once: true });
  }
  toast(t("写一句哪里不对，AI 才知道怎么改"));
}

function dropSheets(files) {
  const gone = (sh) => !files.includes(sh.file);
  const before = S.pending.length;
  S.pending = S.pending.filter(gone);
  if (S.view === "confirm" || S.view === "accept") {
    S.pendingAll[S.view] = S.pendingAll[S.view].filter(gone);
    S.totals[S.view] -= before - S.pending.length;
  }
}

function decidedText(d, keys) {
  let text = t("已记录「{d}」", { d: t(d) });
  if (Array.isArray(keys) && keys.length) text += t("，已让「{x}」接着处理", { x: keys.map(String).join(t("、")) });
  return text;
}

// The decided sheets leave the screen at once so the person can go on; S.deciding keeps
// refreshes already under way from bringing them back before the answer.
async function decide(el) {
  const d = el.getAttribute("data-dec");
  const box = document.getElementById("note");
  const note = box ? String(box.value) : "";
  if (d === "不通过" && note.trim() === "") return refuseWithoutNote(box);
  const files = chosenFiles();
  if (!files.length) return;
  const kind = S.view;
  const focused = document.activeElement;
  if (focused && typeof focused.blur === "function") focused.blur();
  if (box) box.value = "";
  dropSheets(files);
  S.checked.clear();
  S.sel = null;
  render();
  for (const f of files) S.deciding.add(f);
  let keys;
  try {
    keys = await call("decide", { kind, files, decision: d, note, root: shownRoot() });
  } catch (e) {
    toast(errText(e));
    return refresh();
  } finally {
    for (const f of files) S.deciding.delete(f);
  }
  toast(decidedText(d, keys));
  return refresh();
}

// A decision shows the next sheet at once, where the second click of a double click,
// or a click already on its way, would land on a button the person never saw. A click
// counts only on the buttons of the sheet shown now, and only when it was made once
// that sheet had been on screen for a moment: a click made while a busy page was
// still drawing it arrives after it is on screen, but was not aimed at it.

function meantForShown(el, ev) {
  return (
    el.getAttribute("data-for") === S.sel &&
    shownSince.view === S.view &&
    shownSince.file === S.sel &&
    clickSettled(ev, shownSince.at)
  );
}

HOOKS.dec = (el, ev) => (meantForShown(el, ev) ? decide(el) : undefined);

// ---------------------------------------------------------------------------
// Discussion

function hourMinute(now) {
  return String(now.getHours()).padStart(2, "0") + ":" + String(now.getMinutes()).padStart(2, "0");
}

// A body with the person's message appended as a discussion entry, in the shape the
// native side writes into the file (whose time also has the date).
function withEcho(body, msg, now) {
  let out = body === null || body === undefined ? "" : String(body);
  if (!out.includes("\n## 讨论")) out = out.replace(/\s+$/, "") + "\n\n## 讨论\n";
  return out + "\n\n**我**（" + hourMinute(now) + "）：" + msg + "\n";
}

function scrollDetailToEnd() {
  const body = $("#detailBody");
  if (body) body.scrollTop = body.scrollHeight;
}

// The message on its way, shown in its sheet until the discussion ends.
let echo = null;

// How many of the person's entries in a sheet's text say exactly `msg`: their heads
// are found as the discussion's bubbles find them.
function entriesSaying(body, msg) {
  const text = body === null || body === undefined ? "" : String(body);
  let n = 0;
  for (const line of linesWithin(text, ["**我**"], MSG_HEAD, 0, text.length)) {
    const m = MSG_HEAD.exec(line.text);
    const at = line.start + m[0].length;
    const end = at + msg.length;
    if (m[1] === "我" && text.startsWith(msg, at) && (end === text.length || text[end] === "\n")) n++;
  }
  return n;
}

// A sheet as a refresh brings it, with the message on its way added while the file
// is as it was when the message was sent: a refresh may have read the file before the
// message was written into it. Once the file has changed, it holds the message; what
// was seen then still tells, should the discussion fail after the sheet has gone, that
// the sheet took it.
function withPendingEcho(sh, kind) {
  if (!echo || !sh || kind !== echo.kind || sh.file !== echo.file || echo.base === null) return sh;
  const body = String(sh.body ?? "");
  if (body === echo.base) return { ...sh, body: withEcho(sh.body, echo.msg, echo.at) };
  if (!echo.taken && entriesSaying(body, echo.msg) > echo.said) echo.taken = true;
  return sh;
}

// A text that no sheet took is nowhere else: it stays on screen, whole and selectable,
// with the reason, until the person puts it away. The focus goes to the text, a stop
// of Tab beside the button, not to the button: a key pressed on the way, a second
// Enter, must not put it away unread.
function showNotRecorded(title, reason, text) {
  let h = '<div class="sheet ask-sheet reply-sheet" role="alertdialog" aria-label="' + esc(title) + '"><h2>' + esc(title) + "</h2>";
  h += '<p class="ask-text reply-reason">' + esc(reason) + "</p>";
  h += '<div class="reply-text">' + esc(text) + "</div>";
  h += '<div class="sheet-foot"><span class="sheet-err"></span>';
  h += '<button class="btn primary" data-act="sheet-cancel">' + t("知道了") + "</button></div></div>";
  const scrim = showPanel(h);
  const shown = scrim.querySelector(".reply-text");
  if (!shown) return;
  shown.tabIndex = 0;
  shown.focus();
}

// A reply the sheet could not take (decided, moved or deleted meanwhile, or no room to
// write it). The native side also says it on standard error at the program's end.
function showUnrecordedReply(answer) {
  showNotRecorded(t("AI 的回复没能记进单子"), answer.not_recorded, answer.reply);
}

// Whether the sheet took the message that a failed discussion sent: seen in it while
// the discussion lasted, or in it now, as the native side lists it, one entry more than
// when it was sent. A refusal does not say whether it came before the message was
// written; the sheet does.
async function sheetTook(sent) {
  if (sent.taken) return true;
  let reply;
  try {
    reply = await call("list_pending", { kind: sent.kind, count: 0, keep: sent.file });
  } catch (e) {
    return false;
  }
  const sh = rowsOf(reply).find((x) => x.file === sent.file);
  return Boolean(sh) && entriesSaying(sh.body, sent.msg) > sent.said;
}

// A message no sheet took goes back where the person can take it again: into the box
// of its sheet when that sheet is shown with nothing typed in the box, the reason in
// the toast, else whole in a panel beside the reason. What the person typed since is
// never replaced.
function giveBack(sent, reason) {
  const box = document.getElementById("ask");
  const same = S.view === sent.kind && S.sel === sent.file && S.asking === null;
  if (!same || !box || box.value !== "") return showNotRecorded(t("你的留言没能记进单子"), reason, sent.msg);
  toast(reason);
  box.value = sent.msg;
  fitAskBox(box);
  // The box the message was typed in went with the busy line, and the focus with it:
  // it comes back unless the person has put it somewhere since.
  const active = document.activeElement;
  if (!$("#sheet") && (!active || active === document.body)) box.focus();
}

async function ask() {
  const box = document.getElementById("ask");
  const msg = box ? String(box.value).trim() : "";
  if (msg === "" || S.asking !== null) return;
  const file = S.sel;
  const kind = S.view;
  S.asking = file;
  box.value = "";
  const listed = S.pending.find((x) => x.file === file);
  const base = listed ? String(listed.body ?? "") : null;
  const sent = { kind, file, msg, at: new Date(), base, said: entriesSaying(base, msg), taken: false };
  echo = sent;
  // The echo goes into a copy: the sheet itself belongs to the last reply, which the
  // next refresh keeps when the sheet has not changed on disk.
  S.pending = S.pending.map((x) => withPendingEcho(x, kind));
  renderDetail();
  scrollDetailToEnd();
  let refusal = null;
  try {
    const answer = await call("discuss", { kind, file, message: msg });
    if (answer && answer.not_recorded) showUnrecordedReply(answer);
    else toast(t("AI 回复了"));
  } catch (e) {
    refusal = errText(e);
  } finally {
    S.asking = null;
    echo = null;
  }
  await refresh();
  if (refusal !== null) {
    if (await sheetTook(sent)) toast(refusal);
    else giveBack(sent, refusal);
  }
  scrollDetailToEnd();
}

// Enter sends, Shift+Enter makes a line; an input method that is composing keeps Enter.
function onAskKey(ev) {
  const el = ev.target;
  if (!el || el.id !== "ask" || ev.key !== "Enter" || ev.shiftKey) return;
  if (ev.isComposing || ev.keyCode === 229) return;
  ev.preventDefault();
  ask().catch(fail);
}

// The box grows with its text up to 200 pixels, then scrolls.
function fitAskBox(el) {
  el.style.height = "auto";
  el.style.height = Math.min(el.scrollHeight, 200) + "px";
}
