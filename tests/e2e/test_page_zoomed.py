"""The page at the smallest window size with the largest zoom, in Chinese, English
and Japanese, light and dark: the open task's entry and the entry that makes a new
task can be seen in the side bar, a sheet shows lines of its text when it opens and
after a reply, the editor stays inside its pane, and the keyboard's focus ring
stands out from an accent fill. Screenshots of each view are kept under the build
folder for a person to look at."""
import json
import os
import unittest

from app import BINARY_DIR, painted, read_until, wait_for
from test_page_look import contrast, set_inner
from test_page_workspace import Workspace, page_ready

SHOTS = os.path.join(BINARY_DIR, "screens", "zoom-1.4")
ZOOM = 1.4
TASKS = [f"t-1000{i:04d}" for i in range(9)]
OPEN = TASKS[6]

FIRST_PARAGRAPH = ("登录页的按钮要改成蓝色，和新的品牌色一致；输入框的圆角从四像素改成六像素，"
                   "错误提示放到输入框下方而不是页面顶部，并且给整个表单补上键盘可达的测试，"
                   "每个按钮都要能用 Tab 走到。")
REPLY = ("可以。我会先改样式变量，再把错误提示移到输入框下方，最后补上键盘测试："
         "Tab 依次经过用户名、密码、记住我和登录按钮，Enter 提交，Escape 清空错误提示。"
         "改完后截图给你看。")

# Problems that the keyboard or the eye would meet, as texts: a pane that scrolls
# sideways, something drawn past the window's right edge.
SIDEWAYS = """
const out = [];
for (const id of ['nav', 'listBody', 'detailBody']) {
  const e = document.getElementById(id);
  if (e && e.scrollWidth > e.clientWidth + 1) out.push(id + ' scrolls sideways: ' + e.scrollWidth + ' > ' + e.clientWidth);
}
for (const e of document.querySelectorAll('#detailBody *, #detailActions *')) {
  const r = e.getBoundingClientRect();
  if (r.width > 0 && r.right > innerWidth + 1) { out.push('past the window: ' + e.tagName + '#' + e.id + '.' + e.className); break; }
}
return out;"""

# Whether the element's centre is where a click would reach it: in sight and not
# covered by another part of the page.
SEEN = """
const el = document.querySelector(arguments[0]);
if (!el) return false;
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return Boolean(hit) && (hit === el || el.contains(hit));"""

# How many of the element's first lines of text are in sight and uncovered.
LINES_SEEN = """
const el = document.querySelector(arguments[0]);
if (!el) return -1;
const range = document.createRange();
range.selectNodeContents(el);
const tops = [];
const lines = [];
for (const r of range.getClientRects()) {
  if (r.width < 1 || tops.some((t) => Math.abs(t - r.top) < 4)) continue;
  tops.push(r.top);
  lines.push(r);
}
let seen = 0;
for (const r of lines.slice(0, 3)) {
  const hit = document.elementFromPoint(r.left + Math.min(r.width, 20) / 2, r.top + r.height / 2);
  if (hit && el.contains(hit)) seen++;
}
return seen;"""

PALETTE = """const css = getComputedStyle(document.documentElement);
return ['--focus', '--accent', '--content'].map((n) => css.getPropertyValue(n).trim());"""


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


class Zoomed(unittest.TestCase):
    def start(self, lang, theme):
        ws = Workspace(lang=lang, paused=True)
        self.addCleanup(ws.remove)
        for i, tid in enumerate(TASKS):
            ws.task(f"周报{i:02d}", tid)
        ws.sheet("confirm", "a.md", "登录页改成蓝色", "周报00",
                 body=f"## 要做什么\n\n{FIRST_PARAGRAPH}\n\n- 改样式\n- 补测试\n")
        scenario = os.path.join(ws.tmp, "reply.txt")
        with open(scenario, "w") as f:
            f.write(f"reply {REPLY}\n")
        app = ws.app(GTK_THEME="Adwaita:dark" if theme == "dark" else "Adwaita", FAKE_CLAUDE_SCENARIO=scenario)
        s = app.__enter__().session
        self.addCleanup(app.__exit__, None, None, None)
        page_ready(s)
        set_inner(s, 900, 560)
        s.settle(f"setZoom({ZOOM}, false)")
        wait_for(lambda: abs(s.execute("return innerWidth") - 900 / ZOOM) < 1.5, what="the zoom")
        return s

    def shoot(self, s, name):
        painted(s)
        with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
            f.write(s.screenshot_png())

    def task_view(self, s, name):
        s.execute("go(arguments[0]); return 0", "task:" + OPEN)
        wait_for(lambda: s.execute("return S.view") == "task:" + OPEN and s.find_all("#detailBody .seg"),
                 what="the task view")
        wait_for(lambda: s.execute(SEEN, "#nav .nav-item.on"), what="the open task's entry in sight")
        self.shoot(s, name + "-task")
        self.assertEqual(s.execute(SIDEWAYS), [])
        # The entry that makes a new task is reached with the keyboard and seen then.
        s.execute("document.querySelector('#nav [data-act=\"newtask\"]').focus(); return 0")
        painted(s)
        self.assertTrue(s.execute(SEEN, '#nav [data-act="newtask"]'))

    def editor(self, s, name):
        s.execute("S.tab = 'edit'; S.dirty = false; renderDetail(); return 0")
        wait_for(lambda: s.find_all("#tk-name"), what="the editor")
        s.execute("document.activeElement && document.activeElement.blur(); return 0")
        self.shoot(s, name + "-editor")
        self.assertEqual(s.execute(SIDEWAYS), [])
        right = s.execute("""return [document.querySelector('#tk-name').getBoundingClientRect().right,
            document.querySelector('#detailBody').getBoundingClientRect().right]""")
        self.assertLessEqual(right[0], right[1], right)

    def sheet(self, s, name):
        s.execute("go('confirm'); return 0")
        wait_for(lambda: s.execute("return S.view === 'confirm' && S.sel === 'a.md'") and s.find_all("#detailBody .doc p"),
                 what="the sheet")
        painted(s)
        self.assertEqual(s.execute(LINES_SEEN, "#detailBody .doc p"), 3, "the sheet's text when it opens")
        s.execute("const a = document.querySelector('#ask'); a.value = arguments[0]; ask(); return 0", "能不能顺便改一下？")
        wait_for(lambda: s.execute("return S.asking === null && document.querySelector('#detailBody .msg.ai') !== null"),
                 timeout=20, what="the reply")
        s.execute("document.activeElement && document.activeElement.blur(); return 0")
        self.shoot(s, name + "-sheet")
        self.assertEqual(s.execute(LINES_SEEN, "#detailBody .msg.ai .msg-b p"), 3, "the reply")
        self.assertEqual(s.execute(SIDEWAYS), [])

    def test_views(self):
        os.makedirs(SHOTS, exist_ok=True)
        for lang in ("zh", "en", "ja"):
            for theme in ("light", "dark"):
                with self.subTest(lang=lang, theme=theme):
                    try:
                        self.look(lang, theme)
                    finally:
                        self.doCleanups()

    def look(self, lang, theme):
        s = self.start(lang, theme)
        name = f"{lang}-{theme}-900x560"
        self.task_view(s, name)
        self.editor(s, name)
        self.sheet(s, name)
        # The focus ring against a primary button's fill and the pane behind it.
        focus, accent, content = (rgb(c) for c in s.execute(PALETTE))
        self.assertGreaterEqual(contrast(focus, accent), 3, json.dumps([focus, accent]))
        self.assertGreaterEqual(contrast(focus, content), 3, json.dumps([focus, content]))


# The share of the open entry's height where a click would reach it: samples down
# its middle, each counted when the entry itself is hit there (not the pinned group
# over it, nothing past the navigation's or the window's edge).
ENTRY_SEEN = """
const el = document.querySelector('#nav .nav-item.on');
if (!el) return -1;
const r = el.getBoundingClientRect();
let hits = 0;
for (let i = 0; i < 10; i++) {
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + (i + 0.5) * r.height / 10);
  if (hit && (hit === el || el.contains(hit))) hits++;
}
return hits / 10;"""

LONG = [f"t-2000{i:04d}" for i in range(40)]


def page_size(s, frame, width, height, zoom):
    """Gives the window the size at which its page is width x height device pixels,
    zoomed by zoom; frame is what the window has around its page. The zoom is set
    first, then the window sized, each step on its own as the person would."""
    s.settle(f"setZoom({zoom}, false)")
    s.set_window_rect(width=width + frame[0], height=height + frame[1])
    wait_for(lambda: abs(s.execute("return innerWidth") * zoom - width) < 2 and
             abs(s.execute("return innerHeight") * zoom - height) < 2, what=f"{width}x{height} at {zoom}")
    painted(s)


class OpenEntryAfterResize(unittest.TestCase):
    """A task listed far down the navigation stays in sight in it when the window
    is zoomed or made smaller with its view open."""

    def test_open_entry_stays_in_sight(self):
        os.makedirs(SHOTS, exist_ok=True)
        ws = Workspace(lang="zh", paused=True)
        self.addCleanup(ws.remove)
        for i, tid in enumerate(LONG):
            ws.task(f"周报{i:02d}", tid)
        app = ws.app()
        s = app.__enter__().session
        self.addCleanup(app.__exit__, None, None, None)
        page_ready(s)
        rect = s.window_rect()
        inner = s.execute("return [innerWidth, innerHeight]")
        frame = (rect["width"] - inner[0], rect["height"] - inner[1])
        cases = [
            # page size and zoom when the view opens, then after
            ((900, 560, 1), (900, 560, 1.4)),
            ((1180, 760, 1.4), (900, 560, 1.4)),
            ((1180, 760, 1), (900, 560, 1)),
            ((1180, 760, 1), (900, 560, 1.4)),
        ]
        for before, after in cases:
            with self.subTest(before=before, after=after):
                s.execute("go('confirm'); document.querySelector('#nav').scrollTop = 0; return 0")
                wait_for(lambda: s.execute("return S.view") == "confirm", what="the confirm view")
                page_size(s, frame, *before)
                view = "task:" + LONG[37]
                s.execute("go(arguments[0]); return 0", view)
                wait_for(lambda: s.execute("return S.view") == view and s.execute(ENTRY_SEEN) == 1,
                         what="the open entry in sight")
                page_size(s, frame, *after)
                name = "open-entry-{}x{}@{}-to-{}x{}@{}".format(*before, *after)
                with open(os.path.join(SHOTS, name + ".png"), "wb") as f:
                    f.write(s.screenshot_png())
                self.assertEqual(read_until(lambda: s.execute(ENTRY_SEEN), 1), 1)
                self.assertEqual(s.execute(SIDEWAYS), [])
        # The navigation scrolled away from the open entry by the person stays where
        # it was put.
        s.execute("document.querySelector('#nav').scrollTop = 0; return 0")
        painted(s)
        self.assertEqual(s.execute(ENTRY_SEEN), 0)
        page_size(s, frame, 1180, 760, 1)
        page_size(s, frame, 900, 560, 1.4)
        self.assertEqual(s.execute("return document.querySelector('#nav').scrollTop"), 0)


if __name__ == "__main__":
    unittest.main()
