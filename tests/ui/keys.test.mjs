import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, settle, emptyReplies, js, FakeElement } from "./page.mjs";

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

// A key pressed on `target`: whether the page took it, and the clicks it made.
async function keyOn(p, target, key, mods = {}) {
  let prevented = false;
  const ev = { key, target, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods,
    preventDefault: () => (prevented = true) };
  for (const fn of p.docListeners.get("keydown")) fn(ev);
  await settle();
  return prevented;
}

function focusable(tagName, attrs = { tabindex: "0" }) {
  const el = new FakeElement(tagName);
  for (const [n, v] of Object.entries(attrs)) el.setAttribute(n, v);
  el.clicks = 0;
  el.click = () => el.clicks++;
  return el;
}

test("Space acts as Enter does on the page's own entries and leaves controls their own keys", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const cases = [
    // element, key, modifiers, clicked
    [focusable("DIV"), " ", {}, 1],
    [focusable("DIV"), "Enter", {}, 1],
    [focusable("DIV"), " ", { shiftKey: true }, 1],
    [focusable("DIV"), " ", { ctrlKey: true }, 0],
    [focusable("DIV"), " ", { altKey: true }, 0],
    [focusable("DIV", {}), " ", {}, 0], // not focusable: the page's scrolling keeps Space
    [focusable("BUTTON"), " ", {}, 0], // a button clicks itself
    [focusable("INPUT"), " ", {}, 0],
    [focusable("TEXTAREA"), " ", {}, 0],
    [focusable("DIV"), "a", {}, 0],
  ];
  for (const [el, key, mods, want] of cases) {
    const taken = await keyOn(p, el, key, mods);
    const what = `${el.tagName} ${JSON.stringify(key)} ${JSON.stringify(mods)}`;
    assert.equal(el.clicks, want, what);
    assert.equal(taken, want === 1, what);
  }
});

test("the context menu's arrows go round its items, Home and End take its ends", () => {
  const p = loadPage({ replies: emptyReplies() });
  const cases = [
    // items, focused, key, next
    [4, -1, "ArrowDown", 0],
    [4, -1, "ArrowUp", 3],
    [4, 0, "ArrowDown", 1],
    [4, 3, "ArrowDown", 0],
    [4, 0, "ArrowUp", 3],
    [4, 2, "Home", 0],
    [4, 1, "End", 3],
    [1, 0, "ArrowDown", 0],
    [0, -1, "ArrowDown", -1],
  ];
  for (const [count, at, key, want] of cases) {
    assert.equal(js(p, `ctxStep(${count}, ${at}, "${key}")`), want, `${key} from ${at} of ${count}`);
  }
});

test("closing the panel gives the focus back to what opened it, or to the same entry drawn anew", async () => {
  const p = loadPage({ replies: emptyReplies() });
  await settle();
  const doc = p.ctx.document;
  const body = new FakeElement("BODY");
  const drawn = [];
  doc.body = body;
  body.appendChild = (el) => {
    el.parent = body;
    doc.activeElement = body;
  };
  doc.createElement = (tag) => {
    const el = new FakeElement(tag.toUpperCase());
    el.remove = () => {
      el.removed = true;
      if (doc.activeElement === el) doc.activeElement = body;
    };
    return el;
  };
  let panel = null;
  doc.querySelector = ((orig) => (sel) => (sel === "#sheet" ? (panel && !panel.removed ? panel : null) : orig(sel)))(
    doc.querySelector,
  );
  doc.querySelectorAll = (sel) => (sel === "[data-act]" ? drawn : []);
  const open = (opener) => {
    opener.isConnected = true;
    doc.activeElement = opener;
    panel = p.ctx.showPanel("<div></div>");
  };

  // The opener still in the page.
  const entry = focusable("DIV", { tabindex: "0", "data-act": "newtask" });
  open(entry);
  p.ctx.closeSheet();
  assert.equal(entry.focused, true);

  // The pane was drawn anew while the panel was open: the entry in its place takes it.
  const old = focusable("DIV", { tabindex: "0", "data-act": "newtask" });
  open(old);
  old.isConnected = false;
  const again = focusable("DIV", { tabindex: "0", "data-act": "newtask" });
  drawn.push(focusable("DIV", { tabindex: "0", "data-act": "other" }), again);
  p.ctx.closeSheet();
  assert.equal(again.focused, true);
  assert.equal(old.focused, undefined);

  // A panel put up in place of another keeps the first one's opener.
  const first = focusable("DIV", { tabindex: "0", "data-act": "newtask" });
  open(first);
  doc.activeElement = focusable("BUTTON", { "data-act": "inside" });
  panel.contains = (el) => el === doc.activeElement;
  panel = p.ctx.showPanel("<div></div>");
  p.ctx.closeSheet();
  assert.equal(first.focused, true);
});
