"""Shared by the test_agent_lifetime_* files. An agent never outlives its run: the fake agent misbehaves in each way it
can (a grandchild in a session of its own holding the output, a
double-forked daemon that closed its streams, an endless line, a flood) and
the run is ended by a stop, by closing the window or by killing the program.
Afterwards nothing works in the workspace any more, and the next start lists
the run as it ended."""
import json
import os
import signal
import unittest

from app import App, processes_in
from test_shell import Place, pid_alive, read_text, wait_for

MISBEHAVIOURS = {
    "setsid grandchild": "say 开始\ngrandchild 600000 setsid\nexit 0\n",
    "double-forked daemon": "say 开始\ndaemon -1\nhang\n",
    "endless line": "say 开始\npace 1\nendless\n",
    "flood": "say 开始\npace 1\nflood -1\n",
}

INTERRUPTED = "Hollin 退出时中断了这次运行，下次定时会重新处理"


def call(s, cmd, args=None):
    return s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args or {})})")


def start_run(app, place, timeout_min=5):
    s = app.session
    tid = call(s, "save_task", {"task": {"name": "乱来", "schedule": "每天 09:00", "enabled": True,
                                         "projects": [], "timeout_min": timeout_min, "body": ""}})["ok"]
    assert call(s, "run_now", {"id": tid}) == {"ok": True}
    run = wait_for(lambda: call(s, "overview")["ok"]["current"], what="the run")
    wait_for(lambda: read_text(os.path.join(place.dump, "pid")), what="the agent")
    # The opening step and the agent's first line are in.
    wait_for(lambda: len(call(s, "run_steps", {"id": run["id"], "from": 0})["ok"]) >= 2,
             what="the agent's first step")
    return tid, run["id"]


def nothing_left(place):
    wait_for(lambda: not processes_in(place.root), timeout=30,
             what="no process working in the workspace")


def runs_after_restart(place, tid):
    with App(extra_env=place.env()) as app:
        nothing_left(place)
        return call(app.session, "list_runs", {"task": tid, "limit": 5})["ok"]


class AgentLifetime(unittest.TestCase):
    """Runs every misbehaviour with one way of ending the run."""

    def run_case(self, ending):
        for name, script in MISBEHAVIOURS.items():
            with self.subTest(agent=name, ending=ending):
                place = Place()
                self.addCleanup(place.close)
                place.set_scenario(script)
                with App(extra_env=place.env(), end_agents=False) as app:
                    tid, run_id = start_run(app, place)
                    if ending == "stop":
                        call(app.session, "stop")
                        wait_for(lambda: call(app.session, "overview")["ok"]["current"] is None,
                                 what="the run to end")
                        nothing_left(place)
                    else:
                        window = app.windows[0]
                        os.kill(window, signal.SIGTERM if ending == "close" else signal.SIGKILL)
                        wait_for(lambda: not pid_alive(window), what="the window process to end")
                        if ending == "close":
                            nothing_left(place)
                        else:
                            # The agent itself dies with the program; what it
                            # set loose on its own is ended by the next start.
                            agent = int(read_text(os.path.join(place.dump, "pid")))
                            wait_for(lambda: not pid_alive(agent), what="the agent to die with it")
                        app.session = None  # the browser is gone; nothing to close
                runs = runs_after_restart(place, tid)
                if ending == "kill -9":
                    # A killed program writes nothing more: the run never
                    # reached the journal, and no other run took its place.
                    self.assertEqual(runs, [])
                    continue
                self.assertEqual([r["id"] for r in runs], [run_id])
                expected = "已手动停止" if ending == "stop" else INTERRUPTED
                self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("stopped", expected))

    def run_timeout_case(self):
        """The time limit is a minute at least, so every misbehaviour goes
        into one agent: a grandchild in its own session holding the output,
        a daemon, and a flood that never ends."""
        place = Place()
        self.addCleanup(place.close)
        place.set_scenario("say 开始\ngrandchild 600000 setsid\ndaemon -1\npace 1\nflood -1\n")
        with App(extra_env=place.env(), end_agents=False) as app:
            tid, run_id = start_run(app, place, timeout_min=1)
            wait_for(lambda: call(app.session, "overview")["ok"]["current"] is None, timeout=120,
                     what="the time limit to end the run")
            nothing_left(place)
        runs = runs_after_restart(place, tid)
        self.assertEqual([r["id"] for r in runs], [run_id])
        self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("timeout", "超过 1 分钟，已结束"))
