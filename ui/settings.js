// The settings view's detail pane, its switches and the account editor.

// Language choices: code and label; only the first label is translated.
const LANGS = [
  ["", "跟随系统"],
  ["zh", "中文"],
  ["en", "English"],
  ["ja", "日本語"],
];


// Per-kind boxes of the account editor: [key, label, placeholder, placeholder
// translated]. The placeholders are examples only and never fill a box.
const ACCT_FIELDS = Object.freeze({
  git: [
    ["url", "地址", "https://github.com/org/repo.git 或 http://git.example.com/team/repo.git", true],
    ["user", "用户名", "", false],
  ],
  svn: [
    ["url", "仓库地址", "svn://192.168.1.10/repo", false],
    ["user", "用户名", "", false],
  ],
  ssh: [
    ["host", "主机", "10.x.x.x", false],
    ["port", "端口", "22", false],
    ["user", "用户", "root", false],
  ],
  apikey: [["var", "变量名", "GEMINI_API_KEY", false]],
  custom: [],
});

const SECRET_LABEL = Object.freeze({
  git: "令牌或密码",
  svn: "密码",
  ssh: "密码或私钥（整段粘贴）",
  apikey: "值",
  custom: "每行一个：变量名=值",
});

const ACCT_KINDS = ["git", "svn", "ssh", "apikey", "custom"];

// A kind's label in the table; the editor's buttons name ssh in full.
function KIND(kind, inEditor) {
  if (kind === "git") return "Git";
  if (kind === "svn") return "SVN";
  if (kind === "ssh") return inEditor ? t("SSH 服务器") : "SSH";
  if (kind === "apikey") return "API Key";
  if (kind === "custom") return t("自定义");
  return String(kind ?? "");
}

function fieldsOf(kind) {
  return Object.hasOwn(ACCT_FIELDS, kind) ? ACCT_FIELDS[kind] : [];
}

function secretLabel(kind) {
  return Object.hasOwn(SECRET_LABEL, kind) ? t(SECRET_LABEL[kind]) : t("密码");
}

function fieldText(a, key) {
  const f = a && a.fields && typeof a.fields === "object" ? a.fields : {};
  return Object.hasOwn(f, key) && f[key] !== null && f[key] !== undefined ? String(f[key]) : "";
}

// The address column of the table, as plain text.
function acctAddress(a) {
  const f = (key) => fieldText(a, key);
  if (a.kind === "apikey") return f("var");
  if (a.kind === "ssh") return f("user") + "@" + f("host") + (f("port") ? ":" + f("port") : "");
  if (a.kind === "custom") return t("多个变量");
  return f("url");
}

// ---------------------------------------------------------------------------
// Detail pane

function segButtons(items, isOn, attr) {
  return items
    .map(([value, label]) => '<button type="button"' + (isOn(value) ? ' class="on"' : "") + " " + attr + '="' + esc(value) +
      '">' + label + "</button>")
    .join("");
}

function settingsForm(ov) {
  const pref = typeof ov.lang_pref === "string" ? ov.lang_pref : "";
  const langs = LANGS.map(([code, label]) => [code, code === "" ? t(label) : label]);
  // The keyboard can reach factors in between; then no button is on.
  const sizes = ZOOMS.map(([f, label]) => [f, t(label)]);
  const z = zoom;
  let h = '<div class="form">';
  h += formRow(t("语言"), '<div class="seg" id="langSeg">' + segButtons(langs, (c) => c === pref, "data-lang") + "</div>");
  h += formRow(
    t("界面大小"),
    '<div class="seg" id="zoomSeg">' + segButtons(sizes, (f) => Math.abs(f - z) < 0.01, "data-zoom") +
      '</div><span class="hint">' + t("{k}+ / {k}- / {k}0 也可调整", { k: MOD_KEY }) + "</span>",
  );
  h += formRow(
    t("工作区"),
    '<span class="root-path">' + esc(ov.root) + '</span><button class="btn" data-act="pickroot">' + t("更换…") +
      '</button><button class="btn" data-open="' + esc(ov.root) + '" data-folder>' + folderLabel() + "</button>",
  );
  h += formRow(
    "Claude Code",
    ov.claude
      ? '<span class="root-path">' + esc(ov.claude) + ' <span class="ok-text">✓ ' + t("已找到") + "</span></span>"
      : '<span class="bad-text">' + t("没找到 claude 命令，请先安装 Claude Code") + "</span>",
  );
  const on = ov.accept_on === true;
  h += formRow(
    t("人工验收"),
    '<label class="switch-row inline-switch"><input type="checkbox" id="acceptOn"' + (on ? " checked" : "") +
      '><span class="switch"></span></label><span class="hint">' +
      t(
        on
          ? "开：AI 发布后写验收单，你在左侧「待验收」里点通过 / 不通过。"
          : "关：在原平台验收。AI 发布后把状态改成已完成（TB「已解决」、GitHub 关闭 issue），你测试后关闭；有问题就重新打开并留言，AI 接着改。",
      ) + "</span>",
  );
  return h + "</div>";
}

function accountRow(a) {
  const purpose = a.purpose ? '<div class="hint">' + esc(a.purpose) + "</div>" : "";
  const missing = a.has_secret === true ? "" : ' <span class="warn-text">' + t("（没填密码）") + "</span>";
  return (
    "<tr><td>" + esc(a.name) + purpose + '</td><td><span class="pill">' + esc(KIND(a.kind, false)) +
    '</span></td><td class="hint">' + esc(acctAddress(a)) + missing + '</td><td class="acct-acts"><button class="btn" data-acct="' +
    esc(a.name) + '">' + t("修改…") + '</button> <button class="btn danger" data-delacct="' + esc(a.name) + '">' + t("删除") +
    "</button></td></tr>"
  );
}

function accountsBlock() {
  const store = IS_WIN ? t("Windows 凭据管理器") : t("系统钥匙串");
  let h = "<h3>" + t("账号（可选，所有任务通用）") + '</h3><p class="hint">' +
    t("本机已经配好的 git、svn、ssh 不用填。需要时在这里加：密码、令牌加密存在{store}，界面上不显示；运行时自动交给 AI，日志里显示为 ***。", {
      store,
    }) + "</p>";
  const list = Array.isArray(S.accounts) ? S.accounts : [];
  if (list.length) {
    h +=
      '<table class="table accounts"><thead><tr><th>' + t("名字 / 用途") + "</th><th>" + t("类型") + "</th><th>" +
      t("地址 / 变量名") + "</th><th></th></tr></thead><tbody>" + list.map(accountRow).join("") + "</tbody></table>";
  } else {
    h += '<p class="hint">' + t("还没有账号。") + "</p>";
  }
  return h + '<button class="btn new-acct" data-acct="">＋ ' + t("新账号…") + "</button>";
}

function detailSettings() {
  const ov = S.ov || {};
  return ["", '<div class="doc settings"><h2>' + t("设置") + "</h2>" + settingsForm(ov) + accountsBlock() + "</div>"];
}

// ---------------------------------------------------------------------------
// Language, workspace and the acceptance switch

async function chooseLang(code) {
  try {
    await call("set_lang", { lang: code });
  } catch (e) {
    fail(e);
    // A change that was not kept leaves the language as it was: the page goes on in
    // it. One kept whose menu could not be rebuilt still reloads.
    const ov = await call("overview").catch(() => null);
    if (!ov || ov.lang_pref !== code) return;
  }
  try {
    sessionStorage.setItem("back", "settings");
  } catch (e) {
    // Without session storage the reload opens the default view.
  }
  location.reload();
}

// The shell's folder picker, one folder; resolves with its path or nothing.
function pickFolder(title) {
  return T.dialog.open({ directory: true, multiple: false, title });
}

async function pickRoot() {
  const path = await pickFolder(t("选择工作区文件夹"));
  if (typeof path !== "string" || path === "") return;
  await call("set_root", { path });
  toast(t("已切换工作区"));
  await go("confirm");
}

// A failed switch is put back at once: the pane stays protected from refreshes while
// the box has the focus, so no later redraw would correct it.
async function onAcceptChange(ev) {
  const box = ev.target;
  if (!box || box.id !== "acceptOn") return;
  const on = box.checked;
  try {
    await call("set_accept", { on });
  } catch (e) {
    box.checked = !on;
    fail(e);
    return;
  }
  toast(t(on ? "已打开人工验收" : "已关闭人工验收，改在原平台验收"));
  await refresh();
  renderDetail();
}

// ---------------------------------------------------------------------------
// Accounts

async function reloadAccounts() {
  try {
    S.accounts = await call("list_accounts");
  } finally {
    renderDetail();
  }
}

async function deleteAccount(name) {
  if (!(await confirmBox(t("删除账号「{x}」？", { x: name })))) return;
  let ok = true;
  try {
    await call("delete_account", { name });
  } catch (e) {
    ok = false;
    fail(e);
  }
  await reloadAccounts();
  if (ok) toast(t("已删除"));
}

// The open editor: the working record, the name it was listed under (null for a new
// account) and the selected kind.
let acctEdit = null;

function blankAccount() {
  return { name: "", kind: "apikey", purpose: "", fields: {}, has_secret: false };
}

function copyAccount(a) {
  const fields = Object.create(null);
  if (a.fields && typeof a.fields === "object") {
    for (const k of Object.keys(a.fields)) fields[k] = a.fields[k];
  }
  return { name: String(a.name ?? ""), kind: String(a.kind ?? ""), purpose: String(a.purpose ?? ""), fields, has_secret: a.has_secret === true };
}

function acctFormMarkup(rec, kind) {
  let h = formRow(
    t("名字"),
    '<input class="field" id="ac-name" value="' + esc(rec.name) + '" placeholder="' + esc(t("例如 公司 GitLab")) + '">',
  );
  for (const [key, label, ph, translated] of fieldsOf(kind)) {
    const placeholder = ph ? ' placeholder="' + esc(translated ? t(ph) : ph) + '"' : "";
    h += formRow(t(label), '<input class="field" data-f="' + key + '" value="' + esc(fieldText(rec, key)) + '"' + placeholder + ">");
  }
  const keep = rec.has_secret ? ' placeholder="' + esc(t("已保存，不改就留空")) + '"' : "";
  const box =
    kind === "ssh" || kind === "custom"
      ? '<textarea class="field secret-area" id="ac-secret"' + keep + "></textarea>"
      : '<input class="field" type="password" id="ac-secret" autocomplete="off"' + keep + ">";
  h += formRow(secretLabel(kind), box);
  h += formRow(
    t("用途"),
    '<input class="field" id="ac-purpose" value="' + esc(rec.purpose) + '" placeholder="' + esc(t("例如 云梯报表内部源码（会告诉 AI）")) +
      '">',
  );
  return h;
}

function acctSheetMarkup(isNew, rec) {
  const kinds = ACCT_KINDS.map((k) => [k, esc(KIND(k, true))]);
  return (
    '<div class="sheet" role="dialog" aria-label="' + esc(t("账号")) + '"><h2>' + t(isNew ? "新账号" : "修改账号") +
    '</h2><div class="seg" id="ac-kind">' + segButtons(kinds, (k) => k === rec.kind, "data-kind") +
    '</div><div class="form" id="ac-form">' + acctFormMarkup(rec, rec.kind) +
    '</div><div class="sheet-foot"><span id="ac-err" class="sheet-err bad-text"></span><button class="btn" data-act="sheet-cancel">' +
    t("取消") + '</button><button class="btn primary" id="ac-save" data-act="ac-save">' + t("保存") + "</button></div></div>"
  );
}

function acctSheet(account) {
  const rec = account ? copyAccount(account) : blankAccount();
  acctEdit = { rec, oldName: account ? rec.name : null, kind: rec.kind };
  showPanel(acctSheetMarkup(!account, rec)).addEventListener("click", onAcctSheetClick);
  const name = document.getElementById("ac-name");
  if (name) name.focus();
}

function switchKind(kind) {
  if (!acctEdit) return;
  acctEdit.rec.name = valueOf("ac-name");
  acctEdit.rec.purpose = valueOf("ac-purpose");
  acctEdit.kind = kind;
  for (const b of document.querySelectorAll("#ac-kind [data-kind]")) {
    b.classList.toggle("on", b.getAttribute("data-kind") === kind);
  }
  const form = document.getElementById("ac-form");
  if (form) form.innerHTML = acctFormMarkup(acctEdit.rec, kind);
}

// What the editor sends: the secret exactly as typed (empty keeps the stored one) and
// only the selected kind's fields.
function editedAccount() {
  const fields = {};
  for (const box of document.querySelectorAll("#ac-form [data-f]")) fields[box.getAttribute("data-f")] = box.value.trim();
  return {
    name: valueOf("ac-name").trim(),
    kind: acctEdit.kind,
    purpose: valueOf("ac-purpose").trim(),
    fields,
    secret: valueOf("ac-secret"),
    has_secret: false,
  };
}

async function saveAccount() {
  if (!acctEdit) return;
  const edit = acctEdit;
  const err = document.getElementById("ac-err");
  try {
    await call("save_account", { account: editedAccount(), oldName: edit.oldName });
  } catch (e) {
    if (err) err.textContent = errText(e);
    return;
  }
  if (acctEdit === edit) acctEdit = null;
  closeSheet();
  toast(t("已保存"));
  await reloadAccounts();
}

function onAcctSheetClick(ev) {
  const target = ev.target;
  if (!target || typeof target.closest !== "function") return;
  const kind = target.closest("[data-kind]");
  if (kind) return switchKind(kind.getAttribute("data-kind"));
}

// An action like the others: held until its call ends, so a second click cannot save
// a new account twice.
ACTIONS["ac-save"] = saveAccount;

// ---------------------------------------------------------------------------
// Document listeners of this view

function onSettingsClick(ev) {
  const target = ev.target;
  if (!target || typeof target.closest !== "function") return;
  const lang = target.closest("[data-lang]");
  if (lang) return void chooseLang(lang.getAttribute("data-lang")).catch(fail);
  const edit = target.closest("[data-acct]");
  if (edit) {
    const name = edit.getAttribute("data-acct");
    const list = Array.isArray(S.accounts) ? S.accounts : [];
    return void acctSheet(name ? list.find((a) => a.name === name) || null : null);
  }
  const del = target.closest("[data-delacct]");
  if (del) deleteAccount(del.getAttribute("data-delacct")).catch(fail);
}

ACTIONS.pickroot = pickRoot;

document.addEventListener("click", onSettingsClick);
document.addEventListener("change", (ev) => {
  onAcceptChange(ev).catch(fail);
});
