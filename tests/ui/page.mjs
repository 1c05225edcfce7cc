// Loads the page's scripts (marked and ui/*.js, in the order index.html lists them)
// into a fresh VM context with a small stand-in for the document, the shell's API
// object and the timers, so page logic can be tested without a browser. Markup is checked as text.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI = path.resolve(here, "../../ui");
const MARKED = path.join(UI, "node_modules/marked/lib/marked.umd.js");

export function read(name) {
  return fs.readFileSync(path.join(UI, name), "utf8");
}

// The page's own scripts, in the order index.html loads them (the vendored library
// excluded).
export function pageScripts() {
  const html = read("index.html");
  return [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]).filter((n) => !n.startsWith("vendor/"));
}

class ClassList {
  constructor() {
    this.set = new Set();
  }
  add(c) {
    this.set.add(c);
  }
  remove(c) {
    this.set.delete(c);
  }
  contains(c) {
    return this.set.has(c);
  }
  toggle(c, on) {
    const want = on === undefined ? !this.set.has(c) : Boolean(on);
    if (want) this.set.add(c);
    else this.set.delete(c);
    return want;
  }
}

export class FakeElement {
  constructor(tagName, id) {
    this.tagName = tagName;
    this.id = id || "";
    this.innerHTML = "";
    this.textContent = "";
    this.title = "";
    this.value = "";
    this.checked = false;
    this.scrollTop = 0;
    this.scrollHeight = 0;
    this.classList = new ClassList();
    this.dataset = {};
    this.attrs = new Map();
    this.listeners = new Map();
    this.children = [];
  }
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  getAttribute(n) {
    return this.attrs.has(n) ? this.attrs.get(n) : null;
  }
  setAttribute(n, v) {
    this.attrs.set(n, String(v));
  }
  hasAttribute(n) {
    return this.attrs.has(n);
  }
  contains(el) {
    return el === this || this.children.includes(el);
  }
  querySelector(sel) {
    return this.children.find((c) => c.matches && c.matches(sel)) || null;
  }
  querySelectorAll() {
    return [];
  }
  // Nearest element, this one or an ancestor (through `parent`), matching a
  // selector of the forms "[attr]" or "a[attr]".
  closest(sel) {
    const m = /^([a-z]*)\[([a-z-]+)\]$/.exec(sel);
    for (let el = this; el && m; el = el.parent) {
      if ((!m[1] || el.tagName === m[1].toUpperCase()) && el.hasAttribute(m[2])) return el;
    }
    return null;
  }
  remove() {
    this.removed = true;
  }
  focus() {
    this.focused = true;
  }
  blur() {
    this.focused = false;
  }
}

// Sees a change to an observed element as its markup differing from what it held when
// records were last taken. Records are only taken, never delivered to the callback.
class FakeMutationObserver {
  constructor() {
    this.targets = [];
  }
  observe(el) {
    this.targets.push({ el, held: el.innerHTML });
  }
  takeRecords() {
    const records = [];
    for (const target of this.targets) {
      if (target.el.innerHTML !== target.held) records.push({ type: "childList", target: target.el });
      target.held = target.el.innerHTML;
    }
    return records;
  }
  disconnect() {
    this.targets = [];
  }
}

// A listing asked for a window answers `count` rows from index `from`, and on to the
// entry `keep` wherever it stands, with the total, as the native side does.
const KEYS = { list_tasks: "id", list_pending: "file", list_trash: "id" };

function windowed(cmd, args, value) {
  if (!Object.hasOwn(KEYS, cmd) || !args || args.count === undefined || !Array.isArray(value)) return value;
  const from = Math.min(args.from ?? 0, value.length);
  const at = args.keep === undefined ? -1 : value.findIndex((x, i) => i >= from && x[KEYS[cmd]] === args.keep);
  return { total: value.length, rows: value.slice(from, Math.max(from + args.count, at + 1)) };
}

// A fresh page: ids of the skeleton as fake elements, scripts loaded in page order.
// `replies` maps a command name to a function (args) => value | Promise; a missing
// command rejects with a text like the shell's.
// `shellExtra` adds members to the shell's API object, `fetch` stands in for the
// browser's, and `local` seeds local storage.
export function loadPage({ replies = {}, language = "zh-CN", userAgent = "Mozilla/5.0 (X11; Linux x86_64)", back = null,
  shellExtra = {}, fetch = undefined, local = {}, hash = "", session = {} } = {}) {
  const ids = ["nav", "listTitle", "listBody", "detailActions", "detailBody", "toast", "auto", "autoSub", "autoLabel", "brand", "upd"];
  const els = Object.create(null);
  for (const id of ids) els[id] = new FakeElement(id === "auto" ? "INPUT" : "DIV", id);
  const small = new FakeElement("SMALL");
  small.matches = (sel) => sel === "small";
  els.brand.children.push(small);
  els.brandSub = small;
  const app = new FakeElement("DIV");
  const calls = [];
  const docListeners = new Map();
  // The page's clock (performance.now) stands still unless a test moves it: work the
  // page bounds by time is then done whole.
  const timers = { intervals: [], timeouts: new Map(), next: 1, now: 0 };
  const storage = new Map([...(back === null ? [] : [["back", back]]), ...Object.entries(session)]);
  const errors = [];
  const localStore = new Map(Object.entries(local));
  const winListeners = new Map();

  const document = {
    documentElement: { lang: "zh-CN" },
    activeElement: null,
    querySelector(sel) {
      if (sel === ".app") return app;
      if (sel.startsWith("#")) return els[sel.slice(1)] || null;
      return null;
    },
    getElementById(id) {
      return els[id] || null;
    },
    querySelectorAll() {
      return [];
    },
    addEventListener(type, fn) {
      if (!docListeners.has(type)) docListeners.set(type, []);
      docListeners.get(type).push(fn);
    },
  };
  const shell = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (!Object.hasOwn(replies, cmd)) return Promise.reject("unknown command: " + cmd);
      try {
        return Promise.resolve(replies[cmd](args)).then((value) => windowed(cmd, args, value));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    // The reply as JSON text, the way the shell hands it over.
    invokeText(cmd, args) {
      return this.invoke(cmd, args).then((value) => JSON.stringify(value === undefined ? null : value));
    },
    opener: {
      openUrl(url) {
        calls.push({ cmd: "openUrl", args: url });
        return Promise.resolve();
      },
    },
  };
  const ctx = {
    MutationObserver: FakeMutationObserver,
    document,
    navigator: { userAgent, language },
    location: { hash, pathname: "/" },
    history: {
      replaceState(state, title, url) {
        ctx.location = { hash: "", pathname: String(url) };
      },
    },
    sessionStorage: {
      getItem: (k) => (storage.has(k) ? storage.get(k) : null),
      removeItem: (k) => storage.delete(k),
      setItem: (k, v) => storage.set(k, String(v)),
    },
    console: { log() {}, error: (...a) => errors.push(a.join(" ")) },
    setInterval: (fn, ms) => {
      timers.intervals.push({ fn, ms });
      return timers.intervals.length;
    },
    setTimeout: (fn, ms) => {
      const id = timers.next++;
      timers.timeouts.set(id, { fn, ms });
      return id;
    },
    clearTimeout: (id) => timers.timeouts.delete(id),
    performance: { now: () => timers.now },
    getSelection: () => null,
    __HOLLIN__: Object.assign(shell, shellExtra),
    Intl,
    Date,
    localStorage: {
      getItem: (k) => (localStore.has(k) ? localStore.get(k) : null),
      setItem: (k, v) => localStore.set(k, String(v)),
    },
    addEventListener(type, fn) {
      if (!winListeners.has(type)) winListeners.set(type, []);
      winListeners.get(type).push(fn);
    },
    removeEventListener() {},
  };
  if (fetch) ctx.fetch = fetch;
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(MARKED, "utf8"), ctx, { filename: MARKED });
  for (const name of pageScripts()) {
    vm.runInContext(read(name), ctx, { filename: path.join(UI, name) });
  }
  const run = (code) => vm.runInContext(code, ctx);
  return { ctx, run, els, app, calls, timers, storage, errors, docListeners, replies, localStore, winListeners };
}

// Lets every pending promise job and I/O callback run.
export function settle() {
  return new Promise((r) => setImmediate(r)).then(() => new Promise((r) => setImmediate(r)));
}

// A promise with its resolve/reject exposed, to hold a reply back.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// Replies of a quiet, empty workspace.
export function emptyReplies(extra = {}) {
  return {
    overview: () => ({
      root: "/w", paused: false, accept_on: false, lang: "zh", lang_pref: "", claude: null,
      current: null, queue: [], confirm: 0, accept: 0, today_ok: 0, today_failed: 0,
    }),
    list_tasks: () => [],
    list_pending: () => [],
    list_runs: () => [],
    list_trash: () => [],
    list_projects: () => [],
    list_accounts: () => [],
    run_steps: () => [],
    ...extra,
  };
}

// A value of the page's realm, as plain data of this one.
export const js = (p, code) => JSON.parse(p.run("JSON.stringify(" + code + ")") ?? "null");

// Replies of an empty workspace whose overview carries `overview` on top.
export function replies(overview = {}, extra = {}) {
  const base = emptyReplies();
  return { ...base, overview: () => ({ ...base.overview(), ...overview }), ...extra };
}

// One row of list_tasks.
export function taskRow(over) {
  return {
    id: "t-00000001", name: "任务一", schedule: "每天 09:00", enabled: true, projects: [], timeout_min: 60, mode: "confirm",
    body: "", state: "ok", last_time: null, last_summary: "", next: "12-15 09:00", schedule_error: null, ...over,
  };
}

// One run of list_runs.
export function runRec(id, over = {}) {
  return {
    id, task_id: "t-00000001", task: "任务一", start: "2026-12-14T05:00:00+00:00", end: "2026-12-14T05:01:05+00:00",
    status: "ok", summary: "done", log: "/l", ...over,
  };
}

// Markup that may only hold the tags and attributes the page itself writes. Every `<`
// must open one of them, every `&` must start an entity, and no attribute may carry a
// handler, a style or a link target other than the opener's.
const TAGS = new Set([
  "p", "br", "a", "em", "strong", "del", "code", "pre", "blockquote", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
  "hr", "table", "thead", "tbody", "tr", "th", "td", "input", "details", "summary", "section", "div", "span", "article", "button",
  "textarea", "b",
]);
const ATTRS = new Set(["class", "href", "data-open", "type", "checked", "disabled", "start", "align", "tabindex", "data-sel",
  "data-chk", "data-run", "data-view", "data-act", "aria-label", "title", "id", "placeholder", "rows", "data-dec", "data-for", "data-tab"]);

// The forms of the editors and settings add their own tags and attributes.
for (const tag of ["label", "textarea", "b", "small"]) TAGS.add(tag);
for (const attr of ["for", "id", "value", "placeholder", "name", "role", "autocomplete", "data-setmode", "data-mode",
  "data-tpl", "data-lang", "data-zoom", "data-acct", "data-delacct", "data-kind", "data-f", "data-folder", "data-ph"]) ATTRS.add(attr);
const TYPES = new Set(["checkbox", "text", "button", "password"]);

export function inertProblems(html) {
  const problems = [];
  const tag = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)([^<>]*)>/g;
  let rest = "";
  let last = 0;
  for (const m of html.matchAll(tag)) {
    rest += html.slice(last, m.index);
    last = m.index + m[0].length;
    const name = m[2].toLowerCase();
    if (!TAGS.has(name)) problems.push("tag " + m[0]);
    if (m[1]) continue;
    const attr = /\s+([a-zA-Z-]+)(?:="([^"]*)")?|\s*\/?\s*$/y;
    let pos = 0;
    const text = m[3];
    while (pos < text.length) {
      attr.lastIndex = pos;
      const a = attr.exec(text);
      if (!a || a[0] === "") {
        problems.push("attributes " + m[0]);
        break;
      }
      pos = attr.lastIndex;
      if (!a[1]) continue;
      const an = a[1].toLowerCase();
      const v = a[2] === undefined ? "" : a[2].replace(/&amp;/g, "&");
      if (!ATTRS.has(an)) problems.push("attribute " + an + " in " + m[0]);
      if (an === "href" && v !== "#") problems.push("href " + v);
      // A local path only ever goes out through the folder button.
      const folder = /\sdata-folder(\s|$)/.test(text);
      if (an === "data-open" && v !== "#" && !/^https?:\/\//.test(v) && !folder) problems.push("data-open " + v);
      if (an === "type" && !TYPES.has(v)) problems.push("type " + v);
    }
  }
  rest += html.slice(last);
  if (/[<>]/.test(rest)) problems.push("bare angle bracket in text: " + rest.match(/.{0,20}[<>].{0,20}/)[0]);
  const amp = rest.match(/&(?!(amp|lt|gt|quot|#39|#\d+);)/);
  if (amp) problems.push("bare ampersand");
  return problems;
}
