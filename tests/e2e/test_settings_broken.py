"""A settings file with a typo (a trailing comma) is not lost: the start moves
it aside, byte for byte, before the defaults are written, and the window says
where it went."""
import glob
import json
import os
import unittest

from app import App, first_toast
from test_shell import Place


class TrailingComma(unittest.TestCase):
    def test_the_file_is_kept_beside_and_the_person_told(self):
        place = Place()
        self.addCleanup(place.close)
        broken = ('{\n  "root": ' + json.dumps(place.root) + ',\n  "paused": true,\n'
                  '  "accept": false,\n  "lang": "zh",\n}').encode()
        with open(place.settings, "wb") as f:
            f.write(broken)
        with App(extra_env=place.env()) as app:
            s = app.session
            kept = glob.glob(place.settings + ".broken-*")
            self.assertEqual(len(kept), 1, os.listdir(os.path.dirname(place.settings)))
            with open(kept[0], "rb") as f:
                self.assertEqual(f.read(), broken)
            # The defaults took its place.
            with open(place.settings) as f:
                self.assertEqual(json.load(f)["root"], os.path.join(place.home, ".hollin"))
            # The page says where the file went, once.
            shown = first_toast(s, timeout=15)
            self.assertIn("原文件已移到「" + kept[0] + "」", shown)
            ov = s.settle("window.__HOLLIN__.invoke('overview')")["ok"]
            self.assertEqual(len(ov["notices"]), 1)
            self.assertEqual(s.execute("return sessionStorage.getItem('notices')"), "1")


if __name__ == "__main__":
    unittest.main()
