"""Opening costly sheets in the real window, beside ordinary ones.

One window on a workspace with the task 日报; each sheet in turn is the only
pending one. From the moment it is written until the page has drawn all of it,
the page counts its animation frames; the figures are:

  shown:   seconds from writing the sheet until its title is on screen (the
           2-second refresh included);
  drawn:   seconds until every piece of it is drawn;
  gap:     milliseconds of the longest time between two frames meanwhile, which
           is the longest the page did not answer.

Run with an X server and a D-Bus session of its own:

  xvfb-run -a dbus-run-session -- python3 bench/costly_sheet_bench.py [build-dir]
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def around(block):
    return f"# 开头\n\n第一段。\n\n{block}\n\n## 后面\n\n正文 *强调* 和 `代码`。\n"


WATCH = """window.__gap = 0; let last = performance.now();
    const frame = (t) => { window.__gap = Math.max(window.__gap, t - last); last = t; requestAnimationFrame(frame); };
    requestAnimationFrame(frame); return 0;"""


def main():
    if len(sys.argv) > 1:
        os.environ["HOLLIN_BINARY_DIR"] = os.path.abspath(sys.argv[1])
    from app import App, open_view, wait_for
    from test_page_sheets import DAILY
    from test_page_scale import large_body
    from test_shell import Place

    sheets = [
        ("ordinary, 600 characters", "y" * 600),
        ("ordinary report, 36 K", large_body(36_000)),
        ("ordinary report, 400 K", large_body(400_000)),
        ('"[a](" x 9000', around("[a](" * 9000)),
        ('"*a " x 12000', around("*a " * 12000)),
        ('"_a " x 12000', around("_a " * 12000)),
        ("backtick runs x 1500", around(" ".join("`" * (i % 40 + 1) + "a" for i in range(1500)))),
        ('"`a " x 12000', around("`a " * 12000)),
        ("36 K blanks in a line", around("a" + " " * 36000 + "b")),
    ]
    place = Place()
    try:
        place.write("任务/日报.md", DAILY)
        with App(extra_env=place.env(), session_timeout=900) as app:
            s = app.session
            s.set_timeouts(900_000)
            open_view(s, "confirm", timeout=60)
            s.execute(WATCH)
            print(f"{'sheet':<28} {'shown (s)':>10} {'drawn (s)':>10} {'gap (ms)':>10}", flush=True)
            for n, (name, body) in enumerate(sheets):
                for old in os.listdir(os.path.join(place.root, "确认/待确认")):
                    os.remove(os.path.join(place.root, "确认/待确认", old))
                wait_for(lambda: s.execute("return S.pending.length") == 0, timeout=60, what="no sheet")
                time.sleep(0.5)
                s.execute("window.__gap = 0; return 0")
                started = time.monotonic()
                place.write(f"确认/待确认/s{n}.md", f"---\n任务: 日报\n标题: 单子 {n}\n---\n{body}\n")
                wait_for(lambda: s.execute("const h = document.querySelector('#detailBody .doc h2');"
                                           "return h && h.textContent") == f"单子 {n}", timeout=900, what="the title")
                shown = time.monotonic() - started
                wait_for(lambda: s.execute("return !document.querySelector('#detailBody .later')"), timeout=900,
                         what="the whole sheet")
                drawn = time.monotonic() - started
                time.sleep(0.3)
                gap = s.execute("return window.__gap")
                print(f"{name:<28} {shown:>10.2f} {drawn:>10.2f} {gap:>10.0f}", flush=True)
    finally:
        place.close()


if __name__ == "__main__":
    main()
