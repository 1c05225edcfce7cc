"""One Hollin per workspace. Two windows on one home (the second without a
session bus, as from another session): the due task runs once, "run now" in
both starts one run, the journal has one row per run, and the second window
says why it runs nothing. A second start in the first one's desktop session
brings the first window forward and ends without touching anything."""
import json
import os
import subprocess
import time
import unittest

from app import App, first_toast, invoke, wait_for
from test_shell import Place
from xwindows import focused_window_pid, unfocus

HELD = "正由另一个 Hollin 使用"


def journal_rows(place):
    try:
        with open(os.path.join(place.root, ".vantry/runs.jsonl")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def seed_due_task(place):
    # Scheduled and never run: due at the first pass of either scheduler.
    with open(place.settings, "w") as f:
        json.dump({"root": place.root, "paused": False, "accept": False, "lang": "zh"}, f)
    place.write("任务/每五分钟.md", "---\nID: every-five\n定时: 每 5 分钟\n开启: true\n---\n做一下\n")
    # Long enough for the second window to come up while the first run goes on.
    place.set_scenario("say 在看\nsleep 6000\nresult 0 做完了\n")


class TwoWindowsOnOneWorkspace(unittest.TestCase):
    def test_a_due_task_and_run_now_run_once(self):
        place = Place()
        self.addCleanup(place.close)
        seed_due_task(place)
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(place.dir, "no-bus")}
        with App(extra_env=place.env()) as first:
            wait_for(lambda: invoke(first.session, "overview")["ok"]["current"], timeout=20,
                     what="the due task running in the first window")
            with App(extra_env=dict(place.env(), **no_bus)) as second:
                s2 = second.session
                shown = first_toast(s2, timeout=15)
                # Its scheduler passes meet the same due task and leave it.
                wait_for(lambda: not invoke(first.session, "overview")["ok"]["current"], timeout=30,
                         what="the first run's end")
                time.sleep(6)
                self.assertIsNone(invoke(s2, "overview")["ok"]["current"])
                self.assertEqual(len(journal_rows(place)), 1, journal_rows(place))
                # The second window said once why it leaves the workspace alone.
                self.assertIn(HELD, shown)
                self.assertIn(place.root, shown)

                # "Run now" in both at once: the first window runs it, the second refuses.
                refused = invoke(s2, "run_now", {"id": "every-five"})
                self.assertEqual(invoke(first.session, "run_now", {"id": "every-five"}), {"ok": True})
                self.assertIn(HELD, refused.get("err", {}).get("text", ""), refused)
                wait_for(lambda: len(journal_rows(place)) == 2, timeout=30, what="the second row")
                time.sleep(3)
                self.assertIsNone(invoke(s2, "overview")["ok"]["current"])
                self.assertEqual(len(journal_rows(place)), 2, journal_rows(place))
            self.assertEqual(len(journal_rows(place)), 2)
            self.assertEqual([r["status"] for r in journal_rows(place)], ["ok", "ok"])


class SecondStartInTheSameSession(unittest.TestCase):
    def test_the_first_window_comes_forward_and_the_second_start_ends(self):
        place = Place()
        self.addCleanup(place.close)
        with App(extra_env=place.env()) as first:
            first_pid = first.windows[0]
            unfocus()
            self.assertNotEqual(focused_window_pid(), first_pid)
            before = os.stat(place.settings).st_mtime_ns
            env = dict(first.env)
            env.pop("HOLLIN_AUTOMATION", None)
            started = time.monotonic()
            second = subprocess.run([first.binary], env=env, capture_output=True, timeout=30)
            took = time.monotonic() - started
            print(f"second start ended after {took * 1000:.0f} ms", flush=True)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertLess(took, 10)
            wait_for(lambda: focused_window_pid() == first_pid, timeout=10,
                     what="the first window focused")
            # Forwarded before its start-up: the settings file was not written again.
            self.assertEqual(os.stat(place.settings).st_mtime_ns, before)
            self.assertEqual(invoke(first.session, "overview")["ok"]["root"], place.root)


if __name__ == "__main__":
    unittest.main()
