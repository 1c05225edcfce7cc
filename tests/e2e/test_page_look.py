"""What the person sees in the real window: the chosen segment of every segmented
control stands out from its neighbours in light and dark; in a small window and at
the largest zoom the detail pane keeps its width while the side bar and the list give
way; keyboard focus in the navigation never sits under its pinned last group; and the
discussion box shows its whole placeholder. Screenshots go to the build folder."""
import re
import unittest

from app import click_css, click_until, open_view, painted, read_until, wait_for
from test_layout import save
from test_page_workspace import Workspace, page_ready
from test_update import Site

TASK = "t-00000001"

# Each segmented control on screen: the chosen button's background, its layers,
# border and shadows, and the background of every unchosen one, each with the
# backgrounds of its ancestors up to the root, innermost first, so the test can lay
# them over each other.
SEGMENTS = """
    const layers = (el) => {
        const out = [];
        for (let e = el; e; e = e.parentElement) out.push(getComputedStyle(e).backgroundColor);
        return out;
    };
    return [...document.querySelectorAll('.seg')].filter((s) => s.getClientRects().length).map((seg) => {
        const on = seg.querySelector('button.on');
        const off = [...seg.querySelectorAll('button:not(.on)')];
        const cs = on && getComputedStyle(on);
        return {id: seg.id || seg.textContent, on: on && layers(on), off: off.map(layers),
                shadow: cs && cs.boxShadow, image: cs && cs.backgroundImage, size: cs && cs.backgroundSize,
                borders: cs && ['Top', 'Right', 'Bottom', 'Left'].map((side) =>
                    [cs['border' + side + 'Color'], parseFloat(cs['border' + side + 'Width'])]),
                weight: cs && cs.fontWeight};
    });"""

COLOUR = re.compile(r"rgba?\(([^)]*)\)")


def rgba(text):
    parts = [float(p) for p in COLOUR.search(text).group(1).replace("/", ",").split(",")]
    return parts + [1.0] if len(parts) == 3 else parts


def over(top, below):
    """top laid over the opaque colour below."""
    a = top[3]
    return [top[i] * a + below[i] * (1 - a) for i in range(3)]


def flatten(layers):
    colour = [255.0, 255.0, 255.0]
    for layer in reversed(layers):
        colour = over(rgba(layer), colour)
    return colour


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def top_level(text):
    """A comma-separated list split only at commas outside brackets."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    return parts + [cur] if cur.strip() else parts


def marks(seg):
    """The colours drawn on the chosen button beyond its background colour, with how
    thick each is: lines laid on its background, inset shadows and borders."""
    found = []
    # A line laid on the background is a gradient of one colour, as thick as the
    # least of its layer's sizes.
    sizes = top_level(seg.get("size") or "")
    image = seg.get("image")
    for n, layer in enumerate(top_level(image if image not in (None, "none") else "")):
        if "gradient" not in layer:
            continue
        px = [float(v) for v in re.findall(r"(-?[\d.]+)px", sizes[n] if n < len(sizes) else "")]
        found.append((COLOUR.search(layer).group(0), min(px) if px else 0))
    for shadow in top_level(seg["shadow"] if seg["shadow"] not in (None, "none") else ""):
        if "inset" not in shadow:
            continue
        colour = COLOUR.search(shadow).group(0)
        x, y, blur, spread = ([float(v) for v in re.findall(r"(-?[\d.]+)px", shadow.replace(colour, ""))] + [0] * 4)[:4]
        found.append((colour, max(abs(x), abs(y)) + spread))
    for colour, width in seg["borders"]:
        if width > 0:
            found.append((colour, width))
    return found


class ChosenSegments(unittest.TestCase):
    """Mode, tabs, language and size, in the light and the dark palette."""

    def check_segments(self, s, where, want):
        segs = s.execute(SEGMENTS)
        self.assertEqual(len(segs), want, where)
        figures = []
        for seg in segs:
            with self.subTest(where=where, seg=seg["id"]):
                self.assertIsNotNone(seg["on"], "no chosen segment")
                self.assertEqual(seg["weight"], "500")
                chosen = flatten(seg["on"])
                for off_layers in seg["off"]:
                    unchosen = flatten(off_layers)
                    # The field colour alone does not tell them apart.
                    self.assertLess(contrast(chosen, unchosen), 1.5)
                    best = max(((contrast(over(rgba(c), chosen), unchosen), thick) for c, thick in marks(seg)),
                               default=(1, 0))
                    figures.append(round(best[0], 2))
                    self.assertGreaterEqual(best[0], 3.0, seg)
                    self.assertGreaterEqual(best[1], 2.0, seg)
        return figures

    def test_chosen_segments_stand_out_in_light_and_dark(self):
        for theme, dark in (("Adwaita", False), ("Adwaita:dark", True)):
            with self.subTest(theme=theme):
                ws = Workspace()
                ws.task("日报", TASK)
                ws.run(TASK, "日报", "ok", "做完了", 5)
                try:
                    with ws.app(GTK_THEME=theme) as a:
                        s = a.session
                        page_ready(s)
                        self.assertEqual(s.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), dark)
                        name = "dark" if dark else "light"
                        open_view(s, "task:" + TASK)
                        figures = self.check_segments(s, "tabs", 1)
                        click_until(s, '#detailBody [data-tab="edit"]', lambda: s.execute("return S.tab") == "edit",
                                    what="the task content tab")
                        wait_for(lambda: s.find_all("#tk-mode"), what="the mode control")
                        figures += self.check_segments(s, "tabs and mode", 2)
                        save(s, f"segments-task-{name}")
                        click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
                        wait_for(lambda: s.find_all("#zoomSeg"), what="the settings")
                        figures += self.check_segments(s, "language and size", 2)
                        save(s, f"segments-settings-{name}")
                        print(f"chosen segment contrast ({name}): {sorted(set(figures))}")
                finally:
                    ws.remove()


# Widths of the three panes and of the page, the width of the tabs' labels against
# the height of one line, and every element of the panes wider than its pane.
LAYOUT = """
    const w = (c) => document.querySelector(c).getBoundingClientRect().width;
    const tabs = [...document.querySelectorAll('#detailBody .seg button')].map((b) => {
        const r = document.createRange(); r.selectNodeContents(b);
        return r.getClientRects().length;
    });
    const wide = [];
    for (const pane of document.querySelectorAll('.side, .list, .detail')) {
        const edge = pane.getBoundingClientRect().right + 0.5;
        for (const e of pane.querySelectorAll('*')) {
            if (e.getClientRects().length && e.getBoundingClientRect().right > edge && !e.closest('#nav')) wide.push(e.className);
        }
    }
    const when = [...document.querySelectorAll('#listBody .row .when')].map((e) => {
        const t = e.closest('.t');
        return [e.getBoundingClientRect().right <= t.getBoundingClientRect().right + 0.5, e.textContent];
    });
    return {inner: [innerWidth, innerHeight], side: w('.side'), list: w('.list'), detail: w('.detail'),
            page: document.documentElement.scrollWidth, tabs, wide, when};"""


def set_inner(s, width, height):
    """Sizes the window so that its page is width x height (the window's own
    rows sit above the page)."""
    rect = s.window_rect()
    inner = s.execute("return [innerWidth, innerHeight]")
    s.set_window_rect(width=width + rect["width"] - inner[0], height=height + rect["height"] - inner[1])
    read_until(lambda: s.execute("return [innerWidth, innerHeight]"), [width, height])


class SmallWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        cls.site.publish({"version": "9.9.9"})
        cls.ws = Workspace(lang="en")
        for i in range(12):
            cls.ws.task(f"Task number {i}", f"t-000000{i + 1:02d}")
        cls.ws.run(TASK, "Task number 0", "ok", "done", 5)
        cls.app = cls.ws.app(HOLLIN_UPDATE_SITE=cls.site.url).__enter__()
        cls.s = cls.app.session
        page_ready(cls.s)
        # The notice takes height from the navigation, as on a machine that is behind.
        cls.s.settle("checkUpdate()")
        wait_for(lambda: cls.s.execute("return !document.querySelector('#upd').hidden"), what="the update notice")

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
        cls.ws.remove()
        cls.site.close()

    def tearDown(self):
        self.s.settle("setZoom(1, false)")

    def test_the_detail_pane_keeps_its_width(self):
        s = self.s
        open_view(s, "task:" + TASK)
        wait_for(lambda: s.find_all("#listBody .row .when"), what="the run row")
        cases = [
            # page size, zoom, side bar, list, detail (None: 320 at least, side bar and list narrower)
            ((1180, 760), 1, 224, 320, 636),
            ((900, 560), 1, 224, 320, 356),
            ((900, 560), 1.4, None, None, None),
        ]
        for size, zoom, side, listw, detail in cases:
            with self.subTest(size=size, zoom=zoom):
                set_inner(s, *size)
                s.settle(f"setZoom({zoom}, false)")
                wait_for(lambda: abs(s.execute("return innerWidth") - size[0] / zoom) < 1.5, what="the zoom")
                painted(s)
                got = s.execute(LAYOUT)
                if detail is None:
                    save(s, "900x560-zoom-1.4")
                    self.assertGreaterEqual(got["detail"], 320, got)
                    self.assertLess(got["side"], 224, got)
                    self.assertLess(got["list"], 320, got)
                else:
                    self.assertEqual([round(got["side"]), round(got["list"]), round(got["detail"])],
                                     [side, listw, detail], got)
                self.assertAlmostEqual(got["side"] + got["list"] + got["detail"], got["inner"][0], delta=1)
                # Both are whole pixels of a width that, zoomed, may have a fraction.
                self.assertLessEqual(got["page"], got["inner"][0] + 1)
                # The tabs' labels each stay on one line, and a run's start time is whole.
                self.assertEqual(got["tabs"], [1, 1], got)
                self.assertTrue(got["when"] and all(whole for whole, _ in got["when"]), got)
                self.assertEqual(got["wide"], [], got)

    def test_a_refused_time_limit_shows_its_field(self):
        s = self.s
        set_inner(s, 900, 560)
        open_view(s, "task:" + TASK)
        click_until(s, '#detailBody [data-tab="edit"]', lambda: s.execute("return S.tab") == "edit",
                    what="the task content tab")
        wait_for(lambda: s.find_all("#tk-timeout"), what="the editor")
        s.execute("""const f = document.querySelector('#tk-timeout'); f.value = '-5';
            f.dispatchEvent(new Event('input', {bubbles: true}));
            const b = document.querySelector('#detailBody'); b.scrollTop = b.scrollHeight; return 0""")
        # The save button is below the editor: the form has left the pane.
        field = "const f = document.querySelector('#tk-timeout').getBoundingClientRect();" \
                "const b = document.querySelector('#detailBody').getBoundingClientRect();"
        self.assertTrue(s.execute(field + "return f.bottom < b.top;"))
        click_css(s, '#detailBody [data-act="savetask"]')
        want = s.execute("return t('超时要填 0 或更大的整数（分钟）')")
        wait_for(lambda: s.execute("return document.querySelector('#toast').textContent") == want, what="the refusal")
        painted(s)
        self.assertTrue(s.execute(field + "return f.top >= b.top && f.bottom <= b.bottom;"))
        self.assertEqual(s.execute("return document.activeElement.id"), "tk-timeout")
        save(s, "refused-time-limit")
        s.execute("S.dirty = false; document.activeElement.blur(); return 0")

    def test_keyboard_focus_is_never_under_the_pinned_group(self):
        s = self.s
        for size, zoom in (((900, 560), 1), ((900, 560), 1.4)):
            with self.subTest(size=size, zoom=zoom):
                set_inner(s, *size)
                s.settle(f"setZoom({zoom}, false)")
                wait_for(lambda: abs(s.execute("return innerWidth") - size[0] / zoom) < 1.5, what="the zoom")
                painted(s)
                s.execute("const nav = document.querySelector('#nav'); nav.scrollTop = 0;"
                          "nav.querySelector('.nav-item').focus(); return 0")
                seen = []
                for _ in range(20):
                    s.press("\uE004")
                    painted(s)
                    # The focused entry is inside the navigation's box and is what lies
                    # on top at its middle: no pinned group drawn over it.
                    got = s.execute("""
                        const a = document.activeElement;
                        if (!a.closest('#nav')) return null;
                        const r = a.getBoundingClientRect();
                        const nav = document.querySelector('#nav').getBoundingClientRect();
                        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
                        return [a.textContent, r.top >= nav.top - 0.5 && r.bottom <= nav.bottom + 0.5,
                                Boolean(top) && a.contains(top)];""")
                    if got is None:
                        break
                    seen.append(got[0])
                    self.assertTrue(got[1] and got[2], got)
                    if got[0] == "＋New task":
                        save(s, f"900x560-zoom-{zoom}-focus-new-task")
                self.assertIn("＋New task", seen)
                self.assertEqual(seen[-1], "⌫Trash")


# The discussion box's height against what its placeholder needs: the placeholder
# laid out as the box's own text for a moment.
PLACEHOLDER = """
    const box = document.querySelector('#ask');
    const shown = box.clientHeight;
    box.value = box.placeholder;
    const needed = box.scrollHeight;
    box.value = '';
    return [shown, needed, box.placeholder];"""


class DiscussionPlaceholder(unittest.TestCase):
    def test_the_placeholder_is_shown_whole(self):
        for lang, size in (("en", (1180, 760)), ("ja", (900, 560)), ("zh", (900, 560))):
            with self.subTest(lang=lang, size=size):
                ws = Workspace(lang=lang)
                ws.sheet("confirm", "a.md", "把登录页改成两栏", "日报")
                try:
                    with ws.app() as a:
                        s = a.session
                        page_ready(s)
                        set_inner(s, *size)
                        wait_for(lambda: s.find_all("#ask"), what="the discussion box")
                        painted(s)
                        shown, needed, text = s.execute(PLACEHOLDER)
                        self.assertGreater(len(text), 20)
                        self.assertGreaterEqual(shown, needed, text)
                        # Typing still starts from one line and grows with the text.
                        s.execute("const b = document.querySelector('#ask'); b.value = 'x';"
                                  "b.dispatchEvent(new Event('input', {bubbles: true})); return 0")
                        self.assertEqual(s.execute("return document.querySelector('#ask').clientHeight"), 22)
                        s.execute("const b = document.querySelector('#ask'); b.value = '';"
                                  "b.dispatchEvent(new Event('input', {bubbles: true})); return 0")
                        self.assertGreaterEqual(s.execute("return document.querySelector('#ask').clientHeight"), needed)
                        save(s, f"placeholder-{lang}-{size[0]}")
                finally:
                    ws.remove()


if __name__ == "__main__":
    unittest.main()
