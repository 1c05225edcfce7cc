"""A keeper stopped before its first report (as an agent can stop it at once)
holds a run's start for a few seconds, no longer: the run fails saying its
agent could not be started, nothing of it is left, and the task queued behind
it runs. Closing the window while such a start waits ends the program within
10 s, with nothing left either. The keeper stops itself, every time: the
window's processes carry a preloaded library that stops the first keeper
started while a file exists."""
import os
import signal
import time
import unittest

from agent_lifetime import ENDING_BOUND, QUEUED, nothing_left, run_ended, save_task
from app import App, invoke
from test_shell import FAKE_AGENT_DIR, Place, pid_alive, wait_for

NOT_STARTED = "Claude Code 没能启动：它的看护进程 3 秒内没有回应，它启动的一切都已结束"


class StartThatNeverReports(unittest.TestCase):
    def setUp(self):
        self.place = Place()
        self.addCleanup(self.place.close)
        self.once = os.path.join(self.place.dir, "stall-once")
        self.env = dict(self.place.env(),
                        LD_PRELOAD=os.path.join(FAKE_AGENT_DIR, "keeper-stall.so"),
                        FAKE_KEEPER_STALL=self.once)

    def stall_next_keeper(self):
        with open(self.once, "w"):
            pass

    def test_run_fails_and_the_queued_task_runs(self):
        self.place.set_scenario(QUEUED)
        with App(extra_env=self.env, end_agents=False) as app:
            s = app.session
            tid = save_task(s, "卡住")
            queued = save_task(s, "排着的")
            self.stall_next_keeper()
            assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
            assert invoke(s, "run_now", {"id": queued}) == {"ok": True}
            t0 = time.monotonic()
            run = wait_for(lambda: invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"],
                           what="the run")[0]
            wait_for(lambda: run_ended(s, tid, run["id"]), timeout=ENDING_BOUND + 20,
                     what="the run to end")
            took = time.monotonic() - t0
            print(f"{self.id()} the run's end: {took:.2f} s")
            self.assertLessEqual(took, ENDING_BOUND)
            self.assertFalse(os.path.exists(self.once), "the keeper stopped itself")
            ended = invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"]
            self.assertEqual([(r["status"], r["summary"]) for r in ended],
                             [("failed", NOT_STARTED)])
            wait_for(lambda: any(r["status"] == "ok" for r in
                                 invoke(s, "list_runs", {"task": queued, "limit": 5})["ok"]),
                     timeout=30, what="the queued task to run")
            nothing_left(self.place)

    def test_closing_the_window_meanwhile_ends_the_program(self):
        self.place.set_scenario(QUEUED)
        with App(extra_env=self.env, end_agents=False) as app:
            s = app.session
            tid = save_task(s, "卡住")
            self.stall_next_keeper()
            assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
            wait_for(lambda: not os.path.exists(self.once), what="the keeper to stop itself")
            window = app.windows[0]
            t0 = time.monotonic()
            os.kill(window, signal.SIGTERM)
            wait_for(lambda: not pid_alive(window), timeout=ENDING_BOUND + 20,
                     what="the window process to end")
            took = time.monotonic() - t0
            print(f"{self.id()} the window's end: {took:.2f} s")
            self.assertLessEqual(took, ENDING_BOUND)
            nothing_left(self.place)
            app.session = None  # the browser is gone; nothing to close


if __name__ == "__main__":
    unittest.main()
