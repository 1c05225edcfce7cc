// The task editor, the new-task panel, the projects and trash views, the settings view
// and the account editor: their pure helpers, their markup and their actions on a
// page loaded with fake form fields.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, inertProblems, FakeElement, js, replies as run, taskRow as bareTaskRow } from "./page.mjs";

// Fields take the focus when a form opens.
if (!FakeElement.prototype.focus) {
  FakeElement.prototype.focus = function focus() {
    this.focused = true;
  };
}

const HOSTILE = '<img src=x onerror=alert(1)>"&<script>alert(1)</script>';
const plain = (v) => JSON.parse(JSON.stringify(v));

const taskRow = (over) => bareTaskRow({ body: "正文", ...over });

// Form fields the actions read, reachable by id and by the selectors they use.
function withFields(p, fields, boxes = []) {
  for (const [id, value] of Object.entries(fields)) {
    const el = new FakeElement(id === "tk-mode" || id === "nt-mode" ? "DIV" : "INPUT", id);
    if (id.endsWith("-mode")) el.setAttribute("data-mode", value);
    else el.value = value;
    p.els[id] = el;
  }
  const all = boxes.map(([name, value, checked]) => Object.assign(new FakeElement("INPUT"), { name, value, checked }));
  p.ctx.document.querySelectorAll = (sel) => {
    const m = /^input\[name="(\w+)"\]$/.exec(sel);
    return m ? all.filter((b) => b.name === m[1]) : [];
  };
}

test("time limit: the script's number reading, with nothing, zero or no number giving 60", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    ["", 60], ["   ", 60], ["0", 60], ["0.0", 60], ["abc", 60], ["12abc", 60], ["NaN", 60],
    ["45", 45], [" 45 ", 45], ["\t90\n", 90], ["-5", -5], ["1.5", 1.5], ["1e2", 100], ["+30", 30],
  ];
  for (const [text, want] of cases) assert.equal(p.ctx.timeoutOf(text), want, JSON.stringify(text));
});

test("project boxes: ticked by id or by name, in list order, names escaped", () => {
  const p = loadPage({ replies: emptyReplies() });
  const projects = [{ id: "p-1", name: "甲" }, { id: "p-2", name: HOSTILE }, { id: "p-3", name: "丙" }];
  const html = p.ctx.projectBoxes("tp", projects, ["p-1", HOSTILE, "p-gone"]);
  const boxes = [...html.matchAll(/<input type="checkbox" name="tp" value="([^"]+)"( checked)?>/g)].map((m) => [m[1], !!m[2]]);
  assert.deepEqual(boxes, [["p-1", true], ["p-2", true], ["p-3", false]]);
  assert.deepEqual(inertProblems(html), []);
  assert.equal(p.ctx.projectBoxes("np", projects, undefined).includes("checked"), false);
});

test("account field table, secret labels and kind labels", () => {
  const p = loadPage({ replies: emptyReplies() });
  const fields = js(p, "Object.fromEntries(Object.entries(ACCT_FIELDS).map(([k, v]) => [k, v.map((f) => f.slice(0, 3))]))");
  assert.deepEqual(fields, {
    git: [["url", "地址", "https://github.com/org/repo.git 或 http://git.example.com/team/repo.git"], ["user", "用户名", ""]],
    svn: [["url", "仓库地址", "svn://192.168.1.10/repo"], ["user", "用户名", ""]],
    ssh: [["host", "主机", "10.x.x.x"], ["port", "端口", "22"], ["user", "用户", "root"]],
    apikey: [["var", "变量名", "GEMINI_API_KEY"]],
    custom: [],
  });
  assert.deepEqual(js(p, "SECRET_LABEL"), {
    git: "令牌或密码", svn: "密码", ssh: "密码或私钥（整段粘贴）", apikey: "值", custom: "每行一个：变量名=值",
  });
  const kinds = ["git", "svn", "ssh", "apikey", "custom", "ftp"].map((k) => [p.ctx.KIND(k, false), p.ctx.KIND(k, true)]);
  assert.deepEqual(kinds, [["Git", "Git"], ["SVN", "SVN"], ["SSH", "SSH 服务器"], ["API Key", "API Key"], ["自定义", "自定义"], ["ftp", "ftp"]]);
});

test("account addresses in the table", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    [{ kind: "apikey", fields: { var: "GEMINI_API_KEY" } }, "GEMINI_API_KEY"],
    [{ kind: "ssh", fields: { user: "root", host: "10.0.0.2", port: "" } }, "root@10.0.0.2"],
    [{ kind: "ssh", fields: { user: "root", host: "10.0.0.2", port: "2222" } }, "root@10.0.0.2:2222"],
    [{ kind: "ssh", fields: {} }, "@"],
    [{ kind: "custom", fields: { A: "b" } }, "多个变量"],
    [{ kind: "git", fields: { url: "https://h/r.git", user: "me" } }, "https://h/r.git"],
    [{ kind: "svn", fields: {} }, ""],
    [{ kind: "ftp", fields: { url: "ftp://x" } }, "ftp://x"],
  ];
  for (const [a, want] of cases) assert.equal(p.ctx.acctAddress(a), want, JSON.stringify(a));
});

// The exact texts of the templates, per language.
const BODIES = {
  en: {
    issue: [
      "Check new GitHub issues in the open-source repos listed in the project descriptions (use gh). Analyze first, and reproduce what can be reproduced.",
      "- After fixing and releasing, reply on the issue with the fixed version and ask the reporter to verify.",
      "- Email the report to the owner (give the sender and recipient addresses).",
      "- Close the issue once it's verified.",
    ],
    tb: [
      "Handle unfinished tasks in the Teambition project “Automation” (use the teambition CLI).",
      "- Task titles start with [repo name]; find the code from the project descriptions. If unsure, comment “needs a human” on the task.",
      "- Fix, test and release directly, then comment what changed and the version, and @ the task creator to verify.",
      "- Mark the task “Resolved” once it's verified.",
    ],
  },
  ja: {
    issue: [
      "プロジェクト説明にあるオープンソースリポジトリの GitHub の新しい issue を確認します（gh を使う）。まず分析し、再現できるものは再現します。",
      "- 修正してリリースしたら、修正したバージョンを issue に返信し、報告者に確認を頼みます。",
      "- 処理報告は担当者にメールします（送信元と宛先を書く）。",
      "- 確認できたら issue をクローズします。",
    ],
    tb: [
      "Teambition プロジェクト「自動化タスク」の未完了タスクを処理します（teambition コマンドを使う）。",
      "- タスク名は [リポジトリ名] で始まります。プロジェクト説明からコードを探し、判断できないときはタスクに「人の対応が必要」とコメントします。",
      "- そのまま修正・テスト・リリースし、何を変えたかとバージョンをコメントして、作成者を @ して確認を頼みます。",
      "- 確認できたらタスクを「解決済み」にします。",
    ],
  },
  zh: {
    issue: [
      "检查 项目说明 里各开源仓库在 GitHub 上新的 issue（用 gh），先分析、能重现的先重现。",
      "- 修复发布后在 issue 下回复已修复的版本，请对方验收。",
      "- 处理报告用邮件发给负责人（写上发件邮箱和收件人）。",
      "- 验收通过后关闭 issue。",
    ],
    tb: [
      "处理 Teambition 项目「自动化任务」里未完成的任务（用 teambition 命令行）。",
      "- 任务标题以 [仓库名] 开头，按 项目说明 找到代码；判断不了就在任务下评论「需要人工」。",
      "- 直接修改、测试、发布上线，在任务下评论改了什么和版本号，并 @ 任务创建人验收。",
      "- 验收通过后把任务改成「已解决」。",
    ],
  },
};

test("templates in each language: names, schedules and bodies", () => {
  const want = {
    zh: [["", "每天 09:00"], ["处理 GitHub issue", "每 30 分钟"], ["处理 TB 任务", "每 10 分钟"]],
    en: [["", "daily 09:00"], ["Handle GitHub issues", "every 30 min"], ["Handle Teambition tasks", "every 10 min"]],
    ja: [["", "毎日 09:00"], ["GitHub issue の対応", "30 分ごと"], ["Teambition タスクの対応", "10 分ごと"]],
  };
  for (const lang of ["zh", "en", "ja"]) {
    const p = loadPage({ replies: emptyReplies() });
    p.run(`setLang(${JSON.stringify(lang)})`);
    const tpl = js(p, "TPL()");
    assert.deepEqual(Object.keys(tpl), ["blank", "issue", "tb"]);
    assert.deepEqual(["blank", "issue", "tb"].map((k) => [tpl[k].name, tpl[k].schedule]), want[lang], lang);
    assert.equal(tpl.blank.body, "", lang);
    assert.equal(tpl.issue.body, BODIES[lang].issue.join("\n"), lang);
    assert.equal(tpl.tb.body, BODIES[lang].tb.join("\n"), lang);
  }
});

test("the editor: fields, escaped values, the stored schedule error and the tip's ending", () => {
  const replies = run({ accept_on: true }, { list_projects: () => [{ id: "p-1", name: "甲" }, { id: "p-2", name: "乙" }] });
  const p = loadPage({ replies });
  return settle().then(async () => {
    await p.run("go('project')");
    await p.run("S.ov = {accept_on: true}");
    const tk = taskRow({ name: HOSTILE, body: HOSTILE, schedule: HOSTILE, schedule_error: "看不懂定时「" + HOSTILE + "」", projects: ["乙"], mode: "auto", timeout_min: 15 });
    const html = p.ctx.editTask(tk);
    assert.deepEqual(inertProblems(html), []);
    assert.match(html, /<input class="field" id="tk-name" value="&lt;img src=x onerror=alert\(1\)&gt;&quot;&amp;/);
    assert.match(html, /<span class="hint bad-text">看不懂定时「&lt;img/);
    assert.doesNotMatch(html, /每 N 分钟/);
    assert.match(html, /id="tk-timeout" value="15"> 分钟/);
    assert.match(html, /<div class="seg" id="tk-mode" data-mode="auto"><button type="button" data-setmode="auto" class="on">全自动<\/button><button type="button" data-setmode="confirm">/);
    assert.match(html, /value="p-1">/);
    assert.match(html, /value="p-2" checked>/);
    assert.match(html, /交到「待验收」/);
    assert.match(html, /<button class="btn primary" data-act="savetask">保存<\/button><button class="btn danger" data-act="deltask">删除任务<\/button>/);
    p.run("S.ov = {accept_on: false}");
    const plain = p.ctx.editTask(taskRow({}));
    assert.match(plain, /在原平台改成已完成，等人测试关闭/);
    assert.match(plain, /<span class="hint">每 N 分钟 \/ 每 N 小时 \/ 每天 09:00 \/ 工作日 每天 18:30<\/span>/);
    assert.match(plain, /data-mode="confirm"><button type="button" data-setmode="auto">全自动<\/button><button type="button" data-setmode="confirm" class="on">/);
  });
});

test("save: the whole task, the switch as listed now, projects in list order; a refusal keeps the edits", async () => {
  let listed = taskRow({ enabled: true });
  const sent = [];
  let refuse = null;
  const replies = run({}, {
    list_tasks: () => [listed],
    list_projects: () => [{ id: "p-1", name: "甲" }, { id: "p-2", name: "乙" }],
    save_task: ({ task }) => {
      sent.push(task);
      if (refuse) throw refuse;
      return task.id;
    },
  });
  const p = loadPage({ replies, back: "task:t-00000001" });
  await settle();
  withFields(p, { "tk-name": "  新名字  ", "tk-sched": " 每 5 分钟 ", "tk-timeout": " 30 ", "tk-mode": "auto", "tk-body": "  正文\n" },
    [["tp", "p-2", true], ["tp", "p-1", true], ["tp", "p-gone", true]]);
  // Paused from the top bar while the editor holds edits.
  listed = taskRow({ enabled: false, state: "off" });
  await p.run("refresh()");
  p.run("S.dirty = true");
  await p.run("saveTask()");
  assert.deepEqual(plain(sent[0]), {
    id: "t-00000001", name: "新名字", schedule: "每 5 分钟", enabled: false, timeout_min: 30, mode: "auto",
    projects: ["p-1", "p-2"], body: "  正文\n",
  });
  assert.equal(p.run("S.dirty"), false);
  assert.equal(p.els.toast.textContent, "已保存");

  // A time limit the native side cannot take is refused in the page, in its words.
  for (const bad of ["-5", "1.5", "18446744073709551615", "-0.5e1"]) {
    p.els["tk-timeout"].value = bad;
    p.run("S.dirty = true");
    await p.run("saveTask()");
    assert.equal(sent.length, 1, bad + " is not sent");
    assert.equal(p.els.toast.textContent, "超时要填 0 或更大的整数（分钟）", bad);
    assert.equal(p.run("S.dirty"), true, "the typed values stay protected");
  }

  refuse = "已有同名任务";
  p.els["tk-timeout"].value = " 1e3 ";
  await assert.rejects(p.run("saveTask()"), (e) => e === refuse);
  assert.equal(sent[1].timeout_min, 1000);
  assert.equal(p.run("S.dirty"), true, "the typed values stay protected");
});

test("save and the task actions on a task no longer stored say so, send nothing and keep the edits", async () => {
  let listed = [taskRow({})];
  const sent = [];
  const replies = run({}, {
    list_tasks: () => listed,
    list_projects: () => [],
    save_task: ({ task }) => sent.push(["save_task", task]),
    run_now: (a) => sent.push(["run_now", a]),
    set_enabled: (a) => sent.push(["set_enabled", a]),
    delete_item: (a) => sent.push(["delete_item", a]),
  });
  const p = loadPage({ replies, back: "task:t-00000001" });
  await settle();
  const gone = "这个任务已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。";
  p.els["tk-name"] = { value: "我写的" };
  p.run("S.dirty = true");
  // Gone from the store, the last refresh still lists it.
  listed = [];
  await p.run("saveTask()");
  assert.deepEqual(sent, []);
  assert.equal(p.els.toast.textContent, gone);
  assert.equal(p.run("S.dirty"), true);
  // Gone from the list too: every task action says so.
  await p.run("refresh()");
  for (const action of ["saveTask()", "runNow()", "toggleTask()", "deleteTask()"]) {
    p.els.toast.textContent = "";
    await p.run(action);
    assert.equal(p.els.toast.textContent, gone, action);
  }
  assert.deepEqual(sent, []);
  assert.equal(p.els["tk-name"].value, "我写的");
});

test("create: a refusal in the panel's error line; success opens the new task's editor", async () => {
  const sent = [];
  let reply = () => {
    throw "名称不能为空";
  };
  const replies = run({}, {
    save_task: ({ task }) => {
      sent.push(task);
      return reply(task);
    },
    list_tasks: () => (sent.length > 1 ? [taskRow({ id: "t-0000abcd", name: "新的" })] : []),
  });
  const p = loadPage({ replies });
  await settle();
  const removed = [];
  p.ctx.document.querySelector = ((orig) => (sel) => (sel === "#sheet" ? { remove: () => removed.push(1) } : orig(sel)))(p.ctx.document.querySelector);
  withFields(p, { "nt-name": " ", "nt-sched": "每天 09:00", "nt-mode": "confirm", "nt-body": "x", "nt-err": "" });
  await p.run("createTask()");
  assert.equal(p.els["nt-err"].textContent, "名称不能为空");
  assert.equal(removed.length, 0, "the panel stays open");
  assert.deepEqual(plain(sent[0]), { id: "", name: "", schedule: "每天 09:00", enabled: true, timeout_min: 60, mode: "confirm", projects: [], body: "x" });

  reply = () => "t-0000abcd";
  p.els["nt-name"].value = "新的";
  await p.run("createTask()");
  assert.equal(removed.length, 1);
  assert.equal(p.run("S.view"), "task:t-0000abcd");
  assert.equal(p.run("S.tab"), "edit");
  assert.equal(p.els.toast.textContent, "已创建「新的」");
});

test("projects: save sends the trimmed name and the body as typed; a refusal keeps the form", async () => {
  const calls = [];
  let refuse = null;
  const replies = run({}, {
    list_projects: () => [{ id: "p-1", name: "甲", body: "说明" }],
    save_project: (a) => {
      calls.push(a);
      if (refuse) throw refuse;
      return a.id || "p-new";
    },
  });
  const p = loadPage({ replies, back: "project" });
  await settle();
  assert.equal(p.run("S.sel"), "p-1");
  assert.match(p.els.detailBody.innerHTML, /ID <code class="idtag">p-1<\/code>\u3000固定不变/);
  assert.match(p.els.detailActions.innerHTML, /^<button class="btn danger" data-act="delproj">删除<\/button><button class="btn primary" data-act="saveproj">保存/);
  p.run("newProject()");
  assert.equal(p.run("S.sel"), "__new");
  assert.doesNotMatch(p.els.detailBody.innerHTML, /idtag/);
  assert.equal(p.els.detailActions.innerHTML, '<button class="btn primary" data-act="saveproj">保存</button>');
  withFields(p, { "pj-name": "  乙  ", "pj-body": "  多行\n说明 " });
  refuse = "已经有叫「乙」的项目了";
  p.run("S.dirty = true");
  await assert.rejects(p.run("saveProject()"), (e) => e === refuse);
  assert.deepEqual([p.run("S.sel"), p.run("S.dirty")], ["__new", true]);
  refuse = null;
  await p.run("saveProject()");
  assert.deepEqual(plain(calls.at(-1)), { id: null, name: "乙", body: "  多行\n说明 " });
  assert.deepEqual([p.run("S.sel"), p.run("S.dirty"), p.els.toast.textContent], ["p-new", false, "已保存"]);
});

test("a project no longer stored: save and delete say so, ask nothing, send nothing", async () => {
  const calls = [];
  let listed = [{ id: "p-1", name: "甲", body: "说明" }];
  const replies = run({}, {
    list_projects: () => listed,
    save_project: (a) => calls.push(["save_project", a]),
    delete_item: (a) => calls.push(["delete_item", a]),
  });
  const p = loadPage({ replies, back: "project" });
  await settle();
  p.ctx.confirm = (q) => {
    calls.push(["asked", q]);
    return Promise.resolve(true);
  };
  withFields(p, { "pj-name": "甲", "pj-body": "我写的" });
  p.run("S.dirty = true");
  listed = [];
  for (const action of ["saveProject()", "deleteProject()"]) {
    p.els.toast.textContent = "";
    await p.run(action);
    assert.equal(p.els.toast.textContent, "这个项目已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。", action);
  }
  assert.deepEqual(calls, []);
  assert.deepEqual([p.run("S.sel"), p.run("S.dirty")], ["p-1", true]);
});

test("deletions take the id and name before asking; Cancel sends nothing", async () => {
  const calls = [];
  const replies = run({}, {
    list_projects: () => [{ id: "p-1", name: "甲", body: "" }, { id: "p-2", name: "乙", body: "" }],
    list_trash: () => [{ id: "x-1", kind: "task", name: "旧", deleted: "12-01 10:00", body: "b" }, { id: "x-2", kind: "project", name: "二", deleted: "", body: "" }],
    delete_item: (a) => calls.push(["delete_item", a]),
    purge_trash: (a) => calls.push(["purge_trash", a]),
  });
  const p = loadPage({ replies, back: "project" });
  await settle();
  const questions = [];
  let answer = false;
  // The selection moves while the question is open.
  p.ctx.confirm = (q) => {
    questions.push(q);
    p.run("S.sel = 'p-2'");
    return Promise.resolve(answer);
  };
  await p.run("deleteProject()");
  assert.deepEqual(calls, []);
  answer = true;
  p.run("S.sel = 'p-1'");
  await p.run("deleteProject()");
  assert.deepEqual(plain(calls), [["delete_item", { kind: "project", id: "p-1" }]]);
  assert.deepEqual(questions, ["删除项目「甲」？可在回收站恢复。", "删除项目「甲」？可在回收站恢复。"]);

  await p.run("go('trash')");
  calls.length = 0;
  p.ctx.confirm = (q) => {
    questions.push(q);
    p.run("S.sel = 'x-2'");
    return Promise.resolve(true);
  };
  p.run("S.sel = 'x-1'");
  await p.run("purgeEntry()");
  await p.run("purgeAll()");
  assert.deepEqual(plain(calls), [["purge_trash", { id: "x-1" }], ["purge_trash", { id: "" }]]);
  assert.deepEqual(questions.slice(2), ["彻底删除「旧」？删了就找不回来了。", "清空回收站（2 个）？删了就找不回来了。"]);
});

test("trash detail: bar buttons, meta line and the body shown literally", async () => {
  const replies = run({}, {
    list_trash: () => [{ id: "x-1", kind: "task", name: HOSTILE, deleted: "", body: "---\nID: t-1\n---\n# 标题 " + HOSTILE }],
  });
  const p = loadPage({ replies, back: "trash" });
  await settle();
  assert.equal(p.els.detailActions.innerHTML,
    '<button class="btn" data-act="purgeall">清空回收站</button><button class="btn danger" data-act="purge">彻底删除</button><button class="btn primary" data-act="restore">恢复</button>');
  const html = p.els.detailBody.innerHTML;
  assert.match(html, /<div class="meta"><span>任务<\/span><span> 删除<\/span><\/div><pre class="trash-body">---\nID: t-1\n---\n# 标题 &lt;img/);
  assert.deepEqual(inertProblems(html), []);
});

test("settings: rows from the overview, accounts table and the no-agent line", async () => {
  const accounts = [
    { name: "钥匙", kind: "apikey", purpose: HOSTILE, fields: { var: "K" }, has_secret: false },
    { name: HOSTILE, kind: "ssh", purpose: "", fields: { user: "u", host: "h", port: "22" }, has_secret: true },
  ];
  const p = loadPage({ replies: run({ root: "/w/" + HOSTILE, claude: null, lang_pref: "" }, { list_accounts: () => accounts }), back: "settings" });
  await settle();
  const html = p.els.detailBody.innerHTML;
  assert.deepEqual(inertProblems(html), []);
  assert.match(html, /<button type="button" class="on" data-lang="">跟随系统<\/button><button type="button" data-lang="zh">中文/);
  assert.match(html, /<button type="button" data-zoom="0.9">小<\/button><button type="button" class="on" data-zoom="1">标准<\/button>/);
  assert.match(html, /Ctrl \+ \/ Ctrl - \/ Ctrl 0 也可调整/);
  assert.match(html, /data-folder>在文件管理器中打开<\/button>/);
  assert.match(html, /<span class="bad-text">没找到 claude 命令，请先安装 Claude Code<\/span>/);
  assert.match(html, /关：在原平台验收/);
  assert.match(html, /加密存在系统钥匙串，/);
  assert.match(html, /<td class="hint">K <span class="warn-text">（没填密码）<\/span><\/td>/);
  assert.match(html, /<td class="hint">u@h:22<\/td>/);
  assert.equal(p.els.detailActions.innerHTML, "");
  assert.equal(p.app.classList.contains("wide"), true);

  const found = loadPage({ replies: run({ claude: "/usr/bin/claude", accept_on: true, lang_pref: "en" }), back: "settings" });
  await settle();
  const h2 = found.els.detailBody.innerHTML;
  assert.match(h2, /\/usr\/bin\/claude <span class="ok-text">✓ 已找到<\/span>/);
  assert.match(h2, /class="on" data-lang="en">English/);
  assert.match(h2, /<input type="checkbox" id="acceptOn" checked>/);
  assert.match(h2, /<p class="hint">还没有账号。<\/p><button class="btn new-acct" data-acct="">＋ 新账号…<\/button>/);
});

test("the acceptance switch: toast and refresh on success, put back at once and said on failure", async () => {
  let fail = false;
  const sent = [];
  const p = loadPage({
    replies: run({}, {
      set_accept: (a) => {
        sent.push(a);
        if (fail) throw "设置没有保存：No space left on device";
      },
    }),
    back: "settings",
  });
  await settle();
  const box = Object.assign(new FakeElement("INPUT", "acceptOn"), { checked: true });
  await p.run("onAcceptChange")({ target: box });
  assert.deepEqual([plain(sent), box.checked, p.els.toast.textContent], [[{ on: true }], true, "已打开人工验收"]);
  fail = true;
  p.els.toast.textContent = "";
  box.checked = false;
  await p.run("onAcceptChange")({ target: box });
  assert.deepEqual([box.checked, p.els.toast.textContent], [true, "设置没有保存：No space left on device"], "reverted and said");
});

test("a language that could not be saved is said and the page stays as it is", async () => {
  let refuse = "设置没有保存：No space left on device";
  const p = loadPage({
    replies: run({ lang_pref: "zh" }, {
      set_lang: () => {
        if (refuse) throw refuse;
        return null;
      },
    }),
    back: "settings",
  });
  await settle();
  let reloads = 0;
  p.ctx.location.reload = () => ++reloads;
  await p.run("chooseLang")("en");
  assert.deepEqual([reloads, p.els.toast.textContent], [0, refuse]);
  assert.match(p.els.detailBody.innerHTML, /class="on" data-lang="zh">/);
  refuse = "";
  await p.run("chooseLang")("en");
  assert.equal(reloads, 1);
});

test("a language kept whose menu could not be rebuilt still reloads the page", async () => {
  const p = loadPage({
    replies: run({ lang_pref: "en" }, {
      set_lang: () => {
        throw "menu bar is gone";
      },
    }),
    back: "settings",
  });
  await settle();
  let reloads = 0;
  p.ctx.location.reload = () => ++reloads;
  await p.run("chooseLang")("en");
  assert.equal(reloads, 1);
});

test("account editor: what is sent, the old name kept, the secret never drawn", async () => {
  const calls = [];
  let refuse = "已经有叫「b」的账号了";
  const accounts = [{ name: "a", kind: "git", purpose: "p", fields: { url: "https://h/r.git", user: "me" }, has_secret: true }];
  const p = loadPage({
    replies: run({}, {
      list_accounts: () => accounts,
      save_account: (a) => {
        calls.push(a);
        if (refuse) throw refuse;
      },
    }),
    back: "settings",
  });
  await settle();
  const made = [];
  p.ctx.document.createElement = (tag) => {
    const el = new FakeElement(tag.toUpperCase());
    made.push(el);
    return el;
  };
  p.ctx.document.body = { appendChild: () => {} };
  p.run("acctSheet(S.accounts[0])");
  const sheet = made[0].innerHTML;
  assert.match(sheet, /<h2>修改账号<\/h2>/);
  assert.match(sheet, /<input class="field" data-f="url" value="https:\/\/h\/r.git" placeholder="https:\/\/github.com/);
  assert.match(sheet, /<input class="field" type="password" id="ac-secret" autocomplete="off" placeholder="已保存，不改就留空">/);
  assert.deepEqual(inertProblems(sheet), []);
  // The kind switched to ssh, the name changed: only ssh keys go out, under the old name.
  p.run("acctEdit.kind = 'ssh'");
  withFields(p, { "ac-name": " b ", "ac-purpose": " 用途 ", "ac-secret": " 密 ", "ac-err": "" });
  const boxes = [["host", " h "], ["port", ""], ["user", "me"]].map(([k, v]) => {
    const el = new FakeElement("INPUT");
    el.setAttribute("data-f", k);
    el.value = v;
    return el;
  });
  p.ctx.document.querySelectorAll = (sel) => (sel === "#ac-form [data-f]" ? boxes : []);
  await p.run("saveAccount()");
  assert.deepEqual(plain(calls[0]), {
    account: { name: "b", kind: "ssh", purpose: "用途", fields: { host: "h", port: "", user: "me" }, secret: " 密 ", has_secret: false },
    oldName: "a",
  });
  assert.equal(p.els["ac-err"].textContent, refuse);
  refuse = null;
  p.els["ac-err"].textContent = "";
  await p.run("saveAccount()");
  assert.equal(p.els.toast.textContent, "已保存");

  const fresh = made.length;
  p.run("acctSheet(null)");
  assert.match(made[fresh].innerHTML, /<h2>新账号<\/h2>/);
  assert.match(made[fresh].innerHTML, /<button type="button" class="on" data-kind="apikey">API Key<\/button>/);
  assert.match(made[fresh].innerHTML, /<label>变量名<\/label><div class="val"><input class="field" data-f="var" value="" placeholder="GEMINI_API_KEY"><\/div><label>值<\/label><div class="val"><input class="field" type="password" id="ac-secret" autocomplete="off"><\/div>/);
  assert.equal(js(p, "acctEdit.oldName"), null);
});
