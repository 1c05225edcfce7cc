import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, deferred, emptyReplies, inertProblems, FakeElement, js } from "./page.mjs";

const HOSTILE = '<img src=x onerror=alert(1)>"&<script>alert(1)</script>';

// The last command sent, as plain data of this realm.
const lastCall = (p) => JSON.parse(JSON.stringify(p.calls.at(-1)));

function sheet(file, over = {}) {
  return { file, task: "任务一", task_id: "t-00000001", title: "标题 " + file, link: "", options: ["同意做", "不做"], suggestion: "", body: "正文", modified: 1700000000, ...over };
}

// A page on the confirm view with the given sheets pending; `extra` adds replies.
async function sheetPage(sheets, extra = {}, kind = "confirm") {
  const replies = { ...emptyReplies(), list_pending: (a) => (a.kind === kind ? sheets.map((s) => ({ ...s })) : []), ...extra };
  const p = loadPage({ replies, back: kind });
  await settle();
  return p;
}

// The decision buttons of the detail: [class, label, data-dec].
function buttons(html) {
  return [...html.matchAll(/<button class="([^"]+)" data-dec="([^"]*)"[^>]*>([^<]*)<\/button>/g)].map((m) => [m[1], m[3], m[2]]);
}

// A note box the page finds by id, holding `value`.
function noteBox(p, value) {
  const el = new FakeElement("INPUT", "note");
  el.value = value;
  p.els.note = el;
  return el;
}

test("decision buttons: the first primary, a later one with 不 or the last danger", async () => {
  const cases = [
    [["同意做", "不做"], [["btn primary", "同意做"], ["btn danger", "不做"]]],
    [["通过", "不通过"], [["btn primary", "通过"], ["btn danger", "不通过"]]],
    [["A", "B", "C"], [["btn primary", "A"], ["btn", "B"], ["btn danger", "C"]]],
    [["不急", "B", "不要", "D"], [["btn primary", "不急"], ["btn", "B"], ["btn danger", "不要"], ["btn danger", "D"]]],
    [["只有一个"], [["btn primary", "只有一个"]]],
  ];
  for (const [options, want] of cases) {
    const p = await sheetPage([sheet("a.md", { options })]);
    const got = buttons(p.els.detailBody.innerHTML);
    assert.deepEqual(got.map(([c, label]) => [c, label]), want, options.join(","));
    assert.deepEqual(got.map((b) => b[2]), options, "data-dec holds the option as listed");
  }
});

test("in English the labels are translated, the recorded option and hostile options are not", async () => {
  const replies = { overview: () => ({ ...emptyReplies().overview(), lang: "en" }) };
  const p = await sheetPage([sheet("a.md", { options: ["同意做", "不做", HOSTILE] })], replies);
  const html = p.els.detailBody.innerHTML;
  assert.deepEqual(buttons(html).map((b) => [b[1], b[2]]), [
    ["Approve", "同意做"],
    ["Decline", "不做"],
    ["&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&lt;script&gt;alert(1)&lt;/script&gt;"],
  ]);
  assert.match(html, /placeholder="Extra requirements, or why not \(optional\)"/);
  assert.deepEqual(inertProblems(html), []);
});

test("the detail: decision bar first, document, then the discussion box or the busy line", async () => {
  const p = await sheetPage([sheet("a.md", { title: HOSTILE, task: HOSTILE, body: HOSTILE }), sheet("b.md")]);
  let html = p.els.detailBody.innerHTML;
  assert.match(html, /^<div class="decide"><span class="hint"><\/span><button/);
  assert.match(html, /<\/article><div class="ask"><div class="cli-row"><span class="cli-p">❯<\/span><div class="cli-box" data-ph="跟 Claude Code 说话：[^"]+"><textarea id="ask" rows="1" placeholder="跟 Claude Code 说话：[^"]+"><\/textarea><\/div><\/div><div class="cli-hint">Enter 发送 · Shift\+Enter 换行 · 直接交给本机 Claude Code 执行<\/div><\/div>$/);
  assert.deepEqual(inertProblems(html), []);
  assert.equal(p.els.detailActions.innerHTML, "", "no link, no top-bar button");
  p.run('S.asking = "a.md"; renderDetail()');
  html = p.els.detailBody.innerHTML;
  assert.match(html, /<div class="cli-busy"><span class="spin"><\/span>Claude Code 正在处理…/);
  assert.doesNotMatch(html, /<textarea/);
  p.run('S.sel = "b.md"; renderDetail()');
  assert.match(p.els.detailBody.innerHTML, /<textarea id="ask"/, "another sheet keeps its box");
});

test("ticks: the hint counts more than one ticked row", async () => {
  const p = await sheetPage([sheet("a.md"), sheet("b.md"), sheet("c.md")]);
  const hint = () => /<span class="hint">([^<]*)<\/span>/.exec(p.els.detailBody.innerHTML)[1];
  const tick = (file, on) => {
    const box = new FakeElement("INPUT");
    box.setAttribute("data-chk", file);
    box.checked = on;
    p.run("tick")(box);
  };
  tick("b.md", true);
  assert.equal(hint(), "");
  tick("c.md", true);
  tick("a.md", true);
  assert.equal(hint(), "对勾选的 3 条：");
  tick("c.md", false);
  assert.equal(hint(), "对勾选的 2 条：");
  assert.equal(p.run("S.sel"), "a.md", "a tick does not select");
});

test("the chosen files: the ticked ones in tick order, else the shown one", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    [[], "b.md", ["x.md"], ["b.md"]],
    [["c.md", "a.md"], "b.md", ["x.md"], ["c.md", "a.md"]],
    [["c.md"], "b.md", [], ["c.md"]],
    [[], null, ["x.md", "y.md"], ["x.md"]],
    [[], null, [], []],
  ];
  for (const [checked, sel, pending, want] of cases) {
    p.run(`S.checked = new Set(${JSON.stringify(checked)}); S.sel = ${JSON.stringify(sel)};
      S.pending = ${JSON.stringify(pending)}.map((file) => ({ file }));`);
    assert.deepEqual(js(p, "chosenFiles()"), want, JSON.stringify([checked, sel, pending]));
  }
});

test("a decision hides its sheets at once, sends the Chinese option and names the tasks", async () => {
  const answer = deferred();
  const replies = {
    overview: () => ({ ...emptyReplies().overview(), lang: "en" }),
    decide: () => answer.promise,
  };
  const p = await sheetPage([sheet("a.md"), sheet("b.md"), sheet("c.md"), sheet("d.md")], replies);
  p.run('S.checked = new Set(["c.md", "a.md"]); S.sel = "b.md"');
  noteBox(p, "  快点 ");
  const el = new FakeElement("BUTTON");
  el.setAttribute("data-dec", "同意做");
  const done = p.run("decide")(el);
  assert.deepEqual(lastCall(p), { cmd: "decide", args: { kind: "confirm", files: ["c.md", "a.md"], decision: "同意做", note: "  快点 ", root: "/w" } });
  assert.deepEqual(js(p, "S.pending.map((s) => s.file)"), ["b.md", "d.md"]);
  assert.deepEqual(js(p, "[...S.deciding]"), ["c.md", "a.md"]);
  assert.deepEqual(js(p, "[S.checked.size, S.sel]"), [0, "b.md"], "the oldest remaining sheet is shown");
  assert.equal(p.els.note.value, "", "the note is emptied");
  // A refresh read before the decision was stored leaves the sheets out.
  await p.run("refresh()");
  assert.deepEqual(js(p, "S.pendingAll.confirm.map((s) => s.file)"), ["b.md", "d.md"]);
  assert.match(p.els.nav.innerHTML, /data-view="confirm">.*<span class="count hot">2<\/span>/);
  answer.resolve(["t-1", "日报"]);
  await done;
  assert.equal(p.els.toast.textContent, "Recorded “Approve”. “t-1, 日报” will follow up");
  assert.deepEqual(js(p, "[...S.deciding]"), []);
});

test("decision toasts with and without task keys", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    ["同意做", [], "已记录「同意做」"],
    ["不做", null, "已记录「不做」"],
    ["A", ["t-1", "t-2"], "已记录「A」，已让「t-1、t-2」接着处理"],
  ];
  for (const [d, keys, want] of cases) assert.equal(p.run("decidedText")(d, keys), want);
});

test("a failed batch toasts the store's text and lets the refresh bring back the rest", async () => {
  let stored = ["a.md", "b.md", "c.md"];
  const replies = {
    list_pending: (a) => (a.kind === "confirm" ? stored.map((f) => sheet(f)) : []),
    decide: () => {
      stored = ["b.md", "c.md"];
      return Promise.reject("单子不见了：b.md");
    },
  };
  const p = await sheetPage([], replies);
  p.run('S.checked = new Set(["a.md", "b.md", "c.md"])');
  const el = new FakeElement("BUTTON");
  el.setAttribute("data-dec", "同意做");
  await p.run("decide")(el);
  await settle();
  assert.equal(p.els.toast.textContent, "单子不见了：b.md");
  assert.deepEqual(js(p, "S.pending.map((s) => s.file)"), ["b.md", "c.md"]);
  assert.deepEqual(js(p, "[...S.deciding]"), []);
});

test("a decision names the workspace its sheets were listed in, not one switched to since", async () => {
  const refusal = "工作区在这期间换了，这次决定没有记下";
  let root = "/ws/a";
  const replies = {
    overview: () => ({ ...emptyReplies().overview(), root }),
    decide: ({ root: named }) => (named === root ? [] : Promise.reject(refusal)),
  };
  const p = await sheetPage([sheet("a.md")], replies);
  const decideShown = async () => {
    const el = new FakeElement("BUTTON");
    el.setAttribute("data-dec", "同意做");
    await p.run("decide")(el);
    await settle();
    return JSON.parse(JSON.stringify(p.calls.filter((c) => c.cmd === "decide").at(-1).args));
  };
  // The switch is in effect; the page still shows the sheets it read before.
  root = "/ws/b";
  assert.equal((await decideShown()).root, "/ws/a");
  assert.equal(p.els.toast.textContent, refusal);
  assert.deepEqual(js(p, "S.pending.map((s) => s.file)"), ["a.md"], "the refresh brings the sheet back");
  // Read again, the sheets are the new workspace's, and the decision names it.
  assert.equal((await decideShown()).root, "/ws/b");
  assert.equal(p.els.toast.textContent, "已记录「同意做」");
});

test("不通过 needs a note: blank notes are refused, an option merely containing it is not", async () => {
  const cases = [
    ["不通过", "", false],
    ["不通过", "  \n\t", false],
    ["不通过", "按钮颜色不对", true],
    ["这次不通过也行", "", true],
  ];
  for (const [d, note, sent] of cases) {
    const p = await sheetPage([sheet("a.md", { options: ["通过", "不通过", "这次不通过也行"] })], { decide: () => [] }, "accept");
    const box = noteBox(p, note);
    const el = new FakeElement("BUTTON");
    el.setAttribute("data-dec", d);
    await p.run("decide")(el);
    assert.equal(p.calls.some((c) => c.cmd === "decide"), sent, JSON.stringify([d, note]));
    if (sent) continue;
    assert.ok(box.classList.contains("need"));
    assert.equal(box.placeholder, "先写一句哪里不对，再点「不通过」");
    assert.ok(box.focused);
    assert.equal(p.els.toast.textContent, "写一句哪里不对，AI 才知道怎么改");
    assert.equal(js(p, "S.pending.length"), 1, "nothing else changes");
    for (const fn of box.listeners.get("input")) fn();
    assert.ok(!box.classList.contains("need"), "typing removes the red mark");
    assert.equal(box.placeholder, "先写一句哪里不对，再点「不通过」");
  }
});

test("the echo appends a discussion entry in the file's shape", () => {
  const p = loadPage({ replies: emptyReplies() });
  const at = "new Date(2026, 11, 14, 9, 5)";
  const cases = [
    ["正文  \n\n", "正文\n\n## 讨论\n\n\n**我**（09:05）：好\n"],
    [null, "\n\n## 讨论\n\n\n**我**（09:05）：好\n"],
    ["正文\n\n## 讨论\n\n**AI**（12-01 10:00）：嗯\n", "正文\n\n## 讨论\n\n**AI**（12-01 10:00）：嗯\n\n\n**我**（09:05）：好\n"],
  ];
  for (const [body, want] of cases) {
    assert.equal(p.run(`withEcho(${JSON.stringify(body)}, "好", ${at})`), want);
  }
});

test("a message: echo and busy line at once, one at a time, toast and refresh at the end", async () => {
  const answer = deferred();
  const p = await sheetPage([sheet("a.md", { body: "正文" }), sheet("b.md")], { discuss: () => answer.promise });
  const box = new FakeElement("TEXTAREA", "ask");
  box.value = "  现在就发布 \n";
  p.els.ask = box;
  const sending = p.run("ask()");
  assert.equal(box.value, "");
  assert.deepEqual(lastCall(p), { cmd: "discuss", args: { kind: "confirm", file: "a.md", message: "现在就发布" } });
  const html = p.els.detailBody.innerHTML;
  assert.match(html, /<div class="msg me"><div class="msg-h">我 · \d\d:\d\d<\/div><div class="msg-b"><p>现在就发布<\/p>/);
  assert.match(html, /class="cli-busy"/);
  // A second message, about another sheet, waits: the box keeps its text.
  p.run('S.sel = "b.md"; renderDetail()');
  box.value = "再问一句";
  await p.run("ask()");
  assert.equal(box.value, "再问一句");
  assert.equal(p.calls.filter((c) => c.cmd === "discuss").length, 1);
  answer.resolve("好的");
  await sending;
  assert.equal(p.els.toast.textContent, "AI 回复了");
  assert.equal(p.run("S.asking"), null);
});

test("a reply no sheet took stays on screen whole with its reason, not as replied", async () => {
  const reply = "已打了 v2 标签并推送。\n第二行 <b>";
  const reason = "这张单子已经不在待处理的文件夹里了（已处理、移走或删掉）";
  const p = await sheetPage([sheet("a.md")], { discuss: () => ({ reply, not_recorded: reason }) });
  const doc = p.ctx.document;
  const shown = [];
  doc.body = new FakeElement("BODY");
  doc.body.appendChild = (el) => shown.push(el);
  doc.createElement = (tag) => new FakeElement(tag.toUpperCase());
  const box = new FakeElement("TEXTAREA", "ask");
  box.value = "发布";
  p.els.ask = box;
  await p.run("ask()");
  assert.equal(shown.length, 1);
  const html = shown[0].innerHTML;
  assert.match(html, /role="alertdialog"/);
  assert.ok(html.includes("<h2>AI 的回复没能记进单子</h2>"), html);
  assert.ok(html.includes(reason), html);
  assert.ok(html.includes('<div class="reply-text">已打了 v2 标签并推送。\n第二行 &lt;b&gt;</div>'), html);
  assert.notEqual(p.els.toast.textContent, "AI 回复了");
  assert.equal(p.run("S.asking"), null);
});

test("a failing discussion toasts its text and clears the busy line", async () => {
  const p = await sheetPage([sheet("a.md")], { discuss: () => Promise.reject("没找到 claude 命令") });
  const box = new FakeElement("TEXTAREA", "ask");
  box.style = {};
  box.value = "在吗";
  p.els.ask = box;
  await p.run("ask()");
  assert.equal(p.els.toast.textContent, "没找到 claude 命令");
  assert.equal(box.value, "在吗", "refused before the sheet took it, the message is back in the box");
  assert.equal(p.run("S.asking"), null);
  assert.doesNotMatch(p.els.detailBody.innerHTML, /cli-busy/);
  assert.doesNotMatch(p.els.detailBody.innerHTML, /msg me/, "the sheet as listed again, without the echo");
  assert.ok(p.timers.intervals.length, "the periodic refresh is still set");
});

test("Enter sends, Shift+Enter and a composing input method do not", async () => {
  const cases = [
    [{ key: "Enter" }, true],
    [{ key: "Enter", ctrlKey: true }, true],
    [{ key: "Enter", altKey: true }, true],
    [{ key: "Enter", shiftKey: true }, false],
    [{ key: "Enter", isComposing: true }, false],
    [{ key: "Enter", keyCode: 229 }, false],
    [{ key: "a" }, false],
  ];
  for (const [keys, sends] of cases) {
    const p = await sheetPage([sheet("a.md")], { discuss: () => "ok" });
    const box = new FakeElement("TEXTAREA", "ask");
    box.value = "问一句";
    p.els.ask = box;
    let prevented = false;
    for (const fn of p.docListeners.get("keydown")) fn({ target: box, preventDefault: () => (prevented = true), ...keys });
    await settle();
    assert.equal(p.calls.some((c) => c.cmd === "discuss"), sends, JSON.stringify(keys));
    assert.equal(prevented, sends);
  }
});

test("the discussion box grows with its text up to 200 pixels", () => {
  const p = loadPage({ replies: emptyReplies() });
  for (const [content, want] of [[44, "44px"], [200, "200px"], [640, "200px"]]) {
    const box = new FakeElement("TEXTAREA", "ask");
    box.style = {};
    box.scrollHeight = content;
    box.closest = () => null;
    for (const fn of p.docListeners.get("input")) fn({ target: box });
    assert.equal(box.style.height, want);
    assert.equal(p.run("S.dirty"), false);
  }
});

test("a decision click counts only on the shown sheet's buttons, and on a sheet that took another's place only after a moment", async () => {
  const p = await sheetPage([sheet("a.md"), sheet("b.md"), sheet("c.md")], { decide: () => [] });
  const button = (file) => {
    const el = new FakeElement("BUTTON");
    el.setAttribute("data-dec", "同意做");
    el.setAttribute("data-for", file);
    return el;
  };
  const decided = () => p.calls.filter((c) => c.cmd === "decide").map((c) => c.args.files.join());
  const aged = () => p.run("shownSince.at -= 1000");
  const cases = [
    // [the button's sheet, the shown sheet on screen long enough, decided so far]
    // The first sheet of the view counts at once.
    ["a.md", false, ["a.md"]],
    // The second click of a double click: on a button of the sheet just decided, or on
    // the same place once the next sheet is drawn there.
    ["a.md", false, ["a.md"]],
    ["b.md", false, ["a.md"]],
    ["b.md", true, ["a.md", "b.md"]],
  ];
  for (const [file, settled, want] of cases) {
    if (settled) aged();
    await p.run("HOOKS.dec")(button(file));
    await settle();
    assert.deepEqual(decided(), want, JSON.stringify([file, settled]));
  }
  // A sheet the person chooses counts at once.
  p.run('S.sel = "c.md"; renderDetail()');
  await p.run("HOOKS.dec")(button("c.md"));
  assert.deepEqual(decided(), ["a.md", "b.md", "c.md"]);
});

test("the echo shows also when the sheet already holds the message's text, until the file takes the message", async () => {
  let body = "Pick one.";
  const answer = deferred();
  const p = await sheetPage([], {
    list_pending: (a) => (a.kind === "confirm" ? [sheet("a.md", { body })] : []),
    discuss: () => answer.promise,
  });
  const box = new FakeElement("TEXTAREA", "ask");
  box.value = "one";
  p.els.ask = box;
  const bubbles = () => [...p.els.detailBody.innerHTML.matchAll(/<div class="msg me">.*?<div class="msg-b"><p>([^<]*)<\/p>/g)].map((m) => m[1]);
  const sending = p.run("ask()");
  assert.deepEqual(bubbles(), ["one"]);
  // A refresh that read the file before the message was written keeps the echo.
  await p.run("refresh()");
  assert.deepEqual(bubbles(), ["one"]);
  // Once the file holds the message, it shows once, with the file's time.
  body = "Pick one.\n\n## 讨论\n\n**我**（12/14 09:05）：one\n";
  await p.run("refresh()");
  assert.deepEqual(bubbles(), ["one"]);
  assert.match(p.els.detailBody.innerHTML, /我 · 12\/14 09:05/);
  answer.resolve("ok");
  await sending;
});

// A page on sheets a.md and b.md kept in `store` (file -> body), whose panel is caught in
// `shown`, with the discussion box of the detail as `box`.
async function askingPage(store, discuss) {
  const p = await sheetPage([], {
    list_pending: (a) => (a.kind === "confirm" ? Object.keys(store).map((f) => sheet(f, { body: store[f] })) : []),
    discuss,
  });
  const doc = p.ctx.document;
  const shown = [];
  doc.body = new FakeElement("BODY");
  doc.body.appendChild = (el) => shown.push(el);
  doc.createElement = (tag) => new FakeElement(tag.toUpperCase());
  const box = new FakeElement("TEXTAREA", "ask");
  box.style = {};
  box.scrollHeight = 66;
  p.els.ask = box;
  return { p, shown, box };
}

test("a message the sheet did not take comes back: into its empty box, else whole beside the reason", async () => {
  const msg = "现在就发布";
  const said = "\n\n## 讨论\n\n**我**（12/14 09:05）：" + msg + "\n";
  const cases = [
    // [what, before sending, while the call lasts (its answer or refusal), the box after, the message in a panel]
    ["the sheet gone", null, async (s) => {
      delete s.store["a.md"];
      throw "这张单子已经处理掉了";
    }, "", true],
    ["the sheet gone, the pane still showing it under the typed message", async (s) => {
      delete s.store["a.md"];
      await s.p.run("refresh()");
    }, async () => {
      throw "这张单子已经处理掉了";
    }, "", true],
    ["no room", null, async () => {
      throw "设备上没有空间";
    }, msg, false],
    ["no room, the same words said before", (s) => {
      s.store["a.md"] += said;
      return s.p.run("refresh()");
    }, async () => {
      throw "设备上没有空间";
    }, msg, false],
    ["the box typed in meanwhile", null, async (s) => {
      s.box.value = "另一句";
      throw "设备上没有空间";
    }, "另一句", true],
    ["another sheet shown meanwhile", null, async (s) => {
      s.p.run('S.sel = "b.md"');
      throw "设备上没有空间";
    }, "", true],
    ["refused once the sheet took it", null, async (s) => {
      s.store["a.md"] += said;
      throw "AI 60 分钟没做完，先停了";
    }, "", false],
    ["refused once the sheet took it and went", null, async (s) => {
      s.store["a.md"] += said;
      await s.p.run("refresh()");
      delete s.store["a.md"];
      throw "AI 没有回复：";
    }, "", false],
    ["replied", null, async (s) => {
      s.store["a.md"] += said + "\n**AI**（12/14 09:06）：好的\n";
      return "好的";
    }, "", false],
  ];
  for (const [what, before, during, wantBox, inPanel] of cases) {
    const store = { "a.md": "正文", "b.md": "别的" };
    let refusal = null;
    const s = { store };
    Object.assign(s, await askingPage(store, () => during(s).catch((e) => Promise.reject((refusal = e)))));
    s.box.value = "  " + msg + "\n";
    if (before) await before(s);
    await s.p.run("ask()");
    await settle();
    assert.equal(s.box.value, wantBox, what);
    assert.equal(s.shown.length, inPanel ? 1 : 0, what);
    assert.equal(s.p.run("S.asking"), null, what);
    // The reason shows once: in the panel, or else in the toast.
    if (refusal !== null) assert.equal(s.p.els.toast.classList.contains("show"), !inPanel, what);
    if (refusal !== null && !inPanel) assert.equal(s.p.els.toast.textContent, refusal, what);
    if (wantBox === msg) {
      assert.ok(s.box.focused, what + ": the focus back in the box");
      assert.equal(s.box.style.height, "66px", what + ": the box fitted to the message");
      const stored = store["a.md"].split("**我**").length - 1;
      assert.equal([...s.p.els.detailBody.innerHTML.matchAll(/class="msg me"/g)].length, stored, what + ": no echo left");
    }
    if (!inPanel) continue;
    const html = s.shown[0].innerHTML;
    assert.match(html, /role="alertdialog"/, what);
    assert.ok(html.includes("<h2>你的留言没能记进单子</h2>"), what);
    assert.ok(html.includes('<p class="ask-text reply-reason">' + refusal + "</p>"), what);
    assert.ok(html.includes('<div class="reply-text">' + msg + "</div>"), what);
    assert.ok(html.includes('data-act="sheet-cancel"'), what);
  }
});
