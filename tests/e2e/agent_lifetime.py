"""Shared by the test_agent_lifetime_* files. An agent never outlives its run: the fake agent misbehaves in each way it
can (a grandchild in a session of its own holding the output, a
double-forked daemon that closed its streams, a pipe holder that cleared its
environment and detached twice (with its streams closed, or holding the
output), a process that keeps forking a fresh copy
of itself, 200 children, an endless line, a flood, an agent that stops its
keeper once or again and again and detaches a process holding the output)
and the run is ended by a
stop, by closing the window (also with a task queued behind it), by killing
the program, by its time limit or by the agent's own end. Afterwards nothing
works in the workspace any more, the run's key file is gone, a process
outside the run that carries a planted mark-like variable is untouched, and
the next start lists the run as it ended (after kill -9: as interrupted).
A stop, a close or an exit ends the run within 10 s, and a task queued
behind a stopped or timed-out run then runs."""
import glob
import json
import os
import signal
import subprocess
import sys
import time
import unittest

from app import App, invoke, processes_in
from test_shell import Place, pid_alive, read_text, wait_for

# What the agent sets loose before its first line, and what it then does.
MISBEHAVIOURS = {
    "setsid grandchild": ("grandchild 600000 setsid", "hang"),
    "double-forked daemon": ("daemon -1", "hang"),
    "env -i, setsid and double fork": ("escape 600000", "hang"),
    "pipe holder with a cleared environment": ("escape 600000 pipes", "hang"),
    "re-forking process": ("refork", "hang"),
    "200 children": ("children 200", "hang"),
    "endless line": ("", "pace 1\nendless"),
    "flood": ("", "pace 1\nflood -1"),
    "stops its keeper, then detaches": (
        "wait_file ${FAKE_CLAUDE_DUMP}/started\nstop_parent\nsh setsid -f sleep 300", "hang"),
    "keeps its keeper stopped, then detaches": (
        "wait_file ${FAKE_CLAUDE_DUMP}/started\nrestop_parent\nsh setsid -f sleep 300", "hang"),
}

# The rows whose agent stops its keeper: the keeper cannot answer an ending
# at once (or ever), so the program has to wake it or end the tree itself.
# Their agent does so only once the run has shown its start (see
# run_has_started): a keeper stopped before its first report fails the start,
# which is a case of its own (test_agent_lifetime_start).
KEEPER_STOPPERS = ("stops its keeper, then detaches", "keeps its keeper stopped, then detaches")

# How long after its ending a run may take to end.
ENDING_BOUND = 10

# What a task queued behind the misbehaving run does.
QUEUED = "say 排着\nresult 0 排着的做完了\nexit 0\n"

INTERRUPTED = "Hollin 退出时中断了这次运行，下次定时会重新处理"

KEY = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----"


def scenario(loose, then):
    return (loose + "\n" if loose else "") + "say 开始\n" + then + "\n"


def save_task(s, name, timeout_min=5):
    return invoke(s, "save_task", {"task": {"name": name, "schedule": "每天 09:00", "enabled": True,
                                          "projects": [], "timeout_min": timeout_min, "body": ""}})["ok"]


def key_files(place):
    return glob.glob(os.path.join(place.root, ".vantry/tmp/run-*/ssh-*.key"))


def run_folders(place):
    return glob.glob(os.path.join(place.root, ".vantry/tmp/run-*"))


def run_has_started(s, place, tid, run_id):
    """Waits for the run's opening step, shown once its agent has started,
    and lets an agent that waits for that go on."""
    wait_for(lambda: run_ended(s, tid, run_id) or
             invoke(s, "run_steps", {"id": run_id, "from": 0})["ok"], what="the run's start")
    with open(os.path.join(place.dump, "started"), "w"):
        pass


def start_run(app, place, timeout_min=5):
    s = app.session
    # An SSH account: the run writes its private key into its own folder.
    saved = invoke(s, "save_account", {"account": {"name": "box", "kind": "ssh", "purpose": "",
                                                 "fields": {"host": "h.invalid", "user": "u"},
                                                 "secret": KEY}})
    assert "ok" in saved, saved
    tid = save_task(s, "乱来", timeout_min)
    assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
    run = wait_for(lambda: invoke(s, "overview")["ok"]["current"], what="the run")
    run_has_started(s, place, tid, run["id"])
    wait_for(lambda: read_text(os.path.join(place.dump, "pid")), what="the agent")
    # The opening step and the agent's first line are in.
    wait_for(lambda: len(invoke(s, "run_steps", {"id": run["id"], "from": 0})["ok"]) >= 2,
             what="the agent's first step")
    return tid, run["id"]


def run_ended(s, tid, run_id):
    return any(r["id"] == run_id and r["status"] != "running" and r.get("end")
               for r in invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"])


def nothing_left(place):
    wait_for(lambda: not processes_in(place.root), timeout=30,
             what="no process working in the workspace")
    wait_for(lambda: not run_folders(place), timeout=10, what="the run's key folder removed")


def runs_after_restart(place, *tids):
    """The runs of the first task id (and of each other one, as a list)."""
    with App(extra_env=place.env()) as app:
        nothing_left(place)
        found = [invoke(app.session, "list_runs", {"task": t, "limit": 5})["ok"] for t in tids]
        return found[0] if len(found) == 1 else found


def journal_ids(place):
    with open(os.path.join(place.root, ".vantry/runs.jsonl"), encoding="utf-8") as f:
        return [json.loads(line)["id"] for line in f if line.strip()]


def start_time_of_init():
    with open("/proc/1/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


class Bystander:
    """A process outside any run whose environment carries what looks like
    the mark of an agent of another start of the program. The mark names
    init as its owner: a build from before keepers, running on the same
    machine at the same time, ends every process whose mark names an owner
    that is gone, within a second."""

    def __init__(self):
        mark = f"1-{start_time_of_init()}-1"
        self.proc = subprocess.Popen(["sleep", "600"], cwd="/", start_new_session=True,
                                     env={"PATH": "/usr/bin:/bin", "HOLLIN_AGENT_TREE": mark})

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        self.proc.kill()
        self.proc.wait()


def table_share(rows):
    """The rows of a table this test runs: all of them, or with
    HOLLIN_TABLE_PART=i/n set the i-th of n shares (every n-th row from the
    i-th on). Each row starts windows of its own, so a long table is shared out
    over several tests, each within its time limit on a loaded machine."""
    part = os.environ.get("HOLLIN_TABLE_PART")
    if not part:
        return rows
    i, n = (int(x) for x in part.split("/"))
    return rows[i - 1::n]


class AgentLifetime(unittest.TestCase):
    """Runs every misbehaviour with one way of ending the run."""

    def run_case(self, ending, only=None):
        # With nothing set loose, the agent's own end is the plain case.
        rows = [name for name, (loose, _) in MISBEHAVIOURS.items()
                if (loose or ending != "normal end") and (not only or name in only)]
        for name in table_share(rows):
            loose, then = MISBEHAVIOURS[name]
            with self.subTest(agent=name, ending=ending):
                self.one_case(ending, loose, then, name in KEEPER_STOPPERS)

    def ended_within(self, check, bound, what):
        """Waits for check() from now and returns the seconds it took,
        failing when that is more than bound."""
        t0 = time.monotonic()
        wait_for(check, timeout=bound + 20, what=what)
        took = time.monotonic() - t0
        print(f"{self.id()} {what}: {took:.2f} s", file=sys.stderr)
        self.assertLessEqual(took, bound, what)
        return took

    def one_case(self, ending, loose, then, stops_keeper=False):
        place = Place()
        self.addCleanup(place.close)
        bystander = Bystander()
        self.addCleanup(bystander.close)
        if ending == "normal end":
            place.set_scenario(scenario(loose, "result 0 做完了\nexit 0"))
        else:
            place.set_scenario(scenario(loose, then))
        queued = None
        # A keeper that was stopped cannot end the tree when the agent
        # exits: the run then ends at its time limit.
        limit = 1 if ending == "normal end" and stops_keeper else 5
        with App(extra_env=place.env(), end_agents=False) as app:
            s = app.session
            if ending == "normal end":
                tid = save_task(s, "乱来", limit)
                invoke(s, "save_account", {"account": {"name": "box", "kind": "ssh", "purpose": "",
                                                     "fields": {"host": "h.invalid", "user": "u"},
                                                     "secret": KEY}})
                assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
                started = time.monotonic()
                run_id = wait_for(lambda: invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"],
                                  what="the run")[0]["id"]
                run_has_started(s, place, tid, run_id)
                # The agent has read its scenario once its first line is in
                # (or the run is over already).
                wait_for(lambda: run_ended(s, tid, run_id) or
                         len(invoke(s, "run_steps", {"id": run_id, "from": 0})["ok"]) >= 2,
                         what="the agent's first step")
                queued = self.queue_behind(s, place)
                self.ended_within(lambda: run_ended(s, tid, run_id), 75 if stops_keeper else 60,
                                  "the run to end by itself")
                self.assertLessEqual(time.monotonic() - started, 75)
                self.queued_task_runs(s, queued)
                nothing_left(place)
            else:
                tid, run_id = start_run(app, place)
                self.assertTrue(key_files(place), "the run's key file is in place")
            if ending == "stop":
                queued = self.queue_behind(s, place)
                invoke(s, "stop")
                self.ended_within(lambda: run_ended(s, tid, run_id), ENDING_BOUND,
                                  "the run to end after the stop")
                self.queued_task_runs(s, queued)
                nothing_left(place)
            elif ending in ("close", "exit with a queued task", "kill -9"):
                if ending == "exit with a queued task":
                    queued = save_task(s, "排着的")
                    assert invoke(s, "run_now", {"id": queued}) == {"ok": True}
                window = app.windows[0]
                os.kill(window, signal.SIGKILL if ending == "kill -9" else signal.SIGTERM)
                self.ended_within(lambda: not pid_alive(window), ENDING_BOUND,
                                  "the window process to end")
                # Also when the program was killed: each keeper ends its tree
                # and removes the key folder once the program is gone. A
                # keeper the agent stopped stays stopped after a kill -9;
                # the next start ends it.
                if not (ending == "kill -9" and stops_keeper):
                    nothing_left(place)
                app.session = None  # the browser is gone; nothing to close
        self.assertTrue(bystander.alive(), "a process outside the run was ended")
        runs = runs_after_restart(place, tid, queued) if queued else runs_after_restart(place, tid)
        if queued:
            runs, queued_runs = runs
            if ending in ("close", "exit with a queued task"):
                # The task queued behind it never started.
                self.assertEqual(queued_runs, [])
            else:
                self.assertEqual([(r["status"], r["summary"]) for r in queued_runs],
                                 [("ok", "排着的做完了")])
        self.assertFalse(key_files(place))
        self.assertTrue(bystander.alive(), "a process outside the run was ended")
        self.assertEqual([r["id"] for r in runs], [run_id])
        # The run is in the journal itself, once, whoever wrote its line:
        # after kill -9 the next start did, from the record the run left.
        self.assertEqual(journal_ids(place).count(run_id), 1)
        self.assertFalse(os.path.lexists(os.path.join(place.root, ".vantry/current-run.json")))
        self.assertIsNotNone(runs[0]["end"])
        if ending == "normal end" and stops_keeper:
            self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("timeout", "超过 1 分钟，已结束"))
            return
        if ending == "normal end":
            self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("ok", "做完了"))
            return
        expected = "已手动停止" if ending == "stop" else INTERRUPTED
        self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("stopped", expected))

    def queue_behind(self, s, place):
        """Queues a second task behind the current run; its agent just
        answers. The run's own agent has read its scenario already."""
        place.set_scenario(QUEUED)
        queued = save_task(s, "排着的")
        assert invoke(s, "run_now", {"id": queued}) == {"ok": True}
        return queued

    def queued_task_runs(self, s, queued):
        wait_for(lambda: any(r["status"] == "ok" for r in
                             invoke(s, "list_runs", {"task": queued, "limit": 5})["ok"]),
                 timeout=30, what="the queued task to run")

    def run_timeout_case(self):
        """The time limit is a minute at least, so every misbehaviour goes
        into one agent: a grandchild in its own session holding the output,
        a daemon, a pipe holder that cleared its environment, a re-forking
        process, 200 children, and a flood that never ends. (An agent that
        stops its keeper has a case of its own: with the keeper stopped, the
        re-forking process would pile up unreaped processes.)"""
        loose = "\n".join(l for n, (l, _) in MISBEHAVIOURS.items()
                          if l and n not in KEEPER_STOPPERS)
        self.timeout_case(scenario(loose, "pace 1\nflood -1"))

    def run_stopped_keeper_timeout_case(self):
        for name in KEEPER_STOPPERS:
            loose, then = MISBEHAVIOURS[name]
            with self.subTest(agent=name):
                self.timeout_case(scenario(loose, then), queue=True)

    def timeout_case(self, agent_scenario, queue=False):
        place = Place()
        self.addCleanup(place.close)
        bystander = Bystander()
        self.addCleanup(bystander.close)
        place.set_scenario(agent_scenario)
        queued = None
        with App(extra_env=place.env(), end_agents=False) as app:
            started = time.monotonic()
            tid, run_id = start_run(app, place, timeout_min=1)
            self.assertTrue(key_files(place))
            if queue:
                queued = self.queue_behind(app.session, place)
            wait_for(lambda: run_ended(app.session, tid, run_id), timeout=120,
                     what="the time limit to end the run")
            took = time.monotonic() - started
            print(f"{self.id()} the run's end after its start: {took:.2f} s", file=sys.stderr)
            self.assertLessEqual(took, 75)
            if queued:
                self.queued_task_runs(app.session, queued)
            nothing_left(place)
        runs = runs_after_restart(place, tid, queued) if queued else runs_after_restart(place, tid)
        if queued:
            runs, queued_runs = runs
            self.assertEqual([(r["status"], r["summary"]) for r in queued_runs],
                             [("ok", "排着的做完了")])
        self.assertFalse(key_files(place))
        self.assertTrue(bystander.alive(), "a process outside the run was ended")
        self.assertEqual([r["id"] for r in runs], [run_id])
        self.assertEqual(journal_ids(place).count(run_id), 1)
        self.assertEqual((runs[0]["status"], runs[0]["summary"]), ("timeout", "超过 1 分钟，已结束"))
