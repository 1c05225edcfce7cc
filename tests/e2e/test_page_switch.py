"""A run or a decision asked on what the page shows, sent in the same page turn
as a switch to another workspace: the switch is in effect by the time the
request arrives. The request is refused with the reason on the page, and
nothing is run, journaled or answered in the workspace switched to: neither a
run of the task, which is missing there, nor a sheet there of the same name."""
import json
import os
import shutil
import unittest

from app import click_until, invoke, open_view, wait_for
from test_page_workspace import SeededWindow

TASK = "t-0000000a"
ROUNDS = 10

# Every toast the page shows, in order.
RECORD_TOASTS = """
    if (!window.__toasts) {
        window.__toasts = [];
        const shown = toast;
        toast = (text) => { window.__toasts.push(String(text)); return shown(text); };
    }"""


class SwitchInThePageTurn(SeededWindow):
    @classmethod
    def seed(cls, ws):
        ws.task("日报", TASK)
        ws.sheet("confirm", "x.md", "要确认的", TASK)
        # Another workspace without the task, with a sheet of the same name.
        cls.other = os.path.join(ws.tmp, "other")
        shutil.copytree(os.path.join(ws.root, "确认"), os.path.join(cls.other, "确认"))

    def journal(self, root):
        path = os.path.join(root, ".vantry/runs.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def pending(self, root):
        return sorted(os.listdir(os.path.join(root, "确认/待确认")))

    def back_in_the_first(self):
        """The first workspace in effect again, once whatever reached the other
        has ended, and the page showing it."""
        s = self.s
        wait_for(lambda: (lambda o: o["current"] is None and not o["queue"])(invoke(s, "overview")["ok"]),
                 timeout=30, what="nothing running or queued")
        self.assertEqual(invoke(s, "set_root", {"path": self.ws.root}), {"ok": None})
        s.settle("refresh()")
        wait_for(lambda: s.execute("return S.ov.root") == self.ws.root, what="the first workspace shown")

    def toasts(self, n):
        return wait_for(lambda: (lambda t: t if len(t) >= n else None)(self.s.execute("return window.__toasts")),
                        timeout=20, what=f"{n} toasts")

    def test_run_now_in_the_turn_of_a_switch(self):
        s = self.s
        s.execute(RECORD_TOASTS + "window.__toasts.length = 0;")
        for i in range(ROUNDS):
            with self.subTest(round=i):
                self.back_in_the_first()
                open_view(s, "task:" + TASK)
                wait_for(lambda: s.find_all('[data-act="runnow"]'), what="the run now button")
                # A click within a moment of the last one's answer would count as that click again.
                wait_for(lambda: s.execute("const a = answered.get('runnow');"
                                           "return !a || performance.now() - a.at >= CLICK_SETTLE_MS"),
                         what="the last click's answer settled")
                s.execute("""window.__HOLLIN__.invoke('set_root', {path: arguments[0]});
                    document.querySelector('[data-act="runnow"]').click();""", self.other)
                self.toasts(i + 1)
        self.back_in_the_first()
        failed_there = [r for r in self.journal(self.other) if r["task_id"] == TASK]
        self.assertEqual(len(failed_there), 0,
                         f"{len(failed_there)} of {ROUNDS} runs journaled in the other workspace: {failed_there}")
        self.assertEqual(self.journal(self.ws.root), [])
        self.assertEqual(s.execute("return window.__toasts"), ["工作区在这期间换了，这次运行没有排队"] * ROUNDS)

    def test_decide_in_the_turn_of_a_switch(self):
        s = self.s
        s.execute(RECORD_TOASTS + "window.__toasts.length = 0;")
        for i in range(ROUNDS // 2):
            with self.subTest(round=i):
                self.back_in_the_first()
                if "x.md" not in self.pending(self.other):
                    shutil.copy(os.path.join(self.ws.root, "确认/待确认/x.md"), os.path.join(self.other, "确认/待确认"))
                open_view(s, "confirm")
                click_until(s, '#listBody .row[data-sel="x.md"]', lambda: s.execute("return S.sel") == "x.md",
                            what="the sheet shown")
                wait_for(lambda: s.execute("return performance.now() - shownSince.at >= CLICK_SETTLE_MS"),
                         what="the shown sheet settled")
                s.execute("""window.__HOLLIN__.invoke('set_root', {path: arguments[0]});
                    document.querySelector('#detailBody .decide button[data-dec="同意做"]').click();""", self.other)
                self.toasts(i + 1)
                self.assertEqual(self.pending(self.other), ["x.md"], "the other workspace's sheet was answered")
                self.assertEqual(self.pending(self.ws.root), ["x.md"])
        self.back_in_the_first()
        self.assertEqual(self.journal(self.other), [])
        self.assertEqual(s.execute("return window.__toasts"), ["工作区在这期间换了，这次决定没有记下"] * (ROUNDS // 2))


if __name__ == "__main__":
    unittest.main()
