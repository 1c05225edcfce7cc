"""The page's context menus, Enter and Escape, and the zoom keys in the real
window, with a task running (its agent hangs) and one switched off. Keys that
must travel through the toolkit are pressed on the X server, so the file's
name puts it among the tests that need the screen to themselves."""
import json
import os
import time
import unittest

import xkeys
from app import painted, read_until, reload_page, wait_for, wait_refreshes
from test_keys_pointer import actions, box, down, entry_css, move, release_all, screen_offset, up
from test_page_workspace import SeededWindow, Workspace, page_ready
from xwindows import shown_windows

IDLE, OFF, RUNNING, DOOMED = "t-0000000a", "t-0000000b", "t-0000000f", "t-00000012"

# Every context-menu event's outcome, seen after the page's own listener.
WATCH_MENUS = """
    window.__menus = [];
    if (!window.__watching) {
        window.__watching = true;
        window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    }
    return 0;"""


# Counts the keys other than modifiers that reach the page from here on.
COUNT_KEYS = """
    window.__keys = 0;
    if (!window.__countingKeys) {
        window.__countingKeys = true;
        addEventListener('keydown', (e) => {
            if (!['Control', 'Shift', 'Alt'].includes(e.key)) window.__keys++;
        }, true);
    }
    return 0;"""


def save_screenshot(s, name):
    """Keeps a picture of the window where HOLLIN_SCREENSHOTS names a folder."""
    folder = os.environ.get("HOLLIN_SCREENSHOTS")
    if folder:
        painted(s)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(s.screenshot_png())


def right_click(s, x, y):
    """A right click on the X server: WebDriver's own releases the wrong
    button in this driver, which then clicks as if with the primary one."""
    if not hasattr(s, "offset"):
        s.offset = screen_offset(s)
    dx, dy = s.offset
    xkeys.pointer(("move", x + dx, y + dy), ("down", 3), ("up", 3))


def menu(s):
    return s.execute("""const m = document.querySelector('#ctx');
        return m && [...m.children].map((c) => c.className === 'ctx-sep' ? '-' :
            (c.classList.contains('danger') ? '!' : '') + c.textContent);""")


class Menus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ws = cls.ws = Workspace(paused=True)
        ws.task("闲着的", IDLE)
        ws.task("关掉的", OFF, enabled=False)
        ws.task("跑着的", RUNNING)
        ws.task("要删的", DOOMED)
        ws.run(IDLE, "闲着的", "ok", "以前的一次", 30)
        scenario = os.path.join(ws.tmp, "hang.txt")
        with open(scenario, "w") as f:
            f.write("say 开始干活\nhang\n")
        cls.app = ws.app(FAKE_CLAUDE_SCENARIO=scenario).__enter__()
        cls.s = cls.app.session
        page_ready(cls.s)
        r = cls.s.settle(f"window.__HOLLIN__.invoke('run_now', {{id: '{RUNNING}'}})")
        assert r == {"ok": True}, r
        wait_for(lambda: cls.s.execute("return S.ov && S.ov.current !== null"), timeout=15, what="a current run")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.ws.remove()

    def setUp(self):
        self.s.execute("closeCtx(); closeSheet(); return 0")
        self.s.execute(WATCH_MENUS)

    def go(self, view):
        self.s.execute("go(arguments[0]); return 0", view)
        wait_for(lambda: self.s.execute("return S.view") == view, what=view)

    def open_on(self, css, x_in=12):
        """Right-clicks x_in pixels inside the element's left edge. An open menu
        is closed first: it may cover the element."""
        self.s.execute("closeCtx(); return 0")
        b = box(self.s, css)
        right_click(self.s, b["left"] + x_in, b["y"])
        return wait_for(lambda: menu(self.s), what=f"a menu on {css}")

    def test_task_menus(self):
        s = self.s
        cases = [
            (RUNNING, ["停止并暂停", "暂停此任务", "编辑任务内容", "-", "!删除任务…"]),
            (IDLE, ["立即执行", "暂停此任务", "编辑任务内容", "-", "!删除任务…"]),
            (OFF, ["立即执行", "恢复此任务", "编辑任务内容", "-", "!删除任务…"]),
        ]
        for tid, want in cases:
            with self.subTest(tid):
                self.assertEqual(self.open_on(entry_css(tid)), want)
                self.assertEqual(s.execute("return window.__menus.slice(-1)"), [True])
                self.assertEqual(s.execute("""return [...document.querySelectorAll('#ctx [data-ctx]')]
                    .map((e) => e.getAttribute('data-ctx'))"""), ["0", "1", "2", "4"])
                self.assertEqual(s.execute("return document.querySelectorAll('#ctx').length"), 1)
        # A click outside closes the menu and still reaches its target.
        self.open_on(entry_css(IDLE))
        b = box(s, '#nav .nav-item[data-view="recent"]')
        actions(s, move(b["x"], b["y"]), down(), up())
        release_all(s)
        wait_for(lambda: s.execute("return S.view") == "recent", what="the view opened")
        self.assertIsNone(menu(s))

    def test_menu_actions(self):
        s = self.s
        # Switching a task off and on again.
        self.open_on(entry_css(IDLE))
        s.execute("document.querySelector('#ctx [data-ctx=\"1\"]').click(); return 0")
        wait_for(lambda: s.execute("return S.tasks.find((t) => t.id === arguments[0]).enabled", IDLE) is False,
                 what="switched off")
        # A refresh of the timer may list the change before the action's own answer brings the toast.
        self.assertEqual(read_until(self.toast, "已暂停"), "已暂停")
        self.assertIsNone(menu(s))
        self.assertEqual(self.open_on(entry_css(IDLE))[1], "恢复此任务")
        s.execute("document.querySelector('#ctx [data-ctx=\"1\"]').click(); return 0")
        wait_for(lambda: s.execute("return S.tasks.find((t) => t.id === arguments[0]).enabled", IDLE) is True,
                 what="switched on")
        self.assertEqual(read_until(self.toast, "已恢复"), "已恢复")
        # Run now while another task runs: it is queued.
        self.open_on(entry_css(IDLE))
        s.execute("document.querySelector('#ctx [data-ctx=\"0\"]').click(); return 0")
        wait_for(lambda: s.execute("return document.querySelector('#toast').textContent") == "已开始", what="queued")
        wait_for(lambda: s.execute("return S.ov.queue.length") == 1, what="the queue")
        self.open_on(entry_css(IDLE))
        s.execute("document.querySelector('#ctx [data-ctx=\"0\"]').click(); return 0")
        wait_for(lambda: s.execute("return document.querySelector('#toast').textContent") == "已经在跑或在排队了",
                 what="already queued")
        # Editing opens the task's editor tab.
        self.open_on(entry_css(OFF))
        s.execute("document.querySelector('#ctx [data-ctx=\"2\"]').click(); return 0")
        wait_for(lambda: s.execute("return [S.view, S.tab]") == ["task:" + OFF, "edit"], what="the editor")
        # Delete asks first: Escape in the message box keeps the task, OK deletes it.
        doc = os.path.join(self.ws.root, "任务", "要删的.md")
        self.open_on(entry_css(DOOMED))
        s.execute("document.querySelector('#ctx [data-ctx=\"4\"]').click(); return 0")
        self.app.answer_dialog("Escape")
        time.sleep(0.8)
        self.assertTrue(os.path.exists(doc))
        self.assertEqual(s.execute("return S.view"), "task:" + OFF)
        self.open_on(entry_css(DOOMED))
        s.execute("document.querySelector('#ctx [data-ctx=\"4\"]').click(); return 0")
        self.app.answer_dialog("Return")
        wait_for(lambda: s.execute("return S.view") == "confirm", what="the confirm view")
        self.assertFalse(os.path.exists(doc))
        self.assertEqual(s.execute("return document.querySelector('#toast').textContent"), "已删除，可在回收站恢复")
        wait_for(lambda: DOOMED not in s.execute("return S.tasks.map((t) => t.id)"), what="the task gone")

    def toast(self):
        return self.s.execute("return document.querySelector('#toast').textContent")

    def test_the_current_run_row(self):
        s = self.s
        self.go("running")
        run_id = wait_for(lambda: s.execute("return S.ov.current && String(S.ov.current.id)"), what="the run")
        wait_for(lambda: s.find_all(f'#listBody [data-run="{run_id}"]'), what="the run row")
        self.assertEqual(self.open_on(f'#listBody [data-run="{run_id}"]'), ["停止并暂停"])
        # The entry hands the running task's name to the stop-and-pause action.
        s.execute("""window.__stopped = [];
            window.stopAndPause = (key) => { window.__stopped.push(key); return Promise.resolve(); };
            document.querySelector('#ctx [data-ctx="0"]').click(); return 0""")
        self.assertEqual(s.execute("return window.__stopped"), ["跑着的"])
        self.assertIsNone(menu(s))
        # Any other run row has no menu, nor an empty part of a pane.
        self.go("task:" + IDLE)
        other = wait_for(lambda: s.execute("""const cur = S.ov.current ? String(S.ov.current.id) : '';
            const r = [...document.querySelectorAll('#listBody [data-run]')]
                .find((e) => e.getAttribute('data-run') !== cur);
            return r && r.getAttribute('data-run')"""), what="an old run")
        self.assertNotEqual(other, run_id)
        s.execute("window.__menus = []; return 0")
        for css in (f'#listBody [data-run="{other}"]', "#detailBody", ".side-foot", "#listTitle"):
            with self.subTest(css):
                b = box(s, css)
                right_click(s, b["x"], b["y"])
                wait_for(lambda: len(s.execute("return window.__menus")) > 0, what="the event")
                self.assertEqual(s.execute("return window.__menus"), [True], css)
                self.assertIsNone(menu(s))
                s.execute("window.__menus = []; return 0")

    def test_text_fields_keep_the_web_views_menu(self):
        s = self.s
        # Outside the panes, which the refresh redraws.
        s.execute("""const d = document.createElement('div');
            d.id = 'fields';
            d.style = 'position: fixed; left: 600px; top: 300px; z-index: 30; background: #fff';
            d.innerHTML = '<input type="text" id="f1" value="abc"><input type="checkbox" id="f2">' +
                '<textarea id="f3">x</textarea><article class="doc"><p id="f4">正文</p></article>';
            document.body.append(d); return 0""")
        try:
            # Which of them the web view gives a menu of its own: a checkbox has none to
            # give, and a document only its copy entry, so none without a selection.
            for css, selected, own_menu in (("#f1", False, True), ("#f2", False, False), ("#f3", False, True),
                                            ("#f4", False, False), ("#f4", True, True)):
                with self.subTest(css, selected=selected):
                    s.execute("""window.__menus = []; getSelection().removeAllRanges();
                        if (arguments[1]) getSelection().selectAllChildren(document.querySelector(arguments[0]));
                        return 0""", css, selected)
                    b = box(s, css)
                    right_click(s, b["x"], b["y"])
                    wait_for(lambda: len(s.execute("return window.__menus")) > 0, what="the event")
                    self.assertEqual(s.execute("return window.__menus"), [False], css)
                    self.assertIsNone(menu(s))
                    # The web view's own menu opens, and Escape closes it before the next click.
                    if own_menu:
                        wait_for(lambda: shown_windows(self.app.windows[0], "POPUP_MENU"), what="the web view's menu")
                    else:
                        time.sleep(0.5)
                        self.assertFalse(shown_windows(self.app.windows[0], "POPUP_MENU"))
                    xkeys.press("Escape")
                    wait_for(lambda: not shown_windows(self.app.windows[0], "POPUP_MENU"), what="the menu closed")
        finally:
            s.execute("const d = document.querySelector('#fields'); if (d) d.remove(); return 0")

    def test_placement_and_closing(self):
        s = self.s
        w, h = s.execute("return [innerWidth, innerHeight]")
        # Opened near the bottom right corner, the menu ends 6 pixels inside.
        s.execute("""document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu',
            {bubbles: true, cancelable: true, clientX: innerWidth - 4, clientY: innerHeight - 4})); return 0""",
                  entry_css(IDLE))
        m = box(s, "#ctx")
        self.assertAlmostEqual(m["right"], w - 6, delta=0.5)
        self.assertAlmostEqual(m["bottom"], h - 6, delta=0.5)
        save_screenshot(s, "context-menu.png")
        # Away from the edges it sits at the pointer.
        self.open_on(entry_css(IDLE))
        e = box(s, entry_css(IDLE))
        m = box(s, "#ctx")
        self.assertAlmostEqual(m["left"], e["left"] + 12, delta=1)
        self.assertAlmostEqual(m["top"], e["y"], delta=1)
        # A refresh does not touch it; Escape closes it, and so does the window losing focus.
        wait_refreshes(s)
        self.assertIsNotNone(menu(s))
        s.execute(COUNT_KEYS)
        xkeys.press("Escape")
        wait_for(lambda: s.execute("return window.__keys") > 0, what="Escape at the page")
        self.assertIsNone(menu(s))
        self.open_on(entry_css(IDLE))
        s.execute("window.dispatchEvent(new FocusEvent('blur')); return 0")
        self.assertIsNone(menu(s))
        # A second context menu replaces the first (clicked left of the first menu).
        self.open_on(entry_css(IDLE))
        b = box(s, entry_css(OFF))
        right_click(s, b["left"] + 4, b["y"])
        wait_for(lambda: (menu(s) or [None, None])[1] == "恢复此任务", what="the second menu")
        self.assertEqual(s.execute("return document.querySelectorAll('#ctx').length"), 1)
        self.assertEqual(menu(s)[1], "恢复此任务")
        # A click on the separator or the margin does nothing.
        s.execute("document.querySelector('#ctx .ctx-sep').click(); document.querySelector('#ctx').click(); return 0")
        self.assertIsNotNone(menu(s))


class Keys(SeededWindow):
    @classmethod
    def workspace(cls):
        return Workspace(paused=True)

    @classmethod
    def seed(cls, ws):
        ws.task("闲着的", IDLE)

    def zoom_state(self):
        return self.s.execute("return [zoom, localStorage.getItem('zoom'), innerWidth]")

    def press(self, *keys):
        """Presses the keys on the X server and waits until the page has had them."""
        self.s.execute(COUNT_KEYS)
        xkeys.press(*keys)
        wait_for(lambda: self.s.execute("return window.__keys") > 0, what=f"{keys} at the page")

    def test_zoom_keys(self):
        s = self.s
        self.press("Control_L", "0")
        wait_for(lambda: self.zoom_state()[0] == 1, what="zoom 1")
        full = self.zoom_state()[2]
        seen = []
        for _ in range(5):
            self.press("Control_L", "equal")
            seen.append(self.zoom_state())
        self.assertEqual([z[0] for z in seen], [1.1, 1.15, 1.25, 1.4, 1.4])
        self.assertEqual([z[1] for z in seen], ["1.1", "1.15", "1.25", "1.4", "1.4"])
        # The web view itself is zoomed: fewer CSS pixels fit across (once it has applied the factor).
        wait_for(lambda: abs(self.zoom_state()[2] - full / 1.4) <= 2, what="the view zoomed")
        self.assertAlmostEqual(self.zoom_state()[2], full / 1.4, delta=2)
        self.press("Control_L", "Alt_L", "equal")
        self.press("Control_L", "Alt_L", "minus")
        self.assertEqual(self.zoom_state()[:2], [1.4, "1.4"])
        self.press("Control_L", "0")
        seen = []
        for _ in range(3):
            self.press("Control_L", "minus")
            seen.append(self.zoom_state()[0])
        self.assertEqual(seen, [0.9, 0.8, 0.8])
        self.press("Control_L", "0")
        wait_for(lambda: self.zoom_state()[:2] == [1, "1"], what="back to 1")
        self.assertEqual(read_until(lambda: self.zoom_state()[2], full), full)

    def test_stored_zoom_applied_at_load(self):
        s = self.s
        self.addCleanup(lambda: reload_page(self.app, "localStorage.removeItem('zoom')"))
        for stored, want in (("2", 1.4), ("0", 1), ("abc", 1), ("0.9", 0.9)):
            with self.subTest(stored=stored):
                reload_page(self.app, f"localStorage.setItem('zoom', {json.dumps(stored)})")
                wait_for(lambda: s.execute("return zoom") == want, what=f"zoom {want}")
                self.assertEqual(s.execute("return localStorage.getItem('zoom')"), stored)

    def test_enter_on_a_focused_entry_opens_it(self):
        s = self.s
        s.execute("go('confirm'); return 0")
        wait_for(lambda: s.execute("return S.view") == "confirm", what="confirm")
        for view in ("task:" + IDLE, "recent"):
            with self.subTest(view):
                s.execute("document.querySelector(arguments[0]).focus(); return 0",
                          f'#nav .nav-item[data-view="{view}"]')
                xkeys.press("Return")
                wait_for(lambda: s.execute("return S.view") == view, what=view)

    def test_escape_closes_the_panel_and_the_refresh_resumes(self):
        s = self.s
        s.execute("""window.__refreshes = 0;
            if (!window.__countingRefresh) {
                window.__countingRefresh = true;
                const original = refresh;
                window.refresh = () => { window.__refreshes++; return original(); };
            }
            document.body.insertAdjacentHTML('beforeend', '<div class="scrim" id="sheet">' +
                '<div class="sheet" role="dialog"><input id="sheetName"></div></div>');
            document.querySelector('#sheetName').focus();
            window.__refreshes = 0;
            return 0""")
        xkeys.press("a")
        xkeys.press("b")
        wait_for(lambda: s.execute("return document.querySelector('#sheetName').value") == "ab", what="the keys typed")
        time.sleep(2.5)  # longer than a refresh period
        self.assertEqual(s.execute("return [document.querySelector('#sheetName').value, window.__refreshes]"),
                         ["ab", 0], "no refresh while the panel is open")
        xkeys.press("Escape")
        wait_for(lambda: s.execute("return document.querySelector('#sheet') === null"), what="the panel closed")
        wait_for(lambda: s.execute("return window.__refreshes") > 0, timeout=5, what="the refresh resumed")


if __name__ == "__main__":
    unittest.main()
