"""The page's own behaviour in the real window: views and their empty texts, the
toast after a failed action, hostile text shown literally with nothing executed,
typing left alone by the 2-second refresh, and the view kept across a reload."""
import os
import tempfile
import unittest

from app import App, open_view, reload_page, type_keys, wait_for


HOSTILE = '<img src=x onerror="window.__pwned=1">"&<script>window.__pwned=2</script>'

# Sheet body: raw tags, a script, an image, script links, and text between an inline
# code pair that the Markdown library would otherwise leave unescaped.
HOSTILE_BODY = "\n".join([
    "# <b>heading</b> & \"quotes\"",
    "",
    "text <img src=x onerror=window.__pwned=3> and <script>window.__pwned=4</script>",
    "",
    "inline <code><img/src/onerror=window.__pwned=5></code> after",
    "",
    "<div onmouseover=window.__pwned=6>raw block</div>",
    "",
    "[script link](javascript:window.__pwned=7) [local](/etc/passwd) ![<svg onload=window.__pwned=8>](x.png)",
    "",
    "## 讨论",
    "**我**（12/01 10:00）：<iframe src=javascript:window.__pwned=9></iframe>",
    "**AI**（<img src=x onerror=window.__pwned=10>）：ok",
])


class PageInWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # No file manager on PATH: opening a path fails with the native side's text.
        cls.empty_bin = tempfile.mkdtemp(prefix="hollin-e2e-path-")
        # The page starts in the native side's language: Chinese here.
        cls.app = App(extra_env={"PATH": cls.empty_bin, "LANGUAGE": "zh_CN"}).__enter__()
        cls.s = cls.app.session
        wait_for(lambda: cls.s.execute("return S.view === 'confirm' && document.querySelector('#nav .nav-item.on') !== null"),
                 what="the first view")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        os.rmdir(cls.empty_bin)

    def go(self, view):
        open_view(self.s, view)

    def test_views_show_their_title_and_empty_text(self):
        s = self.s
        cases = [
            ("recent", "运行记录", "还没有运行过。"),
            ("running", "正在运行", "现在没有任务在跑。"),
            ("confirm", "待确认", "没有要你确认的。\nAI 遇到复杂、可能影响现有结构的任务，会先放在这里等你批量确认。"),
        ]
        for view, title, empty in cases:
            with self.subTest(view=view):
                self.go(view)
                got = wait_for(lambda: s.execute("""
                    const b = document.querySelector('#listBody .empty');
                    return b && [document.querySelector('#listTitle').textContent, b.innerText,
                                 document.querySelector('#nav .nav-item.on').dataset.view];"""),
                               what=f"the {view} list")
                self.assertEqual(got, [title, empty, view])

    def test_toast_after_a_failed_action(self):
        s = self.s
        # The workspace folder button's form; its open fails without a file manager.
        s.execute("""
            const b = document.createElement('button');
            b.setAttribute('data-open', '/tmp');
            b.setAttribute('data-folder', '');
            document.querySelector('#detailActions').append(b);
            document.querySelector('#toast').textContent = '';
            b.click();""")
        text = wait_for(lambda: s.execute("""
            const t = document.querySelector('#toast');
            return t.classList.contains('show') && t.textContent;"""), what="the toast")
        self.assertTrue(text.strip(), text)
        self.assertEqual(s.execute("return getComputedStyle(document.querySelector('#toast')).pointerEvents"), "none")

    def test_hostile_text_is_shown_literally_and_nothing_runs(self):
        s = self.s
        self.go("confirm")
        result = s.execute_async("""
            const done = arguments[arguments.length - 1];
            const H = arguments[0], body = arguments[1];
            const sheet = {file: H + '.md', task: H, task_id: '', title: H, link: 'javascript:window.__pwned=11',
                           options: [], suggestion: '', body, modified: 1700000000};
            S.ov = {paused: false, accept_on: true, current: {id: 1, task_id: 't-1', task: H, start: H, end: null,
                    status: H, summary: H, log: ''}, queue: [H]};
            S.tasks = [{id: 't-1', name: H, state: H, next: H, schedule_error: null}];
            S.pendingAll = {confirm: [sheet], accept: [sheet]};
            S.pending = S.pendingAll.confirm;
            S.sel = null;
            render();
            const app = document.querySelector('.app');
            const found = [...app.querySelectorAll('img:not(#brand img), script, iframe, svg, div[onmouseover]')]
                .map((e) => e.outerHTML);
            const texts = ['#nav', '#listBody', '#detailBody'].map((c) => document.querySelector(c).textContent);
            const links = [...document.querySelectorAll('#detailBody a')].map((a) => [a.getAttribute('href'), a.dataset.open]);
            const title = document.querySelector('#detailBody h2').textContent;
            // Clicking the agent's links must neither navigate nor open anything.
            document.querySelector('#toast').textContent = '';
            for (const a of document.querySelectorAll('#detailBody a, #detailActions [data-open]')) a.click();
            setTimeout(() => done({found, texts, links, title, pwned: window.__pwned || null,
                                   href: location.href, toast: document.querySelector('#toast').textContent}), 800);
            """, HOSTILE, HOSTILE_BODY)
        self.assertEqual(result["found"], [])
        self.assertIsNone(result["pwned"])
        self.assertEqual(result["href"], "hollin://app/")
        self.assertEqual(result["toast"], "", "no link reached the opener or the file manager")
        self.assertEqual(result["title"], HOSTILE)
        nav, rows, detail = result["texts"]
        for where, text in (("nav", nav), ("list", rows)):
            self.assertIn(HOSTILE, text, where)
        for literal in ("<b>heading</b>", "<script>window.__pwned=4</script>",
                        "<code><img/src/onerror=window.__pwned=5></code>",
                        "<div onmouseover=window.__pwned=6>raw block</div>",
                        "<iframe src=javascript:window.__pwned=9></iframe>", "<svg onload=window.__pwned=8>"):
            self.assertIn(literal, detail)
        self.assertEqual(result["links"], [["#", "#"], ["#", "#"]])

    def test_typing_is_not_disturbed_by_refreshes(self):
        s = self.s
        self.go("recent")
        # A field the person is not using goes with the next redraw...
        s.execute("document.querySelector('#detailBody').insertAdjacentHTML('beforeend', '<textarea id=idle></textarea>')")
        wait_for(lambda: s.execute("return document.querySelector('#idle') === null"), timeout=6,
                 what="the periodic redraw")
        # ...one being typed in stays, with its text and the caret, across refreshes.
        # (focused at once, before a redraw can take it)
        s.execute("""document.querySelector('#detailBody').insertAdjacentHTML('beforeend', '<textarea id=probe></textarea>');
                     document.querySelector('#probe').focus();""")
        probe = s.find("#probe")
        type_keys(s, probe, "abc")
        s.execute("""
            window.__refreshes = 0;
            const plain = refresh;
            refresh = function () { window.__refreshes++; return plain(); };
            window.__plainRefresh = plain;""")
        wait_for(lambda: s.execute("return window.__refreshes") >= 2, timeout=20, what="two refreshes")
        type_keys(s, probe, "def")
        self.assertGreaterEqual(s.execute("refresh = window.__plainRefresh; return window.__refreshes"), 2)
        self.assertEqual(s.execute("return document.querySelector('#probe').value"), "abcdef")
        self.assertEqual(s.execute("return document.activeElement.id"), "probe")
        self.assertTrue(s.execute("return S.dirty"))
        # Leaving the view drops the edit.
        self.go("running")
        self.assertFalse(s.execute("return S.dirty"))
        self.assertIsNone(s.execute("return document.querySelector('#probe')"))

    def test_reload_opens_the_view_saved_in_back(self):
        s = self.s
        reload_page(self.app, "sessionStorage.setItem('back', 'recent')")
        wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.view === 'recent' && "
                                   "document.querySelector('#listTitle').textContent === '运行记录'"),
                 timeout=30, what="the reloaded page in view recent")
        self.assertIsNone(s.execute("return sessionStorage.getItem('back')"))
        reload_page(self.app)
        wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.view === 'confirm' && "
                                   "document.querySelector('#listTitle').textContent === '待确认'"),
                 timeout=30, what="the reloaded page in view confirm")

if __name__ == "__main__":
    unittest.main()
