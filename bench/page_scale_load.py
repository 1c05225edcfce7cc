"""The page under load in the real window, each figure against a small case
measured in the same run (figures with their targets, not a test): a live run
at more than 200 steps a second, long lists (2,000 and 20,000 pending sheets,
then a start on 50,000 sheets and 100,000 tasks), a 2 MB and a 15 MB sheet,
and a window left idle on 300 pending sheets. The page's longest event-loop
gap is read from a timer probe in the page; a view switch is timed in the page
from the click to the frame after the view is drawn. A target not met fails
its case. Run on a quiet machine, with an X server and a D-Bus session of its
own:

    xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
        python3 bench/page_scale_load.py [BUILD_DIR] [unittest arguments]

What the same cases must do whatever the machine's speed is checked by
tests/e2e/test_page_scale_load.py."""
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    os.environ["HOLLIN_BINARY_DIR"] = os.path.abspath(sys.argv.pop(1))

from app import App, open_view  # noqa: E402
from test_page_scale import page_processes  # noqa: E402
from test_page_scale_load import (FULL_PACE, SHEET_BODY, add_sheets, add_tasks, body_of_bytes, check_list,  # noqa: E402
                                  sheets_listed, switch_ms, write_many)
from test_page_sheets import DAILY, sheet_text  # noqa: E402
from test_shell import Place, PlaceWindow, first_refresh, wait_for  # noqa: E402

# A timer that should fire every few milliseconds; the longest time between two
# firings is how long the page's event loop was held.
PROBE = """
if (!window.__probe) {
    const p = {last: performance.now(), max: 0};
    const tick = () => {
        const now = performance.now();
        p.max = Math.max(p.max, now - p.last);
        p.last = now;
        setTimeout(tick, 4);
    };
    setTimeout(tick, 4);
    window.__probe = p;
}
window.__probe.max = 0;
window.__probe.last = performance.now();
return 0;"""

PROBE_MAX = "const p = window.__probe; return Math.max(p.max, performance.now() - p.last);"


def gap_over(s, seconds, during=None):
    """The page's longest event-loop gap in ms over the next seconds, while
    during() is called now and then."""
    s.execute(PROBE)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if during:
            during()
        time.sleep(0.1)
    return s.execute(PROBE_MAX)


def best_switch(s, there, back, times=3):
    """The fastest of a few switches to `there` from `back`."""
    best = None
    for _ in range(times):
        switch_ms(s, back)
        ms = switch_ms(s, there)
        best = ms if best is None else min(best, ms)
    return best


def native_ms(s):
    """Milliseconds each call of the 2-second refresh takes when its answer has not
    changed (the window builds it and finds it the same as the last)."""
    return s.execute_async("""const done = arguments[arguments.length - 1];
        const calls = [['overview'], ['list_tasks', {count: ROWS_STEP}], ['list_pending', {kind: 'confirm', count: ROWS_STEP}]];
        (async () => {
            const out = {};
            for (const [cmd, args] of calls) {
                await window.__HOLLIN__.invokeText(cmd, args);
                const t0 = performance.now();
                await window.__HOLLIN__.invokeText(cmd, args);
                out[cmd] = Math.round(performance.now() - t0);
            }
            return out;
        })().then(done, (e) => done(String(e)));""")


class LongLists(unittest.TestCase):
    def test_lists_of_any_length_answer_and_switch_views_as_a_short_one(self):
        place = Place()
        self.addCleanup(place.close)
        place.write("任务/日报.md", DAILY)
        add_sheets(place, 0, 3)
        figures = []
        with App(extra_env=place.env()) as app:
            s = app.session
            first_refresh(s)
            open_view(s, "confirm")
            small = best_switch(s, "confirm", "recent")
            small_task = best_switch(s, "task:t-0000000a", "confirm")
            small_gap = gap_over(s, 4)
            print(f"\n3 sheets: native calls (ms) {native_ms(s)}", flush=True)
            figures.append(("3 sheets", small, small_gap))
            for n in (2000, 20000):
                add_sheets(place, 3 if n == 2000 else 2000, n)
                wait_for(lambda: sheets_listed(s, n), timeout=60, what=f"{n} sheets listed")
                ms = best_switch(s, "confirm", "recent")
                gap = gap_over(s, 4)
                figures.append((f"{n} sheets", ms, gap))
                print(f"\n{n} sheets: view switch {ms:.0f} ms (3 sheets {small:.0f} ms), idle gap {gap:.0f} ms; "
                      f"native calls (ms) {native_ms(s)}", flush=True)
                self.check_list(s, n)
        # A start on 50,000 sheets and 100,000 tasks.
        add_sheets(place, 20000, 50000)
        add_tasks(place, 100000)
        started = time.monotonic()
        with App(extra_env=place.env()) as app:
            s = app.session
            wait_for(lambda: s.execute("return S.ov !== null && S.totals.tasks") == 100001, timeout=120,
                     what="the first refresh")
            answered = time.monotonic() - started
            ms = best_switch(s, "confirm", "recent")
            gap = gap_over(s, 4)
            figures.append(("50,000 sheets, 100,000 tasks", ms, gap))
            native = native_ms(s)
            print(f"\n50,000 sheets, 100,000 tasks: view switch {ms:.0f} ms, idle gap {gap:.0f} ms; "
                  f"native calls (ms) {native}", flush=True)
            self.check_list(s, 50000)
            # A task view is drawn from what is held and its own runs: the lists, whose
            # native calls take what they take on this workspace, come after it and
            # never hold the window's other calls.
            task_ms = best_switch(s, "task:t-00000100", "confirm")
            refresh_ms = native["overview"] + native["list_tasks"] + 2 * native["list_pending"]
            print(f"task view, 100,000 tasks: view switch {task_ms:.0f} ms (1 task {small_task:.0f} ms); "
                  f"one refresh's native calls {refresh_ms} ms", flush=True)
            self.assertLess(task_ms, max(3 * small_task, 150), "task view switch against 1 task")
        print(f"\nstart on 50,000 sheets and 100,000 tasks: answered after {answered:.1f} s", flush=True)
        for name, ms, gap in figures:
            print(f"{name}: view switch {ms:.0f} ms ({ms / small:.1f}× 3 sheets), "
                  f"longest page gap idle {gap:.0f} ms", flush=True)
        self.assertLess(answered, 60, "the window answers within a minute")
        # The floor is for a loaded machine: these switches took seconds, or never ended.
        for name, ms, gap in figures[1:]:
            self.assertLess(ms, max(3 * small, 150), f"{name}: view switch against 3 sheets")
            self.assertLess(gap, max(4 * small_gap, 300), f"{name}: page gap when idle")

    def check_list(self, s, n):
        check_list(self, s, n)


class LiveRunAtSpeed(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)

    def tearDown(self):
        self.stop_current_run()

    def test_a_run_at_200_steps_a_second_keeps_the_page_answering(self):
        s = self.s
        self.place.set_scenario(FULL_PACE)
        open_view(s, "task:t-0000000a", timeout=20)
        idle_switch = best_switch(s, "task:t-0000000a", "recent")
        idle = gap_over(s, 4)
        s.execute("document.querySelector('#detailActions button[data-act=\"runnow\"]').click()")
        wait_for(lambda: s.execute("return S.runId !== null && document.querySelector('.step.live') !== null"),
                 timeout=30, what="the live run opened")
        wait_for(lambda: s.execute("return S.stepsNext") > 600, timeout=30, what="600 steps held")
        t0 = time.monotonic()
        n0 = s.execute("return S.stepsNext")
        gap = gap_over(s, 8)
        rate = (s.execute("return S.stepsNext") - n0) / (time.monotonic() - t0)
        live_switch = best_switch(s, "task:t-0000000a", "recent", times=2)
        print(f"\nlive run at {rate:.0f} steps/s: longest page gap {gap:.0f} ms (idle {idle:.0f} ms); "
              f"back to the task view {live_switch:.0f} ms (idle {idle_switch:.0f} ms)", flush=True)
        self.assertGreater(rate, 150, "the agent's pace")
        self.assertLess(gap, max(300, 4 * idle))
        self.assertLess(live_switch, max(3 * idle_switch, 300))
        # The newest steps end up drawn as Markdown.
        wait_for(lambda: s.execute("""const b = [...document.querySelectorAll('#detailBody .step.say .body')].pop();
            return b && b.querySelector('strong') !== null && b.querySelector('li') !== null"""),
                 what="the newest step rendered")


class LargeSheets(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)
        folder = os.path.join(place.root, "确认/待确认")
        bodies = {"a.md": SHEET_BODY, "b.md": SHEET_BODY, "c.md": body_of_bytes(2_000_000),
                  "d.md": body_of_bytes(15_000_000)}
        write_many(folder, ((name, sheet_text(f"单子 {name}", body=body)) for name, body in bodies.items()))
        for age, name in enumerate(sorted(bodies)):
            stamp = time.time() - 1000 + age
            os.utime(os.path.join(folder, name), (stamp, stamp))

    def open_sheet(self, file):
        """Milliseconds from the click on the sheet's row to the frame after its
        title is drawn, and the page's longest gap from the click to 3 s on."""
        s = self.s
        s.execute(PROBE)
        ms = s.execute_async("""const [file, done] = [arguments[0], arguments[arguments.length - 1]];
            const t0 = performance.now();
            document.querySelector('#listBody .row[data-sel="' + file + '"]').click();
            const check = () => {
                const h = document.querySelector('#detailBody .doc h2');
                if (h && h.textContent === '单子 ' + file)
                    requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
                else setTimeout(check, 2);
            };
            check();""", file)
        time.sleep(3)
        return ms, s.execute(PROBE_MAX)

    def test_large_sheets_paint_at_once_and_keep_the_page_answering(self):
        s = self.s
        open_view(s, "confirm", timeout=30)
        wait_for(lambda: sheets_listed(s, 4), timeout=30, what="the sheets listed")
        time.sleep(2)
        small, small_gap = self.open_sheet("b.md")
        print(f"\nsmall sheet: first paint {small:.0f} ms, longest gap {small_gap:.0f} ms", flush=True)
        figures = []
        for file in ("c.md", "d.md"):
            self.open_sheet("a.md")
            figures.append((file,) + self.open_sheet(file))
            print(f"{file}: first paint {figures[-1][1]:.0f} ms, longest gap {figures[-1][2]:.0f} ms", flush=True)
        for file, ms, gap in figures:
            # Well within one 2-second refresh; drawing the whole sheet took seconds.
            self.assertLess(ms, max(6 * small, 500), f"{file}: first paint")
            self.assertLess(gap, max(4 * small_gap, 300), f"{file}: page gap")
        # The whole of the large sheet ends up on the page, its end as written.
        tail = body_of_bytes(15_000_000).rstrip()[-200:]
        wait_for(lambda: tail in s.execute("return document.querySelector('#detailBody .doc').textContent.slice(-5000)"),
                 timeout=60, what="the end of the 15 MB sheet")


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


class IdleWindow(PlaceWindow):
    """A window on 300 pending sheets with nothing changing: what its 2-second
    cycle costs, against the same window on an empty view where the cycle asks
    and draws the same lists."""

    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)
        add_sheets(place, 0, 300)

    def idle_cpu(self, seconds):
        owner = self.app.windows[0]
        pids = [owner] + page_processes(owner)
        before = cpu_seconds(pids)
        time.sleep(seconds)
        return (cpu_seconds(pids) - before) / seconds * 100

    def test_an_idle_window_does_next_to_nothing(self):
        s = self.s
        open_view(s, "confirm", timeout=30)
        wait_for(lambda: sheets_listed(s, 300), timeout=30, what="the sheets listed")
        # Nothing the cycle does may change the page while nothing changes.
        s.execute("""window.__changes = 0;
            new MutationObserver((r) => { window.__changes += r.length; })
                .observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});""")
        # The first seconds of a window are its first painting, which under Xvfb the
        # engine does on software GL with every core it has: idle starts once a
        # 2-second stretch costs little.
        settle = 0
        while settle < 30 and self.idle_cpu(2) > 5:
            settle += 2
        s.execute("window.__changes = 0")
        sheets = self.idle_cpu(30)
        changes = s.execute("return window.__changes")
        print(f"\nidle on 300 sheets: {sheets:.2f} % of one core (window and web process) "
              f"once {settle} s of start-up painting were over, {changes} changes to the page in 30 s", flush=True)
        self.assertEqual(changes, 0)
        # What the 2-second cycle costs when nothing changed: a few calls answered
        # "same" and no drawing, about 1 % here; 30 s taken from the window's start cost 14 %.
        self.assertLess(sheets, 3.0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
