"""A soak of runs meeting the program's edges, on the real window and the fake agent:
workspace switches in the same page turn as a run_now, kill -9 at random moments,
closes and SIGTERMs at random moments (half of them with the program's folder
full), then one more start of each workspace. Prints a table: runs started (agent
starts, plus runs that failed before their agent), journal lines, doubles, runs in
the wrong workspace's journal, losses, two runs sharing one log, and what was left
(records, processes). Run it under Xvfb and a private D-Bus session, as
scripts/run-tests runs the window tests:

    xvfb-run -a dbus-run-session -- python3 bench/soak_runs.py build

SOAK_SWITCHES, SOAK_KILLS and SOAK_CLOSES set the counts (84, 30, 20)."""
import glob
import json
import os
import random
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
os.environ["HOLLIN_BINARY_DIR"] = build

from agent_lifetime import save_task  # noqa: E402
from app import App, invoke, processes_in, wait_for  # noqa: E402
from test_shell import Place, pid_alive  # noqa: E402
from xwindows import ask_to_close, shown_windows  # noqa: E402

SWITCHES = int(os.environ.get("SOAK_SWITCHES", 84))
KILLS = int(os.environ.get("SOAK_KILLS", 30))
CLOSES = int(os.environ.get("SOAK_CLOSES", 20))


def agent_scenario(place, pause_ms):
    starts = os.path.join(place.dir, "starts")
    return (f"sh pwd >> {starts}\nsay 开始\nsleep {pause_ms}\nresult 0 做完了\n"
            f"close_stdout\nclose_stderr\nsleep {random.randint(0, 1500)}\nexit 0\n")


def journal(root):
    try:
        with open(os.path.join(root, ".vantry/runs.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def idle(s):
    wait_for(lambda: invoke(s, "overview")["ok"]["current"] is None, timeout=60, what="idle")


def tasks(s, n):
    return [save_task(s, f"任务 {i}") for i in range(n)]


def switches(place, a, b):
    env = dict(place.env())
    with App(extra_env=env) as app:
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
    return refused


def kills(place, a):
    for i in range(KILLS):
        place.set_scenario(agent_scenario(place, random.randint(0, 1500)))
        with App(extra_env=place.env(), end_agents=False) as app:
            s = app.session
            tid = save_task(s, f"杀 {i}")
            assert invoke(s, "run_now", {"id": tid}) == {"ok": True}
            time.sleep(random.uniform(0, 2.0))
            window = app.windows[0]
            os.kill(window, signal.SIGKILL)
            wait_for(lambda: not pid_alive(window), timeout=15, what="the window's end")
            app.session = None


def fill(folder):
    with open(os.path.join(folder, "filler"), "ab", buffering=0) as f:
        for size in (4096, 1):
            try:
                while True:
                    f.write(b"f" * size)
            except OSError:
                pass


def closes(place, full_root):
    before_agent = 0
    for i in range(CLOSES):
        full = i % 2 == 1
        place.set_scenario(agent_scenario(place, random.randint(0, 1500)))
        with App(extra_env=place.env(), end_agents=False) as app:
            s = app.session
            if full:
                assert invoke(s, "set_root", {"path": full_root}) == {"ok": None}
            tid = save_task(s, f"关 {i}")
            if full:
                fill(os.path.join(full_root, ".vantry"))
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
                        os.remove(os.path.join(full_root, ".vantry", "filler"))
                        ask_to_close(window)
                    time.sleep(0.1)
            else:
                os.kill(window, signal.SIGTERM)
            wait_for(lambda: not pid_alive(window), timeout=20, what="the window's end")
            if full and os.path.exists(os.path.join(full_root, ".vantry", "filler")):
                os.remove(os.path.join(full_root, ".vantry", "filler"))
            app.session = None
        if full:
            with App(extra_env=place.env()) as app:
                assert invoke(app.session, "set_root", {"path": place.root}) == {"ok": None}
    return before_agent


def main():
    random.seed(int(os.environ.get("SOAK_SEED", time.time())))
    place = Place()
    a, b = place.root, os.path.join(place.dir, "other")
    full_root = os.path.join(place.dir, "full")
    os.makedirs(os.path.join(full_root, ".vantry"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs",
                    os.path.join(full_root, ".vantry")], check=True)
    try:
        t0 = time.monotonic()
        refused = switches(place, a, b)
        kills(place, a)
        before_agent = closes(place, full_root)
        # One more start of each workspace journals what the last end left.
        for root in (b, full_root, a):
            with App(extra_env=place.env()) as app:
                assert invoke(app.session, "set_root", {"path": root}) == {"ok": None}
                time.sleep(1)
        with open(os.path.join(place.dir, "starts")) as f:
            starts = [line.strip() for line in f if line.strip()]
        roots = {"a": a, "b": b, "full": full_root}
        lines = {k: journal(r) for k, r in roots.items()}
        ids = [r["id"] for rs in lines.values() for r in rs]
        wrong = sum(1 for k, rs in lines.items() for r in rs
                    if not r.get("log", "").startswith(roots[k] + "/"))
        logs = [r["log"] for rs in lines.values() for r in rs if r.get("log")]
        started = len(starts) + before_agent
        left_records = [r for r in roots.values()
                        if os.path.lexists(os.path.join(r, ".vantry/current-run.json"))]
        left_processes = sum(len(processes_in(r)) for r in roots.values())
        statuses = {}
        for rs in lines.values():
            for r in rs:
                statuses[r["status"]] = statuses.get(r["status"], 0) + 1
        print(f"seconds: {time.monotonic() - t0:.0f}")
        print(f"switch tries: {SWITCHES} (refused while a run was current: {refused})")
        print(f"kill -9: {KILLS}; closes: {CLOSES} (window and SIGTERM, half with the program's folder full)")
        print("| runs started | journal lines | doubles | wrong workspace | losses | shared logs |"
              " records left | processes left |")
        print("|---|---|---|---|---|---|---|---|")
        print(f"| {started} | {len(ids)} | {len(ids) - len(set(ids))} | {wrong} |"
              f" {max(0, started - len(set(ids)))} | {len(logs) - len(set(logs))} |"
              f" {len(left_records)} | {left_processes} |")
        print("statuses:", statuses)
        print("agent starts by workspace:", {k: sum(1 for s in starts if s == r) for k, r in roots.items()})
    finally:
        subprocess.run(["umount", "-l", os.path.join(full_root, ".vantry")])
        place.close()


if __name__ == "__main__":
    main()
