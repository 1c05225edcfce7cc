"""Screenshots of the page's forms in the real window, kept under the build folder
for a person to look at: each form's view in Chinese and English, light and dark, at
two window sizes, with a check that nothing pushes a pane or the panel sideways."""
import os
import unittest

from app import BINARY_DIR, click_css, click_until, painted, wait_for
from test_page_forms import go, invoke, settled_panel
from test_page_workspace import Workspace, page_ready


class Screenshots(unittest.TestCase):
    """Each form's view in Chinese and English, light and dark, at two window sizes,
    kept under the build folder for a person to look at."""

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

    def test_views(self):
        out = os.path.join(BINARY_DIR, "screens")
        os.makedirs(out, exist_ok=True)
        for lang in ("zh", "en"):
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
                finally:
                    ws.remove()


if __name__ == "__main__":
    unittest.main()
