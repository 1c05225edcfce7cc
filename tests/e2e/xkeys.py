"""Real key presses on the X server (the XTEST extension through ctypes), for
keys that must travel the whole way through the toolkit: WebDriver's
synthesized keys go straight to the page and never reach the window."""
import ctypes
import ctypes.util
import time

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                              ctypes.c_int]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                    ctypes.c_ulong]


def press(*keysyms, x=400, y=300):
    """Holds the keys (X keysym names such as "Control_L", "F5", "r") in order,
    then releases them, with the pointer over (x, y) of the screen so that the
    window under it gets the keyboard."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        root = _x11.XDefaultRootWindow(display)
        _x11.XWarpPointer(display, 0, root, 0, 0, 0, 0, x, y)
        codes = []
        for name in keysyms:
            sym = _x11.XStringToKeysym(name.encode())
            code = _x11.XKeysymToKeycode(display, sym)
            if not code:
                raise ValueError(f"no key for {name}")
            codes.append(code)
        for code in codes:
            _xtst.XTestFakeKeyEvent(display, code, 1, 0)
            _x11.XFlush(display)
            time.sleep(0.05)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(display, code, 0, 0)
            _x11.XFlush(display)
            time.sleep(0.05)
    finally:
        _x11.XCloseDisplay(display)


_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]


def pointer(*steps):
    """Real pointer input on the X server: each step is ("move", x, y) in
    screen coordinates, ("down", button) or ("up", button), with X button
    numbers (1 is the primary button)."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        for step in steps:
            if step[0] == "move":
                _xtst.XTestFakeMotionEvent(display, -1, int(step[1]), int(step[2]), 0)
            else:
                _xtst.XTestFakeButtonEvent(display, step[1], 1 if step[0] == "down" else 0, 0)
            _x11.XFlush(display)
            time.sleep(0.05)
    finally:
        _x11.XCloseDisplay(display)
