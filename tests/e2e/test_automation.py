"""WebDriver automation is allowed only when HOLLIN_AUTOMATION is "1"."""
import threading
import time
import unittest

from app import App


class AutomationOnlyWhenAsked(unittest.TestCase):
    def test_window_refuses_the_driver_without_the_switch(self):
        app = App(extra_env={"HOLLIN_AUTOMATION": "0"}, session_timeout=15)
        started = []
        asked = threading.Event()

        def watch():
            # While the driver waits for a session, the window is up; on a
            # loaded machine it may come late in that wait, so it is looked
            # for until the request ends.
            while not asked.is_set():
                if app.driver and app.window_processes():
                    started.append(True)
                    return
                time.sleep(0.1)

        t = threading.Thread(target=watch)
        t.start()
        try:
            with self.assertRaises(OSError):  # the session request times out
                app.__enter__()
        finally:
            asked.set()
            t.join()
        self.assertTrue(started, "the window never started")


if __name__ == "__main__":
    unittest.main()
