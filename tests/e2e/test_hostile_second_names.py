"""The real window on a workspace whose documents another program changes
through second names of their files: a hard link or a snapshot of links
(`cp -al`) made while the window idles, then a write in place through that
name, as `dd conv=notrunc` does, the name left or removed. Nothing happens
in the documents' folders, and still the page and its lists show the change
within one refresh, and a task switched off that way is not run. A sheet
whose link leads to a file written only later shows within one refresh of
the writing."""
import json
import os
import shutil
import subprocess
import time
import unittest

from app import open_view, wait_for, wait_refreshes
from test_page_workspace import Workspace, page_ready

# Long enough for the window's refreshes to answer from what they hold.
IDLE = 3.5


def invoke(s, cmd, args=None):
    r = s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args or {})})")
    if "ok" not in r:
        raise AssertionError(f"{cmd}: {r}")
    return r["ok"]


def write_through_second_name(how, path, elsewhere, text):
    """Gives the file at path a second name under elsewhere as `how` says and
    writes text over its start through that name."""
    os.makedirs(elsewhere, exist_ok=True)
    if how == "cp -al":
        snap = os.path.join(elsewhere, "snap")
        subprocess.run(["cp", "-al", "--", os.path.dirname(path), snap], check=True)
        other = os.path.join(snap, os.path.basename(path))
    else:
        other = os.path.join(elsewhere, os.path.basename(path))
        os.link(path, other)
    data = text.encode()
    assert len(data) == os.path.getsize(path), "written in place over the same length"
    fd = os.open(other, os.O_WRONLY)
    try:
        os.pwrite(fd, data, 0)
    finally:
        os.close(fd)
    if how == "ln, then removed":
        os.remove(other)


WAYS = ("ln", "cp -al", "ln, then removed")


def task_text(enabled):
    # "true " and "false" are as long: the write leaves nothing of the old text.
    return (f"---\nID: t-000000c5\n定时: 每 1 分钟\n开启: {'true ' if enabled else 'false'}\n"
            "超时: 60 分钟\n模式: 敏感需确认\n---\n做点事\n")


class SecondNames(unittest.TestCase):
    def setUp(self):
        self.ws = Workspace(paused=True)
        self.addCleanup(self.ws.remove)
        self.elsewhere = os.path.join(self.ws.tmp, "elsewhere")

    def fresh_elsewhere(self):
        shutil.rmtree(self.elsewhere, ignore_errors=True)
        return self.elsewhere

    def test_a_sheet_retitled_through_a_second_name_shows_within_one_refresh(self):
        ws = self.ws
        ws.task("日报", "t-0000000a", enabled=False)
        # Titles of one length, so that each write replaces the whole text.
        titles = ["第一标题", "第二标题", "第三标题", "第四标题"]
        path = ws.sheet("confirm", "c05.md", titles[0], "日报")
        ws.sheet("confirm", "c06.md", "另一张单", "日报", age=1)
        with ws.app() as app:
            s = app.session
            page_ready(s)
            open_view(s, "confirm")

            def row_text():
                return s.execute("const r = document.querySelector('#listBody .row[data-sel=\"c05.md\"]');"
                                 "return r ? r.textContent : '';")
            wait_for(lambda: titles[0] in row_text(), what="the sheet listed")
            for way, old, new in zip(WAYS, titles, titles[1:]):
                with self.subTest(way=way):
                    time.sleep(IDLE)
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    write_through_second_name(way, path, self.fresh_elsewhere(), text.replace(old, new))
                    wait_refreshes(s, 1)
                    listed = {x["file"]: x["title"] for x in invoke(s, "list_pending", {"kind": "confirm"})}
                    self.assertEqual(listed, {"c05.md": new, "c06.md": "另一张单"})
                    self.assertIn(new, row_text())
                    self.assertNotIn(old, row_text())

    def test_a_sheet_linked_to_a_file_written_later_shows_within_one_refresh(self):
        ws = self.ws
        ws.task("日报", "t-0000000a", enabled=False)
        ws.sheet("confirm", "c06.md", "另一张单", "日报", age=1)
        target = os.path.join(self.fresh_elsewhere(), "d08.md")
        os.makedirs(self.elsewhere, exist_ok=True)
        os.symlink(target, os.path.join(ws.root, "确认/待确认/d08.md"))
        with ws.app() as app:
            s = app.session
            page_ready(s)
            open_view(s, "confirm")

            def listed():
                return {x["file"]: x["title"] for x in invoke(s, "list_pending", {"kind": "confirm"})}
            wait_for(lambda: listed() == {"c06.md": "另一张单"}, what="the other sheet listed")
            time.sleep(IDLE)
            with open(target, "w", encoding="utf-8") as f:
                f.write("---\n任务: t-0000000a\n标题: 后来的单\n---\n正文\n")
            wait_refreshes(s, 1)
            self.assertEqual(listed(), {"c06.md": "另一张单", "d08.md": "后来的单"})
            row = s.execute("const r = document.querySelector('#listBody .row[data-sel=\"d08.md\"]');"
                            "return r ? r.textContent : '';")
            self.assertIn("后来的单", row)

    def test_a_task_switched_off_through_a_second_name_is_not_run(self):
        ws = self.ws
        ws._write("任务/关掉的.md", task_text(True))
        # Due at once like the other: it shows that the scheduler made its passes.
        ws.task("开着的", "t-000000c6", schedule="每 1 分钟")
        path = os.path.join(ws.root, "任务/关掉的.md")
        with ws.app() as app:
            s = app.session
            page_ready(s)

            def enabled():
                return {t["id"]: t["enabled"] for t in invoke(s, "list_tasks")}
            wait_for(lambda: enabled() == {"t-000000c5": True, "t-000000c6": True}, what="both tasks on")
            time.sleep(IDLE)
            write_through_second_name("ln", path, self.fresh_elsewhere(), task_text(False))
            wait_refreshes(s, 1)
            self.assertEqual(enabled(), {"t-000000c5": False, "t-000000c6": True})
            passes = invoke(s, "overview")["scheduler_passes"]
            invoke(s, "set_paused", {"paused": False})
            wait_for(lambda: any(r["task_id"] == "t-000000c6" and r["status"] == "ok"
                                 for r in invoke(s, "list_runs", {"task": None, "limit": 20})),
                     timeout=60, what="the other task's run")
            # Two more passes, each of which would have queued the task had it
            # still been taken as on.
            seen = invoke(s, "overview")["scheduler_passes"]
            wait_for(lambda: invoke(s, "overview")["scheduler_passes"] >= max(seen, passes) + 2,
                     timeout=30, what="two more scheduler passes")
            ov = invoke(s, "overview")
            self.assertEqual(ov["queue"], [])
            runs = invoke(s, "list_runs", {"task": None, "limit": 20})
            self.assertEqual([r["task_id"] for r in runs], ["t-000000c6"])


if __name__ == "__main__":
    unittest.main()
