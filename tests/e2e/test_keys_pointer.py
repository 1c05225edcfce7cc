"""Ordering tasks by dragging them with the pointer, the page's context menus,
Enter and Escape, and the zoom keys, in the real window. Pointer input goes
through WebDriver's pointer actions (real mouse events in the web view), and
through the X server where a key or a release must take the way a person's
does. The file's name puts it among the tests that need the screen to
themselves."""
import json
import os
import time
import unittest

import xkeys
from app import wait_for, wait_refreshes
from test_page_workspace import SeededWindow, Workspace, page_ready

A, B, C = "t-0000000a", "t-0000000b", "t-0000000c"


def actions(s, *steps):
    s._call("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": list(steps)}]})


def move(x, y):
    return {"type": "pointerMove", "x": int(x), "y": int(y), "origin": "viewport", "duration": 0}


def down(button=0):
    return {"type": "pointerDown", "button": button}


def up(button=0):
    return {"type": "pointerUp", "button": button}


def release_all(s):
    s._call("DELETE", "/actions")


def box(s, css):
    return s.execute("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return {left: r.left, top: r.top, right: r.right, bottom: r.bottom,
                x: r.left + r.width / 2, y: r.top + r.height / 2, h: r.height};""", css)


def screen_offset(s):
    """Where the page's viewport lies on the screen, as (dx, dy) to add to the
    page's coordinates: the pointer is moved there and the page asked."""
    s.execute("window.__at = null; addEventListener('mousemove', (e) => "
              "{ window.__at = [e.clientX, e.clientY]; }, true); return 0")
    xkeys.pointer(("move", 300, 300))
    xkeys.pointer(("move", 301, 301))
    at = wait_for(lambda: s.execute("return window.__at"), what="a pointer move")
    return 301 - at[0], 301 - at[1]


def entry_css(tid):
    return f'#nav .nav-item[data-view="task:{tid}"]'


# Records what the page sends as the task order and every click that reaches
# the document, without changing what the page does.
RECORDER = """
    window.__sent = [];
    window.__clicks = 0;
    if (!window.__recording) {
        window.__recording = true;
        const original = call;
        window.call = (cmd, args) => {
            if (cmd === 'set_task_order') window.__sent.push(args.names);
            return original(cmd, args);
        };
        document.addEventListener('click', () => { window.__clicks++; }, true);
    }
    return 0;"""


def nav_order(s):
    return s.execute("""return [...document.querySelectorAll('#nav .nav-item[data-view^="task:"]')]
        .map((e) => e.getAttribute('data-view').slice(5));""")


class DragWorkspace(Workspace):
    def __init__(self):
        super().__init__(paused=True)
        # Names in the order a fresh workspace lists them.
        self.task("任务1", A)
        self.task("任务2", B)
        self.task("任务3", C)


class Dragging(SeededWindow):
    workspace = DragWorkspace

    def setUp(self):
        s = self.s
        release_all(s)
        r = s.settle(f"call('set_task_order', {{names: {json.dumps([A, B, C])}}}).then(() => refresh())")
        self.assertIn("ok", r)
        s.execute("go('confirm'); return 0")
        wait_for(lambda: nav_order(s) == [A, B, C] and s.execute("return S.view") == "confirm",
                 what="the order A, B, C")
        s.execute(RECORDER)

    def drag(self, tid, to_x, to_y, steps=4):
        """Presses on the task's entry, moves in steps to (to_x, to_y), releases."""
        start = box(self.s, entry_css(tid))
        seq = [move(start["x"], start["y"]), down()]
        for i in range(1, steps + 1):
            seq.append(move(start["x"] + (to_x - start["x"]) * i / steps,
                            start["y"] + (to_y - start["y"]) * i / steps))
        seq.append(up())
        actions(self.s, *seq)
        release_all(self.s)

    def sent(self):
        return self.s.execute("return window.__sent")

    def test_drops_before_and_after(self):
        s = self.s
        cases = [
            # dragged, target, which part of the target, sent order
            (C, A, "upper", [C, A, B]),
            (A, C, "lower", [B, C, A]),
            (A, B, "upper", [A, B, C]),   # the entry right below: unchanged order, still sent
            (B, A, "middle", [B, A, C]),  # the exact middle drops before
        ]
        for dragged, target, part, want in cases:
            with self.subTest(dragged=dragged, target=target, part=part):
                self.setUp()
                t = box(s, entry_css(target))
                y = {"upper": t["top"] + 3, "lower": t["bottom"] - 3, "middle": t["top"] + t["h"] / 2}[part]
                if part == "middle":
                    self.assertEqual(t["h"] % 2, 0, "an entry of even height has a pixel at its middle")
                self.drag(dragged, t["x"], y)
                # The new order shows at once, before the native side answers.
                self.assertEqual(nav_order(s), want)
                wait_for(lambda: self.sent() == [want], what="the order sent")
                self.assertEqual(s.execute("return S.view"), "confirm", "the release's click is swallowed")
                self.assertEqual(s.execute("return window.__clicks"), 0)
                wait_refreshes(s)  # a refresh later the native side's order is the same
                self.assertEqual(nav_order(s), want)

    def test_only_the_vertical_position_counts(self):
        s = self.s
        t = box(s, entry_css(A))
        pane = box(s, "#listBody")
        self.drag(C, pane["x"], t["top"] + 2)
        wait_for(lambda: self.sent() == [[C, A, B]], what="the drop over the list pane")

    def test_short_moves_are_a_click(self):
        s = self.s
        b = box(s, entry_css(B))
        # 4 pixels down and far to the side is still a click on B.
        actions(s, move(b["x"], b["y"]), down(), move(b["x"] + 40, b["y"] + 4), move(b["x"] + 60, b["y"] + 4), up())
        release_all(s)
        wait_for(lambda: s.execute("return S.view") == "task:" + B, what="the task opened")
        time.sleep(0.5)
        self.assertEqual(self.sent(), [])
        self.assertFalse(s.execute("return S.drag"))

    def test_drops_that_send_nothing_swallow_the_click(self):
        s = self.s
        a = box(s, entry_css(A))
        nothing = box(s, '#nav .nav-item[data-view="project"]')
        cases = [("onto itself", a["x"], a["y"] + 8 if a["h"] > 20 else a["y"]),
                 ("onto no entry", nothing["x"], nothing["y"])]
        for what, x, y in cases:
            with self.subTest(what):
                self.setUp()
                start = box(s, entry_css(A))
                actions(s, move(start["x"], start["top"] + 2), down(), move(start["x"], start["top"] + 9),
                        move(x, y), up())
                release_all(s)
                time.sleep(0.6)
                self.assertEqual(self.sent(), [], what)
                self.assertEqual(s.execute("return window.__clicks"), 0, what)
                self.assertEqual(s.execute("return S.view"), "confirm", what)
                self.assertEqual(nav_order(s), [A, B, C])
                self.assertEqual(s.execute("""return [S.drag, document.querySelectorAll(
                    '#nav .dragging, #nav .drop-before, #nav .drop-after').length]"""), [False, 0])
                # The next real click is not swallowed.
                c = box(s, entry_css(C))
                actions(s, move(c["x"], c["y"]), down(), up())
                release_all(s)
                wait_for(lambda: s.execute("return S.view") == "task:" + C, what="the next click")

    def test_refreshes_leave_the_navigation_still_during_a_drag(self):
        s = self.s
        a = box(s, entry_css(A))
        c = box(s, entry_css(C))
        actions(s, move(a["x"], a["y"]), down(), move(a["x"], a["y"] + 6), move(a["x"], c["top"] + 3))
        try:
            state = s.execute("""document.querySelector(arguments[0]).__mark = 1;
                return [S.drag, document.querySelector(arguments[0]).className,
                        document.querySelector(arguments[1]).className];""", entry_css(A), entry_css(C))
            self.assertTrue(state[0])
            self.assertIn("dragging", state[1])
            self.assertIn("drop-before", state[2])
            # A task written meanwhile reaches S.tasks but not the navigation.
            self.ws.task("任务4", "t-0000000d")
            wait_for(lambda: s.execute("return S.tasks.length") == 4, timeout=20, what="a refresh")
            self.assertEqual(nav_order(s), [A, B, C])
            # The very same elements, still marked.
            self.assertEqual(s.execute("""return [document.querySelector(arguments[0]).__mark,
                document.querySelector(arguments[1]).className]""", entry_css(A), entry_css(C)),
                             [1, "nav-item drop-before"])
        finally:
            actions(s, up())
            release_all(s)
            os.remove(os.path.join(self.ws.root, "任务", "任务4.md"))
        wait_for(lambda: self.sent() == [[B, A, C, "t-0000000d"]], what="the order with the new task")
        wait_for(lambda: "t-0000000d" not in nav_order(s), what="the removed task gone")

    def test_a_task_gone_by_the_release_sends_nothing(self):
        s = self.s
        b = box(s, entry_css(B))
        c = box(s, entry_css(C))
        actions(s, move(c["x"], c["y"]), down(), move(c["x"], c["y"] - 6), move(c["x"], b["top"] + 2))
        try:
            os.remove(os.path.join(self.ws.root, "任务", "任务2.md"))
            wait_for(lambda: s.execute("return S.tasks.length") == 2, timeout=20, what="B gone from the list")
        finally:
            actions(s, up())
            release_all(s)
            self.ws.task("任务2", B)
        time.sleep(0.4)
        self.assertEqual(self.sent(), [])
        self.assertEqual(nav_order(s)[:2], [A, C], "redrawn from the current list")

    def test_a_release_outside_the_window_ends_the_drag(self):
        s = self.s
        dx, dy = screen_offset(s)
        a = box(s, entry_css(A))
        c = box(s, entry_css(C))
        right = s.execute("return innerWidth") + dx + 150
        xkeys.pointer(("move", a["x"] + dx, a["y"] + dy), ("down", 1), ("move", a["x"] + dx, a["y"] + dy + 8),
                      ("move", a["x"] + dx, c["bottom"] + dy - 3), ("move", right, c["bottom"] + dy - 3), ("up", 1))
        wait_for(lambda: s.execute("return S.drag") is False, what="the drag ended")
        # The release was at the height of C's lower half, which is what counts.
        wait_for(lambda: self.sent() == [[B, C, A]], what="the drop")
        self.assertEqual(s.execute("return document.querySelectorAll('#nav .dragging, #nav .drop-before, "
                                   "#nav .drop-after').length"), 0)
        # No click followed; a later real click is not swallowed.
        time.sleep(0.3)
        b = box(s, entry_css(B))
        xkeys.pointer(("move", b["x"] + dx, b["y"] + dy), ("down", 1), ("up", 1))
        wait_for(lambda: s.execute("return S.view") == "task:" + B, what="the next click")


class OrderAfterRestart(unittest.TestCase):
    def test_the_dropped_order_survives_a_restart(self):
        ws = DragWorkspace()
        try:
            with ws.app() as a:
                s = a.session
                page_ready(s)
                self.assertEqual(nav_order(s), [A, B, C])
                s.execute(RECORDER)
                start = box(s, entry_css(C))
                t = box(s, entry_css(A))
                actions(s, move(start["x"], start["y"]), down(), move(start["x"], start["y"] - 6),
                        move(t["x"], t["top"] + 3), up())
                release_all(s)
                wait_for(lambda: s.execute("return window.__sent") == [[C, A, B]], what="the order sent")
                # Closed only once the native side has stored it.
                wait_for(lambda: [t["id"] for t in s.settle("window.__HOLLIN__.invoke('list_tasks', {})")["ok"]]
                         == [C, A, B], what="the order stored")
            with ws.app() as a:
                s = a.session
                page_ready(s)
                self.assertEqual(nav_order(s), [C, A, B])
        finally:
            ws.remove()


if __name__ == "__main__":
    unittest.main()
