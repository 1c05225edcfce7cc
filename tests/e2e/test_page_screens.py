"""Screenshots of a sheet with a discussion and of a task's live transcript, in
Chinese, English and Japanese, light and dark, at the window's first and smallest
sizes, kept under the build folder for a person to look at; the layout checks here
catch the overlaps and missing styles that a picture would show."""
import json
import os
import unittest

from app import App, BINARY_DIR, click_css, click_until, open_view, painted
from test_shell import Place, wait_for

SHOTS = os.path.join(BINARY_DIR, "artefacts", "page")

SHEET_BODY = """## 要做什么

把登录页的按钮改成蓝色，并给 `LoginForm` 加上一个很长的路径说明：/home/someone/projects/a-rather-long-folder-name/src/components/login/LoginForm.tsx。

- 改样式
- 补测试

### 技术细节

只改 CSS 变量。

## 讨论

**我**（12-14 09:05）：能不能顺便把字体调大？

**AI**（12-14 09:07）：可以，我会把 **字号** 从 14 调到 16，并同步更新截图测试。
"""

AGENT = ("say 先看一下仓库结构，找到登录页。\n"
         "tool Bash command git status --short\n"
         "tool Read file_path /home/someone/projects/a-rather-long-folder-name/src/components/login/LoginForm.tsx\n"
         "say - 按钮颜色在 `theme.ts`\\n- 字号在 **LoginForm**，见 [说明](https://example.com/doc)\n"
         "hang\n")

# Pairs of selectors whose boxes must not overlap, checked on the page as drawn.
LAYOUT = """
const box = (e) => e.getBoundingClientRect();
const over = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
const out = [];
for (const [a, b] of arguments[0]) {
  const x = document.querySelector(a), y = document.querySelector(b);
  if (!x || !y) { out.push('missing ' + (x ? b : a)); continue; }
  if (over(box(x), box(y))) out.push(a + ' overlaps ' + b);
}
const rows = [...document.querySelectorAll(arguments[1])];
for (let i = 1; i < rows.length; i++) {
  if (box(rows[i]).top < box(rows[i - 1]).bottom - 1) out.push('row ' + i + ' overlaps the one before');
}
for (const e of document.querySelectorAll('#detailActions button, #detailBody button, #detailBody .meta')) {
  if (e.scrollWidth > e.clientWidth + 1) out.push('clipped: ' + e.outerHTML.slice(0, 60));
}
return out;"""


# At the smallest size: the decision bar keeps every button and a usable note box
# in its own width, and the side bar's last entries lie above its foot.
NARROW = """
const box = (e) => e.getBoundingClientRect();
const out = [];
const bar = document.querySelector('.decide');
if (bar) {
  if (bar.scrollWidth > bar.clientWidth + 1) out.push('the decision bar scrolls sideways');
  for (const e of bar.children) if (box(e).right > box(bar).right + 1) out.push('past the bar: ' + e.outerHTML.slice(0, 40));
  const note = document.querySelector('#note');
  if (box(note).width < 150) out.push('note box ' + box(note).width + ' px');
}
const foot = box(document.querySelector('.side-foot'));
for (const v of ['project', 'trash']) {
  const e = document.querySelector('#nav [data-view="' + v + '"]');
  if (!e || box(e).bottom > foot.top + 1 || box(e).bottom > box(document.querySelector('#nav')).bottom + 1) out.push(v + ' hidden');
}
return out;"""

SIZES = ((1180, 760), (900, 560))

# A link's colour and a code span's background in a document, for comparison.
AS_IN_A_DOCUMENT = """
const d = document.createElement('div');
d.className = 'doc';
d.innerHTML = '<a href="#">x</a><code>y</code>';
document.querySelector('#detailBody').append(d);
const out = [getComputedStyle(d.querySelector('a')).color, getComputedStyle(d.querySelector('code')).backgroundColor];
d.remove();
return out;"""


def resize(s, w, h):
    s.set_window_rect(width=w, height=h)
    wait_for(lambda: s.execute("return innerWidth") == w, what=f"the page {w} wide")
    painted(s)


def styled(s, checks):
    return s.execute("""return arguments[0].map(([sel, prop]) => {
        const e = document.querySelector(sel); return e ? getComputedStyle(e)[prop] : null; });""", checks)


class Screens(unittest.TestCase):
    def shoot(self, lang, theme):
        place = Place()
        self.addCleanup(place.close)
        with open(place.settings, "w") as f:
            json.dump({"root": place.root, "paused": True, "accept": False, "lang": lang}, f)
        place.write("任务/日报.md", "---\nID: t-00000001\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n"
                    "模式: 敏感需确认\n---\n做点事\n")
        place.write("确认/待确认/a.md", "---\n任务: 日报\n标题: 登录页改成蓝色\n链接: https://example.com/issue/7\n---\n"
                    + SHEET_BODY)
        # Enough tasks to fill the side bar at the smallest size.
        for i in range(8):
            place.write(f"任务/周报{i:02d}.md", f"---\nID: t-1000{i:04d}\n定时: 每天 10:00\n开启: false\n超时: 60 分钟\n"
                        "模式: 全自动\n---\n做点事\n")
        place.write("确认/待确认/b.md", "---\n任务: 日报\n标题: 另一件事\n---\n正文\n")
        place.set_scenario(AGENT)
        env = {**place.env(), "GTK_THEME": theme, "LANGUAGE": {"en": "en_US", "ja": "ja_JP"}.get(lang, "zh_CN")}
        os.makedirs(SHOTS, exist_ok=True)
        name = f"{lang}-{'dark' if theme.endswith(':dark') else 'light'}"
        with App(extra_env=env) as app:
            s = app.session
            resize(s, *SIZES[0])
            wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.ov !== null && "
                                       "document.querySelector('#detailBody .decide') !== null"), what="the sheet")
            for f in ("b.md", "a.md"):
                click_until(s, f'#listBody input[data-chk="{f}"]',
                            lambda: s.execute("return S.checked.has(arguments[0])", f), what=f"{f} ticked")
            wait_for(lambda: s.execute("return S.checked.size === 2 && document.querySelector('.decide .hint').textContent !== ''"),
                     what="two sheets ticked")
            painted(s)
            self.assertEqual(s.execute(LAYOUT, [[".decide", ".doc"], [".doc h2", ".ask"], [".ask", ".decide"],
                                                [".decide .hint", ".decide button"]], "#detailBody .msg"), [])
            self.assertEqual(styled(s, [[".decide", "position"], [".ask", "position"], [".cli-row", "display"],
                                        [".msg.me", "alignSelf"], ["details.tech", "borderTopStyle"]]),
                             ["sticky", "sticky", "flex", "flex-end", "solid"])
            for w, h in SIZES:
                resize(s, w, h)
                # Scrolled to the discussion, the bars stay over the document.
                s.execute("const b = document.querySelector('#detailBody'); b.scrollTop = b.scrollHeight;")
                painted(s)
                with open(os.path.join(SHOTS, f"sheet-{name}-{w}x{h}.png"), "wb") as f:
                    f.write(s.screenshot_png())
                self.assertEqual(s.execute(LAYOUT, [[".decide", ".chat h3"], [".ask", ".msg.ai"]], "#detailBody .msg"), [])
                self.assertEqual(s.execute(NARROW), [], f"{w}x{h}")
            resize(s, *SIZES[0])
            open_view(s, "task:t-00000001")
            wait_for(lambda: s.find_all('#detailActions button[data-act="runnow"]'), what="the task view")
            click_css(s, '#detailActions button[data-act="runnow"]')
            wait_for(lambda: s.execute("return document.querySelectorAll('.transcript .step').length >= 5 && "
                                       "document.querySelector('.step.live') !== null"), timeout=30,
                     what="the live transcript")
            wait_for(lambda: s.execute("return !document.querySelector('#toast').classList.contains('show')"),
                     what="the toast gone")
            for w, h in SIZES:
                resize(s, w, h)
                with open(os.path.join(SHOTS, f"task-{name}-{w}x{h}.png"), "wb") as f:
                    f.write(s.screenshot_png())
                self.assertEqual(s.execute(LAYOUT, [[".seg", ".run-head .meta"], [".run-head", ".transcript"]],
                                           ".transcript .step"), [])
                self.assertEqual(styled(s, [[".step", "display"], [".caret", "animationName"], [".seg", "display"]]),
                                 ["grid", "blink", "flex"])
                # Links and code in the steps look as they do in documents.
                self.assertEqual(styled(s, [[".step .body a", "color"], [".step .body code", "backgroundColor"]]),
                                 s.execute(AS_IN_A_DOCUMENT))
            # A long error is shown whole, on several lines inside the window.
            s.execute("toast(arguments[0])", "AI 没有回复：" + "exit status 1; the agent wrote a long line of output. " * 4)
            painted(s)
            with open(os.path.join(SHOTS, f"toast-{name}.png"), "wb") as f:
                f.write(s.screenshot_png())
            shown = s.execute("""const t = document.querySelector('#toast'), r = t.getBoundingClientRect();
                return [t.scrollHeight <= t.clientHeight + 1, r.left >= 0 && r.right <= innerWidth, r.height > 40];""")
            self.assertEqual(shown, [True, True, True])
            s.settle("window.__HOLLIN__.invoke('stop')")

    def test_screens(self):
        for lang in ("zh", "en", "ja"):
            for theme in ("Adwaita", "Adwaita:dark"):
                with self.subTest(lang=lang, theme=theme):
                    self.shoot(lang, theme)


if __name__ == "__main__":
    unittest.main()
