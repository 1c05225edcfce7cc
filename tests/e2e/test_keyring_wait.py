"""The window keeps answering while the Secret Service does not: a keyring
daemon of the test's own D-Bus session is stopped, an account is saved, and
the page's refresh is still answered at once."""
import glob
import json
import os
import signal
import subprocess
import time
import unittest

from app import App, PrivateSession, invoke
from test_shell import Place, pid_alive, wait_for


class PrivateKeyring(PrivateSession):
    """A private session whose keyring daemon can be stopped and resumed. Its
    folder is one of its own, so the keyring's home is not the Place's."""

    def __init__(self, folder):
        super().__init__(os.path.join(folder, "keyring"))
        self.pid = self.service_pid()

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
        # Resumed first: were it missed by the kill, a stopped daemon would not
        # even see its bus go away, and would stay behind for good.
        try:
            os.kill(self.pid, signal.SIGCONT)
        except OSError:
            pass
        super().close()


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


class ExitWhileTheKeyringDoesNotAnswer(unittest.TestCase):
    def test_the_run_held_up_by_the_keyring_reaches_the_journal(self):
        """A run reads its accounts' secrets before its agent starts; with
        the keyring stopped it is held there. Closing the window still
        records it as interrupted, and the next start lists it."""
        place = Place()
        self.addCleanup(place.close)

        # The account and task are made with the keyring of this window's own
        # private session, which ends with it: the next window finds the
        # account but asks a stopped keyring for its secret.
        with App(extra_env=place.env()) as app:
            saved = invoke(app.session, "save_account", {"account": {
                "name": "box", "kind": "ssh", "purpose": "", "fields": {"host": "h.invalid"},
                "secret": "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----"}})
            self.assertIn("ok", saved)
            tid = invoke(app.session, "save_task", {"task": {
                "name": "等钥匙", "schedule": "每天 09:00", "enabled": True, "projects": [],
                "timeout_min": 5, "body": ""}})["ok"]
        keyring = PrivateKeyring(place.dir)
        self.addCleanup(keyring.close)
        keyring.stop()
        with App(extra_env=dict(place.env(), DBUS_SESSION_BUS_ADDRESS=keyring.address)) as app:
            # Not awaited, and the page is not asked again: with the keyring
            # stopped its answers may wait too. The run's folder shows the
            # run has begun.
            app.session.execute("window.__HOLLIN__.invoke('run_now', arguments[0])", {"id": tid})
            wait_for(lambda: glob.glob(os.path.join(place.root, ".vantry/tmp/run-*")),
                     what="the run to begin")
            time.sleep(1)
            self.assertFalse(os.path.exists(os.path.join(place.dump, "pid")),
                             "the agent cannot have started: the run waits for the keyring")
            window = app.windows[0]
            os.kill(window, signal.SIGTERM)
            wait_for(lambda: not pid_alive(window), timeout=30, what="the window process to end")
            app.session = None
        with App(extra_env=place.env()) as app:
            runs = invoke(app.session, "list_runs", {"task": tid, "limit": 5})["ok"]
        self.assertEqual([(r["task"], r["status"], r["summary"]) for r in runs],
                         [("等钥匙", "stopped", "Hollin 退出时中断了这次运行，下次定时会重新处理")])
        self.assertFalse(glob.glob(os.path.join(place.root, ".vantry/tmp/run-*")),
                         "the run's folder is removed at the next start")


if __name__ == "__main__":
    unittest.main()
