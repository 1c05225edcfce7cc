"""The native commands and the window's own operations through the real
window: every command called through window.__HOLLIN__.invoke on a real
workspace, a task run with the fake agent, stop, decisions, a discussion
beside the refresh, the link opener's scope, the native confirm, and the end
of every agent when the window goes away."""
import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from app import App, BINARY_DIR, WindowTestCase, read_until, wait_for as wait_within

FAKE_AGENT_DIR = os.path.join(BINARY_DIR, "fake-agent")


# Runs of the fake agent take longer than the page's own steps.
def wait_for(check, timeout=20, what="condition"):
    return wait_within(check, timeout, what)


class Place:
    """A home, settings file, workspace, scenario file and PATH that outlive
    one start of the window, so that a second start sees the same files."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="hollin-e2e-shell-")
        self.home = os.path.join(self.dir, "home")
        self.root = os.path.join(self.dir, "ws")
        self.bin = os.path.join(self.dir, "bin")
        self.settings = os.path.join(self.dir, "settings.json")
        self.scenario = os.path.join(self.dir, "scenario.txt")
        self.dump = os.path.join(self.dir, "dump")
        self.opened = os.path.join(self.dir, "opened.txt")
        for d in (self.home, os.path.join(self.home, ".config"), os.path.join(self.home, ".local/share"),
                  self.bin, self.dump):
            os.makedirs(d, exist_ok=True)
        # The scheduler stays paused: runs start only when a test asks.
        with open(self.settings, "w") as f:
            json.dump({"root": self.root, "paused": True, "accept": False, "lang": "zh"}, f)
        # Stand-ins for the desktop's opener and for a web browser.
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(opener, 0o755)
        apps = os.path.join(self.home, ".local/share/applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                    f"Exec={opener} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        with open(os.path.join(self.home, ".config/mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=fake-browser.desktop\n" for s in ("http", "https", "mailto", "tel")))
        self.set_scenario("say 在看\nresult 0 做完了\n")

    def set_scenario(self, text):
        with open(self.scenario, "w") as f:
            f.write(text)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "VANTRY_SETTINGS": self.settings,
            "PATH": f"{self.bin}:{FAKE_AGENT_DIR}:{os.environ.get('PATH', '/usr/bin:/bin')}",
            "FAKE_CLAUDE_SCENARIO": self.scenario,
            "FAKE_CLAUDE_DUMP": self.dump,
            "LANGUAGE": "zh_CN",
        }

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def read(self, rel):
        with open(os.path.join(self.root, rel)) as f:
            return f.read()

    def opened_lines(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def first_refresh(s):
    """Waits until the page has shown the overview once."""
    wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.ov !== null"), what="first refresh")


class PlaceWindow(WindowTestCase):
    """One window for the class on a Place that seed() fills before it starts:
    cls.place, cls.app and its WebDriver session cls.s, past the first refresh."""

    @classmethod
    def seed(cls, place):
        pass

    @classmethod
    def extra_env(cls):
        return cls.place.env()

    @classmethod
    def setUpClass(cls):
        cls.place = Place()
        cls.seed(cls.place)
        super().setUpClass()
        first_refresh(cls.s)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.place.close()

    def stop_current_run(self):
        """Stops the run under way, if any, so that none outlives a test."""
        self.s.settle("window.__HOLLIN__.invoke('stop')")
        wait_for(lambda: self.s.settle("window.__HOLLIN__.invoke('overview')")["ok"]["current"] is None,
                 what="no current run")


def read_text(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Shell(unittest.TestCase):
    def setUp(self):
        self.place = Place()
        self.addCleanup(self.place.close)
        self.app = App(extra_env=self.place.env()).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)
        self.s = self.app.session

    def invoke(self, cmd, args=None):
        return self.s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args or {})})")

    def ok(self, cmd, args=None):
        r = self.invoke(cmd, args)
        self.assertIn("ok", r, f"{cmd}: {r}")
        return r["ok"]

    def err(self, cmd, args=None):
        r = self.invoke(cmd, args)
        self.assertIn("err", r, f"{cmd}: {r}")
        self.assertEqual(r["err"]["type"], "string")
        self.assertFalse(r["err"]["isError"])
        return r["err"]["text"]

    def new_task(self, name):
        return self.ok("save_task", {"task": {"name": name, "schedule": "每天 09:00", "enabled": True,
                                              "projects": [], "timeout_min": 5, "body": "做点事"}})

    def runs_of(self, task_id):
        return self.ok("list_runs", {"task": task_id, "limit": 10})

    def test_every_command(self):
        seen = set()

        def ok(cmd, args=None):
            seen.add(cmd)
            return self.ok(cmd, args)

        def err(cmd, args=None):
            seen.add(cmd)
            return self.err(cmd, args)

        ov = ok("overview")
        self.assertEqual(ov["root"], self.place.root)
        self.assertEqual((ov["paused"], ov["lang"], ov["lang_pref"]), (True, "zh", "zh"))
        self.assertTrue(ov["claude"].endswith("/fake-agent/claude"))
        self.assertIsNone(ov["current"])
        self.assertEqual(ok("list_tasks"), [])
        tid = ok("save_task", {"task": {"name": "日报", "schedule": "每天 09:00", "enabled": True,
                                         "projects": [], "timeout_min": 5, "body": "写日报"}})
        self.assertRegex(tid, r"^t-[0-9a-f]{8}$")
        self.assertIn("看不懂定时", err("save_task", {"task": {"name": "x", "schedule": "随便", "enabled": True,
                                                          "projects": [], "timeout_min": 5, "body": ""}}))
        self.assertIn("save_task", err("save_task", {"task": {"name": "x", "schedule": "每天 09:00",
                                                          "enabled": True, "projects": [],
                                                          "timeout_min": 1.5, "body": ""}}))
        rows = ok("list_tasks")
        self.assertEqual([(r["id"], r["state"], r["next"] is None) for r in rows], [(tid, "new", True)])
        self.assertIsNone(ok("set_enabled", {"id": tid, "enabled": False}))
        self.assertEqual(ok("list_tasks")[0]["state"], "off")
        self.assertEqual(err("set_enabled", {"id": "t-00000000", "enabled": True}), "任务不见了")
        self.assertIn("enabled", err("set_enabled", {"id": tid, "enabled": 1}))
        self.assertIsNone(ok("set_task_order", {"names": [tid]}))

        self.place.write("确认/待确认/a.md", "---\n任务: 日报\n标题: 要不要\n---\n正文\n")
        pending = ok("list_pending", {"kind": "confirm"})
        self.assertEqual([(p["file"], p["task_id"], p["title"]) for p in pending], [("a.md", tid, "要不要")])
        self.assertEqual(ok("list_pending", {"kind": "other"}), [])
        self.assertEqual(ok("list_runs", {"task": None, "limit": 10}), [])
        self.assertEqual(ok("run_steps", {"id": 1, "from": 0}), [])
        self.assertIn("run_steps", err("run_steps", {"id": "1", "from": 0}))
        self.assertIn("run_steps", err("run_steps", {"id": -1, "from": 0}))

        projects = ok("list_projects")
        self.assertGreaterEqual(len(projects), 1)  # the sample project
        pid = ok("save_project", {"id": None, "name": "仓库", "body": "在 /src"})
        self.assertRegex(pid, r"^p-[0-9a-f]{8}$")
        self.assertEqual(err("save_project", {"name": "仓库", "body": ""}), "已有同名项目")
        self.assertEqual(ok("list_trash"), [])
        self.assertIsNone(ok("delete_item", {"kind": "project", "id": pid}))
        self.assertEqual(err("delete_item", {"kind": "project", "id": pid}), "找不到这个文件")
        trash = ok("list_trash")
        self.assertEqual([t["name"] for t in trash], ["仓库"])
        self.assertEqual(ok("restore_trash", {"id": trash[0]["id"]}), "仓库")
        self.assertEqual(err("restore_trash", {"id": "nonsense"}), "不对")
        ok("delete_item", {"kind": "project", "id": pid})
        self.assertIsNone(ok("purge_trash", {"id": ""}))
        self.assertEqual(err("purge_trash", {"id": "nonsense"}), "不对")

        self.assertEqual(ok("list_accounts"), [])
        self.assertEqual(err("save_account", {"account": {"name": " ", "kind": "git", "purpose": ""}}),
                         "名字不能为空")
        # The tests run with a private, unlocked Secret Service.
        self.assertIsNone(ok("save_account", {"account": {"name": "gh", "kind": "git", "purpose": "推送",
                                                           "fields": {"url": "https://git.invalid"},
                                                           "secret": "tok-123456"}}))
        accounts = ok("list_accounts")
        self.assertEqual([(a["name"], a["has_secret"]) for a in accounts], [("gh", True)])
        self.assertNotIn("tok-123456", json.dumps(accounts))
        self.assertIsNone(ok("delete_account", {"name": "gh"}))
        self.assertEqual(ok("list_accounts"), [])

        self.assertIsNone(ok("set_paused", {"paused": False}))
        self.assertFalse(ok("overview")["paused"])
        ok("set_paused", {"paused": True})
        self.assertIsNone(ok("set_accept", {"on": True}))
        self.assertTrue(ok("overview")["accept_on"])
        self.assertIsNone(ok("set_lang", {"lang": "en"}))
        self.assertEqual(ok("overview")["lang"], "en")
        self.assertEqual(err("set_enabled", {"id": "t-00000000", "enabled": True}), "The task is missing")
        ok("set_lang", {"lang": "zh"})
        with open(self.place.settings) as f:
            self.assertEqual(json.load(f), {"root": self.place.root, "paused": True, "accept": True,
                                            "lang": "zh"})

        self.assertIsNone(ok("open_path", {"path": "/tmp/some folder"}))
        wait_for(lambda: "/tmp/some folder" in self.place.opened_lines(), what="the file manager")

        self.assertTrue(ok("run_now", {"id": "t-nothing"}))
        self.assertIsNone(ok("stop"))
        decided = self.s.settle("window.__HOLLIN__.invoke('decide', {kind: 'confirm', files: ['a.md'],"
                                " decision: '同意做', note: '好'})")
        seen.add("decide")
        self.assertEqual(decided, {"ok": ["日报"]})
        done_dir = os.path.join(self.place.root, "确认/已确认")
        self.assertIn("结果: 同意做", "".join(read_text(os.path.join(done_dir, f)) for f in os.listdir(done_dir)))
        self.place.write("确认/待确认/b.md", "---\n标题: 问\n---\n正文\n")
        self.place.set_scenario("reply 可以这样做\n")
        self.assertEqual(ok("discuss", {"kind": "confirm", "file": "b.md", "message": "怎么做？"}),
                         {"reply": "可以这样做", "not_recorded": ""})
        self.assertEqual(err("discuss", {"kind": "confirm", "file": "gone.md", "message": "?"}),
                         "这张单子已经处理掉了")

        other = os.path.join(self.place.dir, "ws2")
        self.assertIsNone(ok("set_root", {"path": other}))
        self.assertEqual(ok("overview")["root"], other)
        self.assertTrue(os.path.isdir(os.path.join(other, "任务")))
        seen.add("set_root")

        self.assertEqual(len(seen), 26, sorted(seen))

    def test_run_now_seen_through_overview_and_steps_then_stop(self):
        tid = self.new_task("慢活")
        self.place.set_scenario("pace 300\nsay 第一步\ntool Bash command ls\nsay 第二步\n"
                                "result 0 全做完了\n")
        self.assertTrue(self.ok("run_now", {"id": tid}))
        cur = wait_for(lambda: self.ok("overview")["current"], what="the current run")
        self.assertEqual((cur["task_id"], cur["status"]), (tid, "running"))
        steps = wait_for(lambda: self.ok("run_steps", {"id": cur["id"], "from": 0}), what="live steps")
        more = wait_for(lambda: self.ok("run_steps", {"id": cur["id"], "from": len(steps)}),
                        what="the next steps")
        self.assertTrue(more)
        done = wait_for(lambda: [r for r in self.runs_of(tid) if r["status"] != "running"], what="the end")
        self.assertEqual((done[0]["status"], done[0]["summary"]), ("ok", "全做完了"))
        texts = [st["text"] for st in self.ok("run_steps", {"id": cur["id"], "from": 0})]
        self.assertIn("第一步", texts)
        self.assertEqual(self.ok("list_tasks")[0]["state"], "ok")

        # stop: the agent says nothing and would sleep for a minute.
        self.place.set_scenario("say 开始\nsleep 60000\nresult 0 不该到这里\n")
        self.assertTrue(self.ok("run_now", {"id": tid}))
        cur = wait_for(lambda: self.ok("overview")["current"], what="the second run")
        wait_for(lambda: self.ok("run_steps", {"id": cur["id"], "from": 0}), what="its first step")
        self.assertIsNone(self.ok("stop"))
        stopped = wait_for(lambda: [r for r in self.runs_of(tid) if r["id"] == cur["id"]
                                    and r["status"] != "running"], what="the stopped run")
        self.assertEqual(stopped[0]["status"], "stopped")
        self.assertIsNone(self.ok("overview")["current"])

    def test_decide_queues_the_sheets_task(self):
        tid = self.new_task("周报")
        self.place.write("验收/待验收/r.md", f"---\n任务: {tid}\n---\n做完了\n")
        self.place.set_scenario("say 接着做\nsleep 3000\nresult 0 好了\n")
        r = self.s.settle("window.__HOLLIN__.invoke('decide', {kind: 'accept', files: ['r.md'],"
                          " decision: '不通过', note: '再改改'})")
        self.assertEqual(r, {"ok": [tid]})
        ov = wait_for(lambda: (lambda o: o if (o["current"] and o["current"]["task_id"] == tid)
                               or "周报" in o["queue"] else None)(self.ok("overview")),
                      what="the task queued or running")
        self.assertTrue(ov)
        wait_for(lambda: self.runs_of(tid), what="a run of the decided task")

    def test_discussion_answers_while_refreshes_go_on(self):
        self.place.write("确认/待确认/d.md", "---\n标题: 讨论\n---\n正文\n")
        # Long enough for a loaded machine to fit the refreshes in.
        self.place.set_scenario("sleep 6000\nreply 慢慢回答\n")
        self.s.execute("""
            window.__talk = null;
            window.__HOLLIN__.invoke('discuss', {kind: 'confirm', file: 'd.md', message: '你好'})
              .then((v) => { window.__talk = {ok: v}; }, (e) => { window.__talk = {err: e}; });
            return 0;""")
        quick = 0
        while self.s.execute("return window.__talk") is None:
            t0 = time.monotonic()
            self.ok("overview")
            self.ok("list_tasks")
            self.ok("list_pending", {"kind": "confirm"})
            if time.monotonic() - t0 < 1.0:
                quick += 1
            time.sleep(0.1)
        self.assertGreaterEqual(quick, 5, "refreshes were answered during the discussion")
        self.assertEqual(self.s.execute("return window.__talk"),
                         {"ok": {"reply": "慢慢回答", "not_recorded": ""}})
        text = self.place.read("确认/待确认/d.md")
        self.assertIn("## 讨论", text)
        self.assertIn("**我**", text)
        self.assertIn("**AI**", text)
        self.assertIn("慢慢回答", text)

    def test_link_opener_scope_and_refused_operations(self):
        for url in ("https://example.invalid/a", "http://example.invalid/b", "mailto:a@example.invalid",
                    "tel:+1555"):
            with self.subTest(url=url):
                r = self.s.settle(f"window.__HOLLIN__.opener.openUrl({json.dumps(url)})")
                self.assertEqual(r, {"ok": None})
                wait_for(lambda: url in self.place.opened_lines(), what=f"{url} opened")
        for url in ("file:///etc/passwd", "javascript:alert(1)", "/etc", "HTTPS://x", "ftp://x"):
            with self.subTest(url=url):
                r = self.s.settle(f"window.__HOLLIN__.opener.openUrl({json.dumps(url)})")
                self.assertEqual(r["err"]["type"], "string", r)
        time.sleep(0.5)
        self.assertNotIn("file:///etc/passwd", self.place.opened_lines())
        for expr in ("window.__HOLLIN__.window.setTitle('x')", "window.__HOLLIN__.window.close()",
                     "window.__HOLLIN__.opener.openPath('/etc')", "window.__HOLLIN__.app.exit()",
                     "window.__HOLLIN__.window.startDragging()"):
            with self.subTest(expr=expr):
                r = self.s.settle(expr)
                self.assertEqual(r["err"]["type"], "string", r)
                self.assertFalse(r["err"]["isError"])
        self.assertEqual(self.s.title(), "Hollin")
        self.assertEqual(self.s.settle("window.__HOLLIN__.webview.setZoom(1.25)"), {"ok": None})
        self.assertEqual(self.s.settle("window.__HOLLIN__.webview.setZoom(1)"), {"ok": None})
        self.assertEqual(self.s.settle("window.__HOLLIN__.webview.setZoom('x')")["err"]["type"], "string")

    def test_confirm_answers_ok_and_cancel_without_blocking(self):
        for key, expected in (("Return", True), ("Escape", False)):
            with self.subTest(key=key):
                self.s.execute("""
                    window.__answer = 'none';
                    const p = window.confirm('删除「日报」？');
                    window.__isPromise = p instanceof Promise;
                    p.then((v) => { window.__answer = v; });
                    return 0;""")
                self.assertTrue(self.s.execute("return window.__isPromise"))
                # The box is open and the page and the commands keep working.
                self.assertIn("root", self.ok("overview"))
                self.assertEqual(self.s.execute("return window.__answer"), "none")
                self.app.answer_dialog(key)
                got = wait_for(lambda: (lambda a: a if a != "none" else None)(
                    self.s.execute("return window.__answer")) is not None, what="the answer")
                self.assertTrue(got)
                self.assertIs(self.s.execute("return window.__answer"), expected)

    def test_folder_picker_cancelled_gives_null_and_never_blocks(self):
        self.s.execute("""
            window.__picked = 'none';
            window.__HOLLIN__.dialog.open({directory: true, multiple: false, title: '选择工作区文件夹'})
              .then((v) => { window.__picked = {ok: v}; }, (e) => { window.__picked = {err: String(e)}; });
            return 0;""")
        self.assertIn("root", self.ok("overview"))
        self.assertEqual(self.s.execute("return window.__picked"), "none")
        self.app.answer_dialog("Escape")
        got = wait_for(lambda: (lambda v: v if v != "none" else None)(self.s.execute("return window.__picked")),
                       what="the picker's answer")
        self.assertEqual(got, {"ok": None})

    def test_drag_region_press_is_consumed(self):
        r = self.s.execute("""
            window.__seen = 0;
            document.addEventListener('mousedown', () => { window.__seen++; });
            const el = document.querySelector('.list > .bar[data-drag-region]');
            const ev = new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0, detail: 1});
            const kept = el.dispatchEvent(ev);
            const child = document.querySelector('#detailActions');
            child.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0, detail: 1}));
            return [kept, window.__seen];""")
        self.assertEqual(r, [False, 1])  # default prevented; only the child's press reached the page
        before = self.s.window_rect()
        self.assertEqual(self.s.settle("window.__HOLLIN__.window.internalToggleMaximize()"), {"ok": None})
        self.assertEqual(self.s.settle("window.__HOLLIN__.window.internalToggleMaximize()"), {"ok": None})
        time.sleep(0.3)
        self.assertEqual((self.s.window_rect()["x"], self.s.window_rect()["y"]), (before["x"], before["y"]))


class Exit(unittest.TestCase):
    def test_closing_during_a_run_leaves_no_agent_and_the_next_start_lists_it(self):
        place = Place()
        self.addCleanup(place.close)
        place.set_scenario("say 开始\ngrandchild 60000\nsleep 60000\nresult 0 不该到这里\n")
        with App(extra_env=place.env()) as app:
            s = app.session
            call = lambda cmd, args: s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args)})")
            tid = call("save_task", {"task": {"name": "长活", "schedule": "每天 09:00", "enabled": True,
                                                "projects": [], "timeout_min": 5, "body": ""}})["ok"]
            self.assertEqual(call("run_now", {"id": tid}), {"ok": True})
            cur = wait_for(lambda: call("overview", {})["ok"]["current"], what="the run")
            pid_file = os.path.join(place.dump, "pid")
            agent = int(wait_for(lambda: read_text(pid_file),
                                 what="the agent's pid"))
            grand_file = os.path.join(place.dump, "grandchild.pid")
            grand = int(wait_for(lambda: read_text(grand_file),
                                 what="the grandchild's pid"))
            self.assertTrue(pid_alive(agent))
            windows = app.window_processes()
            self.assertEqual(len(windows), 1)
            os.kill(windows[0], signal.SIGTERM)
            wait_for(lambda: not pid_alive(windows[0]), what="the window process to end")
            # A killed process may take a moment to be gone; one left alive would sleep a minute.
            self.assertFalse(read_until(lambda: pid_alive(agent), False, timeout=5), "the agent outlived the window")
            self.assertFalse(read_until(lambda: pid_alive(grand), False, timeout=5),
                             "the agent's child outlived the window")
            app.session = None  # the browser is gone; nothing to close

        with App(extra_env=place.env()) as app:
            s = app.session
            runs = s.settle(f"window.__HOLLIN__.invoke('list_runs', {{task: {json.dumps(tid)}, limit: 5}})")["ok"]
            self.assertEqual([r["id"] for r in runs], [cur["id"]])
            self.assertEqual(runs[0]["status"], "stopped")
            self.assertEqual(runs[0]["summary"], "Hollin 退出时中断了这次运行，下次定时会重新处理")


if __name__ == "__main__":
    unittest.main()
