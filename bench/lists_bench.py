"""Long lists in the real window, each beside the same figure on a workspace of
300 documents:

  more 1, more 20: milliseconds from a click on the sheet list's "more" row
      until its rows are in the list and laid out, for the 1st and the 20th "more"
      (20,000 pending sheets; the small case has 300, so a 20th is not there);
  first view: seconds from starting the window (its driver included) until
      the navigation shows its first task (100,000 task files);
  paused: seconds from one task's file being rewritten as paused, as another
      program would, until its entry shows it paused, and the page's longest
      event-loop gap meanwhile (ms).

Run with an X server and a D-Bus session of its own:

  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- python3 bench/lists_bench.py [build-dir]

A build of an older page can be given as build-dir to compare.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

# Clicks the list's "more" row; answers the milliseconds until it gave way to the
# rows it stood for and the list was laid out again (the frame itself is left
# out: under a virtual X server the next frame comes after anything from 10 to
# 800 ms, whatever the page does).
MORE = """
const done = arguments[arguments.length - 1];
const list = document.querySelector('#listBody');
const more = list.querySelector('[data-more="list"]');
if (!more) { done(null); return; }
const t0 = performance.now();
more.click();
const check = () => {
    if (more.isConnected) { setTimeout(check, 1); return; }
    void list.scrollHeight;
    done(performance.now() - t0);
};
check();"""

# A timer that should fire every few milliseconds: the longest time between two
# firings is how long the page's event loop was held.
PROBE = """
const p = {last: performance.now(), max: 0};
const tick = () => {
    const now = performance.now();
    p.max = Math.max(p.max, now - p.last);
    p.last = now;
    p.timer = setTimeout(tick, 4);
};
p.timer = setTimeout(tick, 4);
window.__gap = p;"""

GAP = "const p = window.__gap; clearTimeout(p.timer); return Math.max(p.max, performance.now() - p.last);"


def task_text(i, enabled=True):
    return (f"---\nID: t-{i:08x}\n定时: 每天 09:30\n开启: {'true' if enabled else 'false'}\n"
            f"超时: 60 分钟\n模式: 敏感需确认\n---\n检查仓库，修好失败的测试。\n")


def sheet_text(i):
    return f"---\n任务: t-00000000\n标题: 第 {i} 张\n选项: [同意做, 不做]\n---\n{'说明。' * 40}\n"


def seed(place, tasks, sheets):
    for i in range(tasks):
        place.write(f"任务/任务{i:06d}.md", task_text(i))
    for i in range(sheets):
        place.write(f"确认/待确认/单子{i:06d}.md", sheet_text(i))
    # Written files are trusted once left alone a moment.
    time.sleep(1.5)


def more_figures(sheets):
    from app import App, open_view, wait_for
    from test_shell import Place

    place = Place()
    try:
        seed(place, 1, sheets)
        with App(extra_env=place.env(), session_timeout=900) as app:
            s = app.session
            s.set_timeouts(900_000)
            wait_for(lambda: s.execute("return document.querySelectorAll('#listBody .row[data-sel]').length > 0"),
                     timeout=300, what="the sheets")
            open_view(s, "confirm")
            took = []
            for _ in range(20):
                ms = s.execute_async(MORE)
                if ms is None:
                    break
                took.append(ms)
            rows = s.execute("return document.querySelectorAll('#listBody .row[data-sel]').length")
            return took, rows
    finally:
        place.close()


def task_figures(tasks):
    from app import App, wait_for
    from test_shell import Place

    place = Place()
    try:
        seed(place, tasks, 0)
        started = time.monotonic()
        with App(extra_env=place.env(), session_timeout=900) as app:
            s = app.session
            s.set_timeouts(900_000)
            entry = '#nav [data-view="task:t-00000000"]'
            wait_for(lambda: s.execute(f"return !!document.querySelector('{entry}')"), timeout=300,
                     what="the first task")
            first = time.monotonic() - started
            # Past the start's own work: the refresh running idle.
            time.sleep(6)
            s.execute(PROBE)
            t0 = time.monotonic()
            place.write("任务/任务000000.md", task_text(0, enabled=False))
            wait_for(lambda: s.execute(f"const e = document.querySelector('{entry}');"
                                       "return !!e && e.classList.contains('dim')"),
                     timeout=120, what="the task shown paused")
            paused = time.monotonic() - t0
            gap = s.execute(GAP)
            return first, paused, gap
    finally:
        place.close()


def main():
    if len(sys.argv) > 1:
        os.environ["HOLLIN_BINARY_DIR"] = os.path.abspath(sys.argv[1])
    for sheets in (300, 20_000):
        took, rows = more_figures(sheets)
        shown = " ".join(f"{ms:.0f}" for ms in took)
        nth = lambda n: f"{took[n - 1]:.0f} ms" if len(took) >= n else "-"
        print(f"{sheets:>7} sheets: more 1 {nth(1)}, more 20 {nth(20)} (each: {shown}; {rows} rows drawn)",
              flush=True)
    for tasks in (300, 100_000):
        first, paused, gap = task_figures(tasks)
        print(f"{tasks:>7} tasks: first view {first:.1f} s, paused shown {paused:.1f} s, "
              f"longest gap meanwhile {gap:.0f} ms", flush=True)


if __name__ == "__main__":
    main()
