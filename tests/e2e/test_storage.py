"""The web view keeps the page's local storage across starts (the page keeps
its zoom there), in the user's data folder."""
import os
import shutil
import tempfile
import unittest

from app import App


class LocalStorage(unittest.TestCase):
    def test_survives_a_restart(self):
        home = tempfile.mkdtemp(prefix="hollin-e2e-home-")
        self.addCleanup(shutil.rmtree, home, True)
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "share"),
               "XDG_CACHE_HOME": os.path.join(home, "cache")}
        with App(extra_env=env) as app:
            app.session.execute("localStorage.setItem('zoom', '1.15'); return 0")
            # The driver kills the window when the session ends; give the
            # storage its moment to reach the disk first.
            app.session.execute_async("setTimeout(arguments[0], 2000)")
        with App(extra_env=env) as app:
            self.assertEqual(app.session.execute("return localStorage.getItem('zoom')"), "1.15")
        self.assertTrue(os.path.isdir(os.path.join(home, "share", "hollin")))


if __name__ == "__main__":
    unittest.main()
