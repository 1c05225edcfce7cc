import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, read, emptyReplies, pageScripts } from "./page.mjs";

const page = loadPage({ replies: emptyReplies() });
const DICT = page.run("DICT");
const withLang = (lang, fn) => {
  page.run(`LANG = ${JSON.stringify(lang)}`);
  try {
    return fn();
  } finally {
    page.run('LANG = "zh"');
  }
};
const t = (...a) => page.ctx.t(...a);

const placeholders = (s) => (s.match(/\{[a-z]+\}/g) || []).sort();
const tags = (s) => s.match(/<\/?[a-z]+>/g) || [];

// Two rows go beyond the page's 193: the folder wording for systems other than
// Windows and macOS, and the toast of a stop whose pause failed.
// The argument text of every call `name(...)`, up to its balancing parenthesis.
function callArgs(src, name) {
  const out = [];
  const re = new RegExp("(?<![\\w.$])" + name + "\\(", "g");
  for (const m of src.matchAll(re)) {
    let depth = 1;
    let i = m.index + m[0].length;
    const begin = i;
    for (; i < src.length && depth; i++) {
      if (src[i] === "(") depth++;
      else if (src[i] === ")") depth--;
    }
    out.push(src.slice(begin, i - 1));
  }
  return out;
}

const LINUX_FOLDER = "在文件管理器中打开";
const PAUSE_FAILED = "已停止，但没能暂停：{e}";
// The question before overwriting a changed document, the vanished task and project,
// the time limit and the order save.
const KEPT_INPUT = [
  "这份内容在别处被改过",
  "你开始修改后，「{x}」被别的程序改过了。用你的版本覆盖它，还是放弃你的修改、改用存着的版本？",
  "用存着的版本",
  "用我的版本覆盖",
  "这个任务已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。",
  "这个项目已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。",
  "超时要填 0 或更大的整数（分钟）",
  "没能保存任务顺序：{e}",
];
// The line over a long transcript, with and without the log's path.
const EARLIER_STEPS = ["更早的 {n} 步没有显示，完整输出在日志 {log}", "更早的 {n} 步没有显示，完整输出在日志里"];
const LONG_TEXT = "内容太长，以下按原文显示。";
// The row that draws more of a long list.
const MORE_ROWS = "还有 {n} 条";
// The panel that shows a reply or a message no sheet took, and its button.
const UNRECORDED_REPLY = ["AI 的回复没能记进单子", "你的留言没能记进单子", "知道了"];
const OWN_ROWS = [LINUX_FOLDER, PAUSE_FAILED, LONG_TEXT, MORE_ROWS, ...KEPT_INPUT, ...EARLIER_STEPS, ...UNRECORDED_REPLY];

// Rows for a Chinese text said in another sense somewhere, with the place's name.
const PLACED = [
  ["超时", "limit", "Time limit", "制限時間"],
  ["任务", "one", "Task", "タスク"],
  ["项目", "one", "Project", "プロジェクト"],
];

test("the dictionary holds 193 unique keys plus the rows of our own and the placed rows", () => {
  const plain = DICT.filter((row) => row.length === 2).map(([k]) => k);
  assert.equal(new Set(plain).size, plain.length, "duplicate keys");
  for (const own of OWN_ROWS) assert.ok(plain.includes(own), own);
  assert.equal(plain.filter((k) => !OWN_ROWS.includes(k)).length, 193);
  const placed = JSON.parse(JSON.stringify(DICT.filter((row) => row.length === 3).map(([k, [en, ja], place]) => [k, place, en, ja])));
  assert.deepEqual(placed, PLACED);
  for (const [k] of placed) assert.ok(plain.includes(k), `${k} has its plain row too`);
});

test("a placed row gives its own words only where the call names its place", () => {
  const cases = [
    // [language, text, place, shown]
    ["en", "超时", "limit", "Time limit"],
    ["en", "超时", undefined, "Timed out"],
    ["en", "任务", "one", "Task"],
    ["en", "任务", undefined, "Tasks"],
    ["en", "项目", "one", "Project"],
    ["en", "项目", undefined, "Projects"],
    ["ja", "超时", "limit", "制限時間"],
    ["ja", "超时", undefined, "タイムアウト"],
    ["zh", "超时", "limit", "超时"],
    ["zh", "项目", "one", "项目"],
    // A place without a row of its own falls back to the plain row.
    ["en", "立即执行", "limit", "Run now"],
  ];
  for (const [lang, text, place, shown] of cases) {
    assert.equal(withLang(lang, () => t(text, null, place)), shown, `${lang} ${text} ${place}`);
  }
});

test("every row has two non-empty translations with the key's placeholders and tags", () => {
  for (const [key, pair] of DICT) {
    assert.ok(Array.isArray(pair) && pair.length === 2, key);
    for (const text of pair) {
      assert.equal(typeof text, "string", key);
      assert.notEqual(text.trim(), "", key);
      assert.deepEqual(placeholders(text), placeholders(key), `placeholders of ${key} in ${text}`);
      assert.deepEqual(tags(text), tags(key), `tags of ${key} in ${text}`);
    }
  }
});

test("no text holds a double quote, an ampersand or an angle bracket outside its tags", () => {
  for (const [key, pair] of DICT) {
    for (const text of [key, ...pair]) {
      const bare = text.replace(/<\/?(br|b)>/g, "");
      assert.doesNotMatch(bare, /["&<>]/, text);
    }
  }
});

test("corner brackets become typographic quotes in English and stay in Japanese", () => {
  for (const [key, [en, ja]] of DICT) {
    if (!key.includes("「")) continue;
    assert.doesNotMatch(en, /[「」]/, en);
    assert.match(en, /“[^”]+”/, en);
    assert.match(ja, /「[^」]+」/, ja);
  }
});

test("labels quoted by other texts are quoted with their own translation", () => {
  const plain = DICT.filter((row) => row.length === 2);
  const en = Object.fromEntries(plain.map(([k, [e]]) => [k, e]));
  const ja = Object.fromEntries(plain.map(([k, [, j]]) => [k, j]));
  const quoted = ["立即执行", "不通过", "讨论", "待验收", "待确认", "相关项目", "恢复此任务"];
  for (const [key] of DICT) {
    for (const label of quoted) {
      if (!key.includes("「" + label + "」")) continue;
      assert.ok(en[key].includes("“" + en[label] + "”"), `${en[key]} quotes ${en[label]}`);
      assert.ok(ja[key].includes("「" + ja[label] + "」"), `${ja[key]} quotes ${ja[label]}`);
    }
  }
});

test("every text the page's scripts pass to t() has a row", () => {
  const keys = new Set(DICT.map(([k]) => k));
  const missing = [];
  let seen = 0;
  for (const file of pageScripts()) {
    for (const args of callArgs(read(file), "t")) {
      // Chinese string literals among the arguments, also in `cond ? "a" : "b"`.
      for (const m of args.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
        const key = JSON.parse('"' + m[1] + '"');
        if (!/[\u3000-\u9fff\uff00-\uffef]/.test(key)) continue;
        seen++;
        if (!keys.has(key)) missing.push(key);
      }
    }
  }
  assert.ok(seen > 40, "the scan found the page's texts");
  assert.deepEqual(missing, []);
});

test("setLang takes only en and ja, everything else is Chinese", () => {
  const cases = [
    ["", "zh", "zh-CN"],
    ["fr", "zh", "zh-CN"],
    ["EN", "zh", "zh-CN"],
    [undefined, "zh", "zh-CN"],
    [null, "zh", "zh-CN"],
    ["zh", "zh", "zh-CN"],
    ["en", "en", "en-US"],
    ["ja", "ja", "ja-JP"],
  ];
  for (const [code, lang, locale] of cases) {
    page.ctx.setLang(code);
    assert.equal(page.run("LANG"), lang, String(code));
    assert.equal(page.run("LOCALE"), locale, String(code));
    assert.equal(page.ctx.document.documentElement.lang, locale, String(code));
  }
  page.ctx.setLang("zh");
});

test("t fills every occurrence, literally, in the looked-up text", () => {
  withLang("en", () => {
    assert.equal(t("{k}+ / {k}- / {k}0 也可调整", { k: "Ctrl " }), "Ctrl + / Ctrl - / Ctrl 0 also work");
    // Replacement patterns of String.prototype.replace stay as written.
    assert.equal(t("{k}+ / {k}- / {k}0 也可调整", { k: "$&$1$$" }), "$&$1$$+ / $&$1$$- / $&$1$$0 also work");
    assert.equal(t("{m} 分 {s} 秒", { m: 125, s: 0 }), "125m 0s");
    // A missing value leaves its placeholder; a value without a placeholder changes nothing.
    assert.equal(t("{m} 分 {s} 秒", { s: 3, x: "y" }), "{m}m 3s");
    // Nothing is escaped: callers decide.
    assert.equal(t("来自「{x}」", { x: "<b>&" }), "From “<b>&”");
  });
  assert.equal(t("来自「{x}」", { x: "{x}" }), "来自「{x}」");
});

test("Chinese returns every text unchanged; other languages fall back to it", () => {
  assert.equal(t("立即执行"), "立即执行");
  assert.equal(t("没有这一行"), "没有这一行");
  withLang("en", () => {
    assert.equal(t("立即执行"), "Run now");
    assert.equal(t("没有这一行"), "没有这一行");
    assert.equal(t("Ship it"), "Ship it");
  });
  withLang("ja", () => assert.equal(t("立即执行"), "今すぐ実行"));
});

test("a lookup never finds an inherited property", () => {
  for (const lang of ["en", "ja"]) {
    withLang(lang, () => {
      for (const key of ["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf", "en", "ja"]) {
        assert.equal(t(key), key, `${lang} ${key}`);
      }
    });
  }
});

test("a decision toast translates the option before filling it in", () => {
  withLang("ja", () => assert.equal(t("已记录「{d}」", { d: t("不通过") }), "「不合格」を記録しました"));
  withLang("en", () => assert.equal(t("已记录「{d}」", { d: t("同意做") }), "Recorded “Approve”"));
});

test("the schedule texts of the templates translate to forms the native side reads", () => {
  const forms = {
    "每天 09:00": ["daily 09:00", "毎日 09:00"],
    "每 30 分钟": ["every 30 min", "30 分ごと"],
    "每 10 分钟": ["every 10 min", "10 分ごと"],
  };
  for (const [key, [en, ja]] of Object.entries(forms)) {
    withLang("en", () => assert.equal(t(key), en));
    withLang("ja", () => assert.equal(t(key), ja));
  }
});

test("applyStatic sets the skeleton's four texts as plain text", () => {
  withLang("en", () => page.ctx.applyStatic());
  assert.equal(page.els.autoLabel.textContent, "Auto-run");
  assert.equal(page.els.autoSub.textContent, "Runs each task on its schedule");
  assert.equal(page.els.brandSub.textContent, "Automatic coding bot");
  assert.equal(page.els.brand.title, "Settings");
});
