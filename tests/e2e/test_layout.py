"""How the page is drawn on this machine: Chinese and Japanese texts in real
glyphs rather than empty boxes, long paths wrapped inside their pane instead
of widening it, and lines that fit the boxes they are given. Each view is also
saved as a screenshot in the build folder for a person to look at."""
import os
import subprocess
import unittest

from app import BINARY_DIR, click_until, open_view, wait_for
from test_page_workspace import SeededWindow, Workspace, page_ready

# Characters of the page's own texts, none of them the same glyph.
CJK_SAMPLE = {"zh": "待确认自动运行", "ja": "確認待ち自動実行"}
FC_LANG = {"zh": "zh-cn", "ja": "ja"}
GENERIC = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-monospace",
           "-apple-system", "BlinkMacSystemFont"}

LONG_DIR = "/home/dev/ws/" + "a-rather-long-folder-name-without-any-spaces/" * 12
LONG_URL = "https://example.com/" + "x" * 300 + "?q=" + "y" * 120
LONG_WORD = "Donaudampfschifffahrtsgesellschaftskapitän" * 6
LONG_BODY = (f"# {LONG_WORD}\n\n改了 `{LONG_DIR}main.cpp` 里的东西。\n\n{LONG_DIR}notes.md\n\n"
             f"见 <{LONG_URL}>\n\n| 文件 | 说明 |\n|---|---|\n| {LONG_DIR} | {LONG_WORD} |\n")


def first_installed_family(stack, lang):
    """The first family of a CSS font stack that fontconfig has installed, and
    whether it covers the language; (None, False) if none is."""
    for name in (f.strip().strip('"\'') for f in stack.split(",")):
        if not name or name in GENERIC:
            continue
        found = subprocess.run(["fc-list", f":family={name}", "family"], capture_output=True,
                               text=True, check=True).stdout.strip()
        if not found:
            continue
        covers = subprocess.run(["fc-list", f":family={name}:lang={FC_LANG[lang]}", "family"],
                                capture_output=True, text=True, check=True).stdout.strip()
        return name, bool(covers)
    return None, False


# Draws each character alone on a canvas in the element's own font and
# answers, per character, the pixels as a string. The private-use character
# U+E000 is in no font: it comes out as the missing-glyph box.
GLYPHS = """
    const [css, text] = arguments;
    const font = getComputedStyle(document.querySelector(css)).font;
    const c = document.createElement('canvas');
    c.width = 40; c.height = 40;
    const g = c.getContext('2d', {willReadFrequently: true});
    const draw = (ch) => {
        g.clearRect(0, 0, 40, 40);
        g.font = font;
        g.fillStyle = '#000';
        g.textBaseline = 'top';
        g.fillText(ch, 4, 4);
        const px = g.getImageData(0, 0, 40, 40).data;
        let ink = 0, key = '';
        for (let i = 3; i < px.length; i += 4) { ink += px[i] > 0; key += px[i].toString(16); }
        return [ink, key];
    };
    return {font, box: draw('\\ue000'), chars: [...text].map(draw)};"""


def save(s, name):
    s.execute_async("document.fonts.ready.then(() => setTimeout(arguments[arguments.length - 1], 300))")
    # The first picture of a session now and then still shows the page as
    # first painted; the second is current.
    s.screenshot_png()
    with open(os.path.join(BINARY_DIR, f"e2e-{name}.png"), "wb") as f:
        f.write(s.screenshot_png())


def open_sheet(s, file):
    wait_for(lambda: s.find_all(f'#listBody .row[data-sel="{file}"]'), what="the sheet's row")
    click_until(s, f'#listBody .row[data-sel="{file}"]', lambda: s.execute("return S.sel") == file, what=file)
    wait_for(lambda: s.execute("return !!document.querySelector('#detailBody .doc h2, #detailBody .doc h1')"),
             what="the sheet shown")


class ConfirmViewInChineseAndJapanese(unittest.TestCase):
    def test_texts_are_drawn_in_a_cjk_font(self):
        for lang in ("zh", "ja"):
            with self.subTest(lang=lang):
                ws = Workspace(lang=lang)
                ws.sheet("confirm", "a.md", "把登录页改成两栏" if lang == "zh" else "ログイン画面を二段に",
                         "日报", body="要改三个文件：\n\n- 登录页\n- 样式\n- 测试\n")
                try:
                    with ws.app() as a:
                        s = a.session
                        page_ready(s)
                        open_sheet(s, "a.md")
                        stack = s.execute("return getComputedStyle(document.body).fontFamily")
                        family, covers = first_installed_family(stack, lang)
                        self.assertIsNotNone(family, stack)
                        self.assertTrue(covers, f"{family} does not cover {lang}")

                        got = s.execute(GLYPHS, "#listTitle", CJK_SAMPLE[lang])
                        box_ink, box = got["box"]
                        self.assertGreater(box_ink, 0, "the missing-glyph box draws nothing")
                        keys = [key for _, key in got["chars"]]
                        self.assertNotIn(box, keys, got["font"])
                        self.assertTrue(all(ink > 0 for ink, _ in got["chars"]), got["font"])
                        self.assertEqual(len(set(keys)), len(keys), "two characters drew alike")
                        save(s, f"confirm-{lang}")
                finally:
                    ws.remove()


class LongTextStaysInsideThePanes(SeededWindow):
    lang = "en"

    @classmethod
    def seed(cls, ws):
        ws.sheet("confirm", "long.md", LONG_WORD, "日报", body=LONG_BODY)

    def test_long_path_in_a_sheet_wraps(self):
        s = self.s
        open_sheet(s, "long.md")
        got = s.execute("""
            const d = document.querySelector('#detailBody');
            const doc = d.querySelector('.doc');
            const wide = [...d.querySelectorAll('*')].filter((e) =>
                e.getBoundingClientRect().right > d.getBoundingClientRect().right + 0.5 &&
                !e.closest('pre')).map((e) => e.tagName + '.' + e.className);
            return {pane: [d.scrollWidth, d.clientWidth], doc: [doc.scrollWidth, doc.clientWidth],
                    page: [document.documentElement.scrollWidth, innerWidth],
                    list: [document.querySelector('#listBody').scrollWidth,
                           document.querySelector('#listBody').clientWidth],
                    text: d.textContent, wide};""")
        save(s, "long-path")
        self.assertIn(LONG_DIR + "notes.md", got["text"])
        for what in ("pane", "doc", "page", "list"):
            scroll, client = got[what]
            self.assertLessEqual(scroll, client, what)
        self.assertEqual(got["wide"], [])


# Per run row: its title, where the title's last character (the end of the
# start time) ends, and the title box's right edge. Text cut off by the box
# ends beyond it.
TITLE_ENDS = """
    return [...document.querySelectorAll('#listBody .row[data-run] .t')].map((t) => {
        const walker = document.createTreeWalker(t, NodeFilter.SHOW_TEXT);
        let last = null;
        for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.trim()) last = n;
        const r = document.createRange();
        r.setStart(last, last.data.length - 1);
        r.setEnd(last, last.data.length);
        return [t.textContent, r.getBoundingClientRect().right, t.getBoundingClientRect().right];
    });"""


class LinesFitTheirBoxes(unittest.TestCase):
    def test_brand_line_trash_sign_and_run_start_times(self):
        for lang in ("en", "ja"):
            with self.subTest(lang=lang):
                ws = Workspace(lang=lang)
                ws.task("Weekly dependency update and changelog", "t-0000000a")
                ws.task("Nightly", "t-0000000b")
                ws.run("t-0000000a", "Weekly dependency update and changelog", "ok", "done", 50)
                ws.run("t-0000000b", "Nightly", "timeout", "slow", 40)
                try:
                    with ws.app() as a:
                        s = a.session
                        page_ready(s)
                        brand = s.execute("""
                            const sm = document.querySelector('#brand small');
                            const r = document.createRange();
                            r.selectNodeContents(sm);
                            return [r.getClientRects().length, r.getBoundingClientRect().width,
                                    sm.clientWidth];""")
                        self.assertEqual(brand[0], 1, "the brand's small line takes one line")
                        self.assertLessEqual(brand[1], brand[2])
                        sign = s.execute("""
                            const ico = document.querySelector('#nav [data-view="trash"] .ico');
                            const r = document.createRange();
                            r.selectNodeContents(ico);
                            return [r.getBoundingClientRect().width, ico.getBoundingClientRect().width];""")
                        self.assertLessEqual(sign[0], 16, "the trash sign is wider than its column")
                        self.assertEqual(sign[1], 16)

                        for view in ("recent", "task:t-0000000b"):
                            open_view(s, view)
                            rows = wait_for(lambda: s.execute(TITLE_ENDS), what=view)
                            for title, end, right in rows:
                                self.assertLessEqual(end, right + 0.5, f"start time cut: {title}")
                            save(s, f"runs-{lang}-{view.split(':')[0]}")
                finally:
                    ws.remove()


if __name__ == "__main__":
    unittest.main()
