"""Sheet rendering in the real window, by the sheet's size.

For each size the window is started with one pending sheet of that size (ordinary
Markdown: headings, paragraphs, lists, tables, code), and two figures are taken:

  title: seconds from starting the window (its driver included) until the sheet's
         title is on screen;
  md:    milliseconds the page takes to render the same body whole, asked again once the
         page is up (a new string each time, so nothing is reused).

Run with an X server and a D-Bus session of its own:

  xvfb-run -a dbus-run-session -- python3 bench/sheet_render_bench.py [build-dir] [sizes]

A build of an older page can be given as build-dir to compare; sizes, a list such as
50000,100000, picks the sizes (default: all), to leave out those a renderer would take
minutes on.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

SIZES = [50_000, 100_000, 200_000, 400_000, 1_000_000, 6_000_000]


def main():
    if len(sys.argv) > 1:
        os.environ["HOLLIN_BINARY_DIR"] = os.path.abspath(sys.argv[1])
    sizes = [int(n) for n in sys.argv[2].split(",")] if len(sys.argv) > 2 else SIZES
    from app import App, wait_for
    from test_page_sheets import DAILY
    from test_page_scale import large_body
    from test_shell import Place

    print(f"{'size':>10} {'title (s)':>10} {'md (ms)':>10}")
    for size in sizes:
        place = Place()
        try:
            place.write("任务/日报.md", DAILY)
            body = large_body(size)
            place.write("确认/待确认/big.md", f"---\n任务: 日报\n标题: 很大的单子\n---\n{body}\n")
            started = time.monotonic()
            with App(extra_env=place.env(), session_timeout=900) as app:
                s = app.session
                s.set_timeouts(900_000)
                wait_for(lambda: s.execute("const h = document.querySelector('#detailBody .doc h2');"
                                           "return h && h.textContent") == "很大的单子",
                         timeout=900, what="the title")
                title = time.monotonic() - started
                took = s.execute("""const body = S.pending[0].body + ' ';
                    const t0 = performance.now(); new Renderer().sheet(body); return performance.now() - t0;""")
                print(f"{size:>10} {title:>10.1f} {took:>10.0f}", flush=True)
        finally:
            place.close()


if __name__ == "__main__":
    main()
