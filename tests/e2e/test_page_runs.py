"""A task view in the real window with the fake agent: run now and the live
transcript following the bottom, a selection holding the updates, stop and pause
(also when the pause fails), pause and resume, deleting through the native
question box, step rendering with hostile text, and a run whose log is gone."""
import datetime
import json
import os
import time
import unittest

from app import click_css, open_view, wait_refreshes
from test_shell import PlaceWindow, wait_for

HOSTILE = '<img src=x onerror="window.__pwned=1">"&<script>window.__pwned=2</script>'


def task_text(tid, enabled=True):
    return (f"---\nID: {tid}\n定时: 每天 09:00\n开启: {'true' if enabled else 'false'}\n超时: 60 分钟\n"
            "模式: 敏感需确认\n---\n做点事\n")


class TaskViewInWindow(PlaceWindow):
    @classmethod
    def seed(cls, place):
        for i, name in enumerate(["日报", "周报", "要删的", "旧任务", "被删的"]):
            place.write(f"任务/{name}.md", task_text(f"t-0000000{i + 1}"))
        # A run from before this start whose log file is gone.
        start = datetime.datetime.now().astimezone() - datetime.timedelta(hours=2)
        run = {"id": int(start.timestamp() * 1000), "task_id": "t-00000004", "task": "旧任务",
               "start": start.isoformat(timespec="seconds"),
               "end": (start + datetime.timedelta(seconds=30)).isoformat(timespec="seconds"),
               "status": "ok", "summary": "早就做完了", "log": os.path.join(place.root, ".vantry/logs/gone.jsonl")}
        place.write(".vantry/runs.jsonl", json.dumps(run, ensure_ascii=False) + "\n")
        cls.old_run = run["id"]

    def tearDown(self):
        # No run outlives a test.
        self.stop_current_run()

    def go(self, view):
        open_view(self.s, view, timeout=20)

    def toast(self):
        return self.s.execute("return document.querySelector('#toast').textContent")

    def wait_toast(self, text):
        wait_for(lambda: self.toast() == text, what=f"toast {text}; now {self.toast()}")

    def bar(self):
        return self.s.execute("return [...document.querySelectorAll('#detailActions button')]"
                              ".map((b) => [b.getAttribute('data-act'), b.textContent])")

    def run_now(self, live=True):
        click_css(self.s, '#detailActions button[data-act="runnow"]')
        self.wait_toast("已开始，稍等几秒就能看到过程")
        opened = "S.runId !== null" + (" && document.querySelector('.step.live') !== null" if live else "")
        wait_for(lambda: self.s.execute("return " + opened), what="the run opened")

    def test_run_now_live_transcript_follows_and_a_selection_holds_it(self):
        s = self.s
        lines = "".join(f"say 第 {i} 步：" + "很长的一行说明文字 " * 6 + "\n" for i in range(80))
        self.place.set_scenario("pace 250\n" + lines + "result 0 全部做完\n")
        s.set_window_rect(width=1000, height=640)
        self.go("task:t-00000001")
        self.assertEqual(self.bar(), [["runnow", "立即执行"], ["toggle", "暂停此任务"]])
        self.run_now()
        wait_for(lambda: self.bar()[0] == ["stop", "停止并暂停"], what="the stop button")
        body = "const b = document.querySelector('#detailBody');"
        at_bottom = body + "return b.scrollHeight > b.clientHeight && b.scrollTop + b.clientHeight >= b.scrollHeight - 2;"
        wait_for(lambda: s.execute(at_bottom), what="the transcript at its bottom")
        first = s.execute("return document.querySelectorAll('.transcript .step').length")
        wait_for(lambda: s.execute("return document.querySelectorAll('.transcript .step').length") > first + 3,
                 what="the transcript growing")
        # Scrolling up is undone by the next refresh.
        s.execute(body + "b.scrollTop = 0;")
        wait_for(lambda: s.execute(at_bottom), what="back at the bottom")
        # A selection in the pane holds the drawing.
        held = s.execute("""const r = document.createRange();
            r.selectNodeContents(document.querySelector('.transcript .step .body'));
            getSelection().removeAllRanges(); getSelection().addRange(r);
            return document.querySelectorAll('.transcript .step').length;""")
        wait_refreshes(s, 2)
        self.assertEqual(s.execute("return document.querySelectorAll('.transcript .step').length"), held)
        self.assertGreater(s.execute("return S.steps.length"), held - 1)
        s.execute("getSelection().removeAllRanges()")
        wait_for(lambda: s.execute("return document.querySelectorAll('.transcript .step').length") > held,
                 what="drawing again")
        # The run ends: the live row and the stop button go.
        wait_for(lambda: s.execute("return document.querySelector('.step.live') === null"), timeout=60,
                 what="the live row gone")
        self.assertEqual(self.bar()[0], ["runnow", "立即执行"])
        self.assertTrue(s.execute("return document.querySelector('.transcript .step.done') !== null"))
        self.assertEqual(s.execute("return document.querySelector('#listBody .row.on .st').textContent"), "已完成")

    def test_stop_and_pause(self):
        s = self.s
        self.place.set_scenario("say 开始\nhang\n")
        self.place.write("任务/周报.md", task_text("t-00000002"))
        self.go("task:t-00000002")
        self.run_now()
        wait_for(lambda: self.bar() == [["stop", "停止并暂停"], ["toggle", "暂停此任务"]], what="the stop button")
        click_css(s, '#detailActions button[data-act="stop"]')
        self.wait_toast("已停止并暂停，要继续点「恢复此任务」")
        wait_for(lambda: self.bar() == [["runnow", "立即执行"], ["toggle", "恢复此任务"]], what="paused")
        wait_for(lambda: s.execute("return S.runs.length && S.runs[0].status") == "stopped", what="the run stopped")
        self.assertIn("开启: false", self.place.read("任务/周报.md"))

    def test_stop_and_pause_names_a_failed_pause(self):
        s = self.s
        self.place.set_scenario("say 开始\nhang\n")
        self.place.write("任务/被删的.md", task_text("t-00000005"))
        self.go("task:t-00000005")
        self.run_now()
        os.remove(os.path.join(self.place.root, "任务/被删的.md"))
        expected = s.settle("window.__HOLLIN__.invoke('set_enabled', {id: 't-00000005', enabled: false})")["err"]["text"]
        click_css(s, '#detailActions button[data-act="stop"]')
        self.wait_toast("已停止，但没能暂停：" + expected)
        wait_for(lambda: s.settle("window.__HOLLIN__.invoke('overview')")["ok"]["current"] is None, what="stopped")

    def test_pause_and_resume(self):
        s = self.s
        self.place.write("任务/周报.md", task_text("t-00000002"))
        self.go("task:t-00000002")
        wait_for(lambda: self.bar() == [["runnow", "立即执行"], ["toggle", "暂停此任务"]], what="the bar")
        click_css(s, '#detailActions button[data-act="toggle"]')
        self.wait_toast("已暂停此任务")
        wait_for(lambda: self.bar()[1] == ["toggle", "恢复此任务"], what="resume offered")
        # A click within a moment of the pause's answer would be its click repeated.
        wait_for(lambda: s.execute("return !repeatedClick('toggle', S.view)"), what="the pause's moment over")
        click_css(s, '#detailActions button[data-act="toggle"]')
        self.wait_toast("已恢复")
        wait_for(lambda: self.bar()[1] == ["toggle", "暂停此任务"], what="pause offered")

    def test_steps_by_kind_and_hostile_text(self):
        s = self.s
        self.place.set_scenario(
            "say - 列表 `代码` [链接](https://example.com) " + HOSTILE + "\n"
            "tool Bash command echo " + HOSTILE + "\n"
            "result 1 " + HOSTILE + "\n")
        self.go("task:t-00000001")
        self.run_now(live=False)
        wait_for(lambda: s.execute("return document.querySelector('.transcript .step.err') !== null"), timeout=30,
                 what="the failed run's error step")
        got = s.execute("""const q = (c) => document.querySelector('.transcript .step.' + c + ' .body');
            return {say: q('say:not(:first-child)') && q('say:not(:first-child)').innerHTML,
                    tool: [q('tool').querySelector('b').textContent, q('tool').textContent],
                    err: q('err').textContent, icons: [...document.querySelectorAll('.transcript .step .k')].map((k) => k.textContent),
                    found: [...document.querySelectorAll('.app img:not(#brand img), .app script')].length,
                    pwned: window.__pwned || null}""")
        self.assertIn("<li>列表 <code>代码</code>", got["say"])
        self.assertIn("&lt;img", got["say"])
        self.assertEqual(got["tool"], ["Bash", "Bash echo " + HOSTILE])
        self.assertIn(HOSTILE, got["err"])
        self.assertIn("$", got["icons"])
        self.assertEqual(got["icons"][-1], "✗")
        self.assertEqual((got["found"], got["pwned"]), (0, None))

    def test_a_run_whose_log_is_gone_shows_its_header_alone(self):
        s = self.s
        self.go("task:t-00000004")
        wait_for(lambda: s.execute("return S.runId") == self.old_run, what="the old run opened")
        # The run is chosen before its steps are asked for; its header shows once they are back.
        got = wait_for(lambda: s.execute("""const m = document.querySelector('#detailBody .run-head .meta');
            return m && [m.textContent, document.querySelectorAll('.transcript .step').length]"""),
                       what="the old run's header")
        self.assertTrue(got[0].startswith("旧任务 · "), got)
        self.assertTrue(got[0].endswith(" 开始 · 30 秒"), got)
        self.assertEqual(got[1], 0)

    def test_delete_asks_first(self):
        s = self.s
        self.go("task:t-00000003")
        # The delete button sits in the task editor; the action is the same from anywhere.
        put_button = ("const b = document.createElement('button'); b.setAttribute('data-act', 'deltask');"
                      "b.id = 'del'; document.querySelector('#detailActions').append(b); return 0;")
        s.execute(put_button)
        click_css(s, "#del")
        self.app.answer_dialog("Escape")
        time.sleep(1)
        self.assertEqual(s.execute("return S.view"), "task:t-00000003")
        self.assertTrue(os.path.exists(os.path.join(self.place.root, "任务/要删的.md")))
        s.execute(put_button)
        click_css(s, "#del")
        self.app.answer_dialog("Return")
        self.wait_toast("已删除，可在回收站恢复")
        wait_for(lambda: s.execute("return S.view") == "confirm", what="the confirm view")
        trash = s.settle("window.__HOLLIN__.invoke('list_trash')")["ok"]
        self.assertIn("要删的", [x["name"] for x in trash])


if __name__ == "__main__":
    unittest.main()
