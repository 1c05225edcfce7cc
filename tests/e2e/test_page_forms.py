"""The page's forms in the real window on a seeded workspace: new tasks from the
templates in three languages, the task editor, projects and trash, the settings
view and the accounts, checked against the workspace files, the command replies
and the test session's own keyring."""
import json
import os
import subprocess
import time
import unittest

from app import click_css, click_until, invoke, open_view, read_until, type_into, wait_for, wait_refreshes
from webdriver import WebDriverError
from test_page_workspace import HOSTILE_NAME, SeededWindow, Workspace, page_ready

SERVICE = "io.hollin.Hollin"


def fill(s, css, text):
    """Empties a field, then types into it with real key events."""
    s.execute("const e = document.querySelector(arguments[0]); e.focus(); e.value = '';", css)
    if "\n" in text:
        # The driver's key input has no line feed: a pasted block, as the person would.
        s.execute("""const e = document.querySelector(arguments[0]); e.value = arguments[1];
            e.dispatchEvent(new Event('input', {bubbles: true}));""", css, text)
    elif text:
        type_into(s, css, text)


def settled_panel(s):
    """Waits until the panel has dropped in: a click during its animation can miss.
    Only the panel's own animations count: a run the scheduler starts meanwhile
    pulses its dot in the list for as long as it runs."""
    wait_for(lambda: s.execute("""const p = document.querySelector('#sheet');
        return !!(p && p.querySelector('.sheet')) && p.getAnimations({subtree: true}).length === 0"""),
             what="the panel in place")


def clear_toast(s):
    s.execute("const t = document.querySelector('#toast'); t.textContent = ''; t.classList.remove('show');")


def wait_toast(s, what="the toast"):
    return wait_for(lambda: s.execute("return document.querySelector('#toast').textContent"), what=what)


def answer_confirms(s, *answers):
    """Answers the page's next questions with these values, as the message box would."""
    s.execute("""
        window.__asked = [];
        window.__answers = arguments[0];
        window.confirm = (m) => { window.__asked.push(String(m)); return Promise.resolve(window.__answers.shift() === true); };""",
              list(answers))


def asked(s):
    return s.execute("return window.__asked")


def listed_task(s, name):
    return s.execute("return S.tasks.find((t) => t.name === arguments[0]) || null", name)


def click_row(s, sel):
    """Clicks the list row of an id that may hold any character."""
    s.execute("""const r = [...document.querySelectorAll('#listBody [data-sel]')].find((e) => e.dataset.sel === arguments[0]);
        r.click();""", sel)
    wait_for(lambda: s.execute("return S.sel") == sel, what="the row selected")


def go(s, view):
    open_view(s, view)


class Seeded(SeededWindow):
    def open_new_task(self):
        s = self.s
        click_until(s, '#nav [data-act="newtask"]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                    what="the new-task panel")
        wait_for(lambda: s.execute("return document.activeElement && document.activeElement.id === 'nt-name'"),
                 what="the new-task panel with the focus in its name")
        settled_panel(s)

    def create_from(self, key, name=None):
        s = self.s
        self.open_new_task()
        click_css(s, f'#sheet [data-tpl="{key}"]')
        if name is not None:
            fill(s, "#nt-name", name)
        sent = s.execute("return [document.querySelector('#nt-name').value, document.querySelector('#nt-sched').value,"
                         " document.querySelector('#nt-body').value]")
        clear_toast(s)
        click_css(s, '#sheet [data-act="sheet-create"]')
        wait_for(lambda: s.execute("return !document.querySelector('#sheet') && S.tab === 'edit' && !!task()"),
                 what=f"the new task from {key}")
        return sent


class NewTaskTemplates(Seeded):
    """One window per language; the tasks of the three templates created unchanged."""

    NAMES = {"zh": ("处理 GitHub issue", "处理 TB 任务", "每天 09:00", "已创建「{}」"),
             "en": ("Handle GitHub issues", "Handle Teambition tasks", "daily 09:00", "Created “{}”"),
             "ja": ("GitHub issue の対応", "Teambition タスクの対応", "毎日 09:00", "「{}」を作成しました")}

    @classmethod
    def setUpClass(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        pass

    def test_each_template_in_each_language(self):
        for lang in ("zh", "en", "ja"):
            with self.subTest(lang=lang):
                ws = Workspace(lang=lang)
                try:
                    with ws.app() as a:
                        self.s = s = a.session
                        page_ready(s)
                        issue, tb, daily, created = self.NAMES[lang]
                        for key, name in (("blank", "自己的 " + lang), ("issue", None), ("tb", None)):
                            got_name, sched, body = self.create_from(key, name)
                            self.assertEqual(wait_toast(s), created.format(got_name))
                            tk = listed_task(s, got_name)
                            self.assertIsNotNone(tk, got_name)
                            # The task document ends its body with a line feed of its own.
                            self.assertEqual([tk["enabled"], tk["timeout_min"], tk["mode"], tk["schedule"],
                                              tk["schedule_error"], tk["body"].rstrip("\n")],
                                             [True, 60, "confirm", sched, None, body])
                            self.assertTrue(tk["next"], tk)
                            nav_tag = lambda: s.execute(
                                "const e = document.querySelector('#nav [data-view=\"task:' + arguments[0] + '\"] .count');"
                                "return e && e.textContent", tk["id"])
                            wait_for(nav_tag, what="the next time in the navigation")
                            # The navigation and the listing each work the next time out when
                            # they are read, and a fire time may pass between the two: both are
                            # read again (the navigation catches up at its next refresh) until
                            # they come from the same side of it.
                            deadline = time.monotonic() + 10
                            while True:
                                tag, listed = nav_tag(), listed_task(s, got_name)["next"][-5:]
                                if tag == listed or time.monotonic() > deadline:
                                    break
                                time.sleep(0.3)
                            self.assertEqual(tag, listed)
                            self.assertEqual(s.execute("return document.querySelector('#tk-name').value"), got_name)
                        self.assertEqual(listed_task(s, issue)["schedule"], {"zh": "每 30 分钟", "en": "every 30 min",
                                                                            "ja": "30 分ごと"}[lang])
                        self.assertEqual(listed_task(s, tb)["body"].rstrip("\n").count("\n"), 3)
                        self.assertEqual(listed_task(s, "自己的 " + lang)["schedule"], daily)
                finally:
                    ws.remove()


class NewTaskRefusals(Seeded):
    @classmethod
    def seed(cls, ws):
        ws.task("日报", "t-0000000a")

    def test_bad_names_stay_in_the_open_panel(self):
        s = self.s
        self.open_new_task()
        click_css(s, '#sheet [data-setmode="auto"]')
        for name in ("a/b", "a:b", ".hidden", "日报", ""):
            with self.subTest(name=name):
                fill(s, "#nt-name", name)
                fill(s, "#nt-body", "正文 " + name)
                s.execute("document.querySelector('#nt-err').textContent = ''")
                click_css(s, '#sheet [data-act="sheet-create"]')
                err = wait_for(lambda: s.execute("return document.querySelector('#nt-err').textContent"),
                               what="the panel's error line")
                want = invoke(s, "save_task", {"task": {"id": "", "name": name, "schedule": "每天 09:00", "enabled": True,
                                                        "timeout_min": 60, "mode": "auto", "projects": [], "body": ""}})
                self.assertEqual(err, want["err"]["text"])
                self.assertEqual(s.execute("return [!!document.querySelector('#sheet'), "
                                           "document.querySelector('#nt-name').value, document.querySelector('#nt-body').value,"
                                           "document.querySelector('#nt-mode').dataset.mode]"),
                                 [True, name, "正文 " + name, "auto"])
        self.assertEqual([t["name"] for t in s.execute("return S.tasks")], ["日报"])
        click_css(s, '#sheet [data-act="sheet-cancel"]')
        wait_for(lambda: s.execute("return !document.querySelector('#sheet')"), what="the panel gone")
        # Opened again, it starts afresh.
        self.open_new_task()
        self.assertEqual(s.execute("return [document.querySelector('#nt-name').value, document.querySelector('#nt-err').textContent,"
                                   " document.querySelector('#nt-mode').dataset.mode, document.querySelector('.tpl.on').dataset.tpl]"),
                         ["", "", "confirm", "blank"])
        click_css(s, '#sheet [data-act="sheet-cancel"]')


class TaskEditor(Seeded):
    @classmethod
    def seed(cls, ws):
        ws.task("日报", "t-0000000a")
        ws.task("定时坏", "t-0000000c", schedule="乱写一通")
        ws.task("别的", "t-0000000d")

    def open_editor(self, tid):
        s = self.s
        go(s, f"task:{tid}")
        s.execute("S.tab = 'edit'; S.dirty = false; renderDetail();")
        wait_for(lambda: s.execute("return !!document.querySelector('#tk-name')"), what="the editor")

    def save(self):
        s = self.s
        # The last save's toast comes before its refresh is in, and until then
        # its button is held: a click on it would be no click at all.
        wait_for(lambda: s.execute("""const b = document.querySelector('[data-act="savetask"]');
                                      return !!b && !b.disabled"""), what="the save button free")
        clear_toast(s)
        click_css(s, '[data-act="savetask"]')
        return wait_toast(s)

    def stored(self, tid):
        return self.s.execute("return S.tasks.find((t) => t.id === arguments[0])", tid)

    def test_rename_keeps_the_id(self):
        s = self.s
        self.open_editor("t-0000000d")
        fill(s, "#tk-name", "  改了名  ")
        self.assertEqual(self.save(), "已保存")
        wait_for(lambda: self.stored("t-0000000d")["name"] == "改了名", what="the new name")
        self.assertEqual(s.execute("return [S.view, document.querySelector('.idtag').textContent]"),
                         ["task:t-0000000d", "t-0000000d"])
        self.assertTrue(os.path.exists(os.path.join(self.ws.root, "任务", "改了名.md")))

    def test_time_limit_readings(self):
        s = self.s
        self.open_editor("t-0000000a")
        for text, want in (("", 60), ("0", 60), ("abc", 60), ("  45  ", 45), ("1e1", 10)):
            with self.subTest(text=text):
                fill(s, "#tk-timeout", text)
                self.assertEqual(self.save(), "已保存")
                wait_for(lambda: self.stored("t-0000000a")["timeout_min"] == want, what=f"timeout {want}")
        for text in ("-5", "1.5"):
            with self.subTest(text=text):
                fill(s, "#tk-timeout", text)
                fill(s, "#tk-body", "没存的 " + text)
                err = self.save()
                self.assertEqual(err, "超时要填 0 或更大的整数（分钟）")
                self.assertEqual(s.execute("return [S.dirty, document.querySelector('#tk-timeout').value,"
                                           " document.querySelector('#tk-body').value]"), [True, text, "没存的 " + text])
                self.assertEqual(self.stored("t-0000000a")["timeout_min"], 10)

    def test_mode_change_alone_survives_refreshes_and_a_pause_stays(self):
        s = self.s
        self.open_editor("t-0000000a")
        self.assertEqual(s.execute("return document.querySelector('#tk-mode').dataset.mode"), "confirm")
        click_css(s, '#tk-mode [data-setmode="auto"]')
        # Paused meanwhile, as the top bar's button does.
        self.assertEqual(invoke(s, "set_enabled", {"id": "t-0000000a", "enabled": False}), {"ok": None})
        s.execute("document.activeElement && document.activeElement.blur()")
        wait_for(lambda: self.stored("t-0000000a")["enabled"] is False, what="the pause listed")
        wait_refreshes(s, 2)
        self.assertEqual(s.execute("return [S.dirty, document.querySelector('#tk-mode').dataset.mode, "
                                   "document.querySelector('#tk-mode .on').dataset.setmode]"), [True, "auto", "auto"])
        self.assertEqual(self.save(), "已保存")
        wait_for(lambda: self.stored("t-0000000a")["mode"] == "auto", what="the mode stored")
        self.assertIs(self.stored("t-0000000a")["enabled"], False)
        invoke(s, "set_enabled", {"id": "t-0000000a", "enabled": True})

    def test_stored_schedule_error_beside_the_field(self):
        s = self.s
        self.open_editor("t-0000000c")
        hint = s.execute("""const h = document.querySelector('#tk-sched').parentElement.querySelector('.hint');
            return [h.className, h.textContent, getComputedStyle(h).color];""")
        self.assertEqual(hint[0], "hint bad-text")
        self.assertEqual(hint[1], self.stored("t-0000000c")["schedule_error"])
        self.assertIn("乱写一通", hint[1])
        fill(s, "#tk-sched", "每 15 分钟")
        self.assertEqual(self.save(), "已保存")
        wait_for(lambda: s.execute("""const h = document.querySelector('#tk-sched').parentElement.querySelector('.hint');
            return h.className === 'hint' && h.textContent.startsWith('每 N 分钟');"""), what="the plain hint")


class ProjectsAndTrash(Seeded):
    @classmethod
    def seed(cls, ws):
        ws.task("日报", "t-0000000a")
        ws.task(HOSTILE_NAME, "t-0000000e", body="# <b>粗</b> & <script>window.__pwned=1</script>")

    def save_project(self):
        s = self.s
        clear_toast(s)
        click_css(s, '[data-act="saveproj"]')
        return wait_toast(s)

    def test_projects_then_trash(self):
        s = self.s
        # A new workspace starts with an example project: out of the way, trash emptied.
        for p in s.settle("window.__HOLLIN__.invoke('list_projects')")["ok"]:
            self.assertEqual(invoke(s, "delete_item", {"kind": "project", "id": p["id"]}), {"ok": None})
        self.assertEqual(invoke(s, "purge_trash", {"id": ""}), {"ok": None})
        go(s, "project")
        empty = wait_for(lambda: s.execute("const e = document.querySelector('#detailBody .empty'); return e && e.textContent"),
                         what="the empty project view")
        self.assertEqual(empty, "选一个项目，或者新建一个。")
        # Created, renamed under the same id.
        click_css(s, '[data-act="newproj"]')
        fill(s, "#pj-name", "  甲项目 ")
        fill(s, "#pj-body", "代码在 ~/a，后端 mvn")
        self.assertEqual(self.save_project(), "已保存")
        pid = wait_for(lambda: s.execute("return S.sel !== '__new' && S.sel"), what="the new id")
        self.assertTrue(pid.startswith("p-"), pid)
        # The toast comes as the save is answered; the form is drawn again once the list is read back.
        self.assertEqual(read_until(lambda: s.execute("const t = document.querySelector('.idtag'); return t && t.textContent"),
                                    pid), pid)
        fill(s, "#pj-name", "甲")
        self.assertEqual(self.save_project(), "已保存")
        want = [pid, [[pid, "甲", "代码在 ~/a，后端 mvn"]]]
        got = read_until(lambda: s.execute("return [S.sel, S.projects.map((p) => [p.id, p.name, p.body.trimEnd()])]"), want)
        self.assertEqual(got, want)
        # Blank and duplicate names refused; the form keeps what was typed.
        click_css(s, '[data-act="newproj"]')
        for name in ("   ", "甲"):
            with self.subTest(name=name):
                fill(s, "#pj-name", name)
                fill(s, "#pj-body", "留着")
                err = self.save_project()
                self.assertNotEqual(err, "已保存")
                self.assertEqual(s.execute("return [S.sel, document.querySelector('#pj-name').value,"
                                           " document.querySelector('#pj-body').value]"), ["__new", name, "留着"])
        # Delete: Cancel keeps it, OK moves it to the trash; the last one leaves the empty text.
        click_row(s, pid)
        answer_confirms(s, False)
        click_css(s, '[data-act="delproj"]')
        wait_for(lambda: asked(s), what="the question")
        self.assertEqual(asked(s), ["删除项目「甲」？可在回收站恢复。"])
        time.sleep(0.5)
        self.assertEqual(len(s.execute("return S.projects")), 1)
        answer_confirms(s, True)
        clear_toast(s)
        click_css(s, '[data-act="delproj"]')
        self.assertEqual(wait_toast(s), "已删除，可在回收站恢复")
        wait_for(lambda: s.execute("return S.projects.length === 0 && !!document.querySelector('#detailBody .empty')"),
                 what="the empty project view")
        # A project of the same name now holds the name: the restore is refused.
        click_css(s, '[data-act="newproj"]')
        fill(s, "#pj-name", "甲")
        self.assertEqual(self.save_project(), "已保存")
        # The hostile task goes to the trash too.
        self.assertEqual(invoke(s, "delete_item", {"kind": "task", "id": "t-0000000e"}), {"ok": None})

        go(s, "trash")
        rows = wait_for(lambda: len(s.execute("return S.trash")) == 2 and s.execute("return S.trash"), what="two entries")
        hostile = next(x for x in rows if x["kind"] == "task")
        click_row(s, hostile["id"])
        shown = s.execute("return [document.querySelector('#detailBody h2').textContent,"
                          " document.querySelector('.trash-body').textContent, !!document.querySelector('#detailBody script, #detailBody b, #detailBody img'),"
                          " window.__pwned || null]")
        self.assertEqual(shown[:2], [HOSTILE_NAME, hostile["body"]])
        self.assertEqual(shown[2:], [False, None])
        proj = next(x for x in rows if x["kind"] == "project")
        click_row(s, proj["id"])
        clear_toast(s)
        click_css(s, '[data-act="restore"]')
        refusal = wait_toast(s)
        self.assertIn("甲", refusal)
        self.assertNotEqual(refusal, "已恢复「甲」")
        self.assertEqual(s.execute("return [S.sel, S.trash.length]"), [proj["id"], 2])
        # Restored once the name is free.
        click_row(s, hostile["id"])
        clear_toast(s)
        click_css(s, '[data-act="restore"]')
        self.assertEqual(wait_toast(s), f"已恢复「{HOSTILE_NAME}」")
        wait_for(lambda: s.execute("return S.trash.length === 1 && S.tasks.some((t) => t.id === 't-0000000e')"),
                 what="the task back")
        # Purge: Cancel, then OK.
        answer_confirms(s, False)
        click_css(s, '[data-act="purge"]')
        wait_for(lambda: asked(s), what="the question")
        self.assertEqual(asked(s), ["彻底删除「甲」？删了就找不回来了。"])
        time.sleep(0.5)
        self.assertEqual(len(s.execute("return S.trash")), 1)
        answer_confirms(s, True)
        clear_toast(s)
        click_css(s, '[data-act="purge"]')
        self.assertEqual(wait_toast(s), "已彻底删除")
        wait_for(lambda: s.execute("return S.trash.length === 0"), what="the entry gone")
        # Empty: the number in the question; Cancel, then OK.
        for tid in ("t-0000000a", "t-0000000e"):
            invoke(s, "delete_item", {"kind": "task", "id": tid})
        invoke(s, "delete_item", {"kind": "project", "id": s.execute("return S.projects[0].id")})
        wait_for(lambda: len(s.execute("return S.trash")) == 3, what="three entries")
        answer_confirms(s, False, True)
        click_css(s, '[data-act="purgeall"]')
        wait_for(lambda: asked(s), what="the question")
        time.sleep(0.5)
        self.assertEqual(len(s.execute("return S.trash")), 3)
        clear_toast(s)
        click_css(s, '[data-act="purgeall"]')
        self.assertEqual(wait_toast(s), "回收站已清空")
        self.assertEqual(asked(s), ["清空回收站（3 个）？删了就找不回来了。"] * 2)
        wait_for(lambda: s.execute("return S.trash.length === 0 && document.querySelector('#detailActions').innerHTML === ''"),
                 what="the empty trash")
        self.assertEqual(s.execute("return document.querySelector('#listBody .empty').innerText"),
                         "回收站是空的。\n删除的任务和项目会先放在这里，可以恢复。")


class Settings(Seeded):
    @classmethod
    def seed(cls, ws):
        ws.task("跑着的", "t-0000000f")
        cls.scenario = os.path.join(ws.tmp, "hang.txt")
        with open(cls.scenario, "w") as f:
            f.write("say 开始干活\nhang\n")
        cls.env = {"FAKE_CLAUDE_SCENARIO": cls.scenario}
        cls.other = os.path.join(ws.tmp, "另一个工作区")
        os.makedirs(cls.other)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        # The hanging agent was started in a session of its own; stop whatever of it
        # is left, found by the workspace it was given.
        for pid in os.listdir("/proc"):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if args and args[0].endswith(b"/claude") and any(cls.ws.tmp.encode() in a for a in args):
                try:
                    os.kill(int(pid), 9)
                except OSError:
                    pass

    def open_settings(self):
        s = self.s
        click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
        wait_for(lambda: s.execute("return S.view === 'settings' && !!document.querySelector('#langSeg')"), what="settings")

    def row(self, label):
        return self.s.execute("""const l = [...document.querySelectorAll('.settings .form > label')].find((x) => x.textContent === arguments[0]);
            return l ? l.nextElementSibling.innerText : null;""", label)

    def after_reload(self, lang):
        """Waits for the page to come back in settings in this language; asking while
        the page unloads fails, and counts as not yet."""
        def back():
            try:
                return self.s.execute("return typeof LANG !== 'undefined' && LANG === arguments[0] && "
                                      "typeof S !== 'undefined' && S.view === 'settings' && !!document.querySelector('#langSeg')",
                                      lang)
            except WebDriverError:
                return False
        wait_for(back, timeout=30, what=f"the settings in {lang}")

    def test_a_language_buttons_reload_into_settings(self):
        s = self.s
        self.open_settings()
        self.assertEqual(s.execute("return document.querySelector('#langSeg .on').textContent"), "中文")
        self.assertTrue(s.execute("return document.querySelector('.app').classList.contains('wide')"))
        click_css(s, '#langSeg [data-lang="en"]')
        self.after_reload("en")
        self.assertEqual(s.execute("return [document.querySelector('.settings h2').textContent,"
                                   " document.querySelector('#langSeg .on').textContent]"), ["Settings", "English"])
        with open(self.ws.settings, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["lang"], "en")
        click_css(s, '#langSeg [data-lang="zh"]')
        self.after_reload("zh")

    def test_b_sizes_agent_and_acceptance_switch(self):
        s = self.s
        self.open_settings()
        self.assertEqual(s.execute("return [...document.querySelectorAll('#zoomSeg button')].map((b) => [b.textContent, b.dataset.zoom, b.className])"),
                         [["小", "0.9", ""], ["标准", "1", "on"], ["大", "1.15", ""]])
        self.assertIn("Ctrl + / Ctrl - / Ctrl 0 也可调整", self.row("界面大小"))
        self.assertTrue(self.row("Claude Code").strip().endswith(" ✓ 已找到"), self.row("Claude Code"))
        self.assertIn(self.ws.root, self.row("工作区"))
        self.assertIn("在文件管理器中打开", self.row("工作区"))
        # The switch, on and off, with its toast and its hint.
        for on, toast, hint in ((True, "已打开人工验收", "开："), (False, "已关闭人工验收，改在原平台验收", "关：")):
            clear_toast(s)
            click_css(s, ".inline-switch .switch")
            self.assertEqual(wait_toast(s), toast)
            wait_for(lambda: s.execute("return S.ov.accept_on") is on and self.row("人工验收").strip().startswith(hint), what=hint)
            self.assertIs(s.execute("return document.querySelector('#acceptOn').checked"), on)
        # A failing switch goes back at once and says why.
        s.execute("""window.__call = call;
            window.call = (c, a) => c === 'set_accept' ? Promise.reject('写不进去') : window.__call(c, a);""")
        try:
            clear_toast(s)
            click_css(s, ".inline-switch .switch")
            time.sleep(1)
            self.assertEqual(s.execute("return [document.querySelector('#acceptOn').checked, S.ov.accept_on,"
                                       " document.querySelector('#toast').textContent]"), [False, False, "写不进去"])
        finally:
            s.execute("window.call = window.__call")

    def test_c_workspace_through_the_picker(self):
        s = self.s
        self.open_settings()
        s.execute("window.__picks = []; window.pickFolder = (title) => { window.__picks.push(title); "
                  "return Promise.resolve(window.__pick); };")
        # Cancelled: nothing sent, nothing shown.
        s.execute("window.__pick = null")
        clear_toast(s)
        click_css(s, '[data-act="pickroot"]')
        wait_for(lambda: s.execute("return window.__picks.length === 1"), what="the picker")
        time.sleep(0.5)
        self.assertEqual(s.execute("return [window.__picks[0], document.querySelector('#toast').textContent, S.view]"),
                         ["选择工作区文件夹", "", "settings"])
        # Refused while a task runs.
        self.assertEqual(invoke(s, "run_now", {"id": "t-0000000f"}), {"ok": True})
        wait_for(lambda: s.execute("return S.ov && S.ov.current !== null"), timeout=15, what="a running task")
        s.execute("window.__pick = arguments[0]", self.other)
        clear_toast(s)
        click_css(s, '[data-act="pickroot"]')
        refusal = wait_toast(s)
        self.assertNotEqual(refusal, "已切换工作区")
        self.assertEqual(s.execute("return [S.view, S.ov.root]"), ["settings", self.ws.root])
        invoke(s, "stop")
        wait_for(lambda: s.execute("return S.ov && S.ov.current === null"), timeout=15, what="the run stopped")
        clear_toast(s)
        click_css(s, '[data-act="pickroot"]')
        self.assertEqual(wait_toast(s), "已切换工作区")
        wait_for(lambda: s.execute("return S.view === 'confirm' && S.ov.root === arguments[0]", self.other),
                 what="the new workspace")


class NoAgent(Seeded):
    env = {"PATH": "/usr/bin:/bin"}

    def test_missing_agent_line(self):
        s = self.s
        click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
        got = wait_for(lambda: s.execute("""const l = [...document.querySelectorAll('.settings .form > label')].find((x) => x.textContent === 'Claude Code');
            return l && [l.nextElementSibling.innerHTML, getComputedStyle(l.nextElementSibling.firstElementChild).color];"""),
                       what="the agent row")
        self.assertEqual(got[0], '<span class="bad-text">没找到 claude 命令，请先安装 Claude Code</span>')
        self.assertEqual(got[1], s.execute("return getComputedStyle(document.querySelector('.bad-text')).color"))
        self.assertNotEqual(got[1], s.execute("return getComputedStyle(document.querySelector('.settings h2')).color"))


def keyring_secret(app, name):
    """The secret stored for an account in the keyring of the window's desktop
    session, or None."""
    r = subprocess.run(["secret-tool", "lookup", "service", SERVICE, "account", name],
                       capture_output=True, timeout=20, env=app.env)
    return r.stdout.decode() if r.returncode == 0 else None


class Accounts(Seeded):
    SECRETS = {"git": "tok-git-1", "svn": "pw-svn-2", "ssh": "-----BEGIN KEY-----\nabc\n-----END KEY-----",
               "apikey": "sk-api-3", "custom": "A=1\nB=2"}
    FIELDS = {"git": {"url": "https://h.example/r.git", "user": "gu"}, "svn": {"url": "svn://10.0.0.2/repo", "user": "su"},
              "ssh": {"host": "10.0.0.3", "port": "", "user": "root"}, "apikey": {"var": "MY_KEY"}, "custom": {}}

    def setUp(self):
        s = self.s
        # Every reply the page receives, the refresh's text replies too, is kept, to look
        # for secrets in it.
        s.execute("""if (!window.__replies) {
            window.__replies = [];
            const orig = call;
            window.call = (c, a) => orig(c, a).then((v) => { window.__replies.push(JSON.stringify(v)); return v; },
                                                   (e) => { window.__replies.push(String(e)); throw e; });
            const origText = callText;
            window.callText = (c, a) => origText(c, a).then((v) => { window.__replies.push(v); return v; },
                                                            (e) => { window.__replies.push(String(e)); throw e; });
        }""")
        click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
        wait_for(lambda: s.execute("return S.view === 'settings' && !!document.querySelector('.new-acct')"), what="settings")

    def open_editor(self, name=""):
        s = self.s
        click_until(s, f'[data-acct="{name}"]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                    what="the account panel")
        wait_for(lambda: s.execute("return document.activeElement && document.activeElement.id === 'ac-name'"),
                 what="the account editor")
        settled_panel(s)

    def save(self):
        s = self.s
        clear_toast(s)
        s.execute("document.querySelector('#ac-err').textContent = ''")
        click_css(s, "#ac-save")
        return wait_for(lambda: s.execute("""return document.querySelector('#sheet') ?
            (document.querySelector('#ac-err').textContent && ['err', document.querySelector('#ac-err').textContent]) :
            (document.querySelector('#toast').textContent && ['ok', document.querySelector('#toast').textContent]);"""),
                        what="the save's outcome")

    def fill_kind(self, kind, name, with_secret=True):
        s = self.s
        click_css(s, f'#ac-kind [data-kind="{kind}"]')
        wait_for(lambda: s.execute("return acctEdit.kind") == kind, what=kind)
        fill(s, "#ac-name", name)
        for key, value in self.FIELDS[kind].items():
            fill(s, f'#ac-form [data-f="{key}"]', value)
        fill(s, "#ac-secret", self.SECRETS[kind] if with_secret else "")
        fill(s, "#ac-purpose", "用途 " + kind)

    def accounts(self):
        return self.s.execute("return S.accounts")

    def test_every_kind_created_edited_renamed_switched_and_deleted(self):
        s = self.s
        for kind in self.SECRETS:
            with self.subTest(kind=kind):
                self.open_editor()
                self.assertEqual(s.execute("return document.querySelector('#ac-kind .on').dataset.kind"), "apikey")
                self.fill_kind(kind, "号-" + kind)
                self.assertEqual(self.save(), ["ok", "已保存"])
                a = wait_for(lambda: next((x for x in self.accounts() if x["name"] == "号-" + kind), None),
                             what="the account listed")
                self.assertEqual([a["kind"], a["purpose"], a["fields"], a["has_secret"]],
                                 [kind, "用途 " + kind, self.FIELDS[kind], True])
                self.assertEqual(keyring_secret(self.app, "号-" + kind), self.SECRETS[kind])
        # Edited with an empty secret box: the stored secret stays.
        self.open_editor("号-git")
        self.assertEqual(s.execute("return [document.querySelector('#ac-secret').value, document.querySelector('#ac-secret').placeholder,"
                                   " document.querySelector('#sheet h2').textContent]"), ["", "已保存，不改就留空", "修改账号"])
        fill(s, '#ac-form [data-f="user"]', "gu2")
        self.assertEqual(self.save(), ["ok", "已保存"])
        wait_for(lambda: next(x for x in self.accounts() if x["name"] == "号-git")["fields"]["user"] == "gu2",
                 what="the edited user")
        self.assertEqual(keyring_secret(self.app, "号-git"), self.SECRETS["git"])
        # Renamed and switched to svn: the shared url and user carry over, one entry only.
        self.open_editor("号-git")
        fill(s, "#ac-name", "号-改")
        click_css(s, '#ac-kind [data-kind="svn"]')
        self.assertEqual(s.execute("return [document.querySelector('#ac-name').value, document.querySelector('[data-f=\"url\"]').value,"
                                   " document.querySelector('[data-f=\"user\"]').value]"), ["号-改", "https://h.example/r.git", "gu2"])
        click_css(s, '#ac-kind [data-kind="ssh"]')
        self.assertEqual(s.execute("return [...document.querySelectorAll('#ac-form [data-f]')].map((b) => [b.dataset.f, b.value])"),
                         [["host", ""], ["port", ""], ["user", "gu2"]])
        click_css(s, '#ac-kind [data-kind="svn"]')
        self.assertEqual(self.save(), ["ok", "已保存"])
        names = wait_for(lambda: (lambda n: "号-改" in n and n)([x["name"] for x in self.accounts()]), what="the rename")
        self.assertIn("号-改", names)
        self.assertNotIn("号-git", names)
        self.assertEqual(len(names), 5)
        self.assertEqual(next(x for x in self.accounts() if x["name"] == "号-改")["kind"], "svn")
        self.assertEqual(keyring_secret(self.app, "号-改"), self.SECRETS["git"])
        self.assertIsNone(keyring_secret(self.app, "号-git"))
        # Refusals in the editor's error line, everything typed kept.
        self.open_editor()
        self.fill_kind("apikey", "号-apikey")
        self.assertEqual(self.save()[0], "err")
        fill(s, "#ac-name", "新的")
        fill(s, '[data-f="var"]', "")
        err = self.save()
        self.assertEqual(err[0], "err")
        self.assertEqual(s.execute("return [document.querySelector('#ac-name').value, document.querySelector('#ac-secret').value]"),
                         ["新的", self.SECRETS["apikey"]])
        click_css(s, '#sheet [data-act="sheet-cancel"]')
        # Without a secret: listed with the warning.
        self.open_editor()
        self.fill_kind("git", "无密码", with_secret=False)
        self.assertEqual(self.save(), ["ok", "已保存"])
        # The toast comes before the list is read again.
        row = wait_for(lambda: s.execute("""const b = document.querySelector('[data-acct="无密码"]');
            return b && b.closest('tr').children[2].innerText;"""), what="the new row")
        self.assertEqual(row, "https://h.example/r.git （没填密码）")
        self.assertIsNone(keyring_secret(self.app, "无密码"))
        # Deleted: Cancel keeps, OK removes from the list and the keyring.
        answer_confirms(s, False)
        click_css(s, '[data-delacct="号-ssh"]')
        wait_for(lambda: asked(s), what="the question")
        self.assertEqual(asked(s), ["删除账号「号-ssh」？"])
        time.sleep(0.5)
        self.assertIn("号-ssh", [x["name"] for x in self.accounts()])
        answer_confirms(s, True)
        clear_toast(s)
        click_css(s, '[data-delacct="号-ssh"]')
        self.assertEqual(wait_toast(s), "已删除")
        wait_for(lambda: "号-ssh" not in [x["name"] for x in self.accounts()], what="the account gone")
        self.assertIsNone(keyring_secret(self.app, "号-ssh"))
        # No secret ever reached the page.
        replies = "\n".join(s.execute("return window.__replies"))
        page = s.execute("return document.documentElement.outerHTML")
        for secret in self.SECRETS.values():
            for line in secret.split("\n"):
                if len(line) > 3:
                    self.assertNotIn(line, replies)
                    self.assertNotIn(line, page)


class KeyringMissing(Seeded):
    env = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/hollin-no-bus"}

    def test_secret_store_unavailable_message(self):
        s = self.s
        click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
        wait_for(lambda: s.execute("return S.view === 'settings' && !!document.querySelector('.new-acct')"), what="settings")
        click_until(s, '[data-acct=""]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                    what="the account panel")
        wait_for(lambda: s.execute("return !!document.querySelector('#ac-name')"), what="the editor")
        settled_panel(s)
        fill(s, "#ac-name", "钥匙")
        fill(s, '[data-f="var"]', "K")
        fill(s, "#ac-secret", "v")
        started = time.monotonic()
        click_css(s, "#ac-save")
        err = wait_for(lambda: s.execute("return document.querySelector('#ac-err').textContent"), timeout=60,
                       what="the store's message")
        self.assertLess(time.monotonic() - started, 60)
        self.assertTrue(s.execute("return !!document.querySelector('#sheet')"))
        self.assertEqual(s.execute("return S.accounts"), [])
        self.assertTrue(err.startswith(("写入钥匙串失败：", "钥匙串打不开：")), err)


if __name__ == "__main__":
    unittest.main()
