"""Starts Hollin's real window under WebKitWebDriver for a test, with a home
folder, configuration folder and settings file of its own."""
import os
import shutil
import signal
import socket
import subprocess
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

    def __enter__(self):
        try:
            return self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise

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
        self.home = home
        port = free_port()
        self.log = open(os.path.join(self.tmp, "driver.log"), "wb")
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

    def __exit__(self, *exc):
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
        # Agents of this test's window, wherever they went (a session of
        # their own, a double fork): each carries its owner's mark.
        if self.end_agents:
            end_agents_of(self.windows)
        if self.log:
            self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False


def agents_of(owners):
    """Pids of processes whose agent mark names one of the owner pids."""
    prefixes = tuple(f"HOLLIN_AGENT_TREE={pid}-".encode() for pid in owners)
    found = []
    if not prefixes:
        return found
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if any(e.startswith(prefixes) for e in env):
            found.append(int(entry))
    return found


def end_agents_of(owners):
    for _ in range(50):
        pids = agents_of(owners)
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
