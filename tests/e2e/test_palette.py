"""The page's palette follows the system's light or dark setting."""
import unittest

from app import App


class DarkPalette(unittest.TestCase):
    def test_panes_follow_the_system_dark_setting(self):
        with App(extra_env={"GTK_THEME": "Adwaita:dark"}) as app:
            colours = app.session.execute("""
                const bg = (c) => getComputedStyle(document.querySelector(c)).backgroundColor;
                return [matchMedia('(prefers-color-scheme: dark)').matches,
                        bg('.list'), bg('.detail'), bg('.side'),
                        getComputedStyle(document.body).color];""")
        self.assertEqual(colours, [True, "rgb(31, 32, 34)", "rgb(31, 32, 34)",
                                   "rgba(0, 0, 0, 0)", "rgb(236, 236, 238)"])

    def test_light_by_default(self):
        with App(extra_env={"GTK_THEME": "Adwaita"}) as app:
            colours = app.session.execute("""
                const bg = (c) => getComputedStyle(document.querySelector(c)).backgroundColor;
                return [matchMedia('(prefers-color-scheme: dark)').matches,
                        bg('.list'), getComputedStyle(document.body).color];""")
        self.assertEqual(colours, [False, "rgb(255, 255, 255)", "rgb(29, 29, 31)"])


if __name__ == "__main__":
    unittest.main()
