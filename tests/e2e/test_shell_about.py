"""The About dialog opened from the real menu bar, in each language: its title
and button in the window's language (which may differ from the system's), the
program's logo drawn in it. The pointer is driven on the X server, so the file's
name puts it among the tests that need the screen to themselves."""
import time
import unittest

import xkeys
from app import wait_for
from test_keys_pointer import screen_offset
from test_page_workspace import Workspace, page_ready
from xwindows import screen_pixels, shown_windows, window_titles


def teal(rgb):
    """A pixel of the logo's green-blue plate, neither the dialog's grey nor white."""
    r, g, b = rgb
    return r < 80 and 100 <= g <= 210 and 90 <= b <= 190 and g - r > 60


def menu_windows(pid):
    return shown_windows(pid, "DROPDOWN_MENU") or shown_windows(pid, "POPUP_MENU")


def click(x, y):
    xkeys.pointer(("move", x, y), ("down", 1), ("up", 1))


class AboutDialog(unittest.TestCase):
    def open_about(self, app, s):
        pid = app.windows[0]
        dx, dy = screen_offset(s)
        # The menu bar lies right above the page; its first title is "Hollin".
        for _ in range(5):
            click(dx + 24, dy - 10)
            try:
                wait_for(lambda: menu_windows(pid), timeout=3, what="the Hollin menu")
                break
            except AssertionError:
                continue
        x, y, w, h = wait_for(lambda: (menu_windows(pid) or [None])[0], what="the Hollin menu")
        # Its first entry is About.
        click(x + min(40, w // 2), y + 14)
        return wait_for(lambda: (shown_windows(pid) or [None])[0], what="the About dialog")

    def test_about_shows_the_logo_and_the_menus_words(self):
        for lang, title in (("zh", "关于 Hollin"), ("en", "About Hollin"), ("ja", "Hollin について")):
            with self.subTest(lang=lang):
                ws = Workspace(lang=lang)
                try:
                    with ws.app(LANGUAGE="en_US", LANG="C.UTF-8") as app:
                        s = app.session
                        page_ready(s)
                        x, y, w, h = self.open_about(app, s)
                        pid = app.windows[0]
                        self.assertEqual(window_titles(pid), [title])
                        # The dialog is drawn once it is mapped; give it a moment to paint.
                        time.sleep(0.5)
                        plate = sum(1 for p in screen_pixels(x, y, w, h) if teal(p))
                        # The logo is 128 px square, its plate most of it.
                        self.assertGreater(plate, 128 * 128 // 3, f"{plate} logo pixels in a {w}x{h} dialog")
                        xkeys.press("Escape", x=x + w // 2, y=y + h // 2)
                        wait_for(lambda: not shown_windows(pid), what="the dialog closed")
                finally:
                    ws.remove()


if __name__ == "__main__":
    unittest.main()
