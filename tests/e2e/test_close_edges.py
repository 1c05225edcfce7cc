"""The window's end at the edges of a run: a close or a SIGTERM between the agent's
result and its exit journals the run as interrupted by the exit, not as failed; a
close that would lose runs' lines (the program's folder full, no record possible)
asks first, keeps the window open when told to, and journals the run once space
is back; a close anyway prints the lost line on standard error."""
import os
import signal
import subprocess
import unittest

from agent_lifetime import INTERRUPTED, journal_ids, run_ended, runs_after_restart, save_task
from app import App, invoke, wait_for
from test_shell import Place, pid_alive

LOST_QUESTION = "有 1 次运行的记录写不进运行日志，也无法留到下次启动：现在关闭，它们会丢失。"


def close_window(app):
    """Closes the window the way its title bar's close button does."""
    from xwindows import ask_to_close
    assert ask_to_close(app.windows[0]) == 1, "the window is on screen"


class ExitBetweenResultAndEnd(unittest.TestCase):
    def one_ending(self, ending):
        place = Place()
        self.addCleanup(place.close)
        reported = os.path.join(place.dump, "reported")
        place.set_scenario("say 开始\nresult 0 做完了\nclose_stdout\nclose_stderr\n"
                           f"touch {reported}\nsleep 4000\nexit 0\n")
        with App(extra_env=place.env()) as app:
            s = app.session
            tid = save_task(s, "收尾")
            assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
            wait_for(lambda: os.path.exists(reported), timeout=30, what="the agent's result")
            window = app.windows[0]
            if ending == "close":
                close_window(app)
            else:
                os.kill(window, signal.SIGTERM)
            wait_for(lambda: not pid_alive(window), timeout=15, what="the window's end")
            app.session = None
        runs = runs_after_restart(place, tid)
        self.assertEqual(len(runs), 1)
        self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("stopped", INTERRUPTED))
        self.assertEqual(journal_ids(place).count(runs[0]["id"]), 1)

    def test_window_close(self):
        self.one_ending("close")

    def test_sigterm(self):
        self.one_ending("sigterm")


class CloseOnAFullProgramFolder(unittest.TestCase):
    """The program's folder is a small file system of its own, filled once
    the window holds the workspace."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        self.place = Place()
        self.addCleanup(self.place.close)
        self.vantry = os.path.join(self.place.root, ".vantry")
        os.makedirs(self.vantry)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", self.vantry],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.vantry])
        self.filler = os.path.join(self.vantry, "filler")

    def fill(self):
        with open(self.filler, "ab", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * 4096)
            except OSError:
                pass
            try:
                while True:
                    f.write(b"f")
            except OSError:
                pass

    def run_that_cannot_be_kept(self, app):
        s = app.session
        tid = save_task(s, "满了")
        self.fill()
        assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
        run = wait_for(lambda: invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"],
                       what="the run")[0]
        wait_for(lambda: run_ended(s, tid, run["id"]), timeout=30, what="the run's end")
        return tid, run["id"]

    def test_keep_open_then_space_returns(self):
        with App(extra_env=self.place.env()) as app:
            tid, run_id = self.run_that_cannot_be_kept(app)
            window = app.windows[0]
            close_window(app)
            # The question is on screen; Escape keeps the window open.
            app.answer_dialog("Escape")
            self.assertTrue(pid_alive(window), "the window stayed open")
            self.assertIn("ok", invoke(app.session, "overview"))
            os.remove(self.filler)
            close_window(app)
            wait_for(lambda: not pid_alive(window), timeout=15, what="the window's end")
            app.session = None
        runs = runs_after_restart(self.place, tid)
        self.assertEqual([r["id"] for r in runs], [run_id])
        self.assertEqual(runs[0]["status"], "failed")
        self.assertEqual(journal_ids(self.place).count(run_id), 1)

    def lost_line_said(self, ending):
        with App(extra_env=self.place.env()) as app:
            tid, run_id = self.run_that_cannot_be_kept(app)
            window = app.windows[0]
            if ending == "close anyway":
                close_window(app)
                app.answer_dialog("Return", keys_before=("Tab",))
            else:
                # No one to ask at a signal.
                os.kill(window, signal.SIGTERM)
            wait_for(lambda: not pid_alive(window), timeout=15, what="the window's end")
            app.session = None
            app.log.flush()
            with open(app.log.name, "rb") as f:
                said = f.read().decode("utf-8", "replace")
        self.assertIn(f'{{"id":{run_id},', said)
        self.assertIn("could not be written to the journal", said)

    def test_close_anyway_says_the_lost_line(self):
        self.lost_line_said("close anyway")

    def test_sigterm_says_the_lost_line(self):
        self.lost_line_said("sigterm")


if __name__ == "__main__":
    unittest.main()
