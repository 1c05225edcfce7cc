"""Clicks repeated with the real pointer while the page is busy: a triple click on
a decision button decides the sheet shown, never the one drawn in its place that
the person has not yet seen, even when the page draws that one slowly."""
import time
import unittest

import xkeys
from app import wait_for
from test_keys_pointer import screen_offset
from test_page_sheets import SheetWindow

# Holds the page for `ms` right after it has drawn the sheet `file`, once: what a
# loaded machine does to a page that lays out a long sheet.
SLOW_DRAW = """
    const [file, ms] = arguments;
    const plain = renderDetail;
    window.renderDetail = function () {
        const r = plain();
        if (S.sel === file) {
            window.renderDetail = plain;
            const t0 = performance.now();
            while (performance.now() - t0 < ms);
        }
        return r;
    };
    return 0;"""


class TripleClickOnADecision(SheetWindow):
    def test_the_next_sheet_drawn_slowly_is_not_decided(self):
        p = self.p
        p.put("confirm", "a.md", "第一张", age=0)
        p.put("confirm", "b.md", "第二张", age=1)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        wait_for(lambda: p.shown() == "第一张", what="the first sheet")
        dx, dy = screen_offset(self.s)
        x, y = self.s.execute("""const r = document.querySelector('#detailBody .decide button[data-dec="同意做"]')
            .getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]""")
        self.s.execute(SLOW_DRAW, "b.md", 900)
        xkeys.pointer(("move", x + dx, y + dy), ("down", 1), ("up", 1), ("down", 1), ("up", 1), ("down", 1), ("up", 1))
        self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "a.md"), what="a.md decided"))
        p.wait_toast(lambda t: t.startswith("已记录"))
        time.sleep(1.5)
        self.assertIsNone(p.decided("confirm", "b.md"), "a later click decided the sheet drawn in its place")
        self.assertEqual(p.rows(), ["b.md"])
        self.assertEqual(p.shown(), "第二张")
        # Once it has been seen for a moment, the next sheet takes a click as usual.
        p.wait_settled()
        xkeys.pointer(("move", x + dx, y + dy), ("down", 1), ("up", 1))
        self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "b.md"), what="b.md decided"))


if __name__ == "__main__":
    unittest.main()
