"""What the person types and clicks in the real window, with the real X pointer
and keys where a person's input takes its own way: a view switch over a typed
note, a save over a document changed or removed elsewhere, a double click, the
top bar while the editor holds edits, run now from the editor's tab, the time
limit, the focus across redraws, Tab in the modal panel, the web view's own menu
and dragging in a scrolled task list. The file's name puts it among the tests
that need the screen to themselves."""
import json
import os
import time
import unittest

import xkeys
from app import BINARY_DIR, click_css, click_until, open_view, painted, type_into, wait_for, wait_refreshes
from test_keys_pointer import box, screen_offset
from test_page_workspace import SeededWindow, Workspace, page_ready
from xwindows import shown_windows

GONE_TASK = "这个任务已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。"
GONE_PROJECT = "这个项目已经不在了（被删除或改了 ID），什么都没做；你写的内容还留在这里。"
BAD_TIMEOUT = "超时要填 0 或更大的整数（分钟）"

# Counts the commands the page sends, by name, without changing what it does.
RECORDER = """
    window.__sent = [];
    if (!window.__recording) {
        window.__recording = true;
        const original = call;
        window.call = (cmd, args) => {
            window.__sent.push([cmd, args === undefined ? null : args]);
            return original(cmd, args);
        };
    }
    return 0;"""


def task_text(tid, name_body, schedule, enabled=True, extra=""):
    return (f"---\nID: {tid}\n定时: {schedule}\n开启: {'true' if enabled else 'false'}\n超时: 60 分钟\n"
            f"模式: 敏感需确认\n{extra}---\n{name_body}\n")


def project_text(pid, body):
    return f"---\nID: {pid}\n---\n{body}\n"


def toast(s):
    return s.execute("return document.querySelector('#toast').textContent")


def clear_toast(s):
    s.execute("const t = document.querySelector('#toast'); t.textContent = ''; t.classList.remove('show');")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def sent(s, cmd):
    return [args for name, args in s.execute("return window.__sent") if name == cmd]


class Pointer:
    """Real X pointer input at page coordinates."""

    def __init__(self, s):
        self.s = s
        self.dx, self.dy = screen_offset(s)

    def at(self, x, y):
        return ("move", x + self.dx, y + self.dy)

    def click(self, css, double=False, button=1):
        self.s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'center'}); return 0", css)
        b = box(self.s, css)
        steps = [self.at(b["x"], b["y"]), ("down", button), ("up", button)]
        if double:
            steps += [("down", button), ("up", button)]
        xkeys.pointer(*steps)

    def keys(self, *names, at=(200, 200)):
        """A real key press with the pointer over the page (at page coordinates),
        so that the window has the keyboard."""
        xkeys.press(*names, x=int(self.dx + at[0]), y=int(self.dy + at[1]))


class InputWorkspace(Workspace):
    def __init__(self, lang="zh"):
        super().__init__(lang=lang)
        self.task("改名的", "t-0000000a")
        self.task("要消失的", "t-0000000b")
        self.task("暂停的", "t-0000000c")
        self.task("立即跑", "t-0000000d")
        self.task("超时的", "t-0000000e")
        self._write("项目/Fernlow.md", project_text("p-0000000a", "代码在 ~/Code/fernlow"))
        self.sheet("confirm", "a.md", "要不要做", "改名的", body="一张单子\n\n" + "正文\n\n" * 40)

    def path(self, rel):
        return os.path.join(self.root, rel)


class KeptInput(SeededWindow):
    workspace = InputWorkspace

    def setUp(self):
        s = self.s
        s.execute("closeSheet(); S.dirty = false; return 0")
        s.execute(RECORDER)
        self.pointer = Pointer(s)
        clear_toast(s)

    def edit(self, tid):
        """Opens the task's content tab, drawn from the stored task."""
        s = self.s
        open_view(s, "task:" + tid)
        click_until(s, '[data-tab="edit"]', lambda: s.execute("return !!document.querySelector('#tk-body')"),
                    what="the editor")
        wait_for(lambda: s.execute("return task() && task().id === arguments[0]", tid), what="the task listed")

    def wait_toast(self, text):
        return wait_for(lambda: toast(self.s) == text and text, what=f"the toast {text!r}; now {toast(self.s)!r}")

    def question(self):
        return wait_for(lambda: self.s.execute("""const q = document.querySelector('#sheet .ask-sheet');
            return q && document.getAnimations().length === 0 ? q.textContent : null;"""), what="the question")

    # -- a view switch over typed text

    def test_a_view_switch_draws_the_new_view_over_a_typed_note(self):
        s = self.s
        cases = [("#brand", "settings", "!!document.querySelector('#langSeg')"),
                 ('#nav [data-view="project"]', "project", "!!document.querySelector('#pj-name')"),
                 ('#nav [data-view="trash"]', "trash", "!!document.querySelector('#detailBody .empty')")]
        for css, view, drawn in cases:
            with self.subTest(view=view):
                open_view(s, "confirm")
                wait_for(lambda: s.execute("return !!document.querySelector('#note')"), what="the note box")
                type_into(s, "#note", "先别做")
                wait_refreshes(s)
                self.pointer.click(css)
                wait_for(lambda: s.execute(f"return S.view === '{view}' && {drawn} && !document.querySelector('#note')"),
                         what=f"the {view} view drawn")
        # Typed text in the task editor goes the same way as a tab or row choice.
        self.edit("t-0000000e")
        type_into(s, "#tk-body", "半句话")
        self.pointer.click('#nav [data-view="confirm"]')
        wait_for(lambda: s.execute("return S.view === 'confirm' && !document.querySelector('#tk-body') && "
                                   "!!document.querySelector('#note')"), what="the sheet drawn")

    # -- a save over a document changed elsewhere

    def test_a_task_save_asks_before_overwriting_a_change_made_elsewhere(self):
        s, ws = self.s, self.ws
        old = ws.path("任务/改名的.md")
        self.edit("t-0000000a")
        sched = s.execute("return task().schedule")
        # Another program renames the task, rewrites its body and adds a header line.
        type_into(s, "#tk-body", "我的补充")
        os.remove(old)
        theirs = task_text("t-0000000a", "别人写的", sched, extra="备注: 外面加的\n")
        write(ws.path("任务/别人改的.md"), theirs)
        wait_refreshes(s, 2)
        self.pointer.click('[data-act="savetask"]')
        text = self.question()
        self.assertIn("别人改的", text)
        self.assertEqual(sent(s, "save_task"), [])
        self.assertEqual(read(ws.path("任务/别人改的.md")), theirs)
        # Escape: nothing saved, the typed text stays.
        self.pointer.keys("Escape")
        wait_for(lambda: not s.execute("return !!document.querySelector('#sheet')"), what="the panel closed")
        self.assertTrue(s.execute("return S.dirty && document.querySelector('#tk-body').value.endsWith('我的补充')"))
        self.assertEqual(read(ws.path("任务/别人改的.md")), theirs)
        # Keep theirs: the editor shows the stored task, the file stays as it is.
        self.pointer.click('[data-act="savetask"]')
        self.question()
        self.pointer.click('#sheet [data-choice="theirs"]')
        wait_for(lambda: s.execute("""return !S.dirty && document.querySelector('#tk-name').value === '别人改的' &&
            document.querySelector('#tk-body').value.startsWith('别人写的');"""), what="the stored task drawn")
        self.assertEqual(sent(s, "save_task"), [])
        self.assertEqual(read(ws.path("任务/别人改的.md")), theirs)
        # Keep mine: the file takes the editor's text.
        type_into(s, "#tk-body", "我的版本")
        write(ws.path("任务/别人改的.md"), theirs.replace("别人写的", "又改了"))
        wait_refreshes(s, 2)
        self.pointer.click('[data-act="savetask"]')
        self.question()
        self.pointer.click('#sheet [data-choice="mine"]')
        self.wait_toast("已保存")
        self.assertEqual(len(sent(s, "save_task")), 1)
        self.assertIn("我的版本", read(ws.path("任务/别人改的.md")))
        # Nothing changed elsewhere: saved without a question.
        type_into(s, "#tk-body", "再加一句")
        clear_toast(s)
        self.pointer.click('[data-act="savetask"]')
        self.wait_toast("已保存")
        self.assertFalse(s.execute("return !!document.querySelector('#sheet')"))
        self.assertIn("再加一句", read(ws.path("任务/别人改的.md")))

    def test_a_project_save_asks_before_overwriting_a_change_made_elsewhere(self):
        s, ws = self.s, self.ws
        path = ws.path("项目/Fernlow.md")
        open_view(s, "project")
        wait_for(lambda: s.execute("return S.sel === 'p-0000000a' && !!document.querySelector('#pj-body')"),
                 what="the project form")
        type_into(s, "#pj-body", " 我的说明")
        write(path, project_text("p-0000000a", "别人的说明"))
        wait_refreshes(s, 2)
        self.pointer.click('[data-act="saveproj"]')
        self.assertIn("Fernlow", self.question())
        self.pointer.click('#sheet [data-choice="theirs"]')
        wait_for(lambda: s.execute("return !S.dirty && document.querySelector('#pj-body').value.startsWith('别人的说明')"),
                 what="the stored project drawn")
        self.assertEqual(sent(s, "save_project"), [])
        type_into(s, "#pj-body", "，我的")
        write(path, project_text("p-0000000a", "又变了"))
        self.pointer.click('[data-act="saveproj"]')
        self.question()
        self.pointer.click('#sheet [data-choice="mine"]')
        self.wait_toast("已保存")
        self.assertIn("别人的说明", read(path))
        self.assertIn("，我的", read(path))
        # Gone meanwhile: said so, nothing sent, the text kept.
        type_into(s, "#pj-body", "留着")
        os.remove(path)
        clear_toast(s)
        self.pointer.click('[data-act="saveproj"]')
        self.wait_toast(GONE_PROJECT)
        self.assertEqual(len(sent(s, "save_project")), 1)
        self.assertTrue(s.execute("return document.querySelector('#pj-body').value.endsWith('留着')"))
        self.assertFalse(os.path.exists(path))
        # Deleting it asks nothing and says the same.
        s.execute("window.__asked = 0; window.confirm = () => { window.__asked++; return Promise.resolve(false); }; return 0")
        clear_toast(s)
        self.pointer.click('[data-act="delproj"]')
        self.wait_toast(GONE_PROJECT)
        self.assertEqual(s.execute("return window.__asked"), 0)
        self.assertEqual(sent(s, "delete_item"), [])
        write(path, project_text("p-0000000a", "代码在 ~/Code/fernlow"))

    # -- actions on a vanished task

    def test_actions_on_a_vanished_task_say_so_and_keep_the_text(self):
        s, ws = self.s, self.ws
        path = ws.path("任务/要消失的.md")
        stored = read(path)
        for how in ("deleted", "id changed"):
            with self.subTest(how=how):
                self.edit("t-0000000b")
                type_into(s, "#tk-body", "写了一半")
                if how == "deleted":
                    os.remove(path)
                else:
                    write(path, stored.replace("t-0000000b", "t-000000bb"))
                clear_toast(s)
                self.pointer.click('[data-act="savetask"]')
                self.wait_toast(GONE_TASK)
                wait_refreshes(s)
                for act in ("runnow", "toggle", "deltask"):
                    clear_toast(s)
                    self.pointer.click(f'[data-act="{act}"]')
                    self.wait_toast(GONE_TASK)
                self.assertTrue(s.execute("return document.querySelector('#tk-body').value.endsWith('写了一半')"))
                for cmd in ("save_task", "run_now", "set_enabled", "delete_item"):
                    self.assertEqual(sent(s, cmd), [], cmd)
                self.assertEqual(os.listdir(ws.path("任务")).count("要消失的.md"), 0 if how == "deleted" else 1)
                write(path, stored)
                s.execute("S.dirty = false; return 0")
                wait_for(lambda: s.execute("return S.tasks.some((t) => t.id === 't-0000000b')"), what="the task back")
                s.execute(RECORDER)

    # -- repeated clicks and the top bar

    def test_a_double_click_saves_a_new_project_once(self):
        s, ws = self.s, self.ws
        open_view(s, "project")
        click_until(s, '[data-act="newproj"]', lambda: s.execute("return S.sel === '__new'"), what="the new form")
        type_into(s, "#pj-name", "双击的")
        # The save takes a while, as on a loaded machine: the second click comes
        # while the first is under way.
        s.execute("""const plain = window.call;
            window.call = (cmd, args) => cmd === 'save_project'
                ? new Promise((r) => setTimeout(r, 800)).then(() => plain(cmd, args)) : plain(cmd, args);
            return 0;""")
        self.pointer.click('[data-act="saveproj"]', double=True)
        self.wait_toast("已保存")
        time.sleep(2)
        self.assertEqual(toast(s), "已保存")
        self.assertEqual(len(sent(s, "save_project")), 1)
        self.assertTrue(os.path.exists(ws.path("项目/双击的.md")))
        self.assertFalse(s.execute("return document.querySelector('[data-act=\"saveproj\"]').disabled"))

    def test_the_top_bar_follows_a_pause_while_the_editor_holds_edits(self):
        s = self.s
        self.edit("t-0000000c")
        type_into(s, "#tk-body", "还在写")
        toggle = '#detailActions [data-act="toggle"]'
        self.assertEqual(s.execute(f"return document.querySelector('{toggle}').textContent"), "暂停此任务")
        self.pointer.click(toggle)
        self.wait_toast("已暂停此任务")
        wait_for(lambda: s.execute(f"return document.querySelector('{toggle}').textContent") == "恢复此任务",
                 what="the bar offering to resume")
        # A click within a moment of the pause's answer would be its click repeated.
        wait_for(lambda: s.execute("return !repeatedClick('toggle', S.view)"), what="the pause's moment over")
        self.pointer.click(toggle)
        self.wait_toast("已恢复")
        self.assertEqual([a["enabled"] for a in sent(s, "set_enabled")], [False, True])
        self.assertTrue(s.execute("return S.dirty && document.querySelector('#tk-body').value.endsWith('还在写')"))

    def test_run_now_from_the_content_tab_shows_the_run(self):
        s = self.s
        self.edit("t-0000000d")
        self.pointer.click('[data-act="runnow"]')
        self.wait_toast("已开始，稍等几秒就能看到过程")
        wait_for(lambda: s.execute("""return S.tab === 'runs' && S.runId !== null && S.runs.length > 0 &&
            S.runId === Number(S.runs[0].id) && !!document.querySelector('#detailBody .run-head') &&
            !document.querySelector('#tk-body');"""), timeout=20, what="the new run on the progress tab")
        # The run's row keeps the keyboard focus while the list is drawn again.
        row = s.execute("return String(S.runId)")
        s.execute("document.querySelector('#listBody [data-run=\"' + arguments[0] + '\"]').focus(); return 0", row)
        wait_refreshes(s, 3)
        self.assertEqual(s.execute("return document.activeElement.getAttribute('data-run')"), row)
        s.settle("window.__HOLLIN__.invoke('stop')")

    def test_a_bad_time_limit_is_refused_in_the_page(self):
        s, ws = self.s, self.ws
        before = read(ws.path("任务/超时的.md"))
        self.edit("t-0000000e")
        for bad in ("-5", "1.5", "18446744073709551615"):
            with self.subTest(value=bad):
                s.execute("const e = document.querySelector('#tk-timeout'); e.focus(); e.value = ''; return 0")
                type_into(s, "#tk-timeout", bad)
                clear_toast(s)
                self.pointer.click('[data-act="savetask"]')
                self.wait_toast(BAD_TIMEOUT)
                self.assertEqual(sent(s, "save_task"), [])
                self.assertEqual(read(ws.path("任务/超时的.md")), before)
        s.execute("S.dirty = false; return 0")

    # -- focus and the modal panel

    def test_the_focus_stays_on_its_row_across_redraws(self):
        s, ws = self.s, self.ws
        open_view(s, "confirm")
        entry = '#nav .nav-item[data-view="task:t-0000000c"]'
        s.execute(f"document.querySelector('{entry}').focus(); return 0")
        ws.task("新来的", "t-000000ff")
        wait_for(lambda: s.execute("return S.tasks.some((t) => t.id === 't-000000ff')"), what="the new task listed")
        wait_refreshes(s, 2)
        self.assertEqual(s.execute("return document.activeElement.getAttribute('data-view')"), "task:t-0000000c")
        os.remove(ws.path("任务/新来的.md"))

    def test_tab_stays_in_the_panel_and_enter_does_not_act_behind_it(self):
        s = self.s
        open_view(s, "confirm")
        click_until(s, '#nav [data-act="newtask"]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                    what="the new-task panel")
        wait_for(lambda: s.execute("return document.activeElement && document.activeElement.id === 'nt-name'"),
                 what="the focus in the panel")
        seen = set()
        trail = []
        for shift in (False, True):
            for _ in range(16):
                self.pointer.keys(*(("Shift_L", "Tab") if shift else ("Tab",)))
                where = s.execute("""const a = document.activeElement;
                    return [!!a && !!a.closest && !!a.closest('#sheet'), a ? (a.id || a.textContent) : null];""")
                trail.append(where[1])
                self.assertTrue(where[0], trail)
                seen.add(where[1])
        self.assertIn("nt-body", seen)
        # The focus put behind the panel by other means: Enter there does nothing.
        s.execute("document.querySelector('#nav [data-view=\"project\"]').focus(); return 0")
        self.pointer.keys("Return")
        time.sleep(0.5)
        self.assertEqual(s.execute("return [S.view, !!document.querySelector('#sheet')]"), ["confirm", True])
        self.pointer.keys("Escape")

    # -- the web view's own menu

    def test_the_view_menu_in_a_document_offers_no_navigation(self):
        s = self.s
        open_view(s, "confirm")
        wait_for(lambda: s.execute("return !!document.querySelector('#detailBody .doc h2')"), what="the sheet")
        s.execute("window.__stays = true; return 0")
        b = box(s, "#detailBody .doc h2")
        xkeys.pointer(self.pointer.at(b["x"], b["y"]), ("down", 3), ("up", 3))
        time.sleep(1)
        # Nothing to edit or copy there: no menu at all.
        self.assertEqual(shown_windows(self.app.windows[0], "POPUP_MENU"), [])
        # The last entry of the view's plain menu was Reload.
        at = (b["x"], b["y"])
        self.pointer.keys("Up", at=at)
        self.pointer.keys("Return", at=at)
        time.sleep(2)
        self.pointer.keys("Escape", at=at)
        self.assertTrue(s.execute("return window.__stays === true"))
        self.assertEqual(s.execute("return S.view"), "confirm")


class DragWorkspace(Workspace):
    def __init__(self):
        super().__init__()
        for i in range(34):
            self.task(f"任务{i:02d}", f"t-{i + 1:08x}")


def ids():
    return [f"t-{i + 1:08x}" for i in range(34)]


class ScrolledDrag(SeededWindow):
    workspace = DragWorkspace

    def setUp(self):
        s = self.s
        s.settle(f"call('set_task_order', {{names: {json.dumps(ids())}}}).then(() => refresh())")
        # The test before may have left the side bar scrolled to its end.
        s.execute("document.querySelector('#nav').scrollTop = 0; return 0")
        open_view(s, "confirm")
        s.execute("document.querySelector('#nav').scrollTop = 0; return 0")
        s.execute(RECORDER)
        self.pointer = Pointer(s)

    def entry(self, tid):
        return f'#nav .nav-item[data-view="task:{tid}"]'

    def test_a_release_below_the_visible_list_drops_nothing(self):
        s = self.s
        nav = box(s, "#nav")
        hidden = s.execute("""const nav = document.querySelector('#nav').getBoundingClientRect();
            return [...document.querySelectorAll('#nav .nav-item[data-view^="task:"]')]
                .filter((e) => e.getBoundingClientRect().top > nav.bottom).length;""")
        self.assertGreater(hidden, 3, "entries below the visible list")
        a = box(s, self.entry(ids()[0]))
        p = self.pointer
        xkeys.pointer(p.at(a["x"], a["y"]), ("down", 1), p.at(a["x"], a["y"] + 20), p.at(a["x"], nav["bottom"] + 12),
                      p.at(a["x"], nav["bottom"] + 14), ("up", 1))
        time.sleep(1)
        self.assertEqual(sent(s, "set_task_order"), [])
        self.assertFalse(s.execute("return S.drag"))

    def test_the_target_follows_the_list_as_it_scrolls_under_a_held_button(self):
        s = self.s
        first = ids()[0]
        a = box(s, self.entry(first))
        target = box(s, self.entry(ids()[6]))
        p = self.pointer
        xkeys.pointer(p.at(a["x"], a["y"]), ("down", 1), p.at(a["x"], a["y"] + 20),
                      p.at(a["x"], target["y"] - 4))
        wait_for(lambda: s.execute("return S.drag"), what="the drag under way")
        s.execute("document.querySelector('#nav').scrollTop += 5 * arguments[0]; return 0", target["h"])
        time.sleep(0.5)
        # The mark is on the entry now under the pointer, the only one marked.
        under = s.execute("""const at = document.elementFromPoint(arguments[0], arguments[1]).closest('.nav-item');
            const marked = [...document.querySelectorAll('#nav .drop-before, #nav .drop-after')];
            return [at.getAttribute('data-view'), marked.map((e) => e.getAttribute('data-view'))];""",
                          a["x"], target["y"] - 4)
        self.assertEqual(under[1], [under[0]])
        self.assertNotEqual(under[0], "task:" + ids()[6])
        xkeys.pointer(("up", 1))
        wait_for(lambda: sent(s, "set_task_order"), what="the order sent")
        order = sent(s, "set_task_order")[0]["names"]
        at = order.index(first)
        self.assertEqual(order[at + 1], under[0][5:])

    def test_z_a_failed_order_save_names_what_failed(self):
        s, ws = self.s, self.ws
        order = os.path.join(ws.root, ".vantry/order.json")
        os.remove(order)
        os.mkdir(order)
        try:
            a = box(s, self.entry(ids()[0]))
            c = box(s, self.entry(ids()[2]))
            p = self.pointer
            xkeys.pointer(p.at(a["x"], a["y"]), ("down", 1), p.at(a["x"], a["y"] + 20), p.at(c["x"], c["y"] + 4),
                          p.at(c["x"], c["y"] + 5), ("up", 1))
            got = wait_for(lambda: toast(s).startswith("没能保存任务顺序：") and toast(s),
                           what=f"the toast; now {toast(s)!r}")
            self.assertGreater(len(got), len("没能保存任务顺序："))
        finally:
            os.rmdir(order)


class Screens(unittest.TestCase):
    """The question before an overwrite and the vanished-task message, in Chinese
    and English, light and dark, kept under the build folder to be looked at."""

    def test_screens(self):
        out = os.path.join(BINARY_DIR, "screens")
        os.makedirs(out, exist_ok=True)
        for lang in ("zh", "en"):
            for theme in ("light", "dark"):
                with self.subTest(lang=lang, theme=theme):
                    ws = InputWorkspace(lang=lang)
                    try:
                        with ws.app(GTK_THEME="Adwaita:dark" if theme == "dark" else "Adwaita") as a:
                            self.shoot(a.session, ws, os.path.join(out, f"input-{lang}-{theme}"))
                    finally:
                        ws.remove()

    def shoot(self, s, ws, prefix):
        page_ready(s)
        open_view(s, "task:t-0000000a")
        click_until(s, '[data-tab="edit"]', lambda: s.execute("return !!document.querySelector('#tk-body')"),
                    what="the editor")
        type_into(s, "#tk-body", "+")
        sched = s.execute("return task().schedule")
        write(ws.path("任务/改名的.md"), task_text("t-0000000a", "别人写的", sched))
        wait_refreshes(s, 2)
        click_css(s, '[data-act="savetask"]')
        wait_for(lambda: s.execute("return !!document.querySelector('#sheet .ask-sheet') && "
                                   "document.getAnimations().length === 0"), what="the question")
        painted(s)
        with open(prefix + "-conflict.png", "wb") as f:
            f.write(s.screenshot_png())
        s.execute("closeSheet(); return 0")
        os.remove(ws.path("任务/改名的.md"))
        click_css(s, '[data-act="savetask"]')
        wait_for(lambda: s.execute("return document.querySelector('#toast').classList.contains('show')"),
                 what="the message")
        painted(s)
        with open(prefix + "-gone.png", "wb") as f:
            f.write(s.screenshot_png())


if __name__ == "__main__":
    unittest.main()
