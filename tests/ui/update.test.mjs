import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies } from "./page.mjs";

const SITE = "https://updates.test";

test("newer compares the first three dotted numbers", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    ["1.2.10", "1.2.9", true],
    ["1.2.9", "1.2.10", false],
    ["0.1.3", "0.1.3", false],
    ["0.1.2", "0.1.3", false],
    ["0.2.0", "0.1.9", true],
    ["1.0.0", "0.9.9", true],
    ["1.2", "1.2.0", false],
    ["1.2.0", "1.2", false],
    ["1.2.3.1", "1.2.3", false],
    ["1.2.4-beta", "1.2.3", false], // the suffixed part counts as 0
    ["1.3.0-rc1", "1.2.3", true],
    ["1..5", "1.0.4", true], // an empty part is 0
    ["", "0.0.0", false],
    ["v1.0.0", "0.1.3", false],
    ["01.2.3", "1.2.3", false],
    ["0.1.4", "0.1.3", true],
    ["99999999999999999999.0.0", "99999999999999999998.0.0", true],
  ];
  for (const [candidate, reference, want] of cases) {
    assert.equal(p.ctx.newer(candidate, reference), want, `${candidate} vs ${reference}`);
  }
});

// A page whose fetch answers with `body` (text, or a function throwing/hanging).
function pageWith(body, { lang = "zh", version = "0.1.3" } = {}) {
  const requests = [];
  const fetch = (url, opts) => {
    requests.push({ url, opts });
    if (typeof body === "function") return body();
    return Promise.resolve({ body: null, text: () => Promise.resolve(body) });
  };
  const replies = emptyReplies();
  const base = replies.overview();
  replies.overview = () => ({ ...base, lang });
  const p = loadPage({
    replies,
    fetch,
    shellExtra: { updateSite: SITE, app: { getVersion: () => Promise.resolve(version) } },
  });
  return { p, requests, upd: p.els.upd };
}

async function check(p) {
  await p.run("checkUpdate()");
  await settle();
}

test("the check runs 10 s after load and every 12 hours", async () => {
  const { p } = pageWith("{}");
  await settle();
  assert.ok([...p.timers.timeouts.values()].some((t) => t.ms === 10000 && t.fn === p.ctx.checkUpdate));
  assert.ok(p.timers.intervals.some((t) => t.ms === 12 * 3600 * 1000 && t.fn === p.ctx.checkUpdate));
});

test("a newer version shows the notice with its notes, an equal or older one hides it", async () => {
  const notes = { zh: ["一", "二", "三", "四", "五", "六"], en: ["one"] };
  const { p, requests, upd } = pageWith(JSON.stringify({ version: "0.2.0", notes, page: { zh: "https://x.test/dl" } }));
  upd.hidden = true;
  await check(p);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, SITE + "/apps/Hollin/latest.json");
  assert.equal(requests[0].opts.cache, "no-store");
  assert.equal(requests[0].opts.headers, undefined);
  assert.equal(requests[0].opts.body, undefined);
  assert.equal(upd.hidden, false);
  assert.equal(upd.innerHTML, "<b>有新版本 0.2.0</b><small>当前 0.1.3 · 点这里下载</small>");
  assert.equal(upd.title, "更新内容：\n- 一\n- 二\n- 三\n- 四\n- 五");
  assert.equal(upd.getAttribute("data-open"), "https://x.test/dl");

  for (const version of ["0.1.3", "0.1.2", "0.1.3.9", "0.1", null, ""]) {
    const again = pageWith(JSON.stringify({ version }));
    again.upd.hidden = false;
    await check(again.p);
    assert.equal(again.upd.hidden, true, `version ${JSON.stringify(version)}`);
  }
});

test("each note is cut to 300 characters, never inside a character", async () => {
  const cases = [
    ["长".repeat(70000), "长".repeat(300) + "…"],
    ["\u{1F600}".repeat(301), "\u{1F600}".repeat(300) + "…"],
    ["\u{1F600}".repeat(300), "\u{1F600}".repeat(300)],
    ["a".repeat(300), "a".repeat(300)],
  ];
  for (const [note, want] of cases) {
    const { p, upd } = pageWith(JSON.stringify({ version: "0.2.0", notes: { zh: [note] } }));
    await check(p);
    assert.equal(upd.title, "更新内容：\n- " + want);
  }
});

test("notes and download page by language", async () => {
  const cases = [
    // lang, notes, page, want title, want data-open
    ["en", { zh: ["中文"], en: ["English"] }, { en: "https://x.test/en", zh: "https://x.test/zh" }, "What's new:\n- English", "https://x.test/en"],
    ["en", { zh: ["中文"] }, { zh: "https://x.test/zh" }, "What's new:\n- 中文", "https://x.test/zh"],
    ["en", { zh: ["中文"], en: [] }, {}, "", SITE + "/apps/Hollin/"],
    ["ja", { zh: ["中文"], ja: null }, { ja: "", zh: null }, "更新内容：\n- 中文", SITE + "/apps/Hollin/"],
    ["zh", null, "https://not-an-object.test", "", SITE + "/apps/Hollin/"],
    ["zh", undefined, { zh: "file:///etc/passwd" }, "", SITE + "/apps/Hollin/"],
    ["zh", undefined, { zh: "/usr/bin/xterm" }, "", SITE + "/apps/Hollin/"],
    ["zh", { zh: "not a list" }, { zh: "http://x.test/plain" }, "", "http://x.test/plain"],
  ];
  for (const [lang, notes, page, title, open] of cases) {
    const { p, upd } = pageWith(JSON.stringify({ version: "9.0.0", notes, page }), { lang });
    await settle();
    await check(p);
    assert.equal(upd.hidden, false);
    assert.equal(upd.title, title, `${lang} ${JSON.stringify(notes)}`);
    assert.equal(upd.getAttribute("data-open"), open, `${lang} ${JSON.stringify(page)}`);
  }
});

test("markup in the versions is shown as text", async () => {
  const { p, upd } = pageWith(JSON.stringify({ version: '1.0.0<img src=x onerror="alert(1)">' }), {
    version: "0.1.3<b>",
  });
  await check(p);
  assert.equal(
    upd.innerHTML,
    "<b>有新版本 1.0.0&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</b><small>当前 0.1.3&lt;b&gt; · 点这里下载</small>",
  );
});

test("a failed check leaves the notice as it was and says nothing", async () => {
  const shown = JSON.stringify({ version: "2.0.0", notes: { zh: ["旧"] }, page: { zh: "https://x.test/old" } });
  const failures = [
    ["not JSON", "<html>oops</html>"],
    ["empty body", ""],
    ["version a number", JSON.stringify({ version: 3 })],
    ["version an object", JSON.stringify({ version: { major: 3 } })],
    ["network error", () => Promise.reject(new TypeError("Load failed"))],
    ["body read fails", () => Promise.resolve({ body: null, text: () => Promise.reject(new TypeError("aborted")) })],
    ["too large", "[" + "1,".repeat(200 * 1024) + "1]"],
  ];
  for (const [what, body] of failures) {
    let answer = shown;
    const { p, upd } = pageWith(() => {
      const text = answer;
      return typeof text === "function" ? text() : Promise.resolve({ body: null, text: () => Promise.resolve(text) });
    });
    await check(p);
    const before = [upd.hidden, upd.innerHTML, upd.title, upd.getAttribute("data-open")];
    assert.equal(before[0], false);
    answer = body;
    await check(p);
    assert.deepEqual([upd.hidden, upd.innerHTML, upd.title, upd.getAttribute("data-open")], before, what);
    assert.deepEqual(p.errors, [], what);
  }
});

test("a refused version query ends the check before any request", async () => {
  const { p, requests, upd } = pageWith(JSON.stringify({ version: "9.9.9" }));
  p.ctx.__HOLLIN__.app = { getVersion: () => Promise.reject("Hollin: the operation is not allowed") };
  upd.hidden = true;
  await check(p);
  assert.equal(requests.length, 0);
  assert.equal(upd.hidden, true);
  assert.deepEqual(p.errors, []);
});
