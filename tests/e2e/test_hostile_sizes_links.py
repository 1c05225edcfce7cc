"""The real window on a workspace with a terabyte sparse file in every folder
it reads, and on one whose program folder `.vantry` (or its trash) is a link
to a folder outside. The window starts in the usual time and memory, lists
what is readable (and each huge document by name, as too large to show) and
runs the due task; a link is refused with a clear text,
and nothing outside the workspace is read, written or deleted, also after a
run, emptying the trash and a restart."""
import json
import os
import time
import unittest

from app import wait_for
from test_page_workspace import Workspace, page_ready

TIB = 1 << 40

HUGE = ("任务/.cache.md", "任务/big.md", "项目/big.md", "确认/待确认/big.md", "验收/待验收/big.md",
        ".vantry/trash/任务/big__20250101000000.md", ".vantry/order.json", ".vantry/runs.jsonl",
        ".vantry/logs/big.jsonl")


def sparse(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(TIB)


def snapshot(folder):
    """Every entry below folder with its mode and content (a link's target)."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            what = str(st.st_mode)
            if os.path.islink(path):
                what += ">" + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    what += ":" + f.read().hex()
            out[os.path.relpath(path, folder)] = what
    return out


def dead_pid():
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
    return pid


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def invoke(s, cmd, args):
    started = time.monotonic()
    r = s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args)})")
    return r, time.monotonic() - started


def runs_of(s):
    return invoke(s, "list_runs", {"task": None, "limit": 20})[0]["ok"]


class HugeSparseFiles(unittest.TestCase):
    def test_each_is_passed_over_and_the_due_task_runs(self):
        ws = Workspace()
        try:
            ws.task("日报", "t-0000000a", schedule="每 1 分钟")
            ws.sheet("confirm", "a.md", "能读的单子", "日报")
            for rel in HUGE:
                sparse(os.path.join(ws.root, rel))
            started = time.monotonic()
            with ws.app() as app:
                s = app.session
                page_ready(s)
                start_took = time.monotonic() - started
                tasks, took = invoke(s, "list_tasks", {})
                self.assertLess(took, 10)
                # A document too large to read is still listed by name, with
                # a line saying so in place of its text.
                too_large = "1048576 MiB"
                self.assertEqual([t["name"] for t in tasks["ok"]], [".cache", "big", "日报"])
                for t in tasks["ok"][:2]:
                    self.assertIn(too_large, t["body"])
                self.assertIsNone(tasks["ok"][2]["schedule_error"])
                sheets, _ = invoke(s, "list_pending", {"kind": "confirm"})
                self.assertEqual([x["file"] for x in sheets["ok"]], ["a.md", "big.md"])
                self.assertIn(too_large, sheets["ok"][1]["body"])
                projects, _ = invoke(s, "list_projects", {})
                self.assertIn(too_large, [p["body"] for p in projects["ok"] if p["name"] == "big"][0])
                trash, _ = invoke(s, "list_trash", {})
                self.assertEqual([t["name"] for t in trash["ok"]], ["big"])
                self.assertIn(too_large, trash["ok"][0]["body"])
                # The scheduler was not stopped by any of them: the due task runs.
                wait_for(lambda: any(r["task_id"] == "t-0000000a" and r["status"] == "ok"
                                     for r in runs_of(s)), timeout=60, what="the due task's run")
                ov, took = invoke(s, "overview", {})
                self.assertIn("ok", ov)
                self.assertLess(took, 5)
                for pid in app.window_processes():
                    # Whole reads would need a terabyte; the window itself
                    # takes a few hundred MiB at most.
                    self.assertLess(peak_kib(pid), 1024 * 1024, pid)
            # Generous for a shared machine; usually a few seconds.
            self.assertLess(start_took, 60)
            for rel in HUGE:
                self.assertGreaterEqual(os.path.getsize(os.path.join(ws.root, rel)), TIB, rel)
        finally:
            ws.remove()


def fill_victim(v):
    files = {"settings.json": "victim settings", "runs.jsonl": "victim journal\n",
             "order.json": '["victim"]', "logs/v.jsonl": "victim log", "tmp/v.key": "victim key",
             "tmp/run-1-1/id_key": "victim run folder",
             "trash/任务/victim__20250101000000.md": "victim trash",
             f".order.json.tmp-{dead_pid()}-0": "victim temp file",
             f"trash/.x.tmp-{dead_pid()}-0": "victim temp file"}
    for rel, text in files.items():
        path = os.path.join(v, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    os.chmod(os.path.join(v, "logs"), 0o755)


class LinkedProgramFolder(unittest.TestCase):
    def check(self, at, runs_ok):
        ws = Workspace()
        try:
            victim = os.path.join(ws.tmp, "victim")
            fill_victim(victim)
            before = snapshot(victim)
            ws.task("日报", "t-0000000a")
            link = os.path.join(ws.root, at)
            if at == ".vantry":
                os.rename(os.path.join(ws.root, ".vantry"), os.path.join(ws.tmp, "old-vantry"))
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(victim, link)
            with ws.app() as app:
                s = app.session
                page_ready(s)
                self.assertEqual(invoke(s, "list_trash", {})[0], {"ok": []})
                r, _ = invoke(s, "run_now", {"id": "t-0000000a"})
                if runs_ok:
                    self.assertIn("ok", r)
                    wait_for(lambda: any(x["task_id"] == "t-0000000a" and x["status"] != "running"
                                         for x in runs_of(s)), timeout=60, what="the run ended")
                    run = [x for x in runs_of(s) if x["task_id"] == "t-0000000a"][0]
                    self.assertEqual(run["status"], "ok", run)
                else:
                    # No lock on the workspace can be had through a link: the
                    # window runs nothing, and said why once at start.
                    self.assertIn(f"「{at}」不是真正的文件夹", r["err"]["text"], r)
                    ov = invoke(s, "overview", {})[0]["ok"]
                    self.assertIsNone(ov["current"])
                    self.assertEqual(ov["queue"], [])
                    self.assertEqual([n for n in ov["notices"] if f"「{at}」不是真正的文件夹" in n],
                                     [r["err"]["text"]])
                    self.assertEqual(runs_of(s), [])
                purged, _ = invoke(s, "purge_trash", {"id": ""})
                self.assertIn(f"「{at}」不是真正的文件夹", purged["err"]["text"], purged)
                self.assertEqual(snapshot(victim), before)
            # A second start sweeps temporary files and repairs the journal.
            with ws.app() as app:
                page_ready(app.session)
                self.assertIn("ok", invoke(app.session, "overview", {})[0])
            self.assertEqual(snapshot(victim), before)
        finally:
            ws.remove()

    def test_program_folder_as_a_link(self):
        self.check(".vantry", runs_ok=False)

    def test_trash_folder_as_a_link(self):
        self.check(".vantry/trash", runs_ok=True)


if __name__ == "__main__":
    unittest.main()
