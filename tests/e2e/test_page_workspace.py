"""The page on a seeded workspace in the real window: the start-up language, the
navigation's counts and tags, each view's list, a sheet dropped into the folder,
and hostile names and bodies from the workspace shown literally."""
import datetime
import json
import os
import shutil
import tempfile
import time
import unittest

from app import App, BINARY_DIR, click_until, open_view, read_until, wait_for
from test_page import HOSTILE_BODY

FAKE_AGENT_DIR = os.path.join(BINARY_DIR, "fake-agent")

# A name that is a valid document name (no slash) and full of markup.
HOSTILE_NAME = '<img src=x onerror="window.__pwned=1"> & "q" <b>b'


def local_iso(dt):
    return dt.astimezone().isoformat(timespec="seconds")


class Workspace:
    """A workspace folder with tasks, sheets and a run journal, and its settings."""

    def __init__(self, lang="zh", paused=False, accept=False):
        self.tmp = tempfile.mkdtemp(prefix="hollin-e2e-ws-")
        self.root = os.path.join(self.tmp, "ws")
        self.settings = os.path.join(self.tmp, "settings.json")
        for d in ("任务", "项目", "确认/待确认", "验收/待验收", ".vantry/logs"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        with open(self.settings, "w", encoding="utf-8") as f:
            json.dump({"root": self.root, "paused": paused, "accept": accept, "lang": lang}, f)
        # A daily time that is neither due nor about to be: three hours from now.
        self.later = (datetime.datetime.now() + datetime.timedelta(hours=3)).strftime("%H:%M")
        self.runs = []

    def task(self, name, tid, schedule=None, enabled=True, body="做点事"):
        text = (f"---\nID: {tid}\n定时: {schedule or '每天 ' + self.later}\n开启: {'true' if enabled else 'false'}\n"
                f"超时: 60 分钟\n模式: 敏感需确认\n---\n{body}\n")
        self._write(os.path.join("任务", name + ".md"), text)

    def sheet(self, kind, file, title, task, body="正文", age=0):
        folder = "确认/待确认" if kind == "confirm" else "验收/待验收"
        path = self._write(os.path.join(folder, file), f"---\n任务: {task}\n标题: {title}\n---\n{body}\n")
        stamp = time.time() - 1000 + age
        os.utime(path, (stamp, stamp))
        return path

    def run(self, tid, task, status, summary, minutes_ago):
        start = datetime.datetime.now() - datetime.timedelta(minutes=minutes_ago)
        end = start + datetime.timedelta(seconds=65)
        self.runs.append({"id": int(start.timestamp() * 1000), "task_id": tid, "task": task, "start": local_iso(start),
                          "end": local_iso(end), "status": status, "summary": summary, "log": "/nonexistent.jsonl"})
        self._write(".vantry/runs.jsonl", "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in self.runs))

    def _write(self, rel, text):
        path = os.path.join(self.root, rel)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def app(self, **env):
        env = {"VANTRY_SETTINGS": self.settings,
               "PATH": FAKE_AGENT_DIR + os.pathsep + "/usr/bin" + os.pathsep + "/bin", **env}
        return App(extra_env=env)

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def page_ready(s):
    wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.ov !== null && "
                               "document.querySelector('#nav .nav-item.on') !== null"),
             timeout=30, what="the first refresh")


class SeededWindow(unittest.TestCase):
    """One window for the class on a workspace that seed() fills before it
    starts: cls.ws, cls.app and its WebDriver session cls.s."""
    lang = "zh"
    env = {}

    @classmethod
    def workspace(cls):
        return Workspace(lang=cls.lang)

    @classmethod
    def seed(cls, ws):
        pass

    @classmethod
    def setUpClass(cls):
        cls.ws = cls.workspace()
        cls.seed(cls.ws)
        cls.app = cls.ws.app(**cls.env).__enter__()
        cls.s = cls.app.session
        page_ready(cls.s)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.ws.remove()


class StartLanguage(unittest.TestCase):
    def test_language_from_the_native_side(self):
        cases = [("zh", "zh-CN", "待确认", "自动运行"), ("en", "en-US", "To confirm", "Auto-run"),
                 ("ja", "ja-JP", "確認待ち", "自動実行")]
        for lang, locale, title, auto in cases:
            with self.subTest(lang=lang):
                ws = Workspace(lang=lang)
                try:
                    with ws.app() as a:
                        s = a.session
                        page_ready(s)
                        got = s.execute("""return [document.documentElement.lang,
                            document.querySelector('#listTitle').textContent,
                            document.querySelector('#autoLabel').textContent, LANG];""")
                        self.assertEqual(got, [locale, title, auto, lang])
                finally:
                    ws.remove()


class SeededWorkspace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ws = cls.ws = Workspace(accept=False)
        ws.task("日报", "t-0000000a")
        ws.task("关掉的", "t-0000000b", enabled=False)
        ws.task("定时坏", "t-0000000c", schedule="乱写一通")
        ws.task("失败的", "t-0000000d")
        ws.task(HOSTILE_NAME, "t-0000000e")
        ws.task("跑着的", "t-0000000f")
        ws.task("排队的", "t-00000010")
        ws.run("t-0000000d", "失败的", "failed", "\n## **崩了** `x` - 再试", 60)
        ws.run("t-0000000a", "日报", "ok", "完成", 50)
        ws.sheet("confirm", "a.md", "较早的单子", "日报", age=0)
        ws.sheet("confirm", HOSTILE_NAME + ".md", HOSTILE_NAME, HOSTILE_NAME, body=HOSTILE_BODY, age=10)
        ws.sheet("accept", "c.md", "要验收的", "日报", age=20)
        scenario = os.path.join(ws.tmp, "hang.txt")
        with open(scenario, "w") as f:
            f.write("say 开始干活\nhang\n")
        cls.app = ws.app(FAKE_CLAUDE_SCENARIO=scenario).__enter__()
        cls.s = cls.app.session
        page_ready(cls.s)
        # One task running (its agent hangs), one waiting behind it.
        for tid in ("t-0000000f", "t-00000010"):
            r = cls.s.settle(f"window.__HOLLIN__.invoke('run_now', {{id: '{tid}'}})")
            assert r == {"ok": True}, r
        wait_for(lambda: cls.s.execute("return S.ov && S.ov.current !== null && S.ov.queue.length === 1"),
                 timeout=15, what="a current run and a queued task")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.ws.remove()

    def go(self, view):
        open_view(self.s, view)

    def entry(self, view):
        return self.s.execute("""
            const e = document.querySelector('#nav [data-view="' + arguments[0] + '"]');
            if (!e) return null;
            const tag = e.querySelector('.st, .count');
            return {cls: e.className, name: e.querySelector('.name').textContent,
                    tag: tag ? [tag.className, tag.textContent] : null, title: e.title || null};""", view)

    def test_navigation_counts_and_tags(self):
        s = self.s
        self.assertEqual(self.entry("confirm")["tag"], ["count hot", "2"])
        # The acceptance switch is off, but a pending sheet keeps the entry.
        self.assertEqual(self.entry("accept")["tag"], ["count hot", "1"])
        self.assertEqual(self.entry("running")["tag"], ["count", "2"])
        self.assertIsNone(self.entry("recent")["tag"])
        self.assertEqual(self.entry("task:t-0000000f")["tag"], ["st run", "运行中"])
        self.assertEqual(self.entry("task:t-00000010")["tag"], ["st run", "排队中"])
        off = self.entry("task:t-0000000b")
        self.assertEqual(off["tag"], ["st off", "已暂停"])
        self.assertIn("dim", off["cls"])
        self.assertEqual(off["title"], "已暂停")
        self.assertEqual(self.entry("task:t-0000000c")["tag"], ["st bad", "定时有误"])
        self.assertEqual(self.entry("task:t-0000000d")["tag"], ["st bad", "失败"])
        daily = self.entry("task:t-0000000a")
        self.assertEqual(daily["tag"], ["count", self.ws.later])
        self.assertTrue(daily["title"].startswith("下次运行 ") and daily["title"].endswith(self.ws.later), daily)
        self.assertEqual(self.entry("task:t-0000000e")["name"], HOSTILE_NAME)
        # Pausing everything: the master switch's tag, the switch and its line.
        auto = s.find("#auto")
        s.execute("document.querySelector('#auto').click()")
        try:
            wait_for(lambda: self.entry("task:t-0000000a")["tag"] == ["st off", "总开关关"], what="the paused tag")
            self.assertEqual(self.entry("task:t-0000000d")["tag"], ["st off", "总开关关"])
            self.assertEqual(self.entry("task:t-0000000b")["tag"], ["st off", "已暂停"])
            self.assertEqual(self.entry("task:t-0000000f")["tag"], ["st run", "运行中"])
            # A refresh of the timer may show the pause before the switch's own answer brings the toast.
            paused = [False, "已暂停，正在跑的会跑完", "自动运行已暂停"]
            self.assertEqual(read_until(lambda: s.execute("return [document.querySelector('#auto').checked, "
                                                          "document.querySelector('#autoSub').textContent, "
                                                          "document.querySelector('#toast').textContent]"), paused),
                             paused)
        finally:
            s.execute("document.querySelector('#auto').click()")
            wait_for(lambda: self.entry("task:t-0000000a")["tag"] == ["count", self.ws.later], what="unpaused")
        self.assertTrue(auto)

    def rows(self):
        return self.s.execute("""return [...document.querySelectorAll('#listBody .row')].map((r) => [
            r.querySelector('.t').textContent, (r.querySelector('.m') || {}).textContent || '',
            (r.querySelector('.s') || {}).textContent || '']);""")

    def test_each_view_lists_its_records(self):
        s = self.s
        self.go("confirm")
        rows = wait_for(lambda: len(self.rows()) == 2 and self.rows())
        self.assertEqual([r[0] for r in rows], ["较早的单子", HOSTILE_NAME], "oldest first")
        self.assertTrue(rows[1][2].startswith(HOSTILE_NAME + " · "), rows[1])
        self.go("accept")
        self.assertEqual(wait_for(lambda: self.rows())[0][0], "要验收的")
        self.go("running")
        rows = wait_for(lambda: len(self.rows()) == 2 and self.rows())
        self.assertTrue(rows[0][0].startswith("跑着的 · "), rows)
        self.assertTrue(rows[0][1].startswith("处理中 "), rows)
        self.assertEqual(rows[1][:2], ["排队的", "排队中"])
        self.go("recent")
        rows = wait_for(lambda: len(self.rows()) >= 3 and self.rows())
        by_task = {r[0].split(" · ")[0]: r for r in rows}
        self.assertEqual(by_task["失败的"][2], "崩了 x  再试")
        self.assertTrue(by_task["失败的"][1].startswith("失败 1 分 5 秒"), by_task["失败的"])
        self.assertTrue(by_task["日报"][1].startswith("已完成 "), by_task["日报"])
        # A task view lists its own runs only and opens the newest.
        self.go("task:t-0000000d")
        rows = wait_for(lambda: self.rows())
        self.assertEqual(len(rows), 1)
        self.assertEqual(s.execute("return document.querySelector('#listTitle').textContent"), "失败的")
        # The newest run opens once the view's own refresh is back; another may draw the list first.
        self.assertEqual(read_until(lambda: s.execute("return S.runId"), self.ws.runs[0]["id"]),
                         self.ws.runs[0]["id"])
        self.go("task:t-0000000c")
        self.assertEqual(wait_for(lambda: s.execute("const e = document.querySelector('#listBody .empty'); return e && e.innerText")),
                         "还没有运行过。\n点右上角「立即执行」试一次。")

    def test_a_dropped_sheet_appears_within_one_refresh(self):
        s = self.s
        self.go("confirm")
        wait_for(lambda: len(self.rows()) == 2)
        # Each refresh that starts from here on notes when it started and, once
        # drawn, whether the new sheet's row was there.
        s.execute("""window.__dropped = null; window.__after = [];
            window.__plainRefresh = refresh;
            refresh = async function () {
                const started = window.__dropped === null ? null : performance.now() - window.__dropped;
                try { return await window.__plainRefresh(); } finally {
                    if (started !== null) window.__after.push([started,
                        [...document.querySelectorAll('#listBody .row .t')].some((t) => t.textContent === '刚放进来的')]);
                }
            };""")
        try:
            self.ws.sheet("confirm", "new.md", "刚放进来的", "日报", age=500)
            s.execute("window.__dropped = performance.now()")
            first = wait_for(lambda: s.execute("return window.__after[0]"), timeout=20, what="a refresh after the drop")
            # The next refresh shows it: the timer's, at most one period later.
            self.assertLess(first[0], 3500)
            self.assertTrue(first[1], "the first refresh after the drop did not show the sheet")
        finally:
            s.execute("refresh = window.__plainRefresh")
        self.assertEqual(self.entry("confirm")["tag"], ["count hot", "3"])
        os.remove(os.path.join(self.ws.root, "确认/待确认/new.md"))
        wait_for(lambda: len(self.rows()) == 2, what="the sheet gone again")

    def test_an_unchanged_list_comes_back_as_a_short_note(self):
        # The refresh reads its lists as text; one that has not changed since the
        # page last read it crosses the bridge as a note, and the page is handed the
        # text it holds. A change on disk is in the very next reply.
        s = self.s
        s.execute("""
            const ipc = window.webkit.messageHandlers.ipc;
            const post = ipc.postMessage.bind(ipc);
            window.__notes = [];
            window.__mine = false;
            ipc.postMessage = (m) => {
              const p = post(m);
              if (window.__mine) p.then((r) => window.__notes.push(String(r).split('\\n')[0]));
              return p;
            };
            window.__text = (cmd, args) => {
              window.__mine = true;
              try { return window.__HOLLIN__.invokeText(cmd, args); } finally { window.__mine = false; }
            };
            // The page's own refresh shares the kept replies: one that read the
            // new sheet first would turn the test's "ok" into "same". The
            // test's first call is answered after any refresh call sent before.
            window.__pageRefresh = refresh;
            refresh = async () => {};""")
        try:
            accept = "window.__text('list_pending', {kind: 'accept'})"
            first = s.settle(accept)["ok"]
            self.assertEqual(json.loads(first),
                             s.settle("window.__HOLLIN__.invoke('list_pending', {kind: 'accept'})")["ok"])
            self.assertEqual(s.settle(accept)["ok"], first)
            self.assertRegex(s.execute("return window.__notes.at(-1)"), r"^same \d+$")
            path = self.ws.sheet("accept", "d.md", "新来的验收", "日报", age=30)
            self.assertIn("新来的验收", [x["title"] for x in json.loads(s.settle(accept)["ok"])])
            self.assertRegex(s.execute("return window.__notes.at(-1)"), r"^ok \d+$")
            os.remove(path)
            self.assertEqual(s.settle(accept)["ok"], first)
            self.assertEqual(s.settle("window.__text('no_such_command', {})"),
                             s.settle("window.__HOLLIN__.invoke('no_such_command', {})"))
        finally:
            s.execute("delete window.webkit.messageHandlers.ipc.postMessage; refresh = window.__pageRefresh")

    def test_hostile_names_and_bodies_show_literally(self):
        s = self.s
        self.go("confirm")
        wait_for(lambda: s.find_all('#listBody .row[data-sel$="<b>b.md"]'), what="the hostile row")
        click_until(s, '#listBody .row[data-sel$="<b>b.md"]', lambda: s.execute("return S.sel") == HOSTILE_NAME + ".md",
                    what="the hostile sheet")
        got = s.execute_async("""
            const done = arguments[arguments.length - 1];
            setTimeout(() => done({
                found: [...document.querySelectorAll('.app img:not(#brand img), .app script, .app iframe, .app svg')]
                    .map((e) => e.outerHTML),
                pwned: window.__pwned || null,
                title: document.querySelector('#detailBody h2').textContent,
                detail: document.querySelector('#detailBody').textContent,
                nav: document.querySelector('#nav').textContent}), 2500);""")
        self.assertEqual(got["found"], [])
        self.assertIsNone(got["pwned"])
        self.assertEqual(got["title"], HOSTILE_NAME)
        self.assertIn(HOSTILE_NAME, got["nav"])
        self.assertIn("<code><img/src/onerror=window.__pwned=5></code>", got["detail"])
        self.assertIn("来自「" + HOSTILE_NAME + "」", got["detail"])


if __name__ == "__main__":
    unittest.main()
