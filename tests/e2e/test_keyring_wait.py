"""The window keeps answering while the Secret Service does not: a keyring
daemon of the test's own D-Bus session is stopped, an account is saved, and
the page's refresh is still answered at once."""
import json
import os
import signal
import subprocess
import time
import unittest

from app import App
from test_shell import Place, wait_for


class PrivateKeyring:
    """A D-Bus session of its own with an unlocked gnome-keyring on it."""

    def __init__(self, folder):
        self.home = os.path.join(folder, "keyring-home")
        run = os.path.join(self.home, "run")
        os.makedirs(run, exist_ok=True)
        os.chmod(run, 0o700)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.address = self.bus.stdout.readline().strip()
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=run,
                   DBUS_SESSION_BUS_ADDRESS=self.address)
        # Started the way the test runs start theirs: it forks into the
        # background once the keyring is unlocked.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input=b"hollin-test", stdout=subprocess.DEVNULL, env=env, check=True)
        self.env = env
        wait_for(self.has_secret_service, what="the Secret Service on the private bus")
        self.pid = self.service_pid()

    def has_secret_service(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"],
                           env=self.env, capture_output=True, text=True)
        return "boolean true" in r.stdout

    def service_pid(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.secrets"],
                           env=self.env, capture_output=True, text=True, check=True)
        return int(r.stdout.split()[-1])

    def stop(self):
        os.kill(self.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.pid, signal.SIGCONT)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGCONT)
            os.kill(self.pid, signal.SIGKILL)
        except OSError:
            pass
        self.bus.kill()
        self.bus.wait()
        self.bus.stdout.close()


class KeyringThatDoesNotAnswer(unittest.TestCase):
    def test_overview_answers_while_save_account_waits(self):
        place = Place()
        self.addCleanup(place.close)
        keyring = PrivateKeyring(place.dir)
        self.addCleanup(keyring.close)
        env = dict(place.env(), DBUS_SESSION_BUS_ADDRESS=keyring.address)
        with App(extra_env=env) as app:
            s = app.session
            account = {"account": {"name": "gh", "kind": "git", "purpose": "",
                                   "fields": {"url": "https://git.invalid"}, "secret": "tok-123456"}}
            keyring.stop()
            s.execute("window.__saved = null; window.__HOLLIN__.invoke('save_account', arguments[0])"
                      ".then(v => { window.__saved = ['ok', v]; }, e => { window.__saved = ['err', String(e)]; });",
                      account)
            time.sleep(0.5)
            for _ in range(3):
                t0 = time.monotonic()
                ov = s.settle("window.__HOLLIN__.invoke('overview', {})")
                elapsed = time.monotonic() - t0
                self.assertIn("ok", ov)
                # The stopped keyring would hold it until the bus gives up (25 s).
                self.assertLess(elapsed, 5.0, "overview waited on the keyring")
            self.assertIsNone(s.execute("return window.__saved"), "the save cannot have finished")
            # Once the keyring runs again the save is answered: saved, or the
            # store's own time-out text. Either way the page hears back.
            keyring.resume()
            saved = wait_for(lambda: s.execute("return window.__saved"), timeout=60, what="the save")
            self.assertIn(saved[0], ("ok", "err"), json.dumps(saved))
            if saved[0] == "err":
                self.assertIn("写入钥匙串失败", saved[1])


if __name__ == "__main__":
    unittest.main()
