// The projects and trash views' detail panes and their actions.

const NEW_PROJECT = "__new";

// ---------------------------------------------------------------------------
// Projects

function projectGone() {
  toast(t("这个项目已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。"));
}

// The stored project as its form was last drawn from it (see the task editor's).
let projectBase = null;

function projectFields(p) {
  return JSON.stringify([p.id, p.name, p.body]);
}

function detailProject() {
  const p = S.projects.find((x) => x.id === S.sel);
  if (!p && S.sel !== NEW_PROJECT) return ["", emptyBlock(t("选一个项目，或者新建一个。"))];
  projectBase = p ? { id: p.id, fields: projectFields(p) } : null;
  let bar = "";
  if (p) bar += '<button class="btn danger" data-act="delproj">' + t("删除") + "</button>";
  bar += '<button class="btn primary" data-act="saveproj">' + t("保存") + "</button>";
  let h = '<div class="doc">';
  h += '<label class="field-label" for="pj-name">' + t("项目名称") + "</label>";
  h +=
    '<input class="field name-input" id="pj-name" value="' + esc(p ? p.name : "") + '" placeholder="' +
    esc(t("例如：Fernlow")) + '">';
  if (p) {
    h +=
      '<div class="hint id-line">ID <code class="idtag">' + esc(p.id) + "</code>\u3000" +
      t("固定不变，改名后任务里的「相关项目」照样对得上") + "</div>";
  }
  h += '<label class="field-label" for="pj-body">' + t("说明（提示词）") + "</label>";
  h +=
    '<div class="tip">' +
    t(
      "<b>这就是一段提示词。</b>里面写几件事、几个项目都可以，用自然语言描述就行：代码在哪、项目之间什么关系、怎么测试发版部署、哪些文件别动。没有固定格式，每次运行原样交给 AI，细节它会自己去仓库里看。",
    ) +
    "</div>";
  h +=
    '<textarea class="editor project-body" id="pj-body" placeholder="' +
    esc(t("例如：github.com/你的组织/你的仓库，本地 ~/Code/你的仓库，后端 mvn、前端 pnpm……")) + '">' +
    esc(p ? p.body : "") + "</textarea>";
  return [bar, h + "</div>"];
}

function newProject() {
  S.sel = NEW_PROJECT;
  S.dirty = false;
  renderList();
  renderDetail();
}

// A refusal keeps the form, the selection and the edited mark: the click table shows
// its text in the toast.
async function saveProject() {
  const name = valueOf("pj-name").trim();
  const body = valueOf("pj-body");
  const sel = S.sel;
  if (sel !== NEW_PROJECT) {
    const base = projectBase;
    S.projects = await call("list_projects");
    const stored = S.projects.find((x) => x.id === sel);
    if (!stored) return projectGone();
    if (base && base.id === sel && base.fields !== projectFields(stored)) {
      const choice = await askOverwrite(stored.name);
      if (choice === "theirs") {
        S.dirty = false;
        render();
        return;
      }
      if (choice !== "mine") return;
    }
  }
  const id = await call("save_project", { id: sel === NEW_PROJECT ? null : sel, name, body });
  S.dirty = false;
  S.sel = String(id);
  toast(t("已保存"));
  try {
    S.projects = await call("list_projects");
  } finally {
    render();
  }
}

async function deleteProject() {
  // Taken before asking: a refresh may change the selection while the box is open.
  const id = S.sel;
  if (id === null || id === NEW_PROJECT) return;
  // The list is read afresh: the project may have gone since the form was drawn.
  S.projects = await call("list_projects");
  const p = S.projects.find((x) => x.id === id);
  if (!p) return projectGone();
  if (!(await confirmBox(t("删除项目「{x}」？可在回收站恢复。", { x: p.name })))) return;
  await call("delete_item", { kind: "project", id });
  toast(t("已删除，可在回收站恢复"));
  S.sel = null;
  S.dirty = false;
  try {
    S.projects = await call("list_projects");
  } finally {
    render();
  }
}

// ---------------------------------------------------------------------------
// Trash

function trashKindLabel(kind) {
  return t(kind === "task" ? "任务" : "项目", null, "one");
}

function detailTrash() {
  const items = Array.isArray(S.trash) ? S.trash : [];
  const x = items.find((e) => e.id === S.sel);
  let bar = items.length ? '<button class="btn" data-act="purgeall">' + t("清空回收站") + "</button>" : "";
  if (!x) return [bar, emptyBlock(t("回收站是空的。"))];
  bar +=
    '<button class="btn danger" data-act="purge">' + t("彻底删除") + '</button><button class="btn primary" data-act="restore">' +
    t("恢复") + "</button>";
  const h =
    '<article class="doc"><h2>' + esc(x.name) + '</h2><div class="meta"><span>' + trashKindLabel(x.kind) + "</span><span>" +
    t("{d} 删除", { d: esc(entryTime(x.deleted)) }) + '</span></div><pre class="trash-body">' + esc(x.body) + "</pre></article>";
  return [bar, h];
}

function trashEntry(id) {
  return (Array.isArray(S.trash) ? S.trash : []).find((e) => e.id === id) || null;
}

async function restoreEntry() {
  const x = trashEntry(S.sel);
  if (!x) return;
  await call("restore_trash", { id: x.id });
  toast(t("已恢复「{x}」", { x: x.name }));
  S.sel = null;
  try {
    S.projects = await call("list_projects");
  } finally {
    await refresh();
  }
}

async function purgeEntry() {
  // Id and name are taken before asking, so the answer applies to the entry shown.
  const x = trashEntry(S.sel);
  if (!x) return;
  if (!(await confirmBox(t("彻底删除「{x}」？删了就找不回来了。", { x: x.name })))) return;
  await call("purge_trash", { id: x.id });
  S.sel = null;
  toast(t("已彻底删除"));
  await refresh();
}

async function purgeAll() {
  const n = S.totals.trash;
  if (!n) return;
  if (!(await confirmBox(t("清空回收站（{n} 个）？删了就找不回来了。", { n })))) return;
  await call("purge_trash", { id: "" });
  S.sel = null;
  toast(t("回收站已清空"));
  await refresh();
}

ACTIONS.newproj = newProject;
ACTIONS.saveproj = saveProject;
ACTIONS.delproj = deleteProject;
ACTIONS.restore = restoreEntry;
ACTIONS.purge = purgeEntry;
ACTIONS.purgeall = purgeAll;
