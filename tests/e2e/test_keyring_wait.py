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
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=env, start_new_session=True)
        self.keyring.stdin.write(b"hollin-test")
        self.keyring.stdin.close()
        self.env = env
        wait_for(self.has_secret_service, what="the Secret Service on the private bus")

    def has_secret_service(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"],
                           env=self.env, capture_output=True, text=True)
        return "boolean true" in r.stdout

    def stop(self):
        os.kill(self.keyring.pid, signal.SIGSTOP)

    def close(self):
        for p in (self.keyring, self.bus):
            try:
                os.kill(p.pid, signal.SIGCONT)
                p.kill()
            except OSError:
                pass
            p.wait()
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
            keyring.stop()
            account = {"account": {"name": "gh", "kind": "git", "purpose": "",
                                   "fields": {"url": "https://git.invalid"}, "secret": "tok-123456"}}
            s.execute("window.__saved = null; window.__HOLLIN__.invoke('save_account', arguments[0])"
                      ".then(v => { window.__saved = ['ok', v]; }, e => { window.__saved = ['err', String(e)]; });",
                      account)
            time.sleep(0.5)
            for _ in range(3):
                t0 = time.monotonic()
                ov = s.settle("window.__HOLLIN__.invoke('overview', {})")
                elapsed = time.monotonic() - t0
                self.assertIn("ok", ov)
                self.assertLess(elapsed, 1.0, "overview waited on the keyring")
            self.assertIsNone(s.execute("return window.__saved"), "the save cannot have finished")
            # Once the keyring answers again, the save completes.
            os.kill(keyring.keyring.pid, signal.SIGCONT)
            saved = wait_for(lambda: s.execute("return window.__saved"), timeout=60, what="the save")
            self.assertEqual(saved, ["ok", None], json.dumps(saved))


if __name__ == "__main__":
    unittest.main()
