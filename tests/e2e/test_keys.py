"""The web view's own keys: F5 and Ctrl+R reload the page unless the page
takes the key itself. The keys are pressed on the X server, so they take the
way a person's keys take."""
import time
import unittest

import xkeys
from app import WindowTestCase


class BrowserKeys(WindowTestCase):
    def fresh_page(self):
        self.s.execute("setTimeout(() => location.reload(), 0); return 0")
        time.sleep(1)
        self.app.wait_for_page()

    def mark(self):
        self.s.execute("window.__mark = 1; return 0")

    def marked_after(self, *keys):
        self.mark()
        xkeys.press(*keys)
        time.sleep(1.5)
        self.app.wait_for_page()
        return self.s.execute("return window.__mark === 1")

    def test_f5_and_ctrl_r_reload(self):
        for keys in (("F5",), ("Control_L", "r"), ("Control_L", "Shift_L", "r")):
            with self.subTest(keys=keys):
                self.assertFalse(self.marked_after(*keys))
                self.assertEqual(self.s.url_now(), "hollin://app/")

    def test_a_key_the_page_takes_is_left_to_it(self):
        self.addCleanup(self.fresh_page)
        self.s.execute("""
            window.__taken = 0;
            addEventListener('keydown', (e) => {
                if (e.key === 'F5') { e.preventDefault(); window.__taken++; }
            }, true);
            return 0;""")
        self.assertTrue(self.marked_after("F5"))
        self.assertEqual(self.s.execute("return window.__taken"), 1)

    def test_ctrl_f_opens_the_find_bar_and_escape_closes_it(self):
        height = lambda: self.s.execute("return innerHeight")
        self.assertEqual(height(), 760)
        xkeys.press("Control_L", "f")
        time.sleep(0.8)
        self.assertLess(height(), 760)  # the bar takes its room above the page
        xkeys.press("Escape")
        time.sleep(0.8)
        self.assertEqual(height(), 760)

    def test_other_keys_do_not_reload(self):
        self.assertTrue(self.marked_after("r"))
        self.assertTrue(self.marked_after("Control_L", "equal"))


if __name__ == "__main__":
    unittest.main()
