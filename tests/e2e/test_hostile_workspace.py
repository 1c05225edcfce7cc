"""The real window on a workspace that the agent or a careless hand has made
hostile: FIFOs and device links named like documents, deeply nested stored
records, and journal rows whose log is a FIFO, a device or a file outside the
workspace. The window must start, list what is readable and stay
responsive; nothing outside the workspace is read."""
import json
import os
import time
import unittest

from test_page_workspace import Workspace, page_ready

DEEP = "[" * 50000 + "]" * 50000


class HostileWorkspace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ws = cls.ws = Workspace()
        # Switched off: its last run in the journal is long past, so the scheduler would
        # start a catch-up run whenever its first tick comes before the listing.
        ws.task("日报", "t-0000000a", enabled=False)
        ws.sheet("confirm", "a.md", "能读的单子", "日报")
        for folder in ("任务", "项目", "确认/待确认"):
            base = os.path.join(ws.root, folder)
            os.mkfifo(os.path.join(base, "x.md"))
            os.symlink("/dev/zero", os.path.join(base, "z.md"))
        ws._write(".vantry/order.json", '["t-0000000a",' + DEEP + "]")
        outside = os.path.join(ws.tmp, "outside.jsonl")
        with open(outside, "w") as f:
            f.write('#vantry {"t":"1","kind":"say","text":"outside"}\n')
        fifo_log = os.path.join(ws.root, ".vantry/logs/fifo.jsonl")
        os.mkfifo(fifo_log)
        base = {"task_id": "t-0000000a", "task": "日报", "start": "2026-01-01T09:00:00+00:00",
                "end": "2026-01-01T09:01:00+00:00", "status": "ok", "summary": "s"}
        lines = [
            json.dumps({"id": 1, **base, "log": fifo_log}),
            json.dumps({"id": 2, **base, "log": outside}),
            json.dumps({"id": 3, **base, "log": "/dev/zero"}),
            '{"id":4,"x":' + DEEP + ',"task":"t","start":"s","end":null,"status":"ok","summary":"","log":""}',
            json.dumps({"id": 5, **base, "log": ""})[:-1] + ',"cut":"\\ud83d"}',
        ]
        ws._write(".vantry/runs.jsonl", "\n".join(lines) + "\n")
        cls.app = ws.app().__enter__()
        cls.s = cls.app.session
        page_ready(cls.s)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.ws.remove()

    def invoke(self, cmd, args):
        started = time.monotonic()
        r = self.s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args)})")
        return r, time.monotonic() - started

    def test_only_regular_documents_are_listed(self):
        tasks, took = self.invoke("list_tasks", {})
        self.assertLess(took, 10)
        self.assertEqual([t["name"] for t in tasks["ok"]], ["日报"])
        sheets, _ = self.invoke("list_pending", {"kind": "confirm"})
        self.assertEqual([x["file"] for x in sheets["ok"]], ["a.md"])

    def test_runs_that_can_be_read_are_listed(self):
        runs, _ = self.invoke("list_runs", {"task": None, "limit": 10})
        self.assertEqual(sorted(r["id"] for r in runs["ok"]), [1, 2, 3, 5])

    def test_journal_logs_outside_the_log_folder_are_not_read(self):
        for run_id in (1, 2, 3):
            with self.subTest(run=run_id):
                steps, took = self.invoke("run_steps", {"id": run_id, "from": 0})
                self.assertLess(took, 10)
                self.assertEqual(steps, {"ok": []})
        # The window still answers afterwards.
        ov, took = self.invoke("overview", {})
        self.assertIn("ok", ov)
        self.assertLess(took, 10)


if __name__ == "__main__":
    unittest.main()
