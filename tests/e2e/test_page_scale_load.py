"""The page under load in the real window: long lists (2,000 and 20,000 pending
sheets, then a start on 50,000 sheets and 100,000 tasks), a live run at full
pace, a 2 MB and a 15 MB sheet, and a window left idle on 300 pending sheets.
Checked here is what the page does in each, whatever the machine's speed: the
lists are whole and scroll on, the views switch and draw, the run's newest
steps are drawn, the sheets end as written, an idle page is left unchanged.
How quickly it does so is measured by bench/page_scale_load.py."""
import os
import unittest

from app import App, open_view, wait_refreshes
from test_page_sheets import DAILY, sheet_text
from test_page_scale import large_body
from test_shell import Place, PlaceWindow, first_refresh, wait_for

# Clicks a navigation entry and answers the milliseconds until the frame after
# the view is drawn in both panes.
SWITCH = """
const view = arguments[0];
const done = arguments[arguments.length - 1];
const t0 = performance.now();
document.querySelector('#nav [data-view="' + view + '"]').click();
const check = () => {
    const on = document.querySelector('#nav .nav-item.on');
    // A task view with runs is drawn once its newest run's steps are.
    const steps = !isTaskView(view) || S.runs.length === 0 ||
        document.querySelector('#detailBody .transcript .step:not(.live)') !== null;
    if (S.view === view && on && on.dataset.view === view && drawnView === view && S.ov !== null && steps)
        requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
    else setTimeout(check, 2);
};
check();"""


def switch_ms(s, view):
    return s.execute_async(SWITCH, view)


def body_of_bytes(size):
    """large_body() of at most size bytes of UTF-8."""
    body = large_body(size * 2 // 3)
    while len(body.encode()) > size:
        body = body[: len(body) * 9 // 10]
    return body


def write_many(folder, names_and_texts):
    os.makedirs(folder, exist_ok=True)
    for name, text in names_and_texts:
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, text.encode())
        finally:
            os.close(fd)


SHEET_BODY = ("这一版改了 **登录** 流程：`src/login.cpp` 的检查提前，见 [说明](https://example.com/x)。\n\n"
              "- 先看会话\n- 再看口令\n\n| 文件 | 行 |\n|---|---|\n| a.cpp | 3 |\n")


def add_sheets(place, first, last):
    folder = os.path.join(place.root, "确认/待确认")
    write_many(folder, ((f"s{i:06d}.md", sheet_text(f"单子 {i}", body=SHEET_BODY)) for i in range(first, last)))


def add_tasks(place, count):
    folder = os.path.join(place.root, "任务")
    write_many(folder, ((f"任务{i:06d}.md",
                         f"---\nID: t-{i + 0x100:08x}\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n"
                         "模式: 敏感需确认\n---\n做第 {i} 件事\n") for i in range(count)))


def sheets_listed(s, n):
    return s.execute("return S.totals.confirm") == n


def check_list(test, s, n):
    """The counts are whole, the rows drawn are few, and more come as the list
    is scrolled to its end."""
    got = s.execute("""return [document.querySelector('#nav [data-view="confirm"] .count').textContent,
        document.querySelectorAll('#listBody .row[data-sel]').length]""")
    test.assertEqual(got[0], str(n))
    test.assertLess(got[1], 1000)
    before = got[1]
    s.execute("const b = document.querySelector('#listBody'); b.scrollTop = b.scrollHeight;")
    wait_for(lambda: s.execute("return document.querySelectorAll('#listBody .row[data-sel]').length") > before,
             what="more rows at the end of the list")


# The workspace of the start on many sheets and tasks.
BIG_SHEETS, BIG_TASKS = 50000, 100000


class LongLists(unittest.TestCase):
    def test_lists_of_any_length_are_whole_and_switch_views(self):
        place = Place()
        self.addCleanup(place.close)
        place.write("任务/日报.md", DAILY)
        add_sheets(place, 0, 3)
        with App(extra_env=place.env()) as app:
            s = app.session
            first_refresh(s)
            open_view(s, "confirm")
            for n in (2000, 20000):
                add_sheets(place, 3 if n == 2000 else 2000, n)
                wait_for(lambda: sheets_listed(s, n), timeout=120, what=f"{n} sheets listed")
                switch_ms(s, "recent")
                switch_ms(s, "confirm")
                check_list(self, s, n)
        add_sheets(place, 20000, BIG_SHEETS)
        add_tasks(place, BIG_TASKS)
        with App(extra_env=place.env()) as app:
            s = app.session
            wait_for(lambda: s.execute("return S.ov !== null && S.totals.tasks") == BIG_TASKS + 1, timeout=240,
                     what="the first refresh")
            switch_ms(s, "recent")
            switch_ms(s, "confirm")
            check_list(self, s, BIG_SHEETS)
            # A task view is drawn from what is held and its own runs.
            switch_ms(s, "task:t-00000100")
            self.assertEqual(s.execute("return document.querySelector('#nav .nav-item.on').dataset.view"),
                             "task:t-00000100")


# A run of 4,000 steps of Markdown, one every 4 ms: as fast as an agent writes.
FULL_PACE = "pace 4\n" + "".join(
    f"say 第 {i} 步：**改了** `src/m{i}.cpp`，见 [说明](https://example.com/{i})。\\n\\n- 一处\\n- 两处\n"
    for i in range(4000)) + "result 0 做完了\n"


class LiveRunAtSpeed(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)

    def tearDown(self):
        self.stop_current_run()

    def test_a_run_at_full_pace_is_drawn_as_it_goes(self):
        s = self.s
        self.place.set_scenario(FULL_PACE)
        open_view(s, "task:t-0000000a", timeout=20)
        s.execute("document.querySelector('#detailActions button[data-act=\"runnow\"]').click()")
        wait_for(lambda: s.execute("return S.runId !== null && document.querySelector('.step.live') !== null"),
                 timeout=60, what="the live run opened")
        wait_for(lambda: s.execute("return S.stepsNext") > 600, timeout=120, what="600 steps held")
        # The page still answers while the run goes: a view switch there and back.
        held = s.execute("return S.stepsNext")
        switch_ms(s, "recent")
        switch_ms(s, "task:t-0000000a")
        wait_for(lambda: s.execute("return S.stepsNext") > held, timeout=60, what="more steps held")
        # The newest steps end up drawn as Markdown.
        wait_for(lambda: s.execute("""const b = [...document.querySelectorAll('#detailBody .step.say .body')].pop();
            return b && b.querySelector('strong') !== null && b.querySelector('li') !== null"""),
                 timeout=60, what="the newest step rendered")


class LargeSheets(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)
        folder = os.path.join(place.root, "确认/待确认")
        bodies = {"a.md": SHEET_BODY, "b.md": SHEET_BODY, "c.md": body_of_bytes(2_000_000),
                  "d.md": body_of_bytes(15_000_000)}
        write_many(folder, ((name, sheet_text(f"单子 {name}", body=body)) for name, body in bodies.items()))

    def open_sheet(self, file):
        s = self.s
        wait_for(lambda: s.find_all(f'#listBody .row[data-sel="{file}"]'), timeout=60, what=f"the row of {file}")
        s.execute(f"""document.querySelector('#listBody .row[data-sel="{file}"]').click()""")
        wait_for(lambda: s.execute("""const h = document.querySelector('#detailBody .doc h2');
            return h !== null && h.textContent === arguments[0]""", f"单子 {file}"),
                 timeout=120, what=f"the title of {file}")

    def test_large_sheets_are_drawn_whole(self):
        s = self.s
        open_view(s, "confirm", timeout=60)
        wait_for(lambda: sheets_listed(s, 4), timeout=60, what="the sheets listed")
        for file in ("b.md", "c.md", "a.md", "d.md"):
            self.open_sheet(file)
        # The whole of the large sheet ends up on the page, its end as written.
        tail = body_of_bytes(15_000_000).rstrip()[-200:]
        wait_for(lambda: tail in s.execute("return document.querySelector('#detailBody .doc').textContent.slice(-5000)"),
                 timeout=180, what="the end of the 15 MB sheet")


class IdleWindow(PlaceWindow):
    """A window on 300 pending sheets with nothing changing."""

    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)
        add_sheets(place, 0, 300)

    def test_an_idle_window_leaves_the_page_alone(self):
        s = self.s
        open_view(s, "confirm", timeout=60)
        wait_for(lambda: sheets_listed(s, 300), timeout=60, what="the sheets listed")
        wait_refreshes(s, 1, timeout=60)
        # Nothing the refresh cycle does may change the page while nothing changes.
        s.execute("""window.__changes = 0;
            new MutationObserver((r) => { window.__changes += r.length; })
                .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});""")
        wait_refreshes(s, 5, timeout=120)
        self.assertEqual(s.execute("return window.__changes"), 0)


if __name__ == "__main__":
    unittest.main()
