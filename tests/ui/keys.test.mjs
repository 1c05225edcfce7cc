import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, js } from "./page.mjs";

test("drop order: the dragged id goes before or after the target, counted after its removal", () => {
  const p = loadPage({ replies: emptyReplies() });
  const ids = ["A", "B", "C"];
  const cases = [
    // moved, target, after, expected
    ["C", "A", false, ["C", "A", "B"]],
    ["A", "C", true, ["B", "C", "A"]],
    ["A", "B", false, ["A", "B", "C"]], // upper half of the next entry: unchanged
    ["A", "B", true, ["B", "A", "C"]],
    ["C", "B", true, ["A", "B", "C"]], // lower half of the previous entry: unchanged
    ["B", "A", false, ["B", "A", "C"]],
    ["B", "C", true, ["A", "C", "B"]],
    ["A", "A", false, null], // onto itself
    ["X", "A", false, null], // the dragged task has left the list
    ["A", "X", true, null], // the target has left the list
  ];
  for (const [moved, target, after, want] of cases) {
    const got = js(p, `dropOrder(${JSON.stringify(ids)}, "${moved}", "${target}", ${after})`);
    assert.deepEqual(got, want, `${moved} onto ${target} ${after ? "after" : "before"}`);
  }
});

test("zoom keys step through the sizes and stop at either end", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const keydown = p.docListeners.get("keydown");
  const press = async (key, mods = {}) => {
    let prevented = false;
    const ev = { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods, preventDefault: () => (prevented = true) };
    for (const fn of keydown) fn(ev);
    await settle();
    return prevented;
  };
  const ctrl = { ctrlKey: true };
  const seen = [];
  for (let i = 0; i < 5; i++) {
    assert.equal(await press("=", ctrl), true);
    seen.push(p.run("zoom"));
  }
  assert.deepEqual(seen, [1.1, 1.15, 1.25, 1.4, 1.4]);
  assert.equal(p.localStore.get("zoom"), "1.4", "stored even when it did not change");
  await press("0", ctrl);
  seen.length = 0;
  for (let i = 0; i < 4; i++) {
    await press("-", ctrl);
    seen.push(p.run("zoom"));
  }
  assert.deepEqual(seen, [0.9, 0.8, 0.8, 0.8]);
  await press("+", { ctrlKey: true, shiftKey: true });
  assert.equal(p.run("zoom"), 0.9);
  await press("_", { ctrlKey: true, shiftKey: true });
  assert.equal(p.run("zoom"), 0.8);
  await press("0", ctrl);
  assert.equal(p.run("zoom"), 1);
  // Not zoom keys: Alt held, no modifier, ⌘ on Linux, another key.
  for (const [key, mods] of [["=", { ctrlKey: true, altKey: true }], ["=", {}], ["=", { metaKey: true }], ["9", ctrl]]) {
    assert.equal(await press(key, mods), false, `${key} ${JSON.stringify(mods)}`);
    assert.equal(p.run("zoom"), 1);
  }
  // Without the shell's zoom the page scales its root itself.
  p.ctx.document.documentElement.style = { zoom: "" };
  await press("=", ctrl);
  assert.equal(p.ctx.document.documentElement.style.zoom, "1.1");
});

test("between two steps the keys go to the next step in either direction", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    [1, true, 1.1],
    [1.12, true, 1.15],
    [1.14, true, 1.15],
    [1.15, true, 1.25],
    [1.12, false, 1.1],
    [1.1005, false, 1],
    [0.8, false, 0.8],
    [1.4, true, 1.4],
  ];
  for (const [from, up, want] of cases) assert.equal(p.run(`zoomStep(${from}, ${up})`), want, `${from} ${up ? "up" : "down"}`);
});

test("the stored size: clamped on screen, left in storage, 1 when unusable", async () => {
  const cases = [
    [null, 1],
    ["", 1],
    ["0", 1],
    ["abc", 1],
    ["2", 1.4],
    ["0.5", 0.8],
    ["1.15", 1.15],
    ["1.005", 1.01],
    ["0.9", 0.9],
  ];
  for (const [stored, want] of cases) {
    const p = loadPage({ replies: emptyReplies(), local: stored === null ? {} : { zoom: stored } });
    await settle();
    assert.equal(p.run("zoom"), want, `stored ${JSON.stringify(stored)}`);
    assert.equal(p.localStore.get("zoom") ?? null, stored, "loading never writes the size back");
  }
});

test("a size button sets its factor and redraws the settings", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  p.run('S.view = "settings"');
  p.run("globalThis.drawn = 0; renderDetail = () => { drawn++; }");
  const button = { getAttribute: (n) => (n === "data-zoom" ? "1.15" : null) };
  const target = { closest: (sel) => (sel === "[data-zoom]" ? button : null) };
  for (const fn of p.docListeners.get("click")) fn({ target, preventDefault() {}, stopPropagation() {} });
  await settle();
  assert.equal(p.run("zoom"), 1.15);
  assert.equal(p.localStore.get("zoom"), "1.15");
  assert.equal(p.run("drawn"), 1);
});
