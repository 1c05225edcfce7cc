// The update notice in the side bar: ten seconds after load and every twelve hours the
// page reads the published version from the update site and shows a notice when it is
// newer than the running one. Nothing of the person's goes out with the request, and
// nothing that goes wrong here is ever reported: the notice just stays as it was.

// The site is the build's (the shell hands it over); the paths are fixed.
const UPDATE_SITE = T && typeof T.updateSite === "string" ? T.updateSite.replace(/\/+$/, "") : "";
const UPDATE_URL = UPDATE_SITE ? UPDATE_SITE + "/apps/Hollin/latest.json" : "";
const UPDATE_PAGE = UPDATE_SITE ? UPDATE_SITE + "/apps/Hollin/" : "";
const UPDATE_FIRST_MS = 10000;
const UPDATE_EVERY_MS = 12 * 3600 * 1000;
// The document is a few hundred bytes; anything past this is not one.
const UPDATE_MAX_BYTES = 256 * 1024;
const UPDATE_TIMEOUT_MS = 60000;
const UPDATE_MAX_NOTES = 5;
// A note is a line or two: a longer one is cut, since laying out a tooltip of tens of
// thousands of characters holds the window for seconds.
const UPDATE_NOTE_CHARS = 300;

// The first three dotted parts, each as digits without leading zeros; an empty part,
// a missing one or one that is not all digits is 0. Kept as text so that no length of
// digits loses precision.
function versionParts(v) {
  const parts = String(v).split(".");
  const out = [];
  for (let i = 0; i < 3; i++) {
    const p = i < parts.length ? parts[i] : "";
    out.push(/^[0-9]+$/.test(p) ? p.replace(/^0+/, "") : "");
  }
  return out;
}

// Whether candidate is a newer version than reference; parts after the third never count.
function newer(candidate, reference) {
  const a = versionParts(candidate);
  const b = versionParts(reference);
  for (let i = 0; i < 3; i++) {
    if (a[i] === b[i]) continue;
    if (a[i].length !== b[i].length) return a[i].length > b[i].length;
    return a[i] > b[i];
  }
  return false;
}

// The body as text, given up past the size limit rather than read whole.
async function readCapped(res, limit) {
  if (!res.body || typeof res.body.getReader !== "function") {
    const text = await res.text();
    if (text.length > limit) throw "update document too large";
    return text;
  }
  const reader = res.body.getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      throw "update document too large";
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    all.set(c, at);
    at += c.byteLength;
  }
  return new TextDecoder().decode(all);
}

async function fetchUpdateDoc() {
  const abort = typeof AbortController === "function" ? new AbortController() : null;
  const timer = abort ? setTimeout(() => abort.abort(), UPDATE_TIMEOUT_MS) : null;
  try {
    const res = await fetch(UPDATE_URL, { cache: "no-store", signal: abort ? abort.signal : undefined });
    return JSON.parse(await readCapped(res, UPDATE_MAX_BYTES));
  } finally {
    if (timer !== null) clearTimeout(timer);
  }
}

// The value under the page's language, else under "zh": a missing key, null or "" is none.
function byLanguage(map, usable) {
  if (!map || typeof map !== "object") return null;
  for (const code of [LANG, "zh"]) {
    const v = Object.hasOwn(map, code) ? map[code] : undefined;
    if (v === undefined || v === null || v === "") continue;
    return usable(v) ? v : null;
  }
  return null;
}

// Cut by characters, never inside one.
function cutNote(text) {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === UPDATE_NOTE_CHARS) return text.slice(0, end) + "…";
    count += 1;
    end += ch.length;
  }
  return text;
}

function updateNotes(doc) {
  const list = byLanguage(doc.notes, Array.isArray);
  return list ? list.slice(0, UPDATE_MAX_NOTES).map((n) => cutNote(String(n))) : [];
}

// Only a web address is opened; anything else (a local path, another scheme) gives way
// to the program's page on the update site.
function updatePage(doc) {
  const page = byLanguage(doc.page, (v) => typeof v === "string");
  return page && (page.startsWith("https://") || page.startsWith("http://")) ? page : UPDATE_PAGE;
}

async function checkUpdate() {
  try {
    if (!UPDATE_URL) return;
    const current = String(await T.app.getVersion());
    const doc = await fetchUpdateDoc();
    const el = $("#upd");
    if (!el) return;
    const version = doc.version;
    if (version === undefined || version === null || version === "") {
      el.hidden = true;
      return;
    }
    if (typeof version !== "string") return;
    if (!newer(version, current)) {
      el.hidden = true;
      return;
    }
    const notes = updateNotes(doc);
    el.innerHTML =
      "<b>" + t("有新版本 {v}", { v: esc(version) }) + "</b><small>" + t("当前 {v} · 点这里下载", { v: esc(current) }) +
      "</small>";
    el.title = notes.length ? t("更新内容：") + notes.map((n) => "\n- " + n).join("") : "";
    el.setAttribute("data-open", updatePage(doc));
    el.hidden = false;
  } catch (e) {
    // Every failure leaves the notice as it was, without a word.
  }
}

function scheduleUpdateChecks() {
  setTimeout(checkUpdate, UPDATE_FIRST_MS);
  setInterval(checkUpdate, UPDATE_EVERY_MS);
}
