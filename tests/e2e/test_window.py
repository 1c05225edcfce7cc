"""The real window, driven through WebKitWebDriver: the page skeleton, the
global API object and the page's files."""
import os
import unittest

from app import BINARY_DIR, WindowTestCase


class PageInWindow(WindowTestCase):
    def test_three_panes_of_the_skeleton(self):
        s = self.s
        self.assertEqual(s.title(), "Hollin")
        for css in (".app > aside.side", ".app > section.list", ".app > main.detail",
                    ".side > nav#nav:first-child", "#upd[hidden]",
                    "#auto", "#brand[data-view=settings]", "#listTitle", "#listBody",
                    "#detailActions", "#detailBody", "body > #toast"):
            with self.subTest(css=css):
                self.assertTrue(s.find_all(css), css)
        # Three columns side by side: 224 px, 320 px, and the rest.
        widths = s.execute("""
            return ['.side', '.list', '.detail'].map(
                (c) => Math.round(document.querySelector(c).getBoundingClientRect().width));""")
        self.assertEqual(widths[:2], [224, 320])
        self.assertEqual(widths[2], s.execute("return innerWidth") - 224 - 320)
        # The title bar is the desktop's own: no band stands empty above the side bar's first entry.
        self.assertLess(s.execute("return document.querySelector('#nav .nav-item').getBoundingClientRect().top"), 20)
        self.assertTrue(s.execute("return document.querySelector('#auto').checked"))
        self.assertEqual(s.execute("return document.querySelector('#upd').offsetHeight"), 0)

    def test_version(self):
        self.assertEqual(self.s.settle("window.__HOLLIN__.app.getVersion()"), {"ok": "0.1.3"})

    def test_unknown_command_rejects_with_text(self):
        for name in ("no_such_command", "List_tasks", "list_tasks "):
            with self.subTest(name=name):
                r = self.s.settle(f"window.__HOLLIN__.invoke({name!r}, {{}})")
                self.assertIn("err", r)
                self.assertEqual(r["err"]["type"], "string")
                self.assertFalse(r["err"]["isError"])
                self.assertIn(name, r["err"]["text"])

    def test_invoke_arguments_that_are_not_json_reject_with_text(self):
        r = self.s.settle("(() => { const a = {}; a.self = a;"
                          " return window.__HOLLIN__.invoke('overview', a); })()")
        self.assertEqual(r["err"]["type"], "string")

    def test_global_api_cannot_be_replaced(self):
        r = self.s.execute("""
            try { window.__HOLLIN__ = 1; } catch (e) {}
            try { window.__HOLLIN__.invoke = null; } catch (e) {}
            return typeof window.__HOLLIN__.invoke;""")
        self.assertEqual(r, "function")

    def test_page_files_come_from_the_app_origin(self):
        s = self.s
        self.assertEqual(s.url_now(), "hollin://app/")
        urls = s.execute("""
            return [...document.querySelectorAll('script[src], link[rel=stylesheet], img')]
                .map((e) => e.src || e.href);""")
        self.assertEqual(sorted(urls), sorted([
            "hollin://app/vendor/marked.js", "hollin://app/i18n.js"] + [
            "hollin://app/" + name + ".js" for name in (
                "core", "markdown", "lists", "sheets", "task", "editor", "projects",
                "settings", "keys", "update", "events", "main")] + [
            "hollin://app/style.css", "hollin://app/logo.png"]))
        # Every file arrived: the library's global, the style sheet's rules,
        # the decoded logo.
        self.assertEqual(s.execute("return typeof marked.parse"), "function")
        self.assertGreater(s.execute("return document.styleSheets[0].cssRules.length"), 50)
        self.assertEqual(s.execute("return document.querySelector('#brand img').naturalWidth"),
                         256)

    def test_lookup_through_the_scheme(self):
        s = self.s
        fetched = s.execute_async("""
            const done = arguments[arguments.length - 1];
            const get = (p) => fetch(p).then(async (r) => [r.status,
                r.headers.get('content-type'), await r.text()]);
            Promise.all(['i18n.js', 'i18n%2Ejs', 'style.css', 'style.css/', 'index.html',
                         'settings', '', 'vendor/marked.js']
                .map(get)).then(done, (e) => done(String(e)));""")
        self.assertIsInstance(fetched, list, fetched)
        i18n, i18n_escaped, css, css_slash, index, settings, root, marked = fetched
        self.assertEqual(i18n_escaped[2], i18n[2])
        self.assertEqual(css_slash[2], css[2])
        self.assertEqual(settings[2], index[2])
        self.assertEqual(root[2], index[2])
        self.assertIn('class="app"', index[2])
        self.assertIn("marked v15.0.12", marked[2])
        self.assertTrue(css[1].startswith("text/css"), css[1])
        self.assertTrue(marked[1].startswith("text/javascript"), marked[1])
        self.assertTrue(index[1].startswith("text/html"), index[1])

    def test_never_navigates_away_nor_opens_windows(self):
        s = self.s
        opened = s.execute("return window.open('hollin://app/') === null")
        self.assertTrue(opened)
        s.execute("location.href = 'http://127.0.0.1:9/'; return 0")
        s.execute_async("setTimeout(arguments[0], 1000)")
        self.assertEqual(s.url_now(), "hollin://app/")
        self.assertEqual(s.settle("window.__HOLLIN__.app.getVersion()"), {"ok": "0.1.3"})

    def test_frames_load_only_the_app(self):
        got = self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const got = [];
            addEventListener('message', (e) => got.push(String(e.data)));
            const foreign = document.createElement('iframe');
            foreign.src = 'data:text/html,<script>parent.postMessage("foreign ran", "*")</script>';
            const own = document.createElement('iframe');
            own.src = 'hollin://app/logo.png';
            // The app's own frame has loaded (the foreign one, refused, never
            // does), and two seconds more for a message the foreign one might send.
            const loaded = new Promise((r) => { own.addEventListener('load', r, {once: true}); setTimeout(r, 20000); });
            document.body.append(foreign, own);
            loaded.then(() => setTimeout(() => {
                const url = own.contentDocument ? own.contentDocument.URL : '';
                foreign.remove();
                own.remove();
                done([got, url]);
            }, 2000));""")
        self.assertEqual(got, [[], "hollin://app/logo.png"])

    def test_screenshot(self):
        # Taken once the logo and the fonts are in, for a person to look at.
        self.s.execute_async("""
            const done = arguments[arguments.length - 1];
            const img = document.querySelector('#brand img');
            const loaded = img.complete ? Promise.resolve()
                : new Promise((r) => img.addEventListener('load', r, {once: true}));
            Promise.all([loaded, document.fonts.ready]).then(() => setTimeout(done, 300));""")
        png = self.s.screenshot_png()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(BINARY_DIR, "e2e-window.png"), "wb") as f:
            f.write(png)


if __name__ == "__main__":
    unittest.main()
