"""The web view keeps the page's local storage across starts (the page keeps
its zoom there), in the user's data folder."""
import os
import shutil
import tempfile
import unittest

from app import App, wait_for


def stored_on_disk(folder, *texts):
    """Whether one file under folder holds every text, each in one of the
    encodings the web view's storage keeps a string in (the key as 8-bit text,
    the value as UTF-16)."""
    for where, _, names in os.walk(folder):
        for name in names:
            try:
                with open(os.path.join(where, name), "rb") as f:
                    data = f.read()
            except OSError:
                continue
            if all(any(t.encode(e) in data for e in ("utf-8", "utf-16-le")) for t in texts):
                return True
    return False


class LocalStorage(unittest.TestCase):
    def test_survives_a_restart(self):
        home = tempfile.mkdtemp(prefix="hollin-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "share"),
               "XDG_CACHE_HOME": os.path.join(home, "cache")}
        with App(extra_env=env) as app:
            app.session.execute("localStorage.setItem('zoom', '1.15'); return 0")
            # The driver kills the window when the session ends: wait until the
            # storage has reached the disk first.
            wait_for(lambda: stored_on_disk(os.path.join(home, "share"), "zoom", "1.15"), what="the storage on disk")
        with App(extra_env=env) as app:
            self.assertEqual(app.session.execute("return localStorage.getItem('zoom')"), "1.15")
        self.assertTrue(os.path.isdir(os.path.join(home, "share", "hollin")))


if __name__ == "__main__":
    unittest.main()
