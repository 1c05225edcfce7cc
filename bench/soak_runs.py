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

Columns: runs started (agent starts, plus runs that failed before their agent),
journal lines, doubles, runs in the wrong workspace's journal, losses, silent
drops, two runs sharing one log, logs no journal line names, what was left
(records, processes), sheets brought back (pending again beside a decided or
moved copy) and replies lost (in neither the sheet nor the discuss command's
answer); for the discussions, doubles are sheets answered twice (a sheet
brought back and decided again); for the tick, losses are due runs missed;
"-" where a column does not apply. Notes under the table give each
phase's own counts.

Run it as root (it mounts small tmpfs folders) under Xvfb and a private D-Bus
session, as scripts/run-tests runs the window tests, with the build folder as
argument:

    xvfb-run -a dbus-run-session -- python3 bench/soak_runs.py build

SOAK_PHASES picks phases: switch, kill, close, tick, first, room, same (both
run_now rows) and discussion, comma-separated (e.g. "tick,first"); SOAK_SEED
seeds the random moments. The tick and the run_now rows slow the window's own
threads beside its main thread, as a loaded machine does, so that the old
races show within minutes; SOAK_HOLD=0 leaves them alone. Counts: SOAK_SWITCHES, SOAK_KILLS,
SOAK_CLOSES (40, 15, 10), SOAK_TICK_SECONDS and SOAK_TICK_TASKS (130 s, 800
other tasks in each workspace), SOAK_FIRST_KILLS and SOAK_FIRST_TASKS (8, 3000
other tasks), SOAK_ROOM (3), SOAK_SAME and SOAK_SWITCH_DROPS (24, 16),
SOAK_SHEETS (4 of each kind of discussion) and SOAK_SHEET_MB (8)."""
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
from test_shell import Place, pid_alive  # noqa: E402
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

COLUMNS = ["runs started", "journal lines", "doubles", "wrong workspace", "losses", "silent drops",
           "shared logs", "orphan logs", "records left", "processes left", "sheets brought back",
           "replies lost"]

# What the mended program may say where the old one said nothing: a notice
# naming a dropped run is matched on the task's name or id alone, whatever
# its words.
NOTES = []


def note(phase, text):
    NOTES.append(f"{phase}: {text}")
    print(f"  [{phase}] {text}", flush=True)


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


PHASES = [
    ("switch", "switch + run_now", phase_switch),
    ("kill", "kill -9", phase_kill),
    ("close", "close / SIGTERM", phase_close),
    ("tick", "tick + switches", phase_tick),
    ("first", "first moment kill", phase_first),
    ("room", "keep open, room back", phase_room),
    ("same", "run_now + same root / switch", phase_same_and_switch),
    ("discussion", "discussions", phase_discussions),
]


def main():
    seed = int(os.environ.get("SOAK_SEED", time.time()))
    random.seed(seed)
    chosen = os.environ.get("SOAK_PHASES")
    chosen = set(chosen.split(",")) if chosen else None
    rows = []
    t0 = time.monotonic()
    for key, name, phase in PHASES:
        if chosen and key not in chosen:
            continue
        print(f"phase {name} ...", flush=True)
        started = time.monotonic()
        got = phase()
        for row_name, cells in (got if isinstance(got, list) else [(name, got)]):
            rows.append((row_name, cells))
        print(f"phase {name}: {time.monotonic() - started:.0f} s", flush=True)
    print()
    print(f"seed: {seed}; build: {build}; seconds: {time.monotonic() - t0:.0f}")
    print("| phase | " + " | ".join(COLUMNS) + " |")
    print("|---" * (len(COLUMNS) + 1) + "|")
    for name, cells in rows:
        print(f"| {name} | " + " | ".join(str(cells.get(c, "-")) for c in COLUMNS) + " |")
    print()
    for line in NOTES:
        print("- " + line)


if __name__ == "__main__":
    main()
