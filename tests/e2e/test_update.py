"""The update notice in the real window, against a loopback stand-in of the
update site: what it shows for each published document, what the request
carries, and that failures of any kind change nothing and say nothing."""
import http.server
import json
import threading
import time
import unittest

from app import App, wait_for
from test_keys_menu import save_screenshot
from test_shell import Place

RUNNING_VERSION = "0.1.3"

# Catches anything the page would report: console entries, uncaught errors and
# rejections, and counts refreshes.
WATCH = """
    window.__reported = [];
    window.__refreshes = 0;
    if (!window.__watchingUpdate) {
        window.__watchingUpdate = true;
        for (const level of ['error', 'warn', 'log', 'info']) {
            const original = console[level];
            console[level] = (...a) => { window.__reported.push(level + ': ' + a.join(' ')); original(...a); };
        }
        addEventListener('error', (e) => window.__reported.push('error: ' + e.message));
        addEventListener('unhandledrejection', (e) => window.__reported.push('rejection: ' + e.reason));
        const original = refresh;
        window.refresh = () => { window.__refreshes++; return original(); };
    }
    return 0;"""


class Site:
    """A loopback update site: answers GET /apps/Hollin/latest.json with the
    body set last, with the CORS header the page's origin needs, and keeps the
    requests it saw. `hang` makes it accept and never answer."""

    def __init__(self):
        self.body = b"{}"
        self.hang = threading.Event()
        self.stop = threading.Event()
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append({"path": self.path, "headers": dict(self.headers.items()),
                                      "at": time.time() * 1000})
                if site.hang.is_set():
                    site.stop.wait(120)
                    return
                body = site.body
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin", "*"))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the page gave up on a body too large

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, doc):
        self.body = doc if isinstance(doc, bytes) else json.dumps(doc, ensure_ascii=False).encode()

    def close(self):
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()


class UpdateCase(unittest.TestCase):
    lang = "zh"
    first = {"version": "0.2.0", "notes": {"zh": [f"第{i}条" for i in range(1, 8)], "en": ["one"]},
             "page": {"zh": "https://example.test/zh", "en": "https://example.test/en"}}

    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        cls.site.publish(cls.first)
        cls.place = Place()
        with open(cls.place.settings, "w") as f:
            json.dump({"root": cls.place.root, "paused": True, "accept": False, "lang": cls.lang}, f)
        cls.app = App(extra_env={**cls.place.env(), "HOLLIN_UPDATE_SITE": cls.site.url}).__enter__()
        cls.s = cls.app.session
        cls.s.execute(WATCH)

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.site.close()
        cls.place.close()

    def notice(self):
        return self.s.execute("""const u = document.querySelector('#upd');
            return {hidden: u.hidden, lines: [...u.children].map((c) => [c.tagName, c.textContent]),
                    title: u.title, open: u.getAttribute('data-open'),
                    elements: u.querySelectorAll('*').length};""")

    def check(self, doc):
        self.site.publish(doc)
        r = self.s.settle("checkUpdate()")
        self.assertEqual(r, {"ok": None})
        return self.notice()


class UpdateNotice(UpdateCase):
    def test_1_first_check_ten_seconds_after_load(self):
        s = self.s
        got = wait_for(lambda: not self.notice()["hidden"] and self.notice(), timeout=30, what="the notice")
        self.assertEqual(got["lines"], [["B", "有新版本 0.2.0"], ["SMALL", "当前 0.1.3 · 点这里下载"]])
        self.assertEqual(got["title"], "更新内容：\n- 第1条\n- 第2条\n- 第3条\n- 第4条\n- 第5条")
        self.assertEqual(got["open"], "https://example.test/zh")
        save_screenshot(s, "update-notice.png")
        self.assertEqual(len(self.site.requests), 1)
        req = self.site.requests[0]
        loaded = s.execute("return performance.timeOrigin")
        # Measured from the start of the navigation: a loaded machine may take seconds more to run
        # the page's scripts, where the ten seconds begin.
        self.assertTrue(9500 <= req["at"] - loaded <= 20000, req["at"] - loaded)
        self.assertEqual(req["path"], "/apps/Hollin/latest.json")
        names = {k.lower() for k in req["headers"]}
        self.assertFalse(names & {"cookie", "authorization", "content-type", "content-length"}, req)
        self.assertEqual(req["headers"].get("Origin"), "hollin://app")
        self.assertEqual(s.execute("return window.__reported"), [])

    def test_documents(self):
        cases = [
            # published version, shown?
            ("0.1.10", True),
            ("0.1.3", False),
            ("0.0.9", False),
            ("0.1.3.1", False),
            ("0.1.4-beta", False),
            ("1.0", True),
            ("", False),
            (None, False),
        ]
        for version, shown in cases:
            with self.subTest(version=version):
                self.check({"version": "9.9.9"})
                got = self.check({"version": version} if version is not None else {"notes": {"zh": ["x"]}})
                self.assertEqual(not got["hidden"], shown, got)
        # No notes: no tooltip; an empty list is no notes; a page that is no web
        # address gives way to the program's page on the site.
        got = self.check({"version": "0.2.0", "notes": {"zh": []}, "page": {"zh": "file:///etc/passwd"}})
        self.assertEqual([got["hidden"], got["title"], got["open"]],
                         [False, "", self.site.url + "/apps/Hollin/"])
        self.assertEqual(self.s.execute("return window.__reported"), [])

    def test_long_notes_are_cut(self):
        # A note of 70,000 characters once held the window for seconds while its
        # tooltip was laid out; characters outside the basic plane are not split.
        huge = "长" * 70000
        wide = "\U0001F600" * 400
        got = self.check({"version": "0.2.0", "notes": {"zh": [huge, wide, "短的"]}})
        self.assertEqual(got["title"], "更新内容：\n- " + "长" * 300 + "…\n- " + "\U0001F600" * 300 + "…\n- 短的")

    def test_markup_in_the_version_is_text(self):
        got = self.check({"version": '0.9.0<img src=x onerror="window.__pwned=1">'})
        self.assertEqual(got["lines"][0], ["B", '有新版本 0.9.0<img src=x onerror="window.__pwned=1">'])
        self.assertEqual(got["elements"], 2)
        self.assertIsNone(self.s.execute("return window.__pwned || null"))

    def test_failures_change_nothing_and_say_nothing(self):
        s = self.s
        shown = self.check({"version": "0.3.0", "notes": {"zh": ["旧的"]}, "page": {"zh": "https://example.test/old"}})
        self.assertFalse(shown["hidden"])
        for what, body in (("not JSON", b"<html>502 Bad Gateway</html>"), ("empty", b""),
                           ("version a number", b'{"version": 3}'), ("truncated", b'{"version": "9.'),
                           ("huge", b'{"version": "9.0.0", "pad": "' + b"x" * (8 << 20) + b'"}')):
            with self.subTest(what):
                self.assertEqual(self.check(body), shown)
        # A site that never answers: the check waits in the background, the
        # refresh goes on, nothing is reported.
        s.execute("window.__refreshes = 0; window.__pending = checkUpdate().then(() => 'done'); return 0")
        self.site.hang.set()
        try:
            self.site.publish({"version": "9.0.0"})
            wait_for(lambda: s.execute("return window.__refreshes") >= 2, timeout=20, what="refreshes going on")
            self.assertEqual(self.notice(), shown)
        finally:
            self.site.hang.clear()
        self.assertEqual(s.execute("return window.__reported"), [])

    def test_opening_the_download_page(self):
        s = self.s
        place = self.place
        self.check({"version": "0.4.0", "page": {"zh": "file:///etc/passwd"}})
        s.execute("document.querySelector('#upd').click(); return 0")
        fallback = self.site.url + "/apps/Hollin/"
        wait_for(lambda: fallback in place.opened_lines(), what="the program's page opened")
        self.check({"version": "0.4.0", "page": {"zh": "https://example.test/dl?x=1"}})
        s.execute("document.querySelector('#upd').focus(); return 0")
        s.press("\ue007")  # Enter
        wait_for(lambda: "https://example.test/dl?x=1" in place.opened_lines(), what="Enter opening the page")
        self.assertFalse([line for line in place.opened_lines() if "passwd" in line])


class UpdateNoticeInEnglish(UpdateCase):
    lang = "en"
    first = {"version": "0.2.0", "notes": {"zh": ["只有中文"]}}

    def test_chinese_notes_when_the_language_has_none(self):
        got = self.check(self.first)
        self.assertEqual(got["lines"], [["B", "Version 0.2.0 is available"],
                                        ["SMALL", "You have 0.1.3 · click to download"]])
        self.assertEqual(got["title"], "What's new:\n- 只有中文")
        self.assertEqual(got["open"], self.site.url + "/apps/Hollin/")


if __name__ == "__main__":
    unittest.main()
