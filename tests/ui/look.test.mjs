import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, FakeElement, taskRow } from "./page.mjs";

// Local 12/15 01:48 of this year, as the list and the sheet's file both know it.
const WHEN = new Date(new Date().getFullYear(), 11, 15, 1, 48);

function sheet(body) {
  return { file: "a.md", task: "任务一", title: "标题", link: "", options: ["同意做", "不做"], body, modified: WHEN.getTime() / 1000 };
}

async function sheetPage(lang, body) {
  const base = emptyReplies();
  const replies = {
    ...base,
    overview: () => ({ ...base.overview(), lang }),
    list_pending: (a) => (a.kind === "confirm" ? [sheet(body)] : []),
  };
  const p = loadPage({ replies });
  await settle();
  return p;
}

const bubbleTimes = (html) => [...html.matchAll(/<div class="msg-h">[^<·]*· ([^<]*)<\/div>/g)].map((m) => m[1]);

test("a discussion entry's time reads like the list's in every language", async () => {
  const cases = [
    // language, the list's time of the same moment, the page's own echo (hour and minute only)
    ["en", "12/15, 01:48 AM", "01:48 AM"],
    ["zh", "12/15 01:48", "01:48"],
    ["ja", "12/15 01:48", "01:48"],
  ];
  for (const [lang, listed, echoed] of cases) {
    const body = "正文\n\n## 讨论\n\n**我**（12/15 01:48）：hi\n\n**AI**（12/15 01:48）：ok\n\n**我**（01:48）：more\n";
    const p = await sheetPage(lang, body);
    assert.match(p.els.listBody.innerHTML, new RegExp("任务一 · " + listed), lang);
    assert.deepEqual(bubbleTimes(p.els.detailBody.innerHTML), [listed, listed, echoed], lang);
  }
});

test("a trash entry's deletion time reads like the lists' times", async () => {
  for (const [lang, shown] of [["en", "Deleted 12/15, 01:48 AM"], ["zh", "12/15 01:48 删除"]]) {
    const base = emptyReplies();
    const replies = {
      ...base,
      overview: () => ({ ...base.overview(), lang }),
      list_trash: () => [{ id: "任务/旧__20261215014800.md", kind: "task", name: "旧", deleted: "12/15 01:48", body: "" }],
    };
    const p = loadPage({ replies, back: "trash" });
    await settle();
    assert.match(p.els.listBody.innerHTML, new RegExp('<span class="s">' + shown + "</span>"), lang);
    assert.match(p.els.detailBody.innerHTML, new RegExp(shown), lang);
  }
});

test("a time the page cannot read as one is shown as written", async () => {
  for (const written of ["昨天 9 点", "13/45 01:48", "12/15 25:00", "<b>x</b>"]) {
    const p = await sheetPage("en", "## 讨论\n\n**AI**（" + written + "）：ok\n");
    assert.deepEqual(bubbleTimes(p.els.detailBody.innerHTML), [written.replace(/</g, "&lt;").replace(/>/g, "&gt;")], written);
  }
});

// A page on a task view whose commands answer at once.
async function taskPage(extra = {}) {
  const p = loadPage({ replies: { ...emptyReplies(), list_tasks: () => [taskRow({})], ...extra }, back: "task:t-00000001" });
  await settle();
  return p;
}

// A click on a top-bar button of the task view, through the page's click table.
function clickAct(p, name) {
  const target = new FakeElement("BUTTON");
  target.setAttribute("data-act", name);
  for (const fn of p.docListeners.get("click")) fn({ target, preventDefault() {} });
}

test("a click that comes right after the same action's answer on the same task is the same click", async () => {
  let enabled = true;
  const p = await taskPage({
    run_now: () => true,
    set_enabled: (a) => {
      enabled = a.enabled;
      return null;
    },
    list_tasks: () => [taskRow({ enabled }), taskRow({ id: "t-00000002", name: "任务二" })],
  });
  const sent = (cmd) => p.calls.filter((c) => c.cmd === cmd).length;
  const toasts = [];
  const show = p.ctx.toast;
  p.ctx.toast = (text) => {
    toasts.push(text);
    show(text);
  };
  for (let i = 0; i < 3; i++) {
    clickAct(p, "runnow");
    await settle();
  }
  assert.equal(sent("run_now"), 1);
  assert.deepEqual(toasts, ["已开始，稍等几秒就能看到过程"]);
  for (let i = 0; i < 2; i++) {
    clickAct(p, "toggle");
    await settle();
  }
  assert.equal(sent("set_enabled"), 1);
  assert.equal(enabled, false, "paused, not paused and resumed");
  // Once the moment has passed, the next click is a click of its own.
  p.run("for (const [name, last] of answered) last.at -= 1000");
  clickAct(p, "toggle");
  await settle();
  assert.equal(sent("set_enabled"), 2);
  assert.equal(enabled, true);
  // Another task's view is another task.
  p.run("for (const [name, last] of answered) last.at += 1000");
  p.run('S.view = "task:t-00000002"');
  clickAct(p, "runnow");
  await settle();
  assert.equal(sent("run_now"), 2);
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls.filter((c) => c.cmd === "run_now").at(-1).args)), { id: "t-00000002", root: "/w" });
});

test("a refused time limit brings its field into view and gives it the keyboard", async () => {
  const p = await taskPage({ save_task: () => "t-00000001" });
  const field = new FakeElement("INPUT", "tk-timeout");
  field.value = "-5";
  const scrolled = [];
  field.scrollIntoView = (how) => scrolled.push(how);
  p.els["tk-timeout"] = field;
  await p.run("saveTask()");
  assert.equal(p.els.toast.textContent, "超时要填 0 或更大的整数（分钟）");
  assert.equal(field.focused, true);
  assert.equal(scrolled.length, 1);
  assert.equal(p.calls.filter((c) => c.cmd === "save_task").length, 0);
});
