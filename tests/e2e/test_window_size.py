"""The window's size: the web view area opens at 1180 x 760 and the window
cannot be made smaller than 900 x 560."""
import unittest

from app import WindowTestCase, read_until


class WindowSize(WindowTestCase):
    def inner(self):
        return self.s.execute("return [innerWidth, innerHeight]")

    def test_opens_at_1180_by_760_and_never_below_900_by_560(self):
        s = self.s
        self.assertEqual(self.inner(), [1180, 760])
        # The window's own rows (the menu bar) sit above the web view.
        extra = s.window_rect()["height"] - 760
        s.set_window_rect(width=600, height=400)
        # The page learns the new size a moment after the window has it.
        w, h = read_until(self.inner, [900, 560])
        self.assertEqual([w, h], [900, 560])
        rect = s.window_rect()
        self.assertGreaterEqual(rect["width"], 900)
        self.assertGreaterEqual(rect["height"], 560)
        # At the smallest size the detail pane keeps 356 px.
        detail = s.execute(
            "return Math.round(document.querySelector('.detail').getBoundingClientRect().width)")
        self.assertEqual(detail, 356)
        s.set_window_rect(width=1300, height=800)
        self.assertEqual(read_until(self.inner, [1300, 800 - extra]), [1300, 800 - extra])


if __name__ == "__main__":
    unittest.main()
