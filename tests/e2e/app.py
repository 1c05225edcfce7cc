"""Starts Hollin's real window under WebKitWebDriver for a test, with a home
folder, configuration folder and settings file of its own."""
import contextlib
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from webdriver import Session, WebDriverError

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
BINARY_DIR = os.environ.get("HOLLIN_BINARY_DIR", os.path.join(SOURCE_DIR, "build"))
DRIVER = os.environ.get("WEBKIT_WEBDRIVER") or shutil.which("WebKitWebDriver") \
    or "/usr/bin/WebKitWebDriver"


class PrivateSession:
    """A desktop session's D-Bus of its own, with an unlocked gnome-keyring on
    it: the window registers its application id on the session bus, and
    windows of tests running side by side must not find each other there."""

    def __init__(self, folder):
        run = os.path.join(folder, "session-run")
        os.makedirs(run, exist_ok=True)
        os.chmod(run, 0o700)
        # Services the bus starts inherit its standard error: on the test's
        # own, one outliving the bus would keep ctest waiting for the test.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    start_new_session=True)
        self.address = self.bus.stdout.readline().strip()
        # Its keyring files of its own too: those of the test run's keyring
        # open with another password.
        self.env = dict(os.environ, HOME=os.path.join(folder, "home"), XDG_RUNTIME_DIR=run,
                        XDG_DATA_HOME=os.path.join(folder, "session-data"),
                        DBUS_SESSION_BUS_ADDRESS=self.address)
        # It forks into the background once the keyring is unlocked, and takes
        # its name on the bus a moment later: asked before that, the bus would
        # start a second daemon of its own, with a locked keyring.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input=b"hollin-test", stdout=subprocess.DEVNULL, env=self.env, check=True)
        deadline = time.monotonic() + 30
        while not self._has_secret_service():
            if time.monotonic() > deadline:
                raise RuntimeError("no Secret Service on the private bus")
            time.sleep(0.05)

    def _has_secret_service(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"],
                           env=self.env, capture_output=True, text=True)
        return "boolean true" in r.stdout

    def close(self):
        # The keyring daemon ends with its bus.
        self.bus.kill()
        self.bus.wait()
        self.bus.stdout.close()
        for pid in _pids_of_program("gnome-keyring-daemon", self.address):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def _pids_of_program(name, address):
    """Pids of the named program whose environment holds this bus address."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.basename(os.readlink(f"/proc/{entry}/exe")) != name:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if ("DBUS_SESSION_BUS_ADDRESS=" + address).encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


@contextlib.contextmanager
def ports_taken_one_at_a_time():
    """Held from choosing the driver's port until the window listens on the
    port the driver chose for it. Both are chosen free and then let go before
    their server takes them: two windows starting side by side could be handed
    the same port, and a driver then waited for ever on a port another window
    held, or took over that other test's window."""
    with open(os.path.join(tempfile.gettempdir(), "hollin-e2e-ports.lock"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class App:
    """One running window and its WebDriver session. Use as a context manager."""

    def __init__(self, extra_env=None, session_timeout=120, binary=None, end_agents=True):
        self.extra_env = extra_env or {}
        self.binary = binary or os.path.join(BINARY_DIR, "hollin")
        # False leaves what the window left behind to the test.
        self.end_agents = end_agents
        self.session_timeout = session_timeout
        self.tmp = None
        self.driver = None
        self.session = None
        self.log = None
        self.windows = []
        self.desktop = None

    def __enter__(self):
        try:
            return self._start()
        except BaseException:
            self._report_failure()
            self.__exit__(None, None, None)
            raise

    def _report_failure(self):
        """A window that failed a test leaves no trace once its folders are
        gone: what the driver and the window printed, and where each of the
        window's threads waits, go to the test's output first."""
        if self.log:
            self.log.flush()
            with open(self.log.name, "rb") as f:
                tail = f.read()[-6000:].decode("utf-8", "replace")
            print("--- the driver's output (end):\n" + tail, file=sys.stderr)
        for pid in (self.window_processes() if self.driver else []):
            print(f"--- window process {pid}:", file=sys.stderr)
            try:
                threads = sorted(os.listdir(f"/proc/{pid}/task"), key=int)
            except OSError:
                continue  # ended meanwhile; the test's own error is what counts
            for tid in threads:
                base = f"/proc/{pid}/task/{tid}"
                print(f"  thread {tid} {_read(base + '/comm').strip()} "
                      f"state {_read(base + '/stat').rsplit(')', 1)[-1].split()[:1]} "
                      f"wchan {_read(base + '/wchan')}", file=sys.stderr)
            if shutil.which("gdb"):
                r = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "thread apply all bt 25"],
                                   capture_output=True, text=True, timeout=60)
                print(r.stdout[-12000:], file=sys.stderr)

    def _start(self):
        self.tmp = tempfile.mkdtemp(prefix="hollin-e2e-")
        home = os.path.join(self.tmp, "home")
        for d in ("home", "home/.config", "home/.local/share", "home/.cache", "run"):
            os.makedirs(os.path.join(self.tmp, d), exist_ok=True)
        os.chmod(os.path.join(self.tmp, "run"), 0o700)
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "VANTRY_SETTINGS": os.path.join(self.tmp, "settings.json"),
            "HOLLIN_AUTOMATION": "1",
        })
        env.update(self.extra_env)
        # A desktop session of its own, unless the test brings one (or none).
        if "DBUS_SESSION_BUS_ADDRESS" not in self.extra_env:
            self.desktop = PrivateSession(self.tmp)
            env["DBUS_SESSION_BUS_ADDRESS"] = self.desktop.address
        self.env = env
        self.home = home
        self.log = open(os.path.join(self.tmp, "driver.log"), "wb")
        with ports_taken_one_at_a_time():
            port = free_port()
            self.driver = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1"],
                                           env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                           start_new_session=True)
            base = f"http://127.0.0.1:{port}"
            self._wait_for_driver(base)
            self.session = Session(base, {
                "webkitgtk:browserOptions": {"binary": self.binary, "args": []},
            }, timeout=self.session_timeout)
        self.session.set_timeouts(30000)
        self.windows = self.window_processes()
        self.wait_for_page()
        return self

    def _wait_for_driver(self, base):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.driver.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver ended: {self.driver.returncode}")
            try:
                with urllib.request.urlopen(base + "/status", timeout=2):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not answer")

    def wait_for_page(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = self.session.execute(
                "return location.href + ' ' + document.readyState")
            if state == "hollin://app/ complete":
                return
            time.sleep(0.2)
        raise RuntimeError(f"page did not load: {state}")

    def window_processes(self):
        """Pids of our executable started by the driver (its process group)."""
        binary = os.path.realpath(self.binary)
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.getpgid(int(entry)) != self.driver.pid:
                    continue
                if os.path.realpath(f"/proc/{entry}/exe") == binary:
                    pids.append(int(entry))
            except OSError:
                continue
        return pids

    def folders(self):
        """This test's own folders: its temporary one, and the one holding
        the home folder it was given (a Place's, with its workspace)."""
        found = [self.tmp] if self.tmp else []
        home = self.extra_env.get("HOME")
        if home and os.path.basename(os.path.dirname(home)).startswith("hollin-e2e-"):
            found.append(os.path.dirname(home))
        return found

    def answer_dialog(self, key, timeout=20, keys_before=()):
        """Presses key (after keys_before, one at a time) in the message box or
        file chooser the window has opened, once it is on screen, then waits
        for it to close."""
        import xkeys
        from xwindows import shown_windows
        pid = self.windows[0]
        x, y, w, h = wait_for(lambda: (shown_windows(pid) or [None])[0], timeout=timeout,
                              what="the dialog on screen")
        for k in (*keys_before, key):
            xkeys.press(k, x=x + w // 2, y=y + h // 2)
        wait_for(lambda: not shown_windows(pid), timeout=timeout, what="the dialog closed")

    def __exit__(self, *exc):
        if exc and exc[0] is not None:
            self._report_failure()
        if self.session:
            self.session.close()
        if self.driver:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            # The window was started by the driver in the driver's own
            # process group; make sure nothing of it outlives the test.
            try:
                os.killpg(self.driver.pid, signal.SIGKILL)
            except OSError:
                pass
        # Each agent's keeper ends its tree when the window is gone; should
        # one have failed, nothing may keep working in this test's folders.
        if self.end_agents:
            end_processes_in(self.folders())
        if self.log:
            self.log.close()
        if self.desktop:
            self.desktop.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError as e:
        return f"({e.strerror})"


def end_processes_in(folders):
    for _ in range(50):
        pids = [pid for folder in folders for pid in processes_in(folder)]
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.02)


def processes_in(folder):
    """Pids of live processes whose working folder is folder or inside it."""
    folder = os.path.realpath(folder)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        if cwd == folder or cwd.startswith(folder + "/"):
            found.append(int(entry))
    return found


def wait_for(check, timeout=10, what="condition"):
    """The first true result of check(), asked every 0.1 s until timeout. A
    check that meets a node the 2-second redraw has just replaced counts as
    not yet true: the next ask finds the new node."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = check()
        except WebDriverError as e:
            if e.error != "stale element reference":
                raise
            last = None
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}; last: {last!r}")


def invoke(s, cmd, args=None):
    """The reply of one of the window's commands, as the page gets it."""
    return s.settle(f"window.__HOLLIN__.invoke({json.dumps(cmd)}, {json.dumps(args or {})})")


def first_toast(s, timeout):
    """The first message the page shows within the time, or ""."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = s.execute("const t = document.querySelector('#toast');"
                         "return t && t.classList.contains('show') ? t.textContent : '';")
        if text:
            return text
        time.sleep(0.1)
    return ""


def read_until(read, want, timeout=10):
    """Reads until the value equals want or the time is up, and answers the last
    value read, for the test to compare: a page that is still catching up is
    read again, one that settled elsewhere fails the comparison with what it
    shows. A node the redraw replaced mid-read counts as not yet read."""
    deadline = time.monotonic() + timeout
    got = None
    while True:
        try:
            got = read()
        except WebDriverError as e:
            if e.error != "stale element reference":
                raise
        else:
            if got == want:
                return got
        if time.monotonic() >= deadline:
            return got
        time.sleep(0.1)


def click(s, element):
    s._call("POST", f"/element/{element}/click", {})


def type_keys(s, element, text):
    """Types into this very element: a redraw that replaced it fails the call."""
    s._call("POST", f"/element/{element}/value", {"text": text})


def _found_again(s, css, use, nth=None):
    # The navigation, the lists and an unheld detail pane are rebuilt at every
    # refresh, so a found element may be replaced before the driver reaches it,
    # or, on a loaded machine, be reached while its list is still being laid
    # out: then it is found again a moment later.
    for _ in range(10):
        try:
            return use(s.find(css) if nth is None else s.find_all(css)[nth])
        except WebDriverError as e:
            if e.error not in ("stale element reference", "element not interactable"):
                raise
            time.sleep(0.1)
    raise AssertionError(f"{css} kept going stale")


def click_css(s, css):
    """Clicks the element the selector finds, found again if a redraw replaced it."""
    _found_again(s, css, lambda element: click(s, element))


def click_until(s, css, done, what, tries=5):
    """Clicks the element the selector finds until done() holds. A click is a
    press and a release: when a refresh replaces the element between the two,
    the page sees no click at all, and the click is given again. done() must
    tell the state the click leads to (a ticked box, not a toggled one), so
    that a click that did land is never repeated."""
    for attempt in range(tries):
        if attempt and done():
            return
        click_css(s, css)
        try:
            wait_for(done, timeout=2, what=what)
            return
        except AssertionError:
            continue
    wait_for(done, timeout=2, what=f"{what} after {tries} clicks")


def click_each(s, css):
    """Clicks every element the selector finds, in order, each found again if a
    redraw replaced it."""
    for i in range(len(s.find_all(css))):
        _found_again(s, css, lambda element: click(s, element), nth=i)


def type_into(s, css, text):
    """Types into the element the selector finds, found again if a redraw
    replaced it (before the first key a detail pane is not yet held)."""
    _found_again(s, css, lambda element: type_keys(s, element, text))


def open_view(s, view, timeout=10):
    """Clicks the navigation entry of a view and waits until the page has drawn
    that view: the click switches the view at once, but the navigation and the
    list show it only once the refresh it starts has come back."""
    wait_for(lambda: s.find_all(f'#nav [data-view="{view}"]'), timeout=timeout, what=f"the {view} entry")
    # The click switches S.view at once; the drawing follows with the refresh.
    click_until(s, f'#nav [data-view="{view}"]', lambda: s.execute("return S.view") == view, what=f"the {view} view")
    wait_for(lambda: s.execute("""const on = document.querySelector('#nav .nav-item.on');
        return S.view === arguments[0] && on !== null && on.dataset.view === arguments[0];""", view),
             timeout=timeout, what=f"the {view} view drawn")


# Counts the page's refreshes as they start, and keeps for each one that has
# come back and been drawn the count at its start; installed once per page load.
_COUNT_REFRESHES = """
    if (!window.__refreshCount) {
        window.__refreshCount = {started: 0, done: []};
        const plain = refresh;
        refresh = async function () {
            const n = ++window.__refreshCount.started;
            try { return await plain(); } finally { window.__refreshCount.done.push(n); }
        };
    }
    return window.__refreshCount;"""


def wait_refreshes(s, n=1, timeout=20):
    """Waits until n refreshes that started after this call have come back and
    been drawn: what a test means by "a refresh later", however slow the
    machine is."""
    start = s.execute(_COUNT_REFRESHES)["started"]
    wait_for(lambda: len([d for d in s.execute(_COUNT_REFRESHES)["done"] if d > start]) >= n,
             timeout=timeout, what=f"{n} refreshes")


def painted(s):
    """Waits until the fonts are in and the page has been painted twice since:
    what a screenshot or a measurement of the drawn page needs."""
    s.execute_async("""const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));""")


def reload_page(app, script="", timeout=30):
    """Runs script, then reloads the page and waits for the new page to be
    loaded: the old page carries a mark the new one lacks. Asking while the
    page unloads may fail, and counts as not yet."""
    s = app.session
    s.execute("window.__oldPage = true;" + script + "; setTimeout(() => location.reload(), 0); return 0")

    def new_page():
        try:
            return s.execute("return window.__oldPage === undefined && document.readyState === 'complete'")
        except WebDriverError:
            return False
    wait_for(new_page, timeout=timeout, what="the page reloaded")
    app.wait_for_page(timeout)


class WindowTestCase(unittest.TestCase):
    """Tests that share one window, started once for the class: cls.app and
    its WebDriver session cls.s. extra_env() adds to the window's environment."""

    @classmethod
    def extra_env(cls):
        return None

    @classmethod
    def setUpClass(cls):
        cls.app = App(extra_env=cls.extra_env()).__enter__()
        cls.s = cls.app.session

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)
