// The task editor tab and the new-task sheet.

// ---------------------------------------------------------------------------
// Pieces shared by the editor and the sheet

function modeSeg(id, mode) {
  const auto = mode === "auto";
  const button = (value, label, on) =>
    '<button type="button" data-setmode="' + value + '"' + (on ? ' class="on"' : "") + ">" + t(label) + "</button>";
  return (
    '<div class="seg" id="' + id + '" data-mode="' + (auto ? "auto" : "confirm") + '">' +
    button("auto", "全自动", auto) + button("confirm", "敏感的需确认", !auto) + "</div>"
  );
}

function MODE_HINT() {
  return t("全自动：什么都直接做，不写待确认｜敏感的需确认：删数据、计费、安全权限、对外不可撤回的才等你确认");
}

// A task may list a project by id or, when written by hand, by name; either ticks it.
function projectTicked(project, listed) {
  const list = Array.isArray(listed) ? listed : [];
  return list.includes(project.id) || list.includes(project.name);
}

// One check box per known project, named `name`, ticked from the task's list.
function projectBoxes(name, projects, listed) {
  let h = "";
  for (const p of projects) {
    const on = projectTicked(p, listed) ? " checked" : "";
    h +=
      '<label class="chk"><input type="checkbox" name="' + name + '" value="' + esc(p.id) + '"' + on + "> " +
      esc(p.name) + "</label>";
  }
  return h;
}

// The ids of the ticked boxes named `name`, in the order of the project list, so a
// project that no longer exists drops out at the next save.
function tickedProjects(name) {
  const on = new Set();
  for (const box of document.querySelectorAll('input[name="' + name + '"]')) {
    if (box.checked) on.add(box.value);
  }
  return S.projects.filter((p) => on.has(p.id)).map((p) => p.id);
}

// The time limit typed in the editor: the script's own reading of a number, with
// nothing, zero or no number at all meaning the usual hour. Negative and fractional
// values go out as they are; the native side refuses them with its own message.
function timeoutOf(text) {
  const n = Number(text);
  return n === 0 || Number.isNaN(n) ? 60 : n;
}

function modeOf(id) {
  const el = document.getElementById(id);
  return el ? el.getAttribute("data-mode") : "confirm";
}

function valueOf(id) {
  const el = document.getElementById(id);
  return el ? el.value : "";
}

function formRow(label, value) {
  return "<label>" + label + '</label><div class="val">' + value + "</div>";
}

// ---------------------------------------------------------------------------
// Task editor

// The stored task as the editor was last drawn from it: a save compares it with the
// stored one of that moment, so a change made elsewhere meanwhile is not overwritten
// unasked.
let editBase = null;

function taskFields(tk) {
  return JSON.stringify([tk.id, tk.name, tk.schedule, tk.timeout_min, tk.mode, tk.projects, tk.body]);
}

function editTask(tk) {
  editBase = { id: tk.id, fields: taskFields(tk) };
  const ov = S.ov || {};
  const schedHint = tk.schedule_error
    ? '<span class="hint bad-text">' + esc(tk.schedule_error) + "</span>"
    : '<span class="hint">' + t("每 N 分钟 / 每 N 小时 / 每天 09:00 / 工作日 每天 18:30") + "</span>";
  const done = t(ov.accept_on === true ? "交到「待验收」" : "在原平台改成已完成，等人测试关闭");
  let h = '<div class="doc task-edit"><div class="form">';
  h += formRow(t("名称"), '<input class="field" id="tk-name" value="' + esc(tk.name) + '">');
  h += formRow(
    "ID",
    '<code class="idtag">' + esc(tk.id) + '</code><span class="hint">' + t("固定不变，改名不影响定时、运行记录和待确认单") +
      "</span>",
  );
  h += formRow(t("多久跑一次"), '<input class="field w180" id="tk-sched" value="' + esc(tk.schedule) + '">' + schedHint);
  h += formRow(
    t("超时", null, "limit"),
    '<span class="inline"><input class="field w80" id="tk-timeout" value="' + esc(tk.timeout_min) + '"> ' + t("分钟") +
      "</span>",
  );
  h += formRow(t("模式"), modeSeg("tk-mode", tk.mode) + '<span class="hint">' + MODE_HINT() + "</span>");
  h += formRow(
    t("相关项目"),
    '<span class="boxes">' + projectBoxes("tp", S.projects, tk.projects) + '</span><span class="hint">' +
      t("不选 = 全部") + "</span>",
  );
  h += "</div>";
  h +=
    '<div class="tip">' +
    t(
      "<b>任务内容也是一段提示词。</b>写清楚去哪里找新任务、做完怎么发布、报告发给谁。AI 会自己分流：不明确的直接回复对方补充；能重现的 bug 和清楚的需求直接做完上线，{done}；复杂、可能影响现有结构的先放「待确认」，等你确认了再做。",
      { done },
    ) +
    "</div>";
  h += '<textarea class="editor" id="tk-body">' + esc(tk.body) + "</textarea>";
  h +=
    '<div class="edit-foot"><button class="btn primary" data-act="savetask">' + t("保存") +
    '</button><button class="btn danger" data-act="deltask">' + t("删除任务") + "</button></div>";
  return h + "</div>";
}

// Older callers name the editor by what it is drawn for.
function taskEditor(tk) {
  return editTask(tk);
}

// The task as the editor holds it. The switch is taken from the list at the moment of
// saving: the editor has none, and the task may have been paused meanwhile.
function editedTask(tk) {
  return {
    id: tk.id,
    name: valueOf("tk-name").trim(),
    schedule: valueOf("tk-sched").trim(),
    enabled: tk.enabled === true,
    timeout_min: timeoutOf(valueOf("tk-timeout")),
    mode: modeOf("tk-mode"),
    projects: tickedProjects("tp"),
    body: valueOf("tk-body"),
  };
}

// The time limit as the native side takes it: a whole number of minutes, 0 or more,
// that the page's numbers hold exactly; null for anything else.
function timeoutChecked(text) {
  const n = timeoutOf(text);
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

// The task as stored now, read afresh rather than from the last refresh; null when no
// task of that id is stored any more.
async function storedTask(id) {
  const rows = await call("list_tasks");
  return (Array.isArray(rows) ? rows : []).find((tk) => tk.id === id) || null;
}

// A value refused before saving: its field is brought into view with the keyboard
// on it while the toast says why; the save button sits below the form, so the field
// is often out of sight.
function refuseField(id, text) {
  const el = document.getElementById(id);
  if (el) {
    el.focus({ preventScroll: true });
    if (typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "center" });
  }
  toast(text);
}

function taskGone() {
  toast(t("这个任务已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。"));
}

// A refusal leaves the typed values and the edited mark in place: the click table
// shows its text in the toast. The switch is not compared: pausing the task while
// its editor is open is no change to what the editor holds.
async function saveTask() {
  const base = editBase;
  const shown = task();
  const id = shown ? shown.id : base ? base.id : null;
  if (id === null) return taskGone();
  if (timeoutChecked(valueOf("tk-timeout")) === null) return refuseField("tk-timeout", t("超时要填 0 或更大的整数（分钟）"));
  const stored = await storedTask(id);
  if (!stored) return taskGone();
  if (base && base.id === id && base.fields !== taskFields(stored)) {
    const choice = await askOverwrite(stored.name);
    if (choice === "theirs") {
      S.dirty = false;
      await refresh();
      renderDetail();
      return;
    }
    if (choice !== "mine") return;
  }
  await call("save_task", { task: editedTask(stored) });
  S.dirty = false;
  toast(t("已保存"));
  await refresh();
}

// ---------------------------------------------------------------------------
// New-task sheet

function TPL() {
  const named = (text) => (text ? t(text) : "");
  const rows = [
    ["blank", "空白", "自己写", "", "每天 09:00", ""],
    [
      "issue",
      "处理 GitHub issue",
      "自动修复发版",
      "处理 GitHub issue",
      "每 30 分钟",
      "检查 项目说明 里各开源仓库在 GitHub 上新的 issue（用 gh），先分析、能重现的先重现。\n- 修复发布后在 issue 下回复已修复的版本，请对方验收。\n- 处理报告用邮件发给负责人（写上发件邮箱和收件人）。\n- 验收通过后关闭 issue。",
    ],
    [
      "tb",
      "处理 TB 任务",
      "自动修复发版",
      "处理 TB 任务",
      "每 10 分钟",
      "处理 Teambition 项目「自动化任务」里未完成的任务（用 teambition 命令行）。\n- 任务标题以 [仓库名] 开头，按 项目说明 找到代码；判断不了就在任务下评论「需要人工」。\n- 直接修改、测试、发布上线，在任务下评论改了什么和版本号，并 @ 任务创建人验收。\n- 验收通过后把任务改成「已解决」。",
    ],
  ];
  const out = Object.create(null);
  for (const [key, title, sub, name, schedule, body] of rows) {
    out[key] = { title: t(title), sub: t(sub), name: named(name), schedule: t(schedule), body: named(body) };
  }
  return out;
}

function sheetMarkup() {
  const tpl = TPL();
  let cards = "";
  for (const key of ["blank", "issue", "tb"]) {
    cards +=
      '<button type="button" class="tpl' + (key === "blank" ? " on" : "") + '" data-tpl="' + key + '"><b>' +
      esc(tpl[key].title) + "</b><small>" + esc(tpl[key].sub) + "</small></button>";
  }
  let h = '<div class="sheet" role="dialog" aria-label="' + esc(t("新任务")) + '"><h2>' + t("新任务") + "</h2>";
  h += '<div class="tpls three">' + cards + "</div>";
  h += '<div class="form">';
  h += formRow(t("名称"), '<input class="field" id="nt-name" placeholder="' + esc(t("例如：处理云梯报表 issue")) + '">');
  h += formRow(
    t("多久跑一次"),
    '<input class="field w180" id="nt-sched" value="' + esc(tpl.blank.schedule) + '"><span class="hint">' +
      t("每 N 分钟 / 每 N 小时 / 每天 09:00") + "</span>",
  );
  h += formRow(t("模式"), modeSeg("nt-mode", "confirm") + '<span class="hint">' + MODE_HINT() + "</span>");
  h += formRow(
    t("相关项目"),
    '<span class="boxes">' + projectBoxes("np", S.projects, []) + '</span><span class="hint">' + t("不选 = 全部") +
      "</span>",
  );
  h += "</div>";
  h +=
    '<textarea class="editor new-body" id="nt-body" placeholder="' +
    esc(t("用大白话写：去哪找新任务、做完怎么发布、通知谁。")) + '"></textarea>';
  h +=
    '<div class="sheet-foot"><span id="nt-err" class="sheet-err bad-text"></span><button class="btn" data-act="sheet-cancel">' +
    t("取消") + '</button><button class="btn primary" data-act="sheet-create">' + t("创建") + "</button></div>";
  return h + "</div>";
}

function openSheet() {
  showPanel(sheetMarkup());
  const name = document.getElementById("nt-name");
  if (name) name.focus();
}

// A failed project load keeps the sheet closed; the click table toasts the text.
async function newTask() {
  S.projects = await call("list_projects");
  openSheet();
}

function chooseTemplate(el) {
  const key = el.getAttribute("data-tpl");
  const tpl = TPL();
  if (!Object.hasOwn(tpl, key)) return;
  for (const b of document.querySelectorAll("#sheet [data-tpl]")) b.classList.toggle("on", b === el);
  const set = (id, v) => {
    const f = document.getElementById(id);
    if (f) f.value = v;
  };
  set("nt-name", tpl[key].name);
  set("nt-sched", tpl[key].schedule);
  set("nt-body", tpl[key].body);
}

function newTaskOf() {
  return {
    id: "",
    name: valueOf("nt-name").trim(),
    schedule: valueOf("nt-sched").trim(),
    enabled: true,
    timeout_min: 60,
    mode: modeOf("nt-mode"),
    projects: tickedProjects("np"),
    body: valueOf("nt-body"),
  };
}

async function createTask() {
  const tk = newTaskOf();
  let id;
  try {
    id = await call("save_task", { task: tk });
  } catch (e) {
    const err = document.getElementById("nt-err");
    if (err) err.textContent = errText(e);
    return;
  }
  closeSheet();
  await go("task:" + id);
  S.tab = "edit";
  renderDetail();
  toast(t("已创建「{x}」", { x: tk.name }));
}

ACTIONS.newtask = newTask;
ACTIONS["sheet-cancel"] = closeSheet;
ACTIONS["sheet-create"] = createTask;
ACTIONS.savetask = saveTask;
HOOKS.tpl = chooseTemplate;
