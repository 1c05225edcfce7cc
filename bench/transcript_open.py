"""Time from a click on a finished run to its transcript drawn and painted in
the real window, by the run's number of steps (a figure, not a test).

    xvfb-run -a dbus-run-session -- python3 bench/transcript_open.py [BUILD_DIR] [CAP_SECONDS]

Each run is one of an earlier start, its steps in its log. A size that is not
on screen within the cap is printed as such, and larger ones are not tried."""
import datetime
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["HOLLIN_BINARY_DIR"] = os.path.abspath(sys.argv[1])

from app import App, click_css, open_view, painted  # noqa: E402
from test_shell import Place, wait_for  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

SIZES = [1000, 5000, 20000, 50000, 200000]
CAP = float(sys.argv[2]) if len(sys.argv) > 2 else 60
TASK = "---\nID: t-00000001\n定时: 每天 09:00\n开启: true\n超时: 60 分钟\n模式: 敏感需确认\n---\n做点事\n"


def write_log(path, steps):
    with open(path, "w") as f:
        for i in range(steps):
            if i % 10 == 0:
                f.write('{"type":"assistant","message":{"content":[]}}\n')
            kind = "tool" if i % 3 else "say"
            text = f"Bash\\tmake test {i}" if kind == "tool" else f"第 {i} 步：看一下 `src/main.cpp` 的改动"
            f.write('#vantry {"t":"09:00:00","kind":"%s","text":"%s"}\n' % (kind, text))


def last_text(s):
    return s.execute("""const rows = document.querySelectorAll('#detailBody .transcript .step:not(.live)');
        return rows.length ? rows[rows.length - 1].querySelector('.body').textContent.trim() : null""")


def main():
    place = Place()
    place.write("任务/日报.md", TASK)
    start = datetime.datetime.now().astimezone() - datetime.timedelta(hours=5)
    lines = []
    for n, steps in enumerate(SIZES, 1):
        log = os.path.join(place.root, f".vantry/logs/old-{n}.jsonl")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        write_log(log, steps)
        begin = start + datetime.timedelta(minutes=n)
        lines.append(json.dumps({"id": n, "task_id": "t-00000001", "task": "日报",
                                 "start": begin.isoformat(timespec="seconds"),
                                 "end": (begin + datetime.timedelta(seconds=40)).isoformat(timespec="seconds"),
                                 "status": "ok", "summary": "好了", "log": log}, ensure_ascii=False))
    place.write(".vantry/runs.jsonl", "\n".join(lines) + "\n")
    app = App(extra_env=place.env()).__enter__()
    try:
        s = app.session
        wait_for(lambda: s.execute("return typeof S !== 'undefined' && S.ov !== null"), what="first refresh")
        open_view(s, "recent", timeout=30)
        for n, steps in enumerate(SIZES, 1):
            wait_for(lambda: s.find_all(f'#listBody [data-run="{n}"]'), timeout=CAP, what="the run listed")
            i = steps - 1
            last = f"第 {i} 步：看一下 src/main.cpp 的改动" if i % 3 == 0 else f"Bash make test {i}"
            t0 = time.monotonic()
            click_css(s, f'#listBody [data-run="{n}"]')
            shown = False
            while time.monotonic() - t0 < CAP:
                try:
                    if last_text(s) == last:
                        painted(s)
                        shown = True
                        break
                except (WebDriverError, OSError):
                    pass  # a page too busy to answer counts as not yet
                time.sleep(0.05)
            took = time.monotonic() - t0
            if not shown:
                print(f"{steps:>7} steps: not on screen within {CAP:.0f} s", flush=True)
                break
            t1 = time.monotonic()
            s.execute("return 1")
            print(f"{steps:>7} steps: {took:6.2f} s from click to painted; "
                  f"the page then answers in {(time.monotonic() - t1) * 1000:.0f} ms", flush=True)
    finally:
        app.__exit__(None, None, None)
        place.close()


if __name__ == "__main__":
    main()
