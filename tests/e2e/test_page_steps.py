"""Long runs in the real window: finished runs of thousands to a million steps
open within seconds while the window keeps answering, a live run holding
thousands of steps keeps the page answering at every probe and keeps the rows
it has drawn, and an agent flooding steps for twenty seconds leaves the
program's memory where it was. The figures are printed; the bounds are loose,
for a shared machine."""
import datetime
import json
import os
import time
import unittest

from app import click_css, open_view, wait_refreshes
from test_shell import PlaceWindow, wait_for

TASK = ("---\nID: t-00000001\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n"
        "模式: 敏感需确认\n---\n做点事\n")

# A finished run of an earlier start per count of steps.
COUNTS = {1: 5000, 2: 200000, 3: 1000000}


def write_log(path, steps):
    with open(path, "w") as f:
        chunk = []
        for i in range(steps):
            if i % 10 == 0:
                chunk.append('{"type":"assistant","message":{"content":[]}}\n')
            chunk.append('#vantry {"t":"09:00:00","kind":"%s","text":"第 %d 步"}\n'
                         % ("tool" if i % 3 else "say", i))
            if len(chunk) > 100000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class LongRunsInWindow(PlaceWindow):
    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", TASK)
        start = datetime.datetime.now().astimezone() - datetime.timedelta(hours=3)
        lines = []
        for n, steps in COUNTS.items():
            log = os.path.join(place.root, f".vantry/logs/old-{n}.jsonl")
            os.makedirs(os.path.dirname(log), exist_ok=True)
            write_log(log, steps)
            begin = start + datetime.timedelta(minutes=n)
            lines.append(json.dumps({
                "id": n, "task_id": "t-00000001", "task": "日报", "start": begin.isoformat(timespec="seconds"),
                "end": (begin + datetime.timedelta(seconds=40)).isoformat(timespec="seconds"),
                "status": "ok", "summary": "好了", "log": log}, ensure_ascii=False))
        place.write(".vantry/runs.jsonl", "\n".join(lines) + "\n")

    def tearDown(self):
        self.stop_current_run()

    def overview_time(self):
        t0 = time.monotonic()
        got = self.s.settle("window.__HOLLIN__.invoke('overview')")
        self.assertIn("ok", got)
        return time.monotonic() - t0

    def last_step_text(self):
        return self.s.execute("""const rows = document.querySelectorAll('#detailBody .transcript .step:not(.live)');
            return rows.length ? rows[rows.length - 1].querySelector('.body').textContent.trim() : null""")

    def test_finished_runs_open_within_seconds_and_the_window_answers_meanwhile(self):
        s = self.s
        open_view(s, "recent", timeout=20)
        wait_for(lambda: s.find_all('#listBody [data-run="3"]'), what="the runs listed")
        # The page asks nothing more of a finished run once it has its steps.
        s.execute("""const api = window.__HOLLIN__; const invoke = api.invoke;
            window.__stepCalls = 0;
            api.invoke = function (cmd, args) {
                if (cmd === 'run_steps') window.__stepCalls++;
                return invoke.apply(this, arguments);
            };""")
        bounds = {1: 6, 2: 20, 3: 40}
        for n, steps in COUNTS.items():
            with self.subTest(steps=steps):
                want = f"第 {steps - 1} 步"
                t0 = time.monotonic()
                click_css(s, f'#listBody [data-run="{n}"]')
                slowest = 0.0
                while self.last_step_text() != want:
                    slowest = max(slowest, self.overview_time())
                    self.assertLess(time.monotonic() - t0, bounds[n], f"run of {steps} steps on screen")
                    time.sleep(0.05)
                took = time.monotonic() - t0
                print(f"\n{steps} steps: on screen {took:.2f} s after the click, "
                      f"overview at most {slowest:.2f} s meanwhile", flush=True)
                self.assertLess(slowest, 3, "overview answers while the run opens")
                shown = s.execute("return document.querySelectorAll('#detailBody .transcript .step:not(.more)').length")
                self.assertLessEqual(shown, 1000)
                earlier = s.execute("return document.querySelector('#detailBody .transcript .step.more').textContent")
                self.assertIn(f"更早的 {steps - shown} 步没有显示", earlier)
                self.assertIn(f"old-{n}.jsonl", earlier)
                calls = s.execute("return window.__stepCalls")
                wait_refreshes(s, 2)
                self.assertEqual(s.execute("return window.__stepCalls"), calls, "a finished run is not asked again")
                t0 = time.monotonic()
                self.assertEqual(s.execute("return 1"), 1)
                self.assertLess(time.monotonic() - t0, 2, "the page answers")

    def test_a_live_run_holding_thousands_of_steps_keeps_the_page_answering(self):
        s = self.s
        lines = "".join(f"say 慢慢说第 {i} 句\n" for i in range(200))
        self.place.set_scenario("flood 3000\npace 100\n" + lines + "result 0 做完了\n")
        open_view(s, "task:t-00000001", timeout=20)
        click_css(s, '#detailActions button[data-act="runnow"]')
        wait_for(lambda: s.execute("return S.runId !== null && document.querySelector('.step.live') !== null"),
                 timeout=30, what="the live run opened")
        wait_for(lambda: s.execute("return S.stepsNext") > 3000, timeout=60, what="3,000 steps held")
        # The newest row drawn now stays the same element while rows are added after it
        # (it is only remembered: a mark on it would be a change made from outside).
        s.execute("""const rows = document.querySelectorAll('#detailBody .transcript .step:not(.live)');
            window.__kept = rows[rows.length - 1];""")
        probes = []
        t_end = time.monotonic() + 10
        while time.monotonic() < t_end:
            t0 = time.monotonic()
            s.execute("return [S.stepsNext, document.querySelectorAll('.transcript .step').length]")
            probes.append(time.monotonic() - t0)
            time.sleep(0.2)
        probes.sort()
        print(f"\nlive run: {len(probes)} probes, median {probes[len(probes) // 2] * 1000:.0f} ms, "
              f"slowest {probes[-1] * 1000:.0f} ms", flush=True)
        self.assertLess(probes[-1], 1.5, "every probe answered")
        got = s.execute("""const b = document.querySelector('#detailBody');
            const rows = [...document.querySelectorAll('#detailBody .transcript .step:not(.live)')];
            return {connected: window.__kept.isConnected, after: rows.length - 1 - rows.indexOf(window.__kept),
                    shown: rows.length, bottom: b.scrollTop + b.clientHeight >= b.scrollHeight - 2};""")
        self.assertTrue(got["connected"], got)
        self.assertGreater(got["after"], 3, got)
        self.assertLessEqual(got["shown"], 1001, got)
        self.assertTrue(got["bottom"], got)

    def test_a_flood_of_steps_keeps_memory_bounded_and_gives_it_back(self):
        s = self.s
        pid = self.app.windows[0]
        self.place.set_scenario("flood -1\n")
        open_view(s, "task:t-00000001", timeout=20)
        time.sleep(1)
        before = rss_kib(pid)
        click_css(s, '#detailActions button[data-act="runnow"]')
        wait_for(lambda: s.settle("window.__HOLLIN__.invoke('overview')")["ok"]["current"] is not None,
                 what="the run started")
        peak, slowest = before, 0.0
        t_end = time.monotonic() + 20
        while time.monotonic() < t_end:
            peak = max(peak, rss_kib(pid))
            slowest = max(slowest, self.overview_time())
            time.sleep(0.3)
        steps = s.settle("window.__HOLLIN__.invoke('run_steps', {id: S.runId, from: 0, newest: 1})")["ok"]
        total = steps[0]["count"] + 1 if steps and steps[0]["kind"] == "skip" else len(steps)
        s.settle("window.__HOLLIN__.invoke('stop')")
        wait_for(lambda: s.settle("window.__HOLLIN__.invoke('overview')")["ok"]["current"] is None,
                 timeout=30, what="the run stopped")
        time.sleep(3)
        after = rss_kib(pid)
        print(f"\nflood: {total} steps in 20 s; rss before {before // 1024} MiB, peak {peak // 1024} MiB, "
              f"after {after // 1024} MiB; overview at most {slowest:.2f} s", flush=True)
        self.assertGreater(total, 100000, "the agent flooded")
        self.assertLess(peak - before, 256 * 1024, "KiB more at the peak")
        self.assertLess(after - before, 48 * 1024, "KiB kept after the run")
        self.assertLess(slowest, 3, "overview answered during the flood")


if __name__ == "__main__":
    unittest.main()
