"""The page at scale in the real window: a sheet of 400,000 characters as the
only pending one at start, double and triple clicks on a decision button, the
echo of a message whose text the sheet already holds, and the page's web
process killed."""
import os
import signal
import time
import unittest

import xkeys
from app import App, open_view, type_into, wait_for
from test_keys_pointer import box, screen_offset
from test_page_sheets import DAILY, SheetPage, SheetWindow
from test_shell import Place, PlaceWindow, first_refresh


def large_body(size):
    """Ordinary Markdown of about size characters: headings, paragraphs, lists,
    tables and code, as a long report from an agent would hold."""
    parts = []
    total = 0
    i = 0
    while total < size:
        part = (f"## 第 {i} 节\n\n这一节说明第 {i} 个改动，**要点**在 `src/mod_{i}.cpp` 里，"
                f"详见 [说明](https://example.com/{i})。\n\n- 改了一处\n- 又改了一处\n\n"
                f"| 文件 | 行 |\n|---|---|\n| a_{i}.cpp | {i} |\n\n```\nlog line {i}\n```\n\n")
        parts.append(part)
        total += len(part)
        i += 1
    return "".join(parts)


def page_processes(owner):
    """Pids of the web processes that the window process owner started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == owner and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class LargeSheetAtStart(unittest.TestCase):
    def test_the_window_answers_and_shows_the_title(self):
        place = Place()
        self.addCleanup(place.close)
        place.write("任务/日报.md", DAILY)
        body = large_body(400_000)
        place.write("确认/待确认/big.md", f"---\n任务: 日报\n标题: 很大的单子\n---\n{body}\n")
        started = time.monotonic()
        with App(extra_env=place.env()) as app:
            s = app.session
            wait_for(lambda: s.execute("const h = document.querySelector('#detailBody .doc h2');"
                                       "return h && h.textContent") == "很大的单子",
                     timeout=60, what="the large sheet's title")
            shown_after = time.monotonic() - started
            # The old renderer took minutes for this sheet; the start of the window and
            # its driver take a few seconds of this on a busy machine.
            self.assertLess(shown_after, 30, f"title shown {shown_after:.1f} s after start")
            asked = time.monotonic()
            s.execute("return 1")
            self.assertLess(time.monotonic() - asked, 5)
            # The top of the sheet is Markdown, the rest shown as written under a line,
            # once the slices after the first paint are drawn.
            wait_for(lambda: s.execute("return !mdPending()"), what="the whole sheet drawn")
            got = s.execute("""const d = document.querySelector('#detailBody .doc');
                return [d.querySelectorAll('h2').length > 10,
                        d.querySelector('.cut') && d.querySelector('.cut').textContent,
                        [...d.querySelectorAll('pre.plain')].map((p) => p.textContent).join('')]""")
            self.assertTrue(got[0])
            self.assertEqual(got[1], "内容太长，以下按原文显示。")
            self.assertGreater(len(got[2]), 200_000)
            self.assertTrue(body.rstrip().endswith(got[2].rstrip()))
            # The page goes on answering clicks.
            open_view(s, "recent")
            open_view(s, "confirm")
            wait_for(lambda: s.execute("const h = document.querySelector('#detailBody .doc h2');"
                                       "return h && h.textContent") == "很大的单子", what="the sheet again")


# Holds the page for `ms` right after it has drawn the sheet `file`, once: what a
# loaded machine does to a page that lays out a long sheet. window.__slowed
# tells that the hold took place.
SLOW_DRAW = """
    const [file, ms] = arguments;
    const plain = renderDetail;
    window.__slowed = false;
    window.renderDetail = function () {
        const r = plain();
        if (S.sel === file) {
            window.renderDetail = plain;
            window.__slowed = true;
            const t0 = performance.now();
            while (performance.now() - t0 < ms);
        }
        return r;
    };
    return 0;"""


class PageInWindow(SheetWindow):
    def test_repeated_clicks_decide_one_sheet(self):
        """Clicks repeated with the real pointer on a decision button decide the
        sheet shown, never the one drawn in its place that the person has not yet
        seen, even when the page draws that one slowly."""
        p = self.p
        for clicks, slow_ms in [(2, 0), (3, 900)]:
            with self.subTest(clicks=clicks, slow_ms=slow_ms):
                p.clear()
                # A toast left by the row before must not pass for this one's.
                self.s.execute("document.querySelector('#toast').textContent = ''; return 0")
                p.put("confirm", "a.md", "第一张", age=0)
                p.put("confirm", "b.md", "第二张", age=1)
                p.go("confirm")
                p.wait_rows(["a.md", "b.md"])
                wait_for(lambda: p.shown() == "第一张", what="the first sheet")
                dx, dy = screen_offset(self.s)
                at = box(self.s, '#detailBody .decide button[data-dec="同意做"]')
                x, y = at["x"] + dx, at["y"] + dy
                if slow_ms:
                    self.s.execute(SLOW_DRAW, "b.md", slow_ms)
                xkeys.pointer(("move", x, y), *[("down", 1), ("up", 1)] * clicks)
                self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "a.md"), what="a.md decided"))
                p.wait_toast(lambda t: t.startswith("已记录"))
                time.sleep(1.5)
                if slow_ms:
                    self.assertTrue(self.s.execute("return window.__slowed"), "the next sheet was not drawn slowly")
                self.assertIsNone(p.decided("confirm", "b.md"), "a later click decided the next sheet")
                self.assertEqual(p.rows(), ["b.md"])
                self.assertEqual(p.shown(), "第二张")
                # Once it has been seen for a moment, the next sheet takes a click as usual.
                p.wait_settled()
                xkeys.pointer(("move", x, y), ("down", 1), ("up", 1))
                self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "b.md"), what="b.md decided"))

    def test_the_echo_shows_when_the_sheet_already_holds_its_text(self):
        p = self.p
        p.put("confirm", "a.md", "选一个", age=0, body="Pick one.")
        go_on = os.path.join(self.place.dir, "reply-to-one")
        self.addCleanup(lambda: os.path.exists(go_on) and os.remove(go_on))
        self.place.set_scenario(f"wait_file {go_on}\nreply 好\n")
        p.go("confirm")
        p.wait_rows(["a.md"])
        type_into(self.s, "#ask", "one")
        self.s.press("\uE007")
        mine = "return [...document.querySelectorAll('#detailBody .msg.me .msg-b')].map((m) => m.textContent.trim())"
        self.assertEqual(self.s.execute(mine), ["one"])
        # Refreshes while the agent works, before and after the message is in the file.
        wait_for(lambda: "one" in self.place.read("确认/待确认/a.md").split("讨论", 1)[-1], what="the message in the file")
        for _ in range(2):
            wait_for(lambda: self.s.execute(mine) == ["one"], what="the message shown once")
            time.sleep(1)
        open(go_on, "w").close()
        p.wait_toast(lambda t: t == "AI 回复了")
        wait_for(lambda: self.s.execute("return document.querySelectorAll('#detailBody .msg').length") == 2,
                 what="the message and the reply")
        self.assertEqual(self.s.execute(mine), ["one"])

    def test_costly_sheets_show_the_costly_block_as_written_and_the_rest_as_markdown(self):
        """Blocks on which marked would take seconds (unclosed links, emphasis and
        backtick runs) are shown as written; the sheet around them renders and the
        page keeps answering while it is drawn."""
        p = self.p
        # Marked takes seconds over the first two here and about half a second over
        # the third, which a fast machine might bring within a piece's time: that
        # one is only checked for the rest of the sheet.
        blocks = [
            ("links.md", "[a](" * 9000, True),
            ("emphasis.md", "*a " * 12000, True),
            ("ticks.md", " ".join("`" * (i % 40 + 1) + "a" for i in range(1500)), False),
        ]
        p.go("confirm")
        for n, (file, block, as_written) in enumerate(blocks):
            with self.subTest(file=file):
                p.clear()
                body = f"# 开头\n\n第一段。\n\n{block}\n\n## 后面\n\n正文 *强调*。\n"
                p.put("confirm", file, f"代价 {n}", body=body)
                wait_for(lambda: p.shown() == f"代价 {n}", timeout=30, what=f"{file} shown")
                self.assertEqual(self.s.execute("return 1"), 1)
                wait_for(lambda: self.s.execute("return !mdPending()"), timeout=30, what=f"{file} drawn")
                got = self.s.execute("""const d = document.querySelector('#detailBody .doc');
                    return [d.querySelector('h1') && d.querySelector('h1').textContent,
                            [...d.querySelectorAll('h2')].map((h) => h.textContent),
                            d.querySelector('em') && d.querySelector('em').textContent,
                            [...d.querySelectorAll('pre.plain')].map((e) => e.textContent).join(''),
                            d.querySelector('.cut')]""")
                self.assertEqual(got[0], "开头")
                self.assertIn("后面", got[1])
                self.assertEqual(got[2], "强调")
                if as_written:
                    self.assertEqual(got[3].strip(), block.strip())
                self.assertIsNone(got[4])



class PageProcessEnds(unittest.TestCase):
    """The page's web process killed, twice: the driver's session ends with the
    page, so the page that comes back is seen through real clicks on the X
    server and what they write into the workspace."""

    def test_the_page_comes_back_on_its_view(self):
        place = Place()
        self.addCleanup(place.close)
        place.write("任务/日报.md", DAILY)
        with App(extra_env=place.env()) as app:
            s = app.session
            p = SheetPage(place, s)
            first_refresh(s)
            # Only the acceptance view has a sheet: a page that came back on the
            # default view would have nothing under the click.
            p.put("accept", "r1.md", "第一张验收", age=0, 选项="通过, 再看看")
            p.go("accept")
            p.wait_rows(["r1.md"])
            wait_for(lambda: s.execute("return sessionStorage.getItem('shown')") == "accept", what="the view kept")
            dx, dy = screen_offset(s)
            x, y = s.execute("""const r = document.querySelector('#detailBody .decide button[data-dec="通过"]')
                .getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]""")
            owner = app.windows[0]
            log = os.path.join(app.tmp, "driver.log")
            for n, (sheet, wait) in enumerate((("r1.md", "0 ms"), ("r2.md", "1000 ms"))):
                if n:
                    p.put("accept", sheet, "第二张验收", age=1, 选项="通过, 再看看")
                killed = wait_for(lambda: page_processes(owner), what="the page's process")
                for pid in killed:
                    os.kill(pid, signal.SIGKILL)

                def decided():
                    xkeys.pointer(("move", x + dx, y + dy), ("down", 1), ("up", 1))
                    return p.decided("accept", sheet)
                self.assertIn("结果: 通过", wait_for(decided, timeout=60, what=f"{sheet} decided on the page back"))
                with open(log, errors="replace") as f:
                    ended = [line for line in f if "the page's process ended" in line]
                self.assertEqual(len(ended), n + 1, ended)
                # Killed again soon after, the page comes back only after a wait.
                self.assertIn(f"loading the page again in {wait}", ended[-1])
                self.assertTrue(os.path.exists(f"/proc/{owner}"), "the window lives on")


if __name__ == "__main__":
    unittest.main()


class MoreRows(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)
        for i in range(250):
            place.write(f"确认/待确认/s{i:03d}.md", f"---\n任务: 日报\n标题: 单子 {i}\n---\n正文 {i}\n")

    def test_a_more_adds_its_rows_after_the_rows_drawn_which_stay_in_place(self):
        s = self.s
        open_view(s, "confirm")
        rows = "return [...document.querySelectorAll('#listBody .row[data-sel]')].map((r) => r.dataset.sel)"
        wait_for(lambda: len(s.execute(rows)) == 100, what="the first rows")
        s.execute("window.__drawn = [...document.querySelectorAll('#listBody .row[data-sel]')];")
        for first, drawn, left in ((100, 200, "还有 50 条"), (200, 250, None)):
            s.execute("const m = document.querySelector('#listBody [data-more=\"list\"]'); m.focus(); m.click();")
            wait_for(lambda: len(s.execute(rows)) == drawn, what=f"{drawn} rows")
            self.assertEqual(s.execute(rows), [f"s{i:03d}.md" for i in range(drawn)])
            self.assertTrue(s.execute("return window.__drawn.every((r) => r.isConnected)"),
                            "the rows drawn before are the same elements")
            self.assertEqual(s.execute("return document.activeElement.dataset.sel"), f"s{first:03d}.md",
                             "the focus went on to the first row added")
            more = s.execute("const m = document.querySelector('#listBody [data-more=\"list\"]'); return m && m.textContent")
            self.assertEqual(more, left and "…" + left)
