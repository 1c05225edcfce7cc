"""Screenshots of the page's forms in the real window, kept under the build folder
for a person to look at: each form's view in Chinese, English and Japanese, light and
dark, at two window sizes, with checks of what a person would see: nothing pushes a
pane or the panel sideways, the new-task panel's buttons are on screen, the mode
buttons break lines only between words, and English quotes are drawn narrow."""
import os
import unittest

from app import BINARY_DIR, click_css, click_until, painted, wait_for
from app import invoke
from test_page_forms import go, settled_panel
from test_page_workspace import Workspace, page_ready


# The lines of each mode button's label as drawn, one text per line: a line ends
# where the next character's box starts lower.
MODE_LINES = """
return [...document.querySelectorAll('.val > .seg button')].map((b) => {
  const node = b.firstChild, text = node ? node.textContent : '';
  const lines = [];
  let top = null, line = '';
  for (let i = 0; i < text.length; i++) {
    const r = document.createRange();
    r.setStart(node, i);
    r.setEnd(node, i + 1);
    const box = r.getClientRects()[0];
    if (box && top !== null && box.top > top + 2 && line.trim()) {
      lines.push(line);
      line = '';
    }
    if (box) top = top === null ? box.top : Math.max(top, box.top);
    line += text[i];
  }
  lines.push(line);
  return [text, lines];
});"""

# Where the new-task panel's buttons lie, and whether they are what a click there hits.
FOOT = """
const vh = innerHeight, vw = innerWidth;
return [...document.querySelectorAll('#sheet .sheet-foot .btn')].map((b) => {
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return [b.dataset.act, r.top >= 0 && r.bottom <= vh && r.left >= 0 && r.right <= vw, hit === b || b.contains(hit)];
});"""

# The width of a curly quote in the page's own font, in ems, set inline in a hint.
QUOTE_EM = """
const span = document.createElement('span');
span.textContent = '\u201c';
document.querySelector('#detailBody .hint').append(span);
const w = span.getBoundingClientRect().width / parseFloat(getComputedStyle(span).fontSize);
span.remove();
return w;"""


# Rows of every form on screen: a value never reaches into the row above it, and
# its label sits on the value's first line (the label's middle within it).
ROWS = """
const out = [];
for (const form of document.querySelectorAll('.form')) {
  let above = -Infinity;
  for (const val of form.querySelectorAll(':scope > .val')) {
    const v = val.getBoundingClientRect(), label = val.previousElementSibling.getBoundingClientRect();
    if (v.height === 0) continue;
    if (v.top < above - 1) out.push('overlaps the row above: ' + val.previousElementSibling.textContent);
    const mid = (label.top + label.bottom) / 2;
    if (mid < v.top - 2 || mid > v.top + 30) out.push('label off its first line: ' + val.previousElementSibling.textContent);
    above = v.bottom;
  }
}
return out;"""


def broken_words(lines):
    """The places where a label's line ends inside a word: a line may end only at
    a space, and a label without spaces (Chinese, Japanese) stays on one line."""
    return [(a, b) for a, b in zip(lines, lines[1:]) if not a.endswith(" ")]


class Screenshots(unittest.TestCase):
    """Each form's view in Chinese, English and Japanese, light and dark, at two window
    sizes, kept under the build folder for a person to look at."""

    VIEWS = ("editor", "newtask", "project", "trash", "settings", "account")

    # What each view shows once it is drawn in full.
    DRAWN = {
        "editor": "!!document.querySelector('#tk-name')",
        "newtask": "!!document.querySelector('#sheet .tpl.on[data-tpl=\"issue\"]')",
        "project": "!!document.querySelector('#pj-name')",
        "trash": "S.trash.length === 1 && !!document.querySelector('#detailActions [data-act=\"restore\"]')",
        "settings": "!!document.querySelector('#langSeg')",
        "account": "!!document.querySelector('#ac-name')",
    }

    def show(self, s, view):
        s.execute("closeSheet()")
        if view == "editor":
            go(s, "task:t-0000000a")
            s.execute("S.tab = 'edit'; S.dirty = false; renderDetail();")
        elif view == "newtask":
            click_until(s, '#nav [data-act="newtask"]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                        what="the new-task panel")
            # The panel draws once the project list has come back.
            wait_for(lambda: s.execute("return document.querySelector('#sheet [data-tpl=\"issue\"]') !== null"),
                     what="the new-task panel")
            click_css(s, '#sheet [data-tpl="issue"]')
        elif view in ("project", "trash"):
            go(s, view)
        else:
            click_until(s, "#brand", lambda: s.execute("return S.view") == "settings", what="settings")
            wait_for(lambda: s.execute("return S.view === 'settings' && S.accounts.length === 1"), what="settings")
            if view == "account":
                click_until(s, '[data-acct="公司 GitLab"]', lambda: s.execute("return !!document.querySelector('#sheet')"),
                            what="the account panel")
        wait_for(lambda: s.execute("return " + self.DRAWN[view]), what=f"the {view} view drawn")
        if view in ("newtask", "account"):
            settled_panel(s)
        s.execute("document.activeElement && document.activeElement.blur()")
        painted(s)

    def look(self, s, lang, width, view):
        """What a person sees at once: the panel's buttons on screen and clickable,
        mode labels broken only between words, English quotes not drawn full width."""
        self.assertEqual(s.execute(ROWS), [])
        if view == "newtask":
            self.assertEqual(s.execute(FOOT), [["sheet-cancel", True, True], ["sheet-create", True, True]])
        if view in ("newtask", "editor"):
            for text, lines in s.execute(MODE_LINES):
                self.assertEqual(broken_words(lines), [], f"{text!r} drawn as {lines!r}")
        if lang == "en" and view == "editor":
            self.assertLess(s.execute(QUOTE_EM), 0.8)

    def test_views(self):
        out = os.path.join(BINARY_DIR, "screens")
        os.makedirs(out, exist_ok=True)
        for lang in ("zh", "en", "ja"):
            for theme in ("light", "dark"):
                ws = Workspace(lang=lang)
                ws.task("日报", "t-0000000a", body="检查新的 issue，\n修好后发布。")
                ws.task("定时坏", "t-0000000c", schedule="乱写一通")
                try:
                    with ws.app(GTK_THEME="Adwaita:dark" if theme == "dark" else "Adwaita") as a:
                        s = a.session
                        page_ready(s)
                        invoke(s, "save_project", {"id": None, "name": "Fernlow", "body": "代码在 ~/Code/fernlow\n后端 mvn"})
                        invoke(s, "save_project", {"id": None, "name": "旧项目", "body": "x"})
                        old = s.settle("window.__HOLLIN__.invoke('list_projects')")["ok"][-1]["id"]
                        invoke(s, "delete_item", {"kind": "project", "id": old})
                        invoke(s, "save_account", {"account": {"name": "公司 GitLab", "kind": "git", "purpose": "内部源码",
                                                               "fields": {"url": "https://git.example.com/a/b.git", "user": "me"},
                                                               "secret": "", "has_secret": False}, "oldName": None})
                        for w, h in ((1180, 760), (900, 560)):
                            s.set_window_rect(width=w, height=h)
                            wait_for(lambda: s.execute("return innerWidth") == w, what=f"the page {w} wide")
                            painted(s)
                            for view in self.VIEWS:
                                with self.subTest(lang=lang, theme=theme, size=w, view=view):
                                    self.show(s, view)
                                    png = s.screenshot_png()
                                    with open(os.path.join(out, f"forms-{lang}-{theme}-{w}x{h}-{view}.png"), "wb") as f:
                                        f.write(png)
                                    # Nothing in the forms may push the pane or the panel sideways.
                                    self.assertEqual(s.execute("""const wide = (b) => !b ? [] :
                                            [...b.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right >
                                                b.getBoundingClientRect().right + 1).map((e) => e.tagName + '.' + e.className);
                                        return [b => 0, wide(document.querySelector('#detailBody')), wide(document.querySelector('.sheet'))].slice(1);"""),
                                                     [[], []])
                                    self.look(s, lang, w, view)
                finally:
                    ws.remove()


if __name__ == "__main__":
    unittest.main()
