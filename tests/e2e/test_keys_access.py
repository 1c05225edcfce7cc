"""The window by keyboard alone: the menu bar key and About, Space on the page's
entries and rows, the context menu from the keyboard, the focus given back when a
panel or a menu closes, and a focused primary button's ring measured on the screen.
Keys are pressed on the X server, so the file's name puts it among the tests that
need the screen to themselves."""
import unittest

import xkeys
from app import wait_for
from test_keys_menu import COUNT_KEYS
from test_keys_pointer import box, entry_css, screen_offset
from test_page_look import contrast
from test_page_workspace import SeededWindow, Workspace
from test_shell_about import menu_windows
from xwindows import screen_pixels, shown_windows, window_titles

IDLE, OTHER = "t-0000000a", "t-0000000b"

# What has the keyboard focus, named as a test finds it again.
FOCUSED = """const a = document.activeElement;
    if (!a || a === document.body) return null;
    for (const n of ['data-view', 'data-act', 'data-sel', 'data-ctx', 'id']) {
        if (a.hasAttribute(n)) return n + '=' + a.getAttribute(n);
    }
    return a.tagName;"""


def pixel(x, y):
    return screen_pixels(int(x), int(y), 1, 1)[0]


class Keyboard(SeededWindow):
    @classmethod
    def workspace(cls):
        return Workspace(paused=True)

    @classmethod
    def seed(cls, ws):
        ws.task("闲着的", IDLE)
        ws.task("另一个", OTHER)
        ws.sheet("confirm", "a.md", "第一张单子", "闲着的", age=2)
        ws.sheet("confirm", "b.md", "第二张单子", "闲着的", age=1)

    def setUp(self):
        self.s.execute("closeCtx(); closeSheet(); return 0")

    def go(self, view):
        self.s.execute("go(arguments[0]); return 0", view)
        wait_for(lambda: self.s.execute("return S.view") == view, what=view)

    def press(self, *keys):
        """Presses the keys on the X server and waits until the page has had them."""
        self.s.execute(COUNT_KEYS)
        xkeys.press(*keys)
        wait_for(lambda: self.s.execute("return window.__keys") > 0, what=f"{keys} at the page")

    def focus(self, css):
        self.s.execute("document.querySelector(arguments[0]).focus(); return 0", css)
        wait_for(lambda: self.s.execute("return document.activeElement === document.querySelector(arguments[0])", css),
                 what=f"the focus on {css}")

    def focused(self):
        return self.s.execute(FOCUSED)

    def test_f10_opens_the_menu_bar_and_about_is_reached(self):
        pid = self.app.windows[0]
        xkeys.press("F10")
        wait_for(lambda: menu_windows(pid), what="the first menu")
        # Its first entry is About.
        xkeys.press("Down")
        xkeys.press("Return")
        wait_for(lambda: shown_windows(pid), what="the About dialog")
        self.assertEqual(window_titles(pid), ["关于 Hollin"])
        x, y, w, h = shown_windows(pid)[0]
        xkeys.press("Escape", x=x + w // 2, y=y + h // 2)
        wait_for(lambda: not shown_windows(pid), what="the dialog closed")

    def test_space_opens_entries_and_rows(self):
        s = self.s
        self.go("confirm")
        wait_for(lambda: s.find_all('#listBody .row[data-sel="b.md"]'), what="the sheet rows")
        cases = [
            # what has the focus, what Space must have done
            (f'#nav .nav-item[data-view="task:{IDLE}"]', "return S.view", "task:" + IDLE),
            ('#nav .nav-item[data-view="confirm"]', "return S.view", "confirm"),
            ('#listBody .row[data-sel="b.md"]', "return S.sel", "b.md"),
            ("#brand", "return S.view", "settings"),
        ]
        for css, state, want in cases:
            with self.subTest(css):
                wait_for(lambda: s.find_all(css), what=css)
                self.focus(css)
                self.press("space")
                wait_for(lambda: s.execute(state) == want, what=f"Space on {css}")

    def test_a_panel_closed_with_escape_gives_the_focus_back(self):
        s = self.s
        self.go("confirm")
        new = '#nav [data-act="newtask"]'
        self.focus(new)
        self.press("space")
        wait_for(lambda: s.execute("return document.querySelector('#sheet .sheet') !== null"), what="the panel")
        wait_for(lambda: s.execute("return document.querySelector('#sheet').contains(document.activeElement)"),
                 what="the focus in the panel")
        self.press("Escape")
        wait_for(lambda: s.execute("return document.querySelector('#sheet') === null"), what="the panel closed")
        self.assertEqual(self.focused(), "data-act=newtask")

    def test_the_context_menu_from_the_keyboard(self):
        s = self.s
        self.go("confirm")
        entry = entry_css(IDLE)
        for keys in (("Shift_L", "F10"), ("Menu",)):
            with self.subTest(keys=keys):
                self.focus(entry)
                self.press(*keys)
                wait_for(lambda: s.execute("return document.querySelector('#ctx') !== null"), what="the menu")
                # Under the entry, its first item focused; the arrows go round the items.
                self.assertEqual(self.focused(), "data-ctx=0")
                m, e = box(s, "#ctx"), box(s, entry)
                self.assertAlmostEqual(m["left"], e["left"] + 12, delta=1)
                self.assertTrue(e["top"] <= m["top"] <= e["bottom"] + 1, (m, e))
                seen = []
                for key in ("Down", "Down", "Down", "Up", "End", "Home"):
                    self.press(key)
                    seen.append(self.focused())
                self.assertEqual(seen, ["data-ctx=1", "data-ctx=2", "data-ctx=4", "data-ctx=2", "data-ctx=4",
                                        "data-ctx=0"])
                self.press("Escape")
                wait_for(lambda: s.execute("return document.querySelector('#ctx') === null"), what="the menu closed")
                self.assertEqual(self.focused(), f"data-view=task:{IDLE}")
                self.assertEqual(s.execute("return S.view"), "confirm")
        # An item chosen with Enter acts, and the focus is back on the entry.
        self.focus(entry)
        self.press("Shift_L", "F10")
        wait_for(lambda: s.execute("return document.querySelector('#ctx') !== null"), what="the menu")
        self.press("Down")
        self.assertEqual(s.execute("return document.activeElement.textContent"), "暂停此任务")
        self.press("Return")
        wait_for(lambda: s.execute("return S.tasks.find((t) => t.id === arguments[0]).enabled", IDLE) is False,
                 what="switched off")
        self.assertEqual(self.focused(), f"data-view=task:{IDLE}")
        s.settle(f"window.__HOLLIN__.invoke('set_enabled', {{id: '{IDLE}', enabled: true}})")
        # A control without a menu of the page's gets none.
        self.focus("#brand")
        self.press("Shift_L", "F10")
        self.assertIsNone(s.execute("return document.querySelector('#ctx')"))

    def test_a_focused_primary_buttons_ring_stands_out_from_its_fill(self):
        s = self.s
        self.go("task:" + IDLE)
        s.execute("S.tab = 'edit'; renderDetail(); return 0")
        save = '#detailBody [data-act="savetask"]'
        wait_for(lambda: s.find_all(save), what="the editor")
        s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'}); return 0", save)
        # A key first: the focus a script then moves is drawn as the keyboard's.
        self.press("Shift_L", "Tab")
        self.focus(save)
        wait_for(lambda: s.execute("return document.activeElement.matches(':focus-visible')"), what="the ring")
        dx, dy = screen_offset(s)
        b = box(s, save)
        # Measured once the screen shows the button's own fill where it is now.
        want = s.execute("""return getComputedStyle(document.querySelector(arguments[0])).backgroundColor
            .match(/\\d+/g).slice(0, 3).map(Number)""", save)
        fill = wait_for(lambda: (lambda p: p if max(abs(a - c) for a, c in zip(p, want)) <= 2 else None)(
            pixel(dx + b["left"] + 4, dy + b["y"])), what="the button on the screen")
        around = pixel(dx + b["right"] + 9, dy + b["y"])
        ring = wait_for(lambda: (lambda p: p if p != around else None)(pixel(dx + b["right"] + 3, dy + b["y"])),
                        what="a ring beside the button")
        self.assertGreaterEqual(contrast(ring, fill), 3, (ring, fill))
        self.assertGreaterEqual(contrast(ring, around), 3, (ring, around))
        # The Auto-run switch, reached with Tab, shows its ring beside its track.
        self.focus("#auto")
        wait_for(lambda: s.execute("return document.activeElement.matches(':focus-visible')"), what="the ring")
        t = box(s, ".side-foot .switch")
        beyond = pixel(dx + t["right"] + 9, dy + t["y"])
        ring = wait_for(lambda: (lambda p: p if p != beyond else None)(pixel(dx + t["right"] + 3, dy + t["y"])),
                        what="the ring on the screen")
        # The track beside the knob, which sits at the end the switch is set to.
        on = s.execute("return document.querySelector('#auto').checked")
        track = pixel(dx + (t["left"] + 3 if on else t["right"] - 3), dy + t["y"])
        self.assertGreaterEqual(contrast(ring, track), 3, (ring, track))
        self.assertGreaterEqual(contrast(ring, beyond), 3, (ring, beyond))


if __name__ == "__main__":
    unittest.main()
