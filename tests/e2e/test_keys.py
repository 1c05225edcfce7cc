"""The web view's own keys: F5 and Ctrl+R reload the page unless the page
takes the key itself. The keys are pressed on the X server, so they take the
way a person's keys take."""
import time
import unittest

import xkeys
from app import WindowTestCase, read_until, reload_page, wait_for
from webdriver import WebDriverError


class BrowserKeys(WindowTestCase):
    def fresh_page(self):
        reload_page(self.app)

    def mark(self):
        # The keys other than modifiers that reached the page since.
        self.s.execute("""window.__mark = 1; window.__keys = 0;
            if (!window.__counting) {
                window.__counting = true;
                addEventListener('keydown', (e) => {
                    if (!['Control', 'Shift', 'Alt'].includes(e.key)) window.__keys++;
                }, true);
            }
            return 0""")

    def marked_after(self, *keys, reloads):
        """Presses the keys and answers whether the page kept its mark. A key
        that reloads is waited for until the page is back; for one that must not,
        the page is given time to start a reload all the same."""
        self.mark()
        xkeys.press(*keys)
        if reloads:
            wait_for(self.reloaded, timeout=30, what=f"a reload after {keys}")
        else:
            wait_for(lambda: self.s.execute("return window.__keys") > 0, what=f"{keys} at the page")
            time.sleep(1.5)
        self.app.wait_for_page()
        return self.s.execute("return window.__mark === 1")

    def reloaded(self):
        try:
            return self.s.execute("return window.__mark === undefined && document.readyState === 'complete'")
        except WebDriverError:
            return False  # asked while the page unloads

    def test_f5_and_ctrl_r_reload(self):
        for keys in (("F5",), ("Control_L", "r"), ("Control_L", "Shift_L", "r")):
            with self.subTest(keys=keys):
                self.assertFalse(self.marked_after(*keys, reloads=True))
                self.assertEqual(self.s.url_now(), "hollin://app/")

    def test_a_key_the_page_takes_is_left_to_it(self):
        self.addCleanup(self.fresh_page)
        self.s.execute("""
            window.__taken = 0;
            addEventListener('keydown', (e) => {
                if (e.key === 'F5') { e.preventDefault(); window.__taken++; }
            }, true);
            return 0;""")
        self.assertTrue(self.marked_after("F5", reloads=False))
        self.assertEqual(self.s.execute("return window.__taken"), 1)

    def test_ctrl_f_opens_the_find_bar_and_escape_closes_it(self):
        height = lambda: self.s.execute("return innerHeight")
        self.assertEqual(height(), 760)
        xkeys.press("Control_L", "f")
        # the bar takes its room above the page
        wait_for(lambda: height() < 760, what="the find bar")
        self.assertLess(height(), 760)
        xkeys.press("Escape")
        self.assertEqual(read_until(height, 760), 760)

    def test_other_keys_do_not_reload(self):
        self.assertTrue(self.marked_after("r", reloads=False))
        self.assertTrue(self.marked_after("Control_L", "equal", reloads=False))


if __name__ == "__main__":
    unittest.main()
