"""A soak of runs meeting the program's edges, on the real window and the fake agent.
Each phase works in folders of its own and gives one row of the table:

  switch + run_now     workspace switches in the same page turn as a run_now
  kill -9              kill -9 at random moments of a run
  close / SIGTERM      closes and SIGTERMs at random moments (half of them with
                       the program's folder full)
  tick + switches      two workspaces, each with a task due every minute among
                       many others, switched between every 0-50 ms while the
                       scheduler runs: due runs queued into the other workspace,
                       due runs missed
  first moment kill    run_now, the run shown as current, kill -9 at once: is
                       the run in the journal after the next start?
  keep open, room back the program's folder full when a run ends, the close asked
                       and the window kept open, room given back: is the run's
                       line in the journal two scheduler passes later, and once
                       after a kill -9 and a start?
  run_now + same root  run_now and set_root to the same workspace under another
                       spelling (trailing slash, "/./", a link) in one page turn
  run_now + switch     the same with another workspace: a run dropped that no
                       notice names is a silent drop
  discussion: moved,   a discussion's reply written into a large sheet while a
  second window,       file manager moves the sheet out of its pending folder, a
  no room              second window decides it, or its folder fills up
  decision kill        kill -9 while a confirmation sheet (a few lines or
                       SOAK_SHEET_MB) is decided: at the moment its decided
                       copy's name appears in 确认/已确认, or at a random moment
                       of the decision; a start; the sheet decided again if
                       still listed
  in-place append /    another program appends a line to the pending sheet
  rewrite              (open "a"), or truncates and rewrites it, the moment
                       Hollin's temporary file appears in the sheet folders,
                       while a discussion's reply is written or while the
                       sheet is decided
  run_now after a      set_root to B, then run_now of A's task id (with the
  switch               root the page shows, "root": A) in one page turn
  full, held line,     a first run's line waits in the held record (.vantry
  kill                 filled while it ran), a second run_now'ed run is listed,
                       kill -9 30-50 ms later; room back and a start

Columns: runs started (agent starts, plus runs that failed before their agent),
journal lines, doubles, runs in the wrong workspace's journal, losses, silent
drops, two runs sharing one log, logs no journal line names, what was left
(records, processes), sheets brought back (pending again beside a decided or
moved copy) and replies lost (in neither the sheet nor the discuss command's
answer); for the discussions, doubles are sheets answered twice (a sheet
brought back and decided again); for the tick, losses are due runs missed;
"-" where a column does not apply. Notes under the table give each
phase's own counts.

The later phases count from the folders after the fact: sheets left both
pending and decided after the restart, sheets with two decided copies
(…-2.md), runs of a sheet's task beyond one in the journal (queued twice),
sheets in neither folder (lost); appended lines in neither the sheet nor its
decided copy while the command answered without a failure and no notice came
(appends lost); runs of A's ids in B's journal (wrong workspace) and run_nows
answered but never run without a notice naming them (silent drops); runs the
page showed that no journal line names after room came back and a start.
Every journal a phase left is read once more as its folders go: lines whose
end lies before their start. The table shows the columns some row fills.

To act at the very moment of a change, the decision and in-place phases
watch the sheet folders with inotify from a process of their own
(soak_watch.py) pinned to the processor of the window's main thread, which
for the length of the command runs at the idle priority in a cpu control
group it shares with the watcher: the decision's or discussion's thread,
started from it, gives way the moment the watcher wakes (SOAK_HOLD=0 leaves
the window alone).

Run it as root (it mounts small tmpfs folders) under Xvfb and a private D-Bus
session, as scripts/run-tests runs the window tests, with the build folder as
argument:

    xvfb-run -a dbus-run-session -- python3 bench/soak_runs.py build

SOAK_PHASES picks phases: switch, kill, close, tick, first, room, same (both
run_now rows), discussion, decision, inplace, runswitch and roomkill,
comma-separated (e.g. "tick,first"); SOAK_SEED seeds the random moments (the
last four phases each draw from a stream of their own, the same whatever
ran before), e.g.

    SOAK_SEED=42 SOAK_PHASES=decision,inplace,runswitch,roomkill \
        xvfb-run -a dbus-run-session -- python3 bench/soak_runs.py build
 The tick and the run_now rows slow the window's own
threads beside its main thread, as a loaded machine does, so that the old
races show within minutes; SOAK_HOLD=0 leaves them alone. Counts: SOAK_SWITCHES, SOAK_KILLS,
SOAK_CLOSES (40, 15, 10), SOAK_TICK_SECONDS and SOAK_TICK_TASKS (130 s, 800
other tasks in each workspace), SOAK_FIRST_KILLS and SOAK_FIRST_TASKS (8, 3000
other tasks), SOAK_ROOM (3), SOAK_SAME and SOAK_SWITCH_DROPS (24, 16),
SOAK_SHEETS (4 of each kind of discussion) and SOAK_SHEET_MB (8),
SOAK_DECISION_KILLS (16), SOAK_IN_PLACE (4 of each kind), SOAK_SWITCH_RUNS
(16) and SOAK_ROOM_KILLS (4); SOAK_DEBUG=1 prints what the decision kill's
watcher saw."""
import glob
import json
import math
import os
import random
import signal
import subprocess
import sys
import threading
import time
from datetime import datetime

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
os.environ["HOLLIN_BINARY_DIR"] = build

from agent_lifetime import save_task  # noqa: E402
from app import App, invoke, processes_in, wait_for  # noqa: E402
from soak_watch import Actor, decided_copy  # noqa: E402
from test_shell import Place as ShellPlace, pid_alive  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from xwindows import ask_to_close, shown_windows  # noqa: E402


def count(name, default):
    return int(os.environ.get(name, default))


SWITCHES = count("SOAK_SWITCHES", 40)
KILLS = count("SOAK_KILLS", 15)
CLOSES = count("SOAK_CLOSES", 10)
TICK_SECONDS = count("SOAK_TICK_SECONDS", 130)
TICK_TASKS = count("SOAK_TICK_TASKS", 800)
FIRST_KILLS = count("SOAK_FIRST_KILLS", 8)
FIRST_TASKS = count("SOAK_FIRST_TASKS", 3000)
ROOM = count("SOAK_ROOM", 3)
SAME = count("SOAK_SAME", 24)
SWITCH_DROPS = count("SOAK_SWITCH_DROPS", 16)
SHEETS = count("SOAK_SHEETS", 4)
SHEET_MB = count("SOAK_SHEET_MB", 8)
DECISION_KILLS = count("SOAK_DECISION_KILLS", 16)
IN_PLACE = count("SOAK_IN_PLACE", 4)
SWITCH_RUNS = count("SOAK_SWITCH_RUNS", 16)
ROOM_KILLS = count("SOAK_ROOM_KILLS", 4)

COLUMNS = ["runs started", "journal lines", "doubles", "wrong workspace", "losses", "silent drops",
           "shared logs", "orphan logs", "records left", "processes left", "sheets brought back",
           "replies lost", "pending and decided", "decided twice", "queued twice", "sheets lost",
           "appends lost", "shown, not journaled", "end before start"]

# What the mended program may say where the old one said nothing: a notice
# naming a dropped run is matched on the task's name or id alone, whatever
# its words.
NOTES = []


def note(phase, text):
    NOTES.append(f"{phase}: {text}")
    print(f"  [{phase}] {text}", flush=True)


# Every journal a phase leaves is read once more before its folders go: a
# line whose end lies before its start, counted per phase.
AUDIT = {}
CURRENT = {"phase": None}


def audit_journals(folder):
    tally = AUDIT.setdefault(CURRENT["phase"], {"lines": 0, "bad": 0, "examples": []})
    found = [os.path.join(d, "runs.jsonl") for d, _, names in os.walk(folder) if "runs.jsonl" in names]
    for path in found:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = [line for line in f if line.strip()]
        except OSError:
            continue
        for line in lines:
            try:
                r = json.loads(line)
                start, end = parse_start(r["start"]), r.get("end")
            except (ValueError, KeyError, TypeError):
                continue
            tally["lines"] += 1
            if end and parse_start(end) < start:
                tally["bad"] += 1
                if len(tally["examples"]) < 3:
                    tally["examples"].append((r.get("id"), r["start"], end))


class Place(ShellPlace):
    def close(self):
        audit_journals(self.dir)
        super().close()


# ---- the workspace as it lies on disk ----

def agent_scenario(place, pause_ms, tail_ms=None):
    starts = os.path.join(place.dir, "starts")
    tail = random.randint(0, 1500) if tail_ms is None else tail_ms
    return (f"sh pwd >> {starts}\nsay 开始\nsleep {pause_ms}\nresult 0 做完了\n"
            f"close_stdout\nclose_stderr\nsleep {tail}\nexit 0\n")


def journal(root):
    try:
        with open(os.path.join(root, ".vantry/runs.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def agent_starts(place):
    try:
        with open(os.path.join(place.dir, "starts")) as f:
            return [line.strip() for line in f if line.strip()]
    except OSError:
        return []


def write_task(root, name, tid, schedule, enabled):
    folder = os.path.join(root, "任务")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".md"), "w", encoding="utf-8") as f:
        f.write(f"---\nID: {tid}\n定时: {schedule}\n开启: {'true' if enabled else 'false'}\n"
                f"超时: 5 分钟\n---\n做点事\n")


def other_tasks(root, tag, n):
    """n switched-off tasks: every load of the task folder reads them all."""
    for i in range(n):
        write_task(root, f"别的 {tag} {i:05d}", f"t-{tag}{i:07d}", "每天 09:00", False)


def settings_of(place, **change):
    with open(place.settings) as f:
        s = json.load(f)
    s.update(change)
    with open(place.settings, "w") as f:
        json.dump(s, f)


def real(path):
    return os.path.realpath(path)


def under(path, root):
    return path and real(path).startswith(real(root) + "/")


def cells_of_journals(roots, starts, before_agent=0, owners=None):
    """The run columns over the workspaces named in roots: owners maps a task
    id to the workspace it lies in, for runs journaled where it does not."""
    lines = {k: journal(r) for k, r in roots.items()}
    ids = [r["id"] for rs in lines.values() for r in rs]
    wrong = sum(1 for k, rs in lines.items() for r in rs
                if (r.get("log") and not under(r["log"], roots[k]))
                or (owners and owners.get(r.get("task_id"), k) != k))
    logs = [real(r["log"]) for rs in lines.values() for r in rs if r.get("log")]
    orphans = 0
    for root in roots.values():
        for log in glob.glob(os.path.join(root, ".vantry/logs/*.jsonl")):
            if real(log) not in logs:
                orphans += 1
    started = len(starts) + before_agent
    return {
        "runs started": started,
        "journal lines": len(ids),
        "doubles": len(ids) - len(set(ids)),
        "wrong workspace": wrong,
        "losses": max(0, started - len(set(ids))),
        "shared logs": len(logs) - len(set(logs)),
        "orphan logs": orphans,
        "records left": sum(1 for r in roots.values()
                            if os.path.lexists(os.path.join(r, ".vantry/current-run.json"))),
        "processes left": sum(len(processes_in(r)) for r in roots.values()),
    }


def idle(s, timeout=60):
    wait_for(lambda: (lambda o: o["current"] is None and not o["queue"])(invoke(s, "overview")["ok"]),
             timeout=timeout, what="idle")


def tasks(s, n, prefix="任务"):
    return [save_task(s, f"{prefix} {i}") for i in range(n)]


def start_each(place, roots):
    """One more start of each workspace journals what the last end left."""
    for root in roots:
        with App(extra_env=place.env()) as app:
            assert invoke(app.session, "set_root", {"path": root}) == {"ok": None}
            time.sleep(1)


def kill_window(app, sig=signal.SIGKILL):
    window = app.windows[0]
    os.kill(window, sig)
    wait_for(lambda: not pid_alive(window), timeout=20, what="the window's end")
    app.session = None


def fill(folder):
    with open(os.path.join(folder, "filler"), "ab", buffering=0) as f:
        for size in (65536, 4096, 1):
            try:
                while True:
                    f.write(b"f" * size)
            except OSError:
                pass


def unfill(folder):
    try:
        os.remove(os.path.join(folder, "filler"))
    except OSError:
        pass


def mount_tmpfs(folder, size):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", folder], check=True)


def unmount(folder):
    audit_journals(folder)
    subprocess.run(["umount", "-l", folder])


# ---- the phases of before: switch + run_now, kill -9, close / SIGTERM ----

def phase_switch():
    place = Place()
    a, b = place.root, os.path.join(place.dir, "other")
    try:
        with App(extra_env=place.env()) as app:
            s = app.session
            assert invoke(s, "set_root", {"path": b}) == {"ok": None}
            tasks(s, 40)
            assert invoke(s, "set_root", {"path": a}) == {"ok": None}
            ids = tasks(s, 40)
            refused = 0
            for i in range(SWITCHES):
                place.set_scenario(agent_scenario(place, random.randint(0, 300)))
                wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                         what="back to the first workspace")
                tid = random.choice(ids)
                both = s.settle(
                    "Promise.all([window.__HOLLIN__.invoke('run_now', {id: %s}),"
                    " window.__HOLLIN__.invoke('set_root', {path: %s}).then(() => 'moved', (e) => String(e))])"
                    % (json.dumps(tid), json.dumps(b)))
                if both.get("ok", [None, None])[1] != "moved":
                    refused += 1
                idle(s)
            wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                     what="back to the first workspace")
        start_each(place, (b, a))
        note("switch + run_now", f"{SWITCHES} tries, refused while a run was current: {refused}")
        return cells_of_journals({"a": a, "b": b}, agent_starts(place))
    finally:
        place.close()


def phase_kill():
    place = Place()
    try:
        for i in range(KILLS):
            place.set_scenario(agent_scenario(place, random.randint(0, 1500)))
            with App(extra_env=place.env(), end_agents=False) as app:
                s = app.session
                tid = save_task(s, f"杀 {i}")
                assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
                time.sleep(random.uniform(0, 2.0))
                kill_window(app)
        start_each(place, (place.root,))
        return cells_of_journals({"a": place.root}, agent_starts(place))
    finally:
        place.close()


def phase_close():
    place = Place()
    full_root = os.path.join(place.dir, "full")
    mount_tmpfs(os.path.join(full_root, ".vantry"), "1m")
    before_agent = 0
    try:
        for i in range(CLOSES):
            full = i % 2 == 1
            vantry = os.path.join(full_root, ".vantry")
            place.set_scenario(agent_scenario(place, random.randint(0, 1500)))
            with App(extra_env=place.env(), end_agents=False) as app:
                s = app.session
                if full:
                    assert invoke(s, "set_root", {"path": full_root}) == {"ok": None}
                tid = save_task(s, f"关 {i}")
                if full:
                    fill(vantry)
                    before_agent += 1
                assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
                time.sleep(random.uniform(0, 2.0))
                window = app.windows[0]
                if i % 4 < 2:
                    ask_to_close(window)
                    # A close that would lose a run asks: keep the window open,
                    # give the space back, close again.
                    t0 = time.monotonic()
                    while pid_alive(window) and time.monotonic() - t0 < 15:
                        if shown_windows(window):
                            app.answer_dialog("Escape")
                            unfill(vantry)
                            ask_to_close(window)
                        time.sleep(0.1)
                else:
                    os.kill(window, signal.SIGTERM)
                wait_for(lambda: not pid_alive(window), timeout=20, what="the window's end")
                unfill(vantry)
                app.session = None
            if full:
                with App(extra_env=place.env()) as app:
                    assert invoke(app.session, "set_root", {"path": place.root}) == {"ok": None}
        start_each(place, (full_root, place.root))
        return cells_of_journals({"a": place.root, "full": full_root}, agent_starts(place),
                                 before_agent)
    finally:
        unmount(os.path.join(full_root, ".vantry"))
        place.close()


# ---- tick + switches ----

def parse_start(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def missed_due_runs(starts, t0, t1, slack):
    """Due runs of an every-minute task not started within slack seconds of
    their moment: the first is due at t0, each next one 60 s after a start."""
    missed, last = 0, t0 - 60
    for t in sorted(starts) + [t1]:
        missed += max(0, math.floor((t - last - slack) / 60))
        last = t
    return missed


def sleeping_threads(pid):
    """The window's own threads asleep on a timer: the scheduler between its
    passes (x86-64 nanosleep and clock_nanosleep)."""
    found = []
    for tid in own_threads(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/syscall") as f:
                if f.read().split()[0] in ("35", "230"):
                    found.append(tid)
        except (OSError, IndexError):
            pass
    return found


def slow_scheduler(pid, on):
    """With on, the scheduler's thread shares the window's main thread's
    processor at the lowest share of it, as on a loaded machine: a pass that
    reads the task folders then spans the page's switches. Gives the threads
    slowed."""
    if not on:
        return []
    # Should none be found asleep on a timer, every thread of its own is
    # slowed: the run worker too, which then starts its runs later.
    slowed = sleeping_threads(pid) or own_threads(pid)
    try:
        os.sched_setaffinity(pid, {0})
        for tid in slowed:
            os.sched_setaffinity(tid, {0})
            os.setpriority(os.PRIO_PROCESS, tid, 19)
    except OSError:
        return []
    return slowed


# Switches between two workspaces every 0-50 ms for the given time, from the
# page itself, and keeps the counts in window.__switching.
SWITCH_LOOP = """
    const [a, b, ms] = arguments;
    const H = window.__HOLLIN__;
    window.__switching = {done: false, switched: 0, refused: 0};
    (async () => {
        const end = performance.now() + ms;
        let target = b;
        while (performance.now() < end) {
            try {
                await H.invoke('set_root', {path: target});
                window.__switching.switched++;
                target = target === a ? b : a;
            } catch (e) {
                window.__switching.refused++;
            }
            await new Promise((r) => setTimeout(r, Math.random() * 50));
        }
    })().finally(() => { window.__switching.done = true; });
    return 0;"""


def phase_tick():
    place = Place()
    a, b = place.root, os.path.join(place.dir, "other")
    minute = {"a": "t-aminute", "b": "t-bminute"}
    owners = {minute["a"]: "a", minute["b"]: "b"}
    for tag, root in (("a", a), ("b", b)):
        write_task(root, f"每分钟 {tag}", minute[tag], "每 1 分钟", True)
        other_tasks(root, tag, TICK_TASKS)
        owners.update({f"t-{tag}{i:07d}": tag for i in range(TICK_TASKS)})
    place.set_scenario(agent_scenario(place, 0, 0))
    slow = os.environ.get("SOAK_HOLD", "1") == "1"
    try:
        with App(extra_env=place.env()) as app:
            s = app.session
            # Both workspaces made and listed once before the clock starts.
            for root in (b, a):
                assert invoke(s, "set_root", {"path": root}) == {"ok": None}
                invoke(s, "list_tasks")
            slowed = slow_scheduler(app.windows[0], slow)
            t0 = time.time()
            assert invoke(s, "set_paused", {"paused": False}) == {"ok": None}
            s.execute(SWITCH_LOOP, a, b, TICK_SECONDS * 1000)
            wait_for(lambda: s.execute("return window.__switching.done"), timeout=TICK_SECONDS + 120,
                     what="the switches")
            counts = s.execute("return window.__switching")
            assert invoke(s, "set_paused", {"paused": True}) == {"ok": None}
            t1 = time.time()
            idle(s)
            wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                     what="back to the first workspace")
        roots = {"a": a, "b": b}
        cells = cells_of_journals(roots, agent_starts(place), owners=owners)
        lines = {k: journal(r) for k, r in roots.items()}
        # A run refused before its agent (its task is not in the workspace)
        # writes no log.
        refused_runs = sum(1 for rs in lines.values() for r in rs
                           if not (r.get("log") and os.path.exists(r["log"])))
        cells["runs started"] += refused_runs
        def missed(slack):
            return sum(missed_due_runs(
                [parse_start(r["start"]) for r in lines[k] if r.get("task_id") == minute[k]],
                t0, t1, slack) for k in roots)
        # Missed: no start within the whole minute after the run fell due;
        # late: none within 20 s (four passes), which a scheduler slowed as
        # here may also be now and then.
        cells["losses"] = missed(60)
        late = missed(20)
        wrong_lines = [(k, r["task_id"], r["summary"]) for k, rs in lines.items() for r in rs
                       if owners.get(r.get("task_id"), k) != k]
        note("tick + switches",
             f"{TICK_SECONDS} s, {counts['switched']} switches ({counts['refused']} refused while a "
             f"run was current), {TICK_TASKS} other tasks in each workspace, the scheduler's thread "
             f"slowed: {slow} ({len(slowed) if slow else 0}); due runs of the every-minute tasks "
             f"journaled in their own workspace: "
             + ", ".join(f"{k} {sum(1 for r in lines[k] if r.get('task_id') == minute[k])}"
                         for k in roots)
             + f"; queued into the other workspace: {len(wrong_lines)}"
             + (f" (e.g. {wrong_lines[0]})" if wrong_lines else "")
             + f"; losses = due runs missed (not started within a minute of their moment): "
             f"{cells['losses']}; started more than 20 s late: {late}")
        return cells
    finally:
        place.close()


# ---- first moment kill ----

# Asks for the run and then for the overview, in the page, until the run is
# current: the kill follows the answer at once.
RUN_UNTIL_CURRENT = """
    const done = arguments[arguments.length - 1];
    const H = window.__HOLLIN__;
    (async () => {
        const asked = await H.invoke('run_now', {id: arguments[0]});
        for (let i = 0; i < 20000; i++) {
            const o = await H.invoke('overview');
            if (o.current) return {asked, current: o.current};
        }
        return {asked, current: null};
    })().then(done, (e) => done({err: String(e)}));"""


def phase_first():
    place = Place()
    other_tasks(place.root, "f", FIRST_TASKS)
    place.set_scenario(agent_scenario(place, 3000, 0))
    shown = []
    try:
        for i in range(FIRST_KILLS):
            with App(extra_env=place.env(), end_agents=False) as app:
                s = app.session
                tid = save_task(s, f"初 {i}")
                invoke(s, "list_tasks")
                got = s.execute_async(RUN_UNTIL_CURRENT, tid)
                window = app.windows[0]
                # Every other kill a moment later: the run may then have
                # claimed its log.
                if i % 2:
                    time.sleep(random.uniform(0, 0.04))
                os.kill(window, signal.SIGKILL)
                if got.get("current"):
                    shown.append(got["current"]["id"])
                wait_for(lambda: not pid_alive(window), timeout=20, what="the window's end")
                app.session = None
        start_each(place, (place.root,))
        ids = {r["id"] for r in journal(place.root)}
        lost = [i for i in shown if i not in ids]
        cells = cells_of_journals({"a": place.root}, agent_starts(place))
        cells["runs started"] = len(shown)
        cells["losses"] = len(lost)
        note("first moment kill",
             f"{FIRST_KILLS} kills right after the run showed as current, {FIRST_TASKS} other tasks; "
             f"runs shown: {len(shown)}, in the journal after the next start: "
             f"{len(shown) - len(lost)}")
        return cells
    finally:
        place.close()


# ---- keep open, room back ----

def phase_room():
    """The folder is full before the run: a run that began with room keeps
    room for its line in its record, so only one that could write neither
    leaves a line waiting in memory alone."""
    place = Place()
    full_root = os.path.join(place.dir, "full")
    vantry = os.path.join(full_root, ".vantry")
    mount_tmpfs(vantry, "1m")
    # The runs' own folders lie apart: their removal at a run's end gives
    # back no room where the journal and the record are written.
    scratch = os.path.join(vantry, "tmp")
    mount_tmpfs(scratch, "8m")
    settings_of(place, root=full_root)
    place.set_scenario(agent_scenario(place, 0, 0))
    shown, late, asked, before_agent = [], 0, 0, 0
    try:
        for i in range(ROOM):
            with App(extra_env=place.env(), end_agents=False) as app:
                s = app.session
                tid = save_task(s, f"留 {i}")
                fill(vantry)
                before = len(agent_starts(place))
                assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
                run = wait_for(lambda: invoke(s, "list_runs", {"task": tid, "limit": 5})["ok"],
                               timeout=30, what="the run")[0]
                shown.append(run["id"])
                idle(s, timeout=30)
                if len(agent_starts(place)) == before:
                    before_agent += 1
                window = app.windows[0]
                ask_to_close(window)
                try:
                    wait_for(lambda: shown_windows(window), timeout=10, what="the question")
                    app.answer_dialog("Escape")
                    asked += 1
                except AssertionError:
                    pass
                unfill(vantry)
                if pid_alive(window):
                    # Two scheduler passes with room, no run and no close.
                    passes = invoke(s, "overview")["ok"]["scheduler_passes"]
                    wait_for(lambda: invoke(s, "overview")["ok"]["scheduler_passes"] >= passes + 2,
                             timeout=40, what="two scheduler passes")
                    if run["id"] not in {r["id"] for r in journal(full_root)}:
                        late += 1
                    kill_window(app)
                else:
                    app.session = None
            start_each(place, (full_root,))
        ids = [r["id"] for r in journal(full_root)]
        cells = cells_of_journals({"full": full_root}, agent_starts(place), before_agent)
        cells["losses"] = sum(1 for i in shown if i not in ids)
        note("keep open, room back",
             f"{ROOM} runs with the folder full ({before_agent} failed before their agent); the close "
             f"asked {asked} times and the window was kept open; lines not in the journal two "
             f"scheduler passes after room came back: {late}; after kill -9 and a start, runs there "
             f"exactly once: {sum(1 for i in shown if ids.count(i) == 1)}")
        return cells
    finally:
        unmount(scratch)
        unmount(vantry)
        place.close()


# ---- run_now + set_root in one page turn ----

RUN_AND_SWITCH = (
    "Promise.all([window.__HOLLIN__.invoke('run_now', {id: %s}).catch((e) => String(e)),"
    " window.__HOLLIN__.invoke('set_root', {path: %s}).then(() => 'moved', (e) => String(e))])")


def ran(roots, tid, before):
    return sum(1 for r in roots for line in journal(r) if line.get("task_id") == tid) > before


def runs_of(roots, tid):
    return sum(1 for r in roots for line in journal(r) if line.get("task_id") == tid)


def own_threads(pid):
    """The window's threads of its own making (named as the program, the
    main thread aside): the run worker, the scheduler and the like; the
    toolkit's threads carry names of their own."""
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "hollin" and int(tid) != pid:
                    found.append(int(tid))
        except OSError:
            pass
    return found


def hold_workers(pid, on):
    """With on, the window's own threads wait on the main thread's processor
    at the lowest priority, as on a loaded machine: the run worker woken by a
    run_now then takes the run only once the main thread has handled the
    page's next call. Gives the threads held."""
    if not on:
        return []
    held = own_threads(pid)
    try:
        os.sched_setaffinity(pid, {0})
    except OSError:
        return []
    for tid in held:
        try:
            os.sched_setaffinity(tid, {0})
            os.sched_setscheduler(tid, os.SCHED_IDLE, os.sched_param(0))
        except OSError:
            pass
    return held


def let_go(pid, held):
    every = set(range(os.cpu_count()))
    for tid in [pid] + held:
        try:
            if tid != pid:
                os.sched_setscheduler(tid, os.SCHED_OTHER, os.sched_param(0))
            os.sched_setaffinity(tid, every)
        except OSError:
            pass


def phase_same_and_switch():
    place = Place()
    a, b = place.root, os.path.join(place.dir, "other")
    link = os.path.join(place.dir, "ws-link")
    os.symlink(a, link)
    spellings = [a + "/", a + "/./", link, os.path.join(place.dir, "other", "..", "ws")]
    place.set_scenario(agent_scenario(place, 0, 0))
    pin = os.environ.get("SOAK_HOLD", "1") == "1"
    held_threads = 0
    same = {"answered": 0, "lost": 0, "named": 0, "wrong": 0, "refused": 0}
    switch = {"answered": 0, "lost": 0, "named": 0, "wrong": 0, "refused": 0}
    try:
        with App(extra_env=place.env()) as app:
            s = app.session
            assert invoke(s, "set_root", {"path": b}) == {"ok": None}
            assert invoke(s, "set_root", {"path": a}) == {"ok": None}
            ids = tasks(s, 8, "同")
            names = {tid: f"同 {i}" for i, tid in enumerate(ids)}
            for i in range(SAME + SWITCH_DROPS):
                to_other = i >= SAME
                idle(s)
                wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                         what="back to the first workspace")
                tid = ids[i % len(ids)]
                before = runs_of((a, b), tid)
                notices = len(invoke(s, "overview")["ok"]["notices"])
                target = b if to_other else spellings[i % len(spellings)]
                held = hold_workers(app.windows[0], pin)
                try:
                    both = s.settle(RUN_AND_SWITCH % (json.dumps(tid), json.dumps(target)))["ok"]
                finally:
                    let_go(app.windows[0], held)
                held_threads = max(held_threads, len(held))
                tally = switch if to_other else same
                if both[0] is not True or both[1] != "moved":
                    tally["refused"] += 1
                    continue
                tally["answered"] += 1
                try:
                    wait_for(lambda: ran((a, b), tid, before), timeout=8, what="the run")
                except AssertionError:
                    tally["lost"] += 1
                    said = invoke(s, "overview")["ok"]["notices"][notices:]
                    if any(tid in n or names[tid] in n for n in said):
                        tally["named"] += 1
                    continue
                if to_other and any(line.get("task_id") == tid for line in journal(b)):
                    tally["wrong"] += 1
            idle(s)
            wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                     what="back to the first workspace")
        roots = {"a": a, "b": b}
        owners = {tid: "a" for tid in ids}
        base = cells_of_journals(roots, agent_starts(place), owners=owners)
        rows = []
        for name, tally in (("run_now + same root", same), ("run_now + switch", switch)):
            cells = {k: base[k] for k in ("records left", "processes left")}
            cells["runs started"] = tally["answered"]
            cells["losses"] = tally["lost"]
            cells["silent drops"] = tally["lost"] - tally["named"]
            if name == "run_now + switch":
                cells["wrong workspace"] = tally["wrong"]
            rows.append((name, cells))
        note("run_now + same root",
             f"{SAME} pairs (spellings: trailing slash, /./, a link, ..), both answered ok: "
             f"{same['answered']}, never ran: {same['lost']}, of these named by a notice: "
             f"{same['named']}; pairs refused: {same['refused']}")
        note("run_now + switch",
             f"{SWITCH_DROPS} pairs, both answered ok: {switch['answered']}, never ran: {switch['lost']}, "
             f"of these named by a notice: {switch['named']}; pairs refused: {switch['refused']}"
             f"; the window's own threads held at the lowest priority during each pair: {pin} "
             f"({held_threads} threads)")
        note("run_now + *", f"whole journals: {base}")
        return rows
    finally:
        place.close()


# ---- discussions ----

DAILY = "---\nID: t-0000000a\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n---\n做点事\n"


def big_sheet(path, title, mb):
    line = "这一行是单子正文里的一行，写得长一些好把单子撑大。" * 4 + "\n"
    body = line * (mb * 1024 * 1024 // len(line.encode()))
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"---\n任务: 日报\n标题: {title}\n---\n{body}")


class Watch:
    """Notes, from the moment the agent marks it is about to reply, when a
    write of the sheet starts (a hidden temporary file beside it, or the
    file itself changing) and when it ends; calls act() at the start."""

    def __init__(self, folder, file, mark, act=None, limit=8.0, at_mark=False):
        self.folder, self.file, self.mark, self.act, self.limit = folder, file, mark, act, limit
        self.at_mark = at_mark
        self.marked = self.began = self.ended = None
        self.acted = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stamp(self):
        try:
            st = os.stat(os.path.join(self.folder, self.file))
            return (st.st_ino, st.st_size, st.st_mtime_ns)
        except OSError:
            return None

    def busy(self, first):
        try:
            names = os.listdir(self.folder)
        except OSError:
            return False
        return any(n.startswith(".") and n != "filler" for n in names) or self.stamp() != first

    def run(self):
        deadline = time.monotonic() + 120
        while not os.path.exists(self.mark):
            if time.monotonic() > deadline:
                return
            time.sleep(0.002)
        self.marked = time.monotonic()
        first = self.stamp()
        if self.act and self.at_mark:
            self.act()
            self.acted = True
        while time.monotonic() - self.marked < self.limit:
            if self.busy(first):
                self.began = time.monotonic()
                if self.act and not self.acted:
                    self.act()
                    self.acted = True
                break
        if self.act and not self.acted:
            self.act()
            self.acted = True
        while self.began and time.monotonic() - self.began < self.limit:
            try:
                if not any(n.startswith(".") and n != "filler" for n in os.listdir(self.folder)):
                    self.ended = time.monotonic()
                    break
            except OSError:
                break


def talk(s, file, message):
    s.execute("""window.__talk = null;
        window.__HOLLIN__.invoke('discuss', {kind: 'confirm', file: arguments[0], message: arguments[1]})
          .then((v) => { window.__talk = {ok: v}; }, (e) => { window.__talk = {err: String(e)}; });
        return 0;""", file, message)
    return wait_for(lambda: s.execute("return window.__talk"), timeout=180, what="the discussion's answer")


def holds(path, token):
    try:
        with open(path, "rb") as f:
            f.seek(max(0, os.path.getsize(path) - 65536))
            return token.encode() in f.read()
    except OSError:
        return False


def copies(done, file):
    stem = file[:-3]
    return [n for n in os.listdir(done) if n == file or (n.startswith(stem + "-") and n.endswith(".md"))]


def phase_discussions():
    place = Place()
    root, full_root = place.root, os.path.join(place.dir, "fullws")
    for r in (root, full_root):
        os.makedirs(os.path.join(r, "任务"), exist_ok=True)
        with open(os.path.join(r, "任务", "日报.md"), "w") as f:
            f.write(DAILY)
        os.makedirs(os.path.join(r, "确认", "已确认"), exist_ok=True)
    full_pending = os.path.join(full_root, "确认", "待确认")
    mount_tmpfs(full_pending, f"{SHEET_MB * 2 + 4}m")
    rows = {k: {"answers": 0, "back": 0, "doubles": 0, "lost": 0, "raced": 0}
            for k in ("moved", "second window", "no room")}
    # The delay from the agent's mark to the second window's decision, moved
    # towards the moment the decision lands within the sheet's write.
    lead = {"send": 0.25, "took": []}
    try:
        with App(extra_env=place.env()) as app, App(extra_env=place.env()) as second:
            s, s2 = app.session, second.session
            assert invoke(s, "set_root", {"path": root}) == {"ok": None}
            order = [k for _ in range(SHEETS) for k in rows]
            for i, kind in enumerate(order):
                ws = full_root if kind == "no room" else root
                pending = os.path.join(ws, "确认", "待确认")
                done = os.path.join(ws, "确认", "已确认")
                os.makedirs(pending, exist_ok=True)
                if invoke(s, "overview")["ok"]["root"] != ws:
                    wait_for(lambda: invoke(s, "set_root", {"path": ws}) == {"ok": None}, timeout=30,
                             what="the workspace")
                file = f"d{i:02d}.md"
                big_sheet(os.path.join(pending, file), f"讨论 {i}", SHEET_MB)
                mark = os.path.join(place.dir, f"replying-{i}")
                token = f"回复{i:02d}-{random.randint(0, 10**9)}"
                place.set_scenario(f"touch {mark}\nsleep 300\nreply {token}\n")
                src = os.path.join(pending, file)
                watch = None
                if kind == "moved":
                    def act():
                        try:
                            os.rename(src, os.path.join(done, file))
                        except OSError:
                            pass
                    watch = Watch(pending, file, mark, act)
                elif kind == "second window":
                    watch = Watch(pending, file, mark)

                    def decide_later():
                        deadline = time.monotonic() + 120
                        while not os.path.exists(mark):
                            if time.monotonic() > deadline:
                                return
                            time.sleep(0.002)
                        time.sleep(max(0.0, lead["send"] + random.uniform(-0.03, 0.03)))
                        t = time.monotonic()
                        invoke(s2, "decide", {"kind": "confirm", "files": [file], "decision": "同意做",
                                              "note": ""})
                        lead["took"].append((t, time.monotonic()))
                    decider = threading.Thread(target=decide_later, daemon=True)
                    decider.start()
                else:
                    watch = Watch(pending, file, mark, lambda: fill(pending), at_mark=True)
                answer = talk(s, file, "怎么样了？")
                if kind == "second window":
                    decider.join(timeout=30)
                    watch.thread.join(timeout=10)
                    # Aim the next decision's end at the middle of this write.
                    if watch.began and watch.ended and lead["took"]:
                        sent, back = lead["took"][-1]
                        middle = (watch.began + watch.ended) / 2 - watch.marked
                        lead["send"] = max(0.0, lead["send"] + middle - (back - watch.marked))
                        if sent <= watch.ended and back >= watch.began:
                            rows[kind]["raced"] += 1
                elif kind == "moved":
                    watch.thread.join(timeout=10)
                    if watch.began:
                        rows[kind]["raced"] += 1
                else:
                    watch.thread.join(timeout=10)
                    rows[kind]["raced"] += 1
                if kind == "no room":
                    unfill(pending)
                rows[kind]["answers"] += 1
                text = json.dumps(answer, ensure_ascii=False)
                decided = copies(done, file)
                back = os.path.exists(src) and bool(decided)
                in_sheet = holds(src, token) or any(holds(os.path.join(done, n), token) for n in decided)
                if back:
                    rows[kind]["back"] += 1
                    # The person sees it pending and decides it again.
                    invoke(s, "decide", {"kind": "confirm", "files": [file], "decision": "同意做", "note": ""})
                    if len(copies(done, file)) > 1:
                        rows[kind]["doubles"] += 1
                if not in_sheet and token not in text:
                    rows[kind]["lost"] += 1
                for folder in (pending, done):
                    for n in os.listdir(folder):
                        os.remove(os.path.join(folder, n))
            idle(s)
    finally:
        unmount(full_pending)
    try:
        out = []
        for kind, r in rows.items():
            cells = {"doubles": r["doubles"], "sheets brought back": r["back"], "replies lost": r["lost"],
                     "processes left": sum(len(processes_in(x)) for x in (root, full_root))}
            out.append((f"discussion: {kind}", cells))
            note(f"discussion: {kind}",
                 f"{r['answers']} replies into a {SHEET_MB} MB sheet; the other side acted while the "
                 f"reply was being written: {r['raced']}; brought back {r['back']}, answered twice "
                 f"{r['doubles']}, reply in neither the sheet nor the answer {r['lost']}")
        return out
    finally:
        place.close()


# ---- decisions and sheets written in place ----

def write_sheet(path, task_ref, title, mb, tail):
    """A confirmation sheet of about mb MB (0: a few lines) whose body ends in
    the line tail, by which a copy cut short is known."""
    line = "这一行是单子正文里的一行，写得长一些好把单子撑大。" * 4 + "\n"
    body = line * (mb * 1024 * 1024 // len(line.encode())) if mb else "要不要做这件事？\n" * 3
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"---\n任务: {task_ref}\n标题: {title}\n---\n{body}{tail}\n")


def holds_whole(path, token):
    try:
        with open(path, "rb") as f:
            return token.encode() in f.read()
    except OSError:
        return False


def spare_cpu():
    return max(os.sched_getaffinity(0))


class SharedGroup:
    """A cpu control group that the window's main thread (and every thread it
    starts from then on, which stays with its maker) shares with the soak's
    watcher. Within one group a thread at the idle priority gives way at
    once to the watcher woken on its processor, as it would not to a thread
    of another session's group: the watcher, woken by a change in a folder,
    then acts right after that change, before the window's thread takes its
    next step, as a busy machine's scheduler may let it. Towards the rest of
    the machine the group weighs as any other, so the window's thread is not
    starved meanwhile."""

    root = "/sys/fs/cgroup/cpu"

    def __init__(self):
        self.path = os.path.join(self.root, f"hollin-soak-{os.getpid()}")
        try:
            os.makedirs(self.path, exist_ok=True)
            self.ok = True
        except OSError:
            self.ok = False

    def move(self, tid, into):
        try:
            with open(os.path.join(self.path if into else self.root, "tasks"), "w") as f:
                f.write(str(tid))
        except OSError:
            pass

    def close(self):
        """Gives every thread left back to the machine's group and removes
        this one; a killed window's threads may take a moment to go."""
        if not self.ok:
            return
        deadline = time.monotonic() + 10
        while True:
            try:
                with open(os.path.join(self.path, "tasks")) as f:
                    left = f.read().split()
            except OSError:
                left = []
            for tid in left:
                self.move(tid, False)
            try:
                os.rmdir(self.path)
                return
            except OSError:
                if time.monotonic() > deadline:
                    print(f"  could not remove {self.path}", flush=True)
                    return
                time.sleep(0.1)


def idle_main_thread(pid, cpu, group):
    """The window's main thread at the idle priority on one processor, in the
    shared group, and with it every thread it starts from then on (a
    decision's, a discussion's)."""
    try:
        os.sched_setaffinity(pid, {cpu})
        os.sched_setscheduler(pid, os.SCHED_IDLE, os.sched_param(0))
    except OSError:
        return False
    group.move(pid, True)
    return group.ok


def main_thread_back(pid, group):
    group.move(pid, False)
    try:
        os.sched_setscheduler(pid, os.SCHED_OTHER, os.sched_param(0))
        os.sched_setaffinity(pid, set(range(os.cpu_count())))
    except OSError:
        pass


def fire(s, cmd, args):
    """Sends a command from the page without waiting for it; answer(s)
    gives its reply once there."""
    s.execute("""window.__fired = null;
        window.__HOLLIN__.invoke(arguments[0], arguments[1])
          .then((v) => { window.__fired = {ok: v}; }, (e) => { window.__fired = {err: String(e)}; });
        return 0;""", cmd, args)


def answer(s, timeout=180):
    return wait_for(lambda: s.execute("return window.__fired"), timeout=timeout, what="the reply")


def pending_files(s):
    got = invoke(s, "list_pending", {"kind": "confirm"}).get("ok") or []
    rows = got if isinstance(got, list) else got.get("rows", got.get("sheets", []))
    return {r["file"] for r in rows}


def calibrate_decision(app, pending, done, mb, cpu, group, hold):
    """Seconds from the first change a decision makes in the sheet folders
    to its last, for a sheet of mb MB decided without a kill, held as the
    kills will be (the watcher then reads each change as it comes)."""
    file = f"calibrate-{mb}.md"
    write_sheet(os.path.join(pending, file), "没有这个任务", "量一量", mb, "尾")
    rec = Actor({"kind": "never", "folders": [pending, done]}, None, cpu=cpu, limit=3)
    group.move(rec.proc.pid, True)
    pid = app.windows[0]
    if hold:
        idle_main_thread(pid, cpu, group)
    try:
        invoke(app.session, "decide", {"kind": "confirm", "files": [file], "decision": "同意做", "note": ""})
    finally:
        main_thread_back(pid, group)
    seen = rec.result(timeout=10)["seen"]
    for n in os.listdir(done):
        os.remove(os.path.join(done, n))
    return max(seen[-1][2] - seen[0][2], 0.001) if seen else 0.005


def phase_decision_kill():
    """kill -9 while a sheet is decided, at the moment its decided copy's name
    appears (watched with inotify, the watcher on the processor of the
    decision's thread) or at a random moment of the decision; then a start,
    and the same sheet decided again if it is still listed."""
    place = Place()
    root = place.root
    pending = os.path.join(root, "确认", "待确认")
    done = os.path.join(root, "确认", "已确认")
    for d in (pending, done):
        os.makedirs(d, exist_ok=True)
    ids = [f"t-dk{i:06d}" for i in range(DECISION_KILLS)]
    for i, tid in enumerate(ids):
        write_task(root, f"决定 {i:02d}", tid, "每天 09:00", True)
    place.set_scenario(agent_scenario(place, 0, 0))
    hold = os.environ.get("SOAK_HOLD", "1") == "1"
    cpu = spare_cpu()
    group = SharedGroup()
    tally = {"both": 0, "twice": 0, "lost": 0, "hidden": 0, "redecided": 0, "redecide refused": 0,
             "killed": {"name": 0, "random": 0}, "not hit": 0, "kept pending": 0, "decided once": 0}
    per_mode = {}
    files = []
    app = None

    def start():
        a = App(extra_env=place.env(), end_agents=False).__enter__()
        wait_for(lambda: a.session.execute("return typeof S !== 'undefined' && S.ov !== null"),
                 timeout=30, what="the first refresh")
        return a

    try:
        app = start()
        span = {mb: calibrate_decision(app, pending, done, mb, cpu, group, hold) for mb in (0, SHEET_MB)}
        for i, tid in enumerate(ids):
            mb = SHEET_MB if i % 2 else 0
            mode = "name" if (i // 2) % 2 == 0 else "random"
            file = f"k{i:02d}.md"
            files.append((file, tid))
            path = os.path.join(pending, file)
            write_sheet(path, tid, f"决定 {i}", mb, f"尾-{i}")
            s, pid = app.session, app.windows[0]
            wait_for(lambda: file in pending_files(s), timeout=30, what="the sheet listed")

            if mode == "name":
                match, delay = {"kind": "copy", "folders": [done], "file": file}, 0.0
            else:
                match = {"kind": "touch", "folders": [pending, done], "file": file}
                delay = random.uniform(0, span[mb] * 1.25)
            watcher = Actor(match, {"kind": "kill", "pid": pid}, delay=delay, cpu=cpu, limit=60)
            group.move(watcher.proc.pid, True)
            if hold:
                idle_main_thread(pid, cpu, group)
            try:
                fire(s, "decide", {"kind": "confirm", "files": [file], "decision": "同意做", "note": ""})
            except WebDriverError:
                pass  # killed before the page's script had returned
            seen = watcher.result(timeout=70)
            if os.environ.get("SOAK_DEBUG"):
                print(i, mode, mb, seen["acted"], [(hex(m), n, round((t - seen["seen"][0][2]) * 1e6))
                                                    for m, n, t in seen["seen"]],
                      os.listdir(pending), os.listdir(done), flush=True)
            if not seen["acted"]:
                # The decision never showed in the folders: the kill follows it.
                tally["not hit"] += 1
                os.kill(pid, signal.SIGKILL)
            else:
                tally["killed"][mode] += 1
            wait_for(lambda: not pid_alive(pid), timeout=20, what="the window's end")
            app.session = None
            app.__exit__(None, None, None)
            app = start()
            s = app.session
            # Asked first, as the page's refresh does: whatever a start or a
            # listing puts right is put right before the folders are read.
            listed = file in pending_files(s)
            there = os.path.exists(path)
            decided = [n for n in os.listdir(done) if decided_copy(n, file)]
            hidden = [n for n in os.listdir(pending) if n.startswith(".") and file[:-3] in n]
            key = f"{mode}, {'big' if mb else 'small'}"
            row = per_mode.setdefault(key, {"both": 0, "lost": 0, "twice": 0, "pending": 0, "decided": 0})
            if there and decided:
                tally["both"] += 1
                row["both"] += 1
            elif there:
                tally["kept pending"] += 1
                row["pending"] += 1
            elif decided:
                tally["decided once"] += 1
                row["decided"] += 1
            else:
                tally["lost"] += 1
                row["lost"] += 1
            tally["hidden"] += len(hidden)
            if listed:
                # The person sees it pending and decides it again.
                tally["redecided"] += 1
                got = invoke(s, "decide", {"kind": "confirm", "files": [file], "decision": "同意做",
                                           "note": ""})
                if "err" in got:
                    tally["redecide refused"] += 1
            if len([n for n in os.listdir(done) if decided_copy(n, file)]) > 1:
                tally["twice"] += 1
                row["twice"] += 1
            idle(s)
        app.__exit__(None, None, None)
        app = None
        lines = journal(root)
        runs = {tid: len({r["id"] for r in lines if r.get("task_id") == tid}) for tid in ids}
        twice = sum(max(0, n - 1) for n in runs.values())
        never = sum(1 for file, tid in files
                    if runs[tid] == 0 and any(decided_copy(n, file) for n in os.listdir(done)))
        end_lost = sum(1 for file, _ in files
                       if not os.path.exists(os.path.join(pending, file))
                       and not any(decided_copy(n, file) for n in os.listdir(done)))
        cells = cells_of_journals({"a": root}, agent_starts(place))
        cells = {k: cells[k] for k in ("runs started", "journal lines", "records left", "processes left")}
        cells.update({"pending and decided": tally["both"], "decided twice": tally["twice"],
                      "queued twice": twice, "sheets lost": tally["lost"]})
        note("decision kill",
             f"{DECISION_KILLS} sheets (small and {SHEET_MB} MB by turns), the decision's thread "
             f"held at the idle priority beside the watcher: {hold and group.ok}; decision spans measured "
             f"{span[0] * 1000:.1f} ms (small) and {span[SHEET_MB] * 1000:.1f} ms (big); kills at the "
             f"decided copy's name {tally['killed']['name']}, at a random moment "
             f"{tally['killed']['random']}, after a decision that never showed {tally['not hit']}; "
             f"after the restart: pending and decided {tally['both']}, still pending only "
             f"{tally['kept pending']}, decided once {tally['decided once']}, in neither "
             f"{tally['lost']} (lost at the end: {end_lost}), hidden leftovers in the pending folder "
             f"{tally['hidden']}; decided again {tally['redecided']} (refused "
             f"{tally['redecide refused']}), two decided copies {tally['twice']}; runs of the "
             f"sheets' tasks beyond one {twice}; decided sheets whose task never ran {never}; by "
             f"moment and size: " + "; ".join(f"{k}: {v}" for k, v in sorted(per_mode.items())))
        return cells
    finally:
        if app:
            app.__exit__(None, None, None)
        group.close()
        place.close()


def phase_in_place():
    """Another program writes into the pending sheet in place (an append, or
    a truncate and rewrite) the moment Hollin's temporary file appears in
    the sheet folders, while a discussion's reply is written or while the
    sheet is decided."""
    place = Place()
    root = place.root
    pending = os.path.join(root, "确认", "待确认")
    done = os.path.join(root, "确认", "已确认")
    for d in (pending, done):
        os.makedirs(d, exist_ok=True)
    write_task(root, "日报", "t-0000000a", "每天 09:00", True)
    hold = os.environ.get("SOAK_HOLD", "1") == "1"
    cpu = spare_cpu()
    group = SharedGroup()
    kinds = [(what, how) for what in ("discussion", "decision") for how in ("append", "rewrite")]
    rows = {k: {"tries": 0, "acted": 0, "lost": 0, "silent": 0, "reported": 0, "cut": 0} for k in kinds}
    try:
        with App(extra_env=place.env()) as app:
            s, pid = app.session, app.windows[0]
            for i in range(IN_PLACE * len(kinds)):
                what, how = kinds[i % len(kinds)]
                mb = SHEET_MB if (i // len(kinds)) % 2 else 0
                file = f"p{i:02d}.md"
                path = os.path.join(pending, file)
                tail = f"尾-{i}"
                # The sheets name no task: a decision queues nothing.
                write_sheet(path, "没有这个任务", f"改 {i}", mb, tail)
                line = f"另一个程序追加的一行 {i}-{random.randint(0, 10**9)}"
                mark = f"replying-{i}"
                token = f"回复{i:02d}-{random.randint(0, 10**9)}"
                place.set_scenario(f"touch {os.path.join(place.dir, mark)}\nsleep 100\nreply {token}\n")
                arm = {"folder": place.dir, "name": mark} if what == "discussion" else None
                watcher = Actor({"kind": "temp", "folders": [pending, done]},
                                {"kind": how, "path": path, "line": line}, arm=arm, cpu=cpu, limit=120)
                group.move(watcher.proc.pid, True)
                notices = len(invoke(s, "overview")["ok"]["notices"])
                if hold:
                    idle_main_thread(pid, cpu, group)
                try:
                    if what == "discussion":
                        fire(s, "discuss", {"kind": "confirm", "file": file, "message": "怎么样了？"})
                    else:
                        fire(s, "decide", {"kind": "confirm", "files": [file], "decision": "同意做",
                                           "note": ""})
                    got = answer(s)
                finally:
                    main_thread_back(pid, group)
                r = rows[(what, how)]
                r["tries"] += 1
                acted = watcher.result(timeout=5)["acted"]
                r["acted"] += acted
                said = invoke(s, "overview")["ok"]["notices"][notices:]
                reply = got.get("ok")
                reported = "err" in got or bool(said) or (
                    isinstance(reply, dict) and bool(reply.get("not_recorded")))
                r["reported"] += reported
                places = [path] + [os.path.join(done, n) for n in os.listdir(done) if decided_copy(n, file)]
                if acted and not any(holds_whole(p, line) for p in places):
                    r["lost"] += 1
                    r["silent"] += not reported
                if not any(holds_whole(p, tail) for p in places):
                    r["cut"] += 1
                for folder in (pending, done):
                    for n in os.listdir(folder):
                        if n == file or decided_copy(n, file):
                            os.remove(os.path.join(folder, n))
            idle(s)
        out = []
        for (what, how), r in rows.items():
            name = f"in-place {how}: {what}"
            out.append((name, {"appends lost": r["silent"],
                               "processes left": len(processes_in(root))}))
            note(name, f"{r['tries']} sheets (small and {SHEET_MB} MB by turns), the other program "
                       f"wrote as Hollin's temporary file appeared: {r['acted']}; its line in neither "
                       f"the sheet nor the decided copy: {r['lost']}, of these without a word: "
                       f"{r['silent']}; the command or a notice reported a failure: {r['reported']}; "
                       f"sheet's own end missing from both: {r['cut']}; the {what}'s thread held at "
                       f"the idle priority beside the writer: {hold and group.ok}")
        return out
    finally:
        group.close()
        place.close()


# ---- set_root and then run_now in one page turn ----

SWITCH_THEN_RUN = (
    "Promise.all([window.__HOLLIN__.invoke('set_root', {path: %s}).then(() => 'moved', (e) => String(e)),"
    " window.__HOLLIN__.invoke('run_now', %s).then((v) => ({ok: v}), (e) => ({err: String(e)}))])")


def phase_run_after_switch():
    """set_root to workspace B and then run_now of a task of A in the same
    page turn, the run_now carrying what the page passes: the id, and the
    root the page shows (an old build reads no key it does not know)."""
    place = Place()
    a, b = place.root, os.path.join(place.dir, "other")
    place.set_scenario(agent_scenario(place, 0, 0))
    t = {"answered": 0, "refused": 0, "not queued": 0, "in b": 0, "in a": 0, "lost": 0, "named": 0,
         "moved": 0}
    try:
        with App(extra_env=place.env()) as app:
            s = app.session
            assert invoke(s, "set_root", {"path": b}) == {"ok": None}
            tasks(s, 2, "乙")
            assert invoke(s, "set_root", {"path": a}) == {"ok": None}
            ids = tasks(s, 8, "甲")
            names = {tid: f"甲 {i}" for i, tid in enumerate(ids)}
            for i in range(SWITCH_RUNS):
                idle(s)
                wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                         what="back to the first workspace")
                tid = ids[i % len(ids)]
                before = {k: runs_of((r,), tid) for k, r in (("a", a), ("b", b))}
                notices = len(invoke(s, "overview")["ok"]["notices"])
                moved, asked = s.settle(SWITCH_THEN_RUN % (json.dumps(b), json.dumps({"id": tid, "root": a})))["ok"]
                t["moved"] += moved == "moved"
                if "err" in asked:
                    t["refused"] += 1
                elif asked["ok"] is not True:
                    t["not queued"] += 1
                else:
                    t["answered"] += 1
                try:
                    wait_for(lambda: ran((a, b), tid, before["a"] + before["b"]), timeout=8, what="the run")
                except AssertionError:
                    if "err" not in asked:
                        t["lost"] += 1
                        said = invoke(s, "overview")["ok"]["notices"][notices:]
                        if any(tid in n or names[tid] in n for n in said):
                            t["named"] += 1
                    continue
                t["in b"] += runs_of((b,), tid) > before["b"]
                t["in a"] += runs_of((a,), tid) > before["a"]
            idle(s)
            wait_for(lambda: invoke(s, "set_root", {"path": a}) == {"ok": None}, timeout=60,
                     what="back to the first workspace")
        wrong = sum(1 for line in journal(b) if line.get("task_id") in names)
        cells = cells_of_journals({"a": a, "b": b}, agent_starts(place),
                                  owners={tid: "a" for tid in ids})
        cells = {k: cells[k] for k in ("runs started", "journal lines", "records left", "processes left")}
        cells["wrong workspace"] = wrong
        cells["losses"] = t["lost"]
        cells["silent drops"] = t["lost"] - t["named"]
        note("run_now after a switch",
             f"{SWITCH_RUNS} pairs set_root(B) + run_now(A's id, root A) in one page turn; switched "
             f"{t['moved']}; run_now answered true {t['answered']}, false {t['not queued']}, refused "
             f"{t['refused']}; ran in A {t['in a']}, journaled in B {t['in b']} (lines of A's ids in "
             f"B's journal: {wrong}); answered but never ran {t['lost']}, of these named by a "
             f"notice {t['named']}")
        return cells
    finally:
        place.close()


# ---- kill -9 with the folder full and a run's line held ----

# Asks for the run, then for the overview and the task's runs until the run
# is current or listed, for at most 8 s: the kill follows the answer.
RUN_UNTIL_LISTED = """
    const done = arguments[arguments.length - 1];
    const H = window.__HOLLIN__;
    (async () => {
        const asked = await H.invoke('run_now', {id: arguments[0]}).catch((e) => String(e));
        const end = performance.now() + 8000;
        while (performance.now() < end) {
            const o = await H.invoke('overview');
            if (o.current) return {asked, current: o.current};
            const listed = await H.invoke('list_runs', {task: arguments[0], limit: 5});
            if (listed.length) return {asked, current: null, listed};
        }
        return {asked, current: null, listed: []};
    })().then(done, (e) => done({err: String(e)}));"""


def phase_room_kill():
    """A first run's line waits in the held record (.vantry filled while the
    run ran), a second run_now'ed run is listed, and the program is killed
    30-50 ms later; room comes back and the program starts again. Each round
    in a workspace of its own: a journal with lines already in its last page
    would take the first run's line even with the folder full."""
    place = Place()
    roots = {f"full {i}": os.path.join(place.dir, f"full-{i}") for i in range(ROOM_KILLS)}
    mounts = []
    shown = []
    t = {"held": 0, "in memory": 0, "current": 0, "listed": 0}
    try:
        for i, root in enumerate(roots.values()):
            vantry = os.path.join(root, ".vantry")
            mount_tmpfs(vantry, "1m")
            mounts.insert(0, vantry)
            # The runs' own folders lie apart, as in the keep-open phase.
            mount_tmpfs(os.path.join(vantry, "tmp"), "8m")
            mounts.insert(0, os.path.join(vantry, "tmp"))
            settings_of(place, root=root)
            with App(extra_env=place.env(), end_agents=False) as app:
                s = app.session
                first, second = save_task(s, f"先 {i}"), save_task(s, f"后 {i}")
                place.set_scenario(agent_scenario(place, 600, 0))
                assert invoke(s, "run_now", {"id": first}) == {"ok": True}
                run = wait_for(lambda: invoke(s, "overview")["ok"]["current"], timeout=30,
                               what="the first run")
                fill(vantry)
                idle(s, timeout=30)
                shown.append(run["id"])
                if run["id"] not in {r["id"] for r in journal(root)}:
                    record = os.path.join(vantry, "current-run.json")
                    t["held" if os.path.exists(record) else "in memory"] += 1
                place.set_scenario(agent_scenario(place, 3000, 0))
                got = s.execute_async(RUN_UNTIL_LISTED, second)
                if got.get("current") or got.get("listed"):
                    time.sleep(random.uniform(0.03, 0.05))
                if got.get("current"):
                    t["current"] += 1
                    shown.append(got["current"]["id"])
                else:
                    # Never seen current: a run the list shows all the same counts.
                    shown.extend(r["id"] for r in got.get("listed", []))
                    t["listed"] += bool(got.get("listed"))
                kill_window(app)
            unfill(vantry)
            start_each(place, (root,))
        ids = {r["id"] for root in roots.values() for r in journal(root)}
        lost = [x for x in shown if x not in ids]
        cells = cells_of_journals(roots, agent_starts(place))
        cells = {k: cells[k] for k in ("journal lines", "doubles", "records left", "processes left")}
        cells["runs started"] = len(shown)
        cells["shown, not journaled"] = len(lost)
        note("full, held line, kill",
             f"{ROOM_KILLS} rounds: a first run whose line could not be written (waiting in the held "
             f"record {t['held']}, in memory only {t['in memory']}, journaled all the same "
             f"{ROOM_KILLS - t['held'] - t['in memory']}), a second run listed running in "
             f"{t['current']} (listed only as ended in {t['listed']}), kill -9 30-50 ms later, room "
             f"back, a start; runs the page showed: {len(shown)}, in the journal after the start: "
             f"{len(shown) - len(lost)}")
        return cells
    finally:
        for folder in mounts:
            unmount(folder)
        place.close()


PHASES = [
    ("switch", "switch + run_now", phase_switch),
    ("kill", "kill -9", phase_kill),
    ("close", "close / SIGTERM", phase_close),
    ("tick", "tick + switches", phase_tick),
    ("first", "first moment kill", phase_first),
    ("room", "keep open, room back", phase_room),
    ("same", "run_now + same root / switch", phase_same_and_switch),
    ("discussion", "discussions", phase_discussions),
    ("decision", "decision kill", phase_decision_kill),
    ("inplace", "in-place append", phase_in_place),
    ("runswitch", "run_now after a switch", phase_run_after_switch),
    ("roomkill", "full, held line, kill", phase_room_kill),
]
# The phases above the decision kill draw from one seeded stream, as before;
# each from there on from its own, whatever ran before it.
OWN_SEED = {"decision", "inplace", "runswitch", "roomkill"}


def main():
    seed = int(os.environ.get("SOAK_SEED", time.time()))
    random.seed(seed)
    chosen = os.environ.get("SOAK_PHASES")
    chosen = set(chosen.split(",")) if chosen else None
    rows, took = [], []
    t0 = time.monotonic()
    for key, name, phase in PHASES:
        if chosen and key not in chosen:
            continue
        if key in OWN_SEED:
            random.seed(f"{seed}:{key}")
        print(f"phase {name} ...", flush=True)
        CURRENT["phase"] = key
        started = time.monotonic()
        got = phase()
        got = got if isinstance(got, list) else [(name, got)]
        # The phase's journals, read once more as its folders went, on its first row.
        audit = AUDIT.get(key, {"lines": 0, "bad": 0, "examples": []})
        got[0][1]["end before start"] = audit["bad"]
        rows.extend(got)
        took.append((name, time.monotonic() - started))
        note("journals", f"{name}: {audit['lines']} lines read, end before start {audit['bad']}"
                         + (f" (e.g. {audit['examples']})" if audit["examples"] else ""))
        print(f"phase {name}: {took[-1][1]:.0f} s", flush=True)
    print()
    print(f"seed: {seed}; build: {build}; seconds: {time.monotonic() - t0:.0f} ("
          + ", ".join(f"{n} {t:.0f} s" for n, t in took) + ")")
    # Only the columns some row fills.
    used = [c for c in COLUMNS if any(c in cells for _, cells in rows)]
    print("| phase | " + " | ".join(used) + " |")
    print("|---" * (len(used) + 1) + "|")
    for name, cells in rows:
        print(f"| {name} | " + " | ".join(str(cells.get(c, "-")) for c in used) + " |")
    print()
    for line in NOTES:
        print("- " + line)


if __name__ == "__main__":
    main()
