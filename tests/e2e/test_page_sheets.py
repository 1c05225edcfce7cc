"""The sheet views in the real window with the fake agent: decision buttons and
their classes, one sheet and a ticked batch decided, a batch whose second sheet
fails, a rejection without a note, the discussion box and its busy line, links
that are not web addresses, and hostile sheet fields shown literally."""
import json
import os
import time
import unittest

from app import App, click_css, click_each, click_until, open_view, painted, type_into, wait_refreshes
from test_shell import Place, PlaceWindow, first_refresh, wait_for

HOSTILE = '<img src=x onerror="window.__pwned=1">"&<script>window.__pwned=2</script>'

DAILY = "---\nID: t-0000000a\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n模式: 敏感需确认\n---\n做点事\n"


def sheet_text(title, task="日报", body="正文", **headers):
    extra = "".join(f"{k}: {v}\n" for k, v in headers.items())
    return f"---\n任务: {task}\n标题: {title}\n{extra}---\n{body}\n"


class SheetPage:
    """Helpers on one window's session for the sheet views."""

    def __init__(self, place, s):
        self.place = place
        self.s = s

    def put(self, kind, file, title, age=0, **kw):
        folder = "确认/待确认" if kind == "confirm" else "验收/待验收"
        path = self.place.write(os.path.join(folder, file), sheet_text(title, **kw))
        stamp = time.time() - 1000 + age
        os.utime(path, (stamp, stamp))
        return path

    def clear(self):
        for folder in ("确认/待确认", "验收/待验收", "确认/已确认", "验收/已验收"):
            d = os.path.join(self.place.root, folder)
            for name in os.listdir(d) if os.path.isdir(d) else []:
                os.remove(os.path.join(d, name))

    def go(self, view):
        # The acceptance entry shows once a refresh has seen a pending sheet.
        open_view(self.s, view, timeout=20)

    def select(self, file):
        click_until(self.s, f'#listBody .row[data-sel="{file}"]',
                    lambda: self.s.execute("return S.sel") == file, what=f"{file} shown")

    def tick(self, file):
        click_until(self.s, f'#listBody input[data-chk="{file}"]',
                    lambda: self.s.execute("return S.checked.has(arguments[0])", file), what=f"{file} ticked")

    def rows(self):
        return self.s.execute("return [...document.querySelectorAll('#listBody .row[data-sel]')]"
                              ".map((r) => r.getAttribute('data-sel'))")

    def wait_rows(self, files, ordered=True):
        same = (lambda r: r == files) if ordered else (lambda r: sorted(r) == sorted(files))
        rows = wait_for(lambda: (lambda r: r if same(r) else None)(self.rows()), what=f"rows {files}")
        self.wait_settled()
        return rows

    def wait_settled(self):
        """Waits until the shown sheet's decision buttons take clicks: a sheet that
        took another's place on screen ignores them for a moment."""
        wait_for(lambda: self.s.execute("return performance.now() - shownSince.at >= CLICK_SETTLE_MS"),
                 what="the shown sheet settled")

    def shown(self):
        return self.s.execute("const h = document.querySelector('#detailBody .doc h2'); return h && h.textContent")

    def buttons(self):
        return self.s.execute("""return [...document.querySelectorAll('#detailBody .decide button')]
            .map((b) => [b.className, b.textContent, b.getAttribute('data-dec')])""")

    def toast(self):
        return self.s.execute("return document.querySelector('#toast').textContent")

    def wait_toast(self, check, what="toast"):
        return wait_for(lambda: (lambda t: t if check(t) else None)(self.toast()), what=what)

    def decided(self, kind, file):
        folder = "确认/已确认" if kind == "confirm" else "验收/已验收"
        try:
            return self.place.read(os.path.join(folder, file))
        except OSError:
            return None

    def invoke_err(self, cmd, args):
        r = self.s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args)})")
        assert "err" in r, r
        return r["err"]["text"]


class SheetWindow(PlaceWindow):
    """One window for the class on a place with the task 日报, its sheet
    helpers in cls.p; every test starts with no sheets and the plain agent."""

    @classmethod
    def seed(cls, place):
        place.write("任务/日报.md", DAILY)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.p = SheetPage(cls.place, cls.s)

    def setUp(self):
        self.p.clear()
        self.place.set_scenario("say 在看\nresult 0 做完了\n")


class SheetsInWindow(SheetWindow):
    def setUp(self):
        super().setUp()
        self.s.execute("window.__pwned = null; S.checked.clear(); if (document.activeElement) document.activeElement.blur();"
                       "for (const id of ['note', 'ask']) { const e = document.getElementById(id); if (e) e.value = ''; }")

    def test_buttons_follow_the_options(self):
        p = self.p
        p.put("confirm", "a.md", "默认选项", age=0)
        p.put("confirm", "b.md", "三个选项", age=1, 选项="A, B, C")
        p.put("confirm", "c.md", "不字打头", age=2, 选项="不急、B、不要、D")
        p.go("confirm")
        p.wait_rows(["a.md", "b.md", "c.md"])
        cases = [
            ("a.md", [["btn primary", "同意做", "同意做"], ["btn danger", "不做", "不做"]]),
            ("b.md", [["btn primary", "A", "A"], ["btn", "B", "B"], ["btn danger", "C", "C"]]),
            ("c.md", [["btn primary", "不急", "不急"], ["btn", "B", "B"], ["btn danger", "不要", "不要"],
                      ["btn danger", "D", "D"]]),
        ]
        for file, want in cases:
            with self.subTest(file=file):
                self.p.select(file)
                self.assertEqual(p.buttons(), want)
        self.assertEqual(self.s.execute("return document.querySelector('#note').placeholder"),
                         "补充要求或不做的原因（可不填）")

    def test_a_redraw_during_a_press_waits_for_the_click(self):
        p = self.p
        p.put("confirm", "a.md", "第一张", age=0)
        p.put("confirm", "b.md", "第二张", age=1)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        # A refresh lands between the press and the release, with something new to draw.
        self.s.execute("""window.__row = document.querySelector('#listBody .row[data-sel="b.md"]');
            document.addEventListener('mousedown', () => {
                S.pending = S.pending.map((sh) => sh.file === 'b.md' ? {...sh, title: '改过的'} : sh);
                render();
            }, {capture: true, once: true});""")
        click_css(self.s, '#listBody input[data-chk="b.md"]')
        self.assertEqual(self.s.execute("return [...S.checked]"), ["b.md"])
        # The redraw comes once the click is through.
        wait_for(lambda: self.s.execute("""const r = document.querySelector('#listBody .row[data-sel="b.md"]');
            return r !== window.__row && r.querySelector('input[data-chk]').checked"""), what="the list drawn after the click")

    def test_one_sheet_decided_records_and_queues_its_task(self):
        p = self.p
        p.put("confirm", "a.md", "第一张", age=0)
        p.put("confirm", "b.md", "第二张", age=1)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        type_into(self.s, "#note", "顺便更新文档")
        click_css(self.s, '#detailBody .decide button[data-dec="同意做"]')
        # The decided sheet leaves at once; the next one shows.
        self.assertEqual(wait_for(lambda: p.shown() == "第二张" and p.rows()), ["b.md"])
        self.assertEqual(p.wait_toast(lambda t: t.startswith("已记录")), "已记录「同意做」，已让「日报」接着处理")
        text = wait_for(lambda: p.decided("confirm", "a.md"), what="the decided file")
        self.assertIn("结果: 同意做", text)
        self.assertIn("备注: 顺便更新文档", text)
        runs = wait_for(lambda: self.s.settle("window.__HOLLIN__.invoke('list_runs', {task: 't-0000000a', limit: 5})")
                        ["ok"], what="the queued task's run")
        self.assertEqual(runs[0]["task"], "日报")

    def test_ticked_sheets_are_decided_while_an_unticked_one_shows(self):
        p = self.p
        for i, f in enumerate(["a.md", "b.md", "c.md", "d.md"]):
            p.put("confirm", f, "单子 " + f, age=i)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md", "c.md", "d.md"])
        for f in ("b.md", "c.md", "d.md"):
            p.tick(f)
        # A refresh may land between the ticks; the hint follows the ticks all the same.
        hint = "return document.querySelector('#detailBody .decide .hint').textContent"
        wait_for(lambda: self.s.execute(hint) == "对勾选的 3 条：", what="the hint for three ticked sheets")
        self.assertEqual(p.shown(), "单子 a.md")
        click_css(self.s, '#detailBody .decide button[data-dec="不做"]')
        p.wait_toast(lambda t: t.startswith("已记录「不做」"))
        for f in ("b.md", "c.md", "d.md"):
            self.assertIn("结果: 不做", wait_for(lambda: p.decided("confirm", f), what=f))
        self.assertIsNone(p.decided("confirm", "a.md"))
        p.wait_rows(["a.md"])
        self.assertEqual(p.shown(), "单子 a.md")

    def test_a_batch_whose_second_sheet_fails(self):
        p = self.p
        for i, f in enumerate(["a.md", "b.md", "c.md"]):
            p.put("confirm", f, "批 " + f, age=i)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md", "c.md"])
        for f in ("a.md", "b.md", "c.md"):
            p.tick(f)
        wait_for(lambda: self.s.execute("return [...S.checked]") == ["a.md", "b.md", "c.md"], what="three ticks")
        # The button is pressed right after the file goes, before a refresh could drop
        # the vanished sheet from the ticks.
        os.remove(os.path.join(self.place.root, "确认/待确认/b.md"))
        self.s.execute("document.querySelector('#detailBody .decide button[data-dec=\"同意做\"]').click()")
        expected = p.invoke_err("decide", {"kind": "confirm", "files": ["b.md"], "decision": "同意做", "note": ""})
        self.assertEqual(p.wait_toast(lambda t: t and not t.startswith("已记录")), expected)
        self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "a.md"), what="a.md decided"))
        p.wait_rows(["c.md"])
        self.assertEqual(self.s.execute("return S.checked.size"), 0)

    def test_reject_needs_a_note(self):
        p = self.p
        p.put("accept", "r.md", "要验收的", age=0)
        p.go("accept")
        p.wait_rows(["r.md"])
        self.assertEqual(self.s.execute("return document.querySelector('#note').placeholder"),
                         "不通过时写清楚哪里不对，AI 会照着改")
        for note in ("", "   "):
            with self.subTest(note=note):
                if note:
                    type_into(self.s, "#note", note)
                click_css(self.s, '#detailBody .decide button[data-dec="不通过"]')
                got = self.s.execute("""const n = document.querySelector('#note');
                    return [n.className, n.placeholder, document.activeElement === n,
                            document.querySelector('#toast').textContent]""")
                self.assertEqual(got, ["need", "先写一句哪里不对，再点「不通过」", True, "写一句哪里不对，AI 才知道怎么改"])
                self.assertIsNone(p.decided("accept", "r.md"))
        type_into(self.s, "#note", "颜色不对")
        self.assertEqual(self.s.execute("return document.querySelector('#note').className"), "")
        click_css(self.s, '#detailBody .decide button[data-dec="不通过"]')
        text = wait_for(lambda: p.decided("accept", "r.md"), what="the rejected sheet")
        self.assertIn("结果: 不通过", text)
        self.assertIn("颜色不对", text)

    def test_a_vanished_sheet_with_a_note_being_typed(self):
        p = self.p
        p.put("confirm", "a.md", "会消失的", age=0)
        p.put("confirm", "b.md", "还在的", age=1)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        type_into(self.s, "#note", "写到一半")
        os.remove(os.path.join(self.place.root, "确认/待确认/a.md"))
        p.wait_rows(["b.md"])
        self.assertEqual(p.shown(), "会消失的", "the pane is not redrawn under the note")
        click_css(self.s, '#detailBody .decide button[data-dec="同意做"]')
        expected = p.invoke_err("decide", {"kind": "confirm", "files": ["a.md"], "decision": "同意做", "note": ""})
        self.assertEqual(p.wait_toast(lambda t: t and not t.startswith("已记录")), expected)
        self.assertEqual(p.shown(), "还在的")
        # The refresh goes on.
        p.put("confirm", "c.md", "新来的", age=2)
        p.wait_rows(["b.md", "c.md"])

    def send(self, text):
        type_into(self.s, "#ask", text)
        self.s.press("\uE007")

    def test_discussion_message(self):
        p = self.p
        p.put("confirm", "a.md", "要讨论的", age=0, body="先做登录页")
        p.put("confirm", "b.md", "另一张", age=1)
        # The agent answers only when the test lets it.
        go_on = os.path.join(self.place.dir, "reply-now")
        self.place.set_scenario(f"wait_file {go_on}\nreply 收到，**马上**改\n")
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        # Shift+Enter makes a line and sends nothing.
        type_into(self.s, "#ask", "第一行")
        self.s.press("\uE008", "\uE007")
        self.assertEqual(self.s.execute("return document.querySelector('#ask').value"), "第一行\n")
        # Enter while an input method is composing goes to the input method.
        composing = self.s.execute("""const a = document.querySelector('#ask');
            const e = new KeyboardEvent('keydown', {key: 'Enter', isComposing: true, bubbles: true, cancelable: true});
            a.dispatchEvent(e); return [e.defaultPrevented, S.asking];""")
        self.assertEqual(composing, [False, None])
        # The box grows with its lines up to 200 pixels, then scrolls.
        heights = []
        for lines in (1, 3, 30):
            heights.append(self.s.execute("""const a = document.querySelector('#ask');
                a.value = Array(arguments[0]).fill('一行').join('\\n');
                a.dispatchEvent(new Event('input', {bubbles: true}));
                return a.getBoundingClientRect().height;""", lines))
        self.assertLess(heights[0], heights[1])
        self.assertEqual(heights[2], 200)
        self.s.execute("document.querySelector('#ask').value = ''")
        self.send("请改成蓝色")
        got = self.s.execute("""return [S.asking, document.querySelector('#ask'),
            [...document.querySelectorAll('#detailBody .msg.me .msg-b')].map((m) => m.textContent.trim()),
            document.querySelector('#detailBody .cli-busy') !== null]""")
        self.assertEqual(got, ["a.md", None, ["请改成蓝色"], True])
        # Another sheet's message waits while this one is on its way.
        p.select("b.md")
        wait_for(lambda: p.shown() == "另一张", what="sheet b")
        self.send("这张也问一句")
        time.sleep(0.5)
        self.assertEqual(self.s.execute("return document.querySelector('#ask').value"), "这张也问一句")
        self.s.execute("document.querySelector('#ask').value = ''; document.activeElement.blur()")
        # Leaving the view and coming back still shows the busy line.
        p.go("recent")
        p.go("confirm")
        p.select("a.md")
        wait_for(lambda: p.shown() == "要讨论的", what="sheet a again")
        self.assertTrue(self.s.execute("return document.querySelector('#detailBody .cli-busy') !== null"))
        open(go_on, "w").close()
        self.assertEqual(p.wait_toast(lambda t: t == "AI 回复了"), "AI 回复了")
        wait_for(lambda: self.s.execute("return document.querySelector('#detailBody .msg.ai') !== null"),
                 what="the reply bubble")
        want = [["msg me", "<p>请改成蓝色</p>"], ["msg ai", "<p>收到，<strong>马上</strong>改</p>"]]
        bubbles = self.s.execute("""return [...document.querySelectorAll('#detailBody .msg')]
            .map((m) => [m.className, m.querySelector('.msg-b').innerHTML.trim()])""")
        if bubbles != want:
            # A piece that marked cannot render in its time is shown as written, which a
            # loaded machine can make happen to any piece: the sheet drawn afresh, from
            # another one, renders it again.
            p.select("b.md")
            wait_for(lambda: p.shown() == "另一张", what="sheet b")
            p.select("a.md")
            wait_for(lambda: p.shown() == "要讨论的", what="sheet a again")
            bubbles = self.s.execute("""return [...document.querySelectorAll('#detailBody .msg')]
                .map((m) => [m.className, m.querySelector('.msg-b').innerHTML.trim()])""")
        self.assertEqual(bubbles, want)
        self.assertTrue(self.s.execute("return document.querySelector('#ask') !== null"))
        self.assertNotIn("这张也问一句", self.place.read("确认/待确认/b.md"))

    def test_a_reply_whose_sheet_was_moved_shows_whole_with_the_reason(self):
        p = self.p
        p.put("confirm", "m.md", "要移走的", age=0, body="先发布")
        started = os.path.join(self.place.dir, "agent-started")
        go_on = os.path.join(self.place.dir, "reply-after-move")
        for f in (started, go_on):
            self.addCleanup(lambda f=f: os.path.exists(f) and os.remove(f))
        reply = "已经发布了 v2.3，并在 issue 里回复了。"
        self.place.set_scenario(f"touch {started}\nwait_file {go_on}\nreply {reply}\n")
        p.go("confirm")
        p.wait_rows(["m.md"])
        self.addCleanup(lambda: self.s.execute("closeSheet()"))
        # The toast of an earlier test may still be up.
        self.s.execute("hideToast()")
        self.send("现在就发布")
        wait_for(lambda: os.path.exists(started), what="the agent at work")
        # A file manager moves the sheet out of its folder while the agent works.
        moved = os.path.join(self.place.dir, "m.md")
        os.rename(os.path.join(self.place.root, "确认/待确认/m.md"), moved)
        self.addCleanup(lambda: os.path.exists(moved) and os.remove(moved))
        open(go_on, "w").close()
        panel = wait_for(lambda: self.s.execute("""const p = document.querySelector('#sheet .reply-sheet');
            return p && [p.querySelector('h2').textContent, p.querySelector('.reply-reason').textContent,
                         p.querySelector('.reply-text').textContent]"""), what="the reply's panel")
        self.assertEqual(panel, ["AI 的回复没能记进单子",
                                 "这张单子已经不在待处理的文件夹里了（已处理、移走或删掉）", reply])
        self.assertFalse(self.s.execute("""const t = document.querySelector('#toast');
            return t.classList.contains('show') && t.textContent === 'AI 回复了'"""))
        shots = os.environ.get("HOLLIN_SCREENSHOTS")
        if shots:
            painted(self.s)
            with open(os.path.join(shots, "unrecorded-reply.png"), "wb") as f:
                f.write(self.s.screenshot_png())
        self.assertFalse(os.path.exists(os.path.join(self.place.root, "确认/待确认/m.md")),
                         "the moved sheet did not come back")
        self.assertNotIn(reply, open(moved, encoding="utf-8").read())
        click_css(self.s, "#sheet [data-act=sheet-cancel]")
        wait_for(lambda: self.s.execute("return document.querySelector('#sheet') === null"), what="the panel put away")

    def test_a_refresh_that_read_the_sheet_before_the_message_keeps_it_shown(self):
        p = self.p
        p.put("confirm", "a.md", "要讨论的", age=0, body="先做登录页")
        go_on = os.path.join(self.place.dir, "reply-to-echo")
        self.addCleanup(lambda: os.path.exists(go_on) and os.remove(go_on))
        self.place.set_scenario(f"wait_file {go_on}\nreply 好的\n")
        p.go("confirm")
        p.wait_rows(["a.md"])
        # A refresh reads the sheets before the message is sent; its answer is held until
        # after, and so are the answers of the refreshes that come later.
        self.s.execute("""window.__gates = []; window.__plainCall = refreshCall; window.__hold = true;
            window.refreshCall = (c, a) => {
                const r = window.__plainCall(c, a);
                if (c !== 'list_pending' || !window.__hold) return r;
                const seq = refreshSeq;
                return r.then((v) => new Promise((go) => window.__gates.push([seq, () => go(v)])));
            };
            window.__held = refresh();
            window.__old = refreshSeq;""")
        try:
            wait_for(lambda: self.s.execute("return window.__gates.filter(([q]) => q === window.__old).length") == 2,
                     what="the sheets read")
            self.send("按钮改成蓝色")
            wait_for(lambda: "按钮改成蓝色" in self.place.read("确认/待确认/a.md"), what="the message in the file")
            shown = self.s.execute_async("""const done = arguments[arguments.length - 1];
                for (const [q, go] of window.__gates) if (q === window.__old) go();
                window.__held.then(() => done([...document.querySelectorAll('#detailBody .msg.me .msg-b')]
                    .map((m) => m.textContent.trim())));""")
            self.assertEqual(shown, ["按钮改成蓝色"])
        finally:
            self.s.execute("window.__hold = false; window.refreshCall = window.__plainCall;"
                           "for (const [, go] of window.__gates) go();")
            open(go_on, "w").close()
        p.wait_toast(lambda t: t == "AI 回复了")

    def test_a_failing_discussion(self):
        p = self.p
        p.put("confirm", "a.md", "会失败的讨论", age=0)
        self.place.set_scenario("exit 3\n")
        p.go("confirm")
        p.wait_rows(["a.md"])
        self.send("在吗")
        text = p.wait_toast(lambda t: t and t != "AI 回复了" and not t.startswith("已"), what="the failure")
        self.assertNotEqual(text.strip(), "")
        wait_for(lambda: self.s.execute("return S.asking === null && document.querySelector('#ask') !== null"),
                 what="the box back")
        # The agent failed after the sheet took the message: it is not given back.
        wait_refreshes(self.s, 2)
        self.assertEqual(self.s.execute("return [document.querySelector('#ask').value, document.querySelector('#sheet')]"),
                         ["", None])
        self.assertIn("**我**（", self.place.read("确认/待确认/a.md"))
        self.assertIn("）：在吗", self.place.read("确认/待确认/a.md"))
        p.put("confirm", "z.md", "刷新还在", age=5)
        p.wait_rows(["a.md", "z.md"], ordered=False)

    def message_panel(self):
        return self.s.execute("""const p = document.querySelector('#sheet .reply-sheet');
            return p && [p.querySelector('h2').textContent, p.querySelector('.reply-reason').textContent,
                         p.querySelector('.reply-text').textContent]""")

    def focused(self):
        return self.s.execute("const a = document.activeElement; return a && (a.id || a.className)")

    def shoot(self, name):
        shots = os.environ.get("HOLLIN_SCREENSHOTS")
        if shots:
            painted(self.s)
            with open(os.path.join(shots, name), "wb") as f:
                f.write(self.s.screenshot_png())

    def test_a_message_to_a_sheet_removed_from_outside_comes_back_whole(self):
        p = self.p
        p.put("confirm", "a.md", "会被删掉的", age=0)
        p.put("confirm", "b.md", "还在的", age=1)
        p.go("confirm")
        p.wait_rows(["a.md", "b.md"])
        self.addCleanup(lambda: self.s.execute("closeSheet()"))
        self.s.execute("hideToast()")
        message = "现在就发布 v2.3，发完在 issue 里回复一声 <b>&"
        type_into(self.s, "#ask", message)
        # A file manager deletes the listed sheet while the person types.
        os.remove(os.path.join(self.place.root, "确认/待确认/a.md"))
        self.s.press("\uE007")
        panel = wait_for(self.message_panel, what="the message's panel")
        self.assertEqual(panel, ["你的留言没能记进单子", "这张单子已经处理掉了", message])
        self.assertFalse(self.s.execute("return document.querySelector('#toast').classList.contains('show')"),
                         "the reason shows in the panel, not again over it")
        self.assertEqual(self.s.execute("return [S.asking, S.sel, document.querySelector('#ask').value]"),
                         [None, "b.md", ""], "the sheet shown now keeps an empty box")
        self.assertNotIn("现在就发布", self.place.read("确认/待确认/b.md"))
        # No echo of the message is left on screen.
        self.assertEqual(self.s.execute("return document.querySelectorAll('#detailBody .msg.me').length"), 0)
        # The keyboard: the panel opens on its text; Tab goes round its text and its button.
        self.assertEqual(self.focused(), "reply-text")
        self.s.press("\uE004")
        self.assertEqual(self.focused(), "btn primary")
        self.s.press("\uE004")
        self.assertEqual(self.focused(), "reply-text")
        # A second Enter on the way does not put the message away.
        self.s.press("\uE007")
        self.assertIsNotNone(self.message_panel())
        self.shoot("unsent-message.png")
        # At the smallest size the whole panel is in the window, its button in reach.
        rect = self.s.window_rect()
        self.addCleanup(lambda: self.s.set_window_rect(width=rect["width"], height=rect["height"]))
        self.s.set_window_rect(width=900, height=560)
        wait_for(lambda: self.s.execute("return innerWidth") == 900, what="the smallest window")
        painted(self.s)
        inside = self.s.execute("""const r = (s) => document.querySelector('#sheet ' + s).getBoundingClientRect();
            return ['.reply-sheet', '.reply-text', '[data-act=sheet-cancel]'].filter((s) => {
                const b = r(s); return b.left < 0 || b.top < 0 || b.right > innerWidth || b.bottom > innerHeight; });""")
        self.assertEqual(inside, [])
        self.shoot("unsent-message-small.png")
        self.s.press("\uE00C")
        wait_for(lambda: self.s.execute("return document.querySelector('#sheet') === null"), what="the panel put away")

    def test_a_message_the_sheet_has_no_room_for_comes_back_into_the_box(self):
        p = self.p
        path = p.put("confirm", "big.md", "太大的单子", age=0)
        # One byte past what a sheet may hold: the entry is refused before a byte is written.
        os.truncate(path, (16 << 20) + 1)
        p.go("confirm")
        p.wait_rows(["big.md"])
        self.s.execute("hideToast()")
        message = "这张单子还能讨论吗"
        self.send(message)
        refusal = p.wait_toast(lambda t: t and t.startswith("写进去会让单子超过"), what="the refusal")
        self.assertEqual(refusal, "写进去会让单子超过 16 MiB，所以没有写入")
        wait_for(lambda: self.s.execute("const a = document.querySelector('#ask'); return a && a.value") == message,
                 what="the message back in the box")
        self.assertEqual(self.s.execute("return [S.sel, document.querySelector('#sheet')]"), ["big.md", None])
        self.assertEqual(self.focused(), "ask")
        self.assertEqual(os.path.getsize(path), (16 << 20) + 1)
        self.shoot("message-back-in-box.png")
        # The message held in the box keeps the pane from being redrawn over it.
        wait_refreshes(self.s, 2)
        self.assertEqual(self.s.execute("return document.querySelector('#ask').value"), message)
        self.s.execute("document.querySelector('#ask').value = ''; document.activeElement.blur()")

    def test_links_that_are_not_web_addresses_are_not_opened(self):
        p = self.p
        p.put("confirm", "f.md", "文件链接", age=0, 链接="file:///etc/passwd",
              body="[本地](file:///etc/hosts) [路径](/etc/hosts)")
        p.put("confirm", "g.md", "裸路径", age=1, 链接="/etc/passwd")
        p.put("confirm", "h.md", "网页", age=2, 链接="https://example.com/sheet")
        p.go("confirm")
        p.wait_rows(["f.md", "g.md", "h.md"])
        for file in ("f.md", "g.md"):
            p.select(file)
            click_css(self.s, "#detailActions button[data-open]")
            click_each(self.s, "#detailBody .doc a")
        time.sleep(1.5)
        self.assertEqual(self.place.opened_lines(), [])
        p.select("h.md")
        click_css(self.s, "#detailActions button[data-open]")
        wait_for(lambda: "https://example.com/sheet" in self.place.opened_lines(), what="the web link opened")
        # Nothing of the sheets before reached the opener, not even late.
        self.assertEqual(self.place.opened_lines(), ["https://example.com/sheet"])
        self.assertEqual(self.s.url_now(), "hollin://app/")

    def test_hostile_sheet_fields_show_literally(self):
        p = self.p
        p.put("confirm", "x.md", HOSTILE, task=HOSTILE, age=0, 选项=HOSTILE + "、B", 链接=HOSTILE,
              body=HOSTILE + "\n\n## 讨论\n\n**AI**（12-01 10:00）：" + HOSTILE)
        p.go("confirm")
        p.wait_rows(["x.md"])
        # Drawn again by a refresh, it still runs nothing.
        wait_refreshes(self.s)
        got = self.s.execute("""return {
            found: [...document.querySelectorAll('.app img:not(#brand img), .app script, .app iframe')].map((e) => e.outerHTML),
            pwned: window.__pwned,
            title: document.querySelector('#detailBody h2').textContent,
            first: document.querySelector('#detailBody .decide button').textContent,
            dec: document.querySelector('#detailBody .decide button').getAttribute('data-dec'),
            link: document.querySelector('#detailActions button').getAttribute('data-open'),
            ai: document.querySelector('#detailBody .msg.ai .msg-b').textContent.trim()}""")
        self.assertEqual(got, {"found": [], "pwned": None, "title": HOSTILE, "first": HOSTILE, "dec": HOSTILE,
                               "link": HOSTILE, "ai": HOSTILE})


class SheetsInEnglish(unittest.TestCase):
    def test_labels_translated_decision_recorded_in_chinese(self):
        place = Place()
        self.addCleanup(place.close)
        with open(place.settings, "w") as f:
            json.dump({"root": place.root, "paused": True, "accept": False, "lang": "en"}, f)
        place.write("任务/日报.md", DAILY)
        with App(extra_env={**place.env(), "LANGUAGE": "en_US"}) as app:
            s = app.session
            p = SheetPage(place, s)
            p.put("confirm", "a.md", "First", age=0)
            first_refresh(s)
            p.go("confirm")
            p.wait_rows(["a.md"])
            self.assertEqual(p.buttons(), [["btn primary", "Approve", "同意做"], ["btn danger", "Decline", "不做"]])
            click_css(s, '#detailBody .decide button[data-dec="同意做"]')
            self.assertEqual(p.wait_toast(lambda t: t.startswith("Recorded")),
                             "Recorded “Approve”. “日报” will follow up")
            self.assertIn("结果: 同意做", wait_for(lambda: p.decided("confirm", "a.md"), what="the file"))


if __name__ == "__main__":
    unittest.main()
