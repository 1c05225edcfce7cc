"""The tree that `cmake --install` writes under a prefix: the window starts from
there, and the desktop entry names what the launcher needs to start it and to
group its window under the icon."""
import configparser
import os
import struct
import unittest

from app import App
from xwindows import window_classes

PREFIX = os.environ.get("HOLLIN_INSTALL_PREFIX", "")
APP_ID = "io.hollin.Hollin"


def desktop_entry():
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    with open(os.path.join(PREFIX, "share/applications", APP_ID + ".desktop"), encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


@unittest.skipUnless(PREFIX, "HOLLIN_INSTALL_PREFIX not set (ctest sets it after install.tree)")
class InstalledTree(unittest.TestCase):
    def test_entry_starts_the_installed_executable_with_its_icon(self):
        entry = desktop_entry()
        exe = os.path.join(PREFIX, "bin", "hollin")
        self.assertEqual(entry["Exec"], f'"{exe}"')
        self.assertTrue(os.access(exe, os.X_OK))
        self.assertEqual(entry["Icon"], APP_ID)
        for size in (16, 24, 32, 48, 64, 128, 256, 512):
            path = os.path.join(PREFIX, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
            self.assertEqual(png_size(path), (size, size))
        with open(os.path.join(PREFIX, "share/metainfo", APP_ID + ".metainfo.xml"), encoding="utf-8") as f:
            self.assertIn('<release version="0.1.3"', f.read())

    def test_window_starts_from_the_prefix_and_matches_the_entry(self):
        entry = desktop_entry()
        # Nothing of the build tree beside it: the executable finds its core
        # library and window module inside the prefix.
        with App(binary=os.path.join(PREFIX, "bin", "hollin")) as app:
            s = app.session
            self.assertEqual(s.settle("window.__HOLLIN__.app.getVersion()"), {"ok": "0.1.3"})
            pids = app.window_processes()
            self.assertEqual(len(pids), 1, pids)
            with open(f"/proc/{pids[0]}/maps", encoding="utf-8") as f:
                mapped = {line.split()[-1] for line in f if "/libhollin-" in line}
            inside = os.path.realpath(PREFIX) + os.sep
            self.assertEqual({os.path.basename(p) for p in mapped},
                             {"libhollin-core.so", "libhollin-gtk.so"})
            self.assertTrue(all(p.startswith(inside) for p in mapped), mapped)
            classes = window_classes(pids[0])
            self.assertIn((APP_ID, entry["StartupWMClass"]), classes)


if __name__ == "__main__":
    unittest.main()
