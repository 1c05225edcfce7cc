"""One Hollin per workspace. Two windows on one home (the second without a
session bus, as from another session): the due task runs once, "run now" in
both starts one run, the journal has one row per run, and the second window
says why it runs nothing; the same with a folder or a link where the lock
file should be. A window without the lock writes no id into a task file and makes no
folder there. A second start in the first one's desktop session
brings the first window forward and ends without touching anything."""
import fcntl
import json
import os
import subprocess
import time
import unittest

from app import App, first_toast, invoke, wait_for, wait_refreshes
from test_shell import Place
from xwindows import focused_window_pid, unfocus

HELD = "正由另一个 Hollin 使用"
LOCK = ".vantry/hollin.lock"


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


def entries_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, dirs, files in os.walk(root) for n in dirs + files)


def overview(s):
    return invoke(s, "overview")["ok"]


def passes(s):
    return overview(s)["scheduler_passes"]


def a_pass_later(s):
    """Waits until the window's scheduler has ended a pass begun after this
    call, and answers its overview then: what that pass did shows in it."""
    start = passes(s)
    wait_for(lambda: passes(s) >= start + 2, timeout=30, what="a scheduler pass")
    return overview(s)


# What stands at the lock's name before the first window starts, made in
# `outside`, a folder beside the workspace.
def a_folder(place, outside):
    os.makedirs(os.path.join(place.root, LOCK))
    with open(os.path.join(place.root, LOCK, "kept.txt"), "w") as f:
        f.write("kept")


def a_dangling_link(place, outside):
    os.symlink(os.path.join(outside, "missing"), os.path.join(place.root, LOCK))


def a_link_to_a_file_elsewhere(place, outside):
    os.symlink(os.path.join(outside, "target.txt"), os.path.join(place.root, LOCK))


class TwoWindowsOnOneWorkspace(unittest.TestCase):
    def run_once_in_two_windows(self, odd_entry=None):
        place = Place()
        self.addCleanup(place.close)
        seed_due_task(place)
        outside = os.path.join(place.dir, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "target.txt"), "w") as f:
            f.write("not a lock")
        target = os.stat(os.path.join(outside, "target.txt"))
        if odd_entry:
            os.makedirs(os.path.join(place.root, ".vantry"), exist_ok=True)
            odd_entry(place, outside)
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(place.dir, "no-bus")}
        with App(extra_env=place.env()) as first:
            wait_for(lambda: overview(first.session)["current"], timeout=20,
                     what="the due task running in the first window")
            with App(extra_env=dict(place.env(), **no_bus)) as second:
                s2 = second.session
                shown = first_toast(s2, timeout=15)
                # Its scheduler passes meet the task while it is due and
                # running in the first window, and leave it.
                ov = a_pass_later(s2)
                self.assertIsNone(ov["current"])
                self.assertEqual(ov["queue"], [])
                wait_for(lambda: journal_rows(place), timeout=30, what="the first run's row")
                ov = a_pass_later(s2)
                self.assertIsNone(ov["current"])
                self.assertEqual(ov["queue"], [])
                self.assertEqual(len(journal_rows(place)), 1, journal_rows(place))
                # The second window said once why it leaves the workspace alone.
                self.assertIn(HELD, shown)
                self.assertIn(place.root, shown)

                # "Run now" in both at once: the first window runs it, the second refuses.
                refused = invoke(s2, "run_now", {"id": "every-five"})
                self.assertEqual(invoke(first.session, "run_now", {"id": "every-five"}), {"ok": True})
                self.assertIn(HELD, refused.get("err", {}).get("text", ""), refused)
                wait_for(lambda: len(journal_rows(place)) == 2, timeout=30, what="the second row")
                ov = a_pass_later(s2)
                self.assertIsNone(ov["current"])
                self.assertEqual(ov["queue"], [])
                self.assertEqual(len(journal_rows(place)), 2, journal_rows(place))
            self.assertEqual(len(journal_rows(place)), 2)
            self.assertEqual([r["status"] for r in journal_rows(place)], ["ok", "ok"])
        # A link is never followed: the file it points to is as it was, and
        # nothing appeared where a dangling one points.
        self.assertEqual(sorted(os.listdir(outside)), ["target.txt"])
        with open(os.path.join(outside, "target.txt")) as f:
            self.assertEqual(f.read(), "not a lock")
        after = os.stat(os.path.join(outside, "target.txt"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (target.st_ino, target.st_mtime_ns))
        # What stood at the lock's name is kept beside it.
        self.assertTrue(os.path.isfile(os.path.join(place.root, LOCK)))
        if odd_entry is a_folder:
            moved = [n for n in os.listdir(os.path.join(place.root, ".vantry"))
                     if n.startswith("hollin.lock.")]
            self.assertEqual(len(moved), 1, moved)
            with open(os.path.join(place.root, ".vantry", moved[0], "kept.txt")) as f:
                self.assertEqual(f.read(), "kept")

    def test_a_due_task_and_run_now_run_once(self):
        self.run_once_in_two_windows()

    def test_with_a_folder_at_the_lock_name(self):
        self.run_once_in_two_windows(a_folder)

    def test_with_a_dangling_link_at_the_lock_name(self):
        self.run_once_in_two_windows(a_dangling_link)

    def test_with_a_link_to_a_file_elsewhere_at_the_lock_name(self):
        self.run_once_in_two_windows(a_link_to_a_file_elsewhere)


class AWindowWithoutTheLock(unittest.TestCase):
    def test_leaves_a_task_file_without_an_id_as_it_is(self):
        place = Place()
        self.addCleanup(place.close)
        os.makedirs(os.path.join(place.root, ".vantry"), exist_ok=True)
        text = "---\n定时: 每天 09:00\n开启: true\n---\n做一下\n"
        path = place.write("任务/无编号.md", text)
        before = os.stat(path)
        # Another program holds the workspace: this one, here.
        fd = os.open(os.path.join(place.root, LOCK), os.O_RDWR | os.O_CREAT, 0o644)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        entries = entries_under(place.root)
        with App(extra_env=place.env()) as window:
            s = window.session
            self.assertIn(HELD, first_toast(s, timeout=15))

            def listed_id():
                rows = invoke(s, "list_tasks")["ok"]
                return [r["id"] for r in rows if r["name"] == "无编号"]

            ids = wait_for(listed_id, what="the task listed")
            # The page lists it again and again; the id stays and the file
            # is not written.
            wait_refreshes(s, 2)
            self.assertEqual(listed_id(), ids)
            with open(path) as f:
                self.assertEqual(f.read(), text)
            after = os.stat(path)
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
            # Nor are the workspace's missing folders or a sample project made.
            self.assertEqual(entries_under(place.root), entries)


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
