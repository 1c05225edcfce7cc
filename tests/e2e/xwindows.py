"""Reads the X server's top-level windows (Xlib through ctypes): the WM_CLASS
a desktop's launcher matches against StartupWMClass, and the dialogs shown,
by owning process."""
import contextlib
import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

# The windows of other tests on the same X server come and go between being
# listed and being read. Xlib's own handler ends the process at such an error,
# which left a test's window and driver running until the test timed out; with
# this one the call just fails, and the window is passed over.
_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler.argtypes = [_ErrorHandler]
_pass_over_errors = _ErrorHandler(lambda display, event: 0)
_x11.XSetErrorHandler(_pass_over_errors)


class _ClassHint(ctypes.Structure):
    # Raw pointers: Xlib's strings are handed back to XFree.
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_ClassHint)]
_x11.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_x11.XFree.argtypes = [ctypes.c_void_p]

_XA_ATOM = 4
_XA_CARDINAL = 6
_IS_VIEWABLE = 2


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]


@contextlib.contextmanager
def _display():
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        yield display
    finally:
        _x11.XCloseDisplay(display)


@contextlib.contextmanager
def _property(display, window, prop, length, type_):
    """(format, item count, data) of a window's property, or None where it
    cannot be read; the data is freed on leaving."""
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    count, left = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if _x11.XGetWindowProperty(display, window, prop, 0, length, 0, type_, ctypes.byref(kind),
                               ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(left),
                               ctypes.byref(data)) != 0 or not data:
        yield None
        return
    try:
        yield fmt.value, count.value, data
    finally:
        _x11.XFree(data)


def _pid_of(display, window, atom):
    with _property(display, window, atom, 1, _XA_CARDINAL) as got:
        if got is None or got[1] < 1 or got[0] != 32:
            return None
        # Format 32 properties come as C longs.
        return ctypes.cast(got[2], ctypes.POINTER(ctypes.c_ulong))[0]


def _atoms_of(display, window, prop):
    with _property(display, window, prop, 16, _XA_ATOM) as got:
        if got is None or got[0] != 32:
            return []
        longs = ctypes.cast(got[2], ctypes.POINTER(ctypes.c_ulong))
        return [longs[i] for i in range(got[1])]


def _top_levels(display):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    if not _x11.XQueryTree(display, _x11.XDefaultRootWindow(display), ctypes.byref(root),
                           ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n)):
        return []
    try:
        return [children[i] for i in range(n.value)]
    finally:
        if children:
            _x11.XFree(children)


def _shown_of_kind(display, pid, kind):
    """The windows of this kind that process pid has on screen now, each with
    its attributes."""
    pid_atom = _x11.XInternAtom(display, b"_NET_WM_PID", 1)
    type_atom = _x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE", 1)
    wanted = _x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE_" + kind.encode(), 1)
    if not (pid_atom and type_atom and wanted):
        return
    for w in _top_levels(display):
        if _pid_of(display, w, pid_atom) != pid or wanted not in _atoms_of(display, w, type_atom):
            continue
        attrs = _Attributes()
        if _x11.XGetWindowAttributes(display, w, ctypes.byref(attrs)) and attrs.map_state == _IS_VIEWABLE:
            yield w, attrs


def shown_windows(pid, kind="DIALOG"):
    """(x, y, width, height) on the screen of each window of this kind
    ("DIALOG", "POPUP_MENU", ...) that process pid has on screen now."""
    with _display() as display:
        return [(a.x, a.y, a.width, a.height) for _, a in _shown_of_kind(display, pid, kind)]


def window_classes(pid):
    """(res_name, res_class) of each top-level window that process pid owns."""
    with _display() as display:
        atom = _x11.XInternAtom(display, b"_NET_WM_PID", 1)
        if not atom:
            return []
        found = []
        for w in _top_levels(display):
            if _pid_of(display, w, atom) != pid:
                continue
            hint = _ClassHint()
            if _x11.XGetClassHint(display, w, ctypes.byref(hint)):
                found.append((ctypes.string_at(hint.res_name).decode(),
                              ctypes.string_at(hint.res_class).decode()))
                _x11.XFree(hint.res_name)
                _x11.XFree(hint.res_class)
        return found


class _Image(ctypes.Structure):
    # The head of Xlib's XImage, up to the fields read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


_x11.XGetImage.restype = ctypes.POINTER(_Image)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_Z_PIXMAP = 2


def window_titles(pid, kind="DIALOG"):
    """The titles (_NET_WM_NAME, UTF-8) of the windows of this kind that
    process pid has on screen now."""
    with _display() as display:
        name_atom = _x11.XInternAtom(display, b"_NET_WM_NAME", 1)
        utf8 = _x11.XInternAtom(display, b"UTF8_STRING", 1)
        titles = []
        for w, _ in _shown_of_kind(display, pid, kind):
            with _property(display, w, name_atom, 1024, utf8) as got:
                titles.append(None if got is None else ctypes.string_at(got[2], got[1]).decode("utf-8"))
        return titles


def screen_pixels(x, y, width, height):
    """The screen's pixels in that rectangle, as (r, g, b) tuples row by row."""
    with _display() as display:
        img = _x11.XGetImage(display, _x11.XDefaultRootWindow(display), x, y, width, height,
                             0xFFFFFFFF, _Z_PIXMAP)
        if not img:
            raise RuntimeError("XGetImage failed")
        head = img.contents
        if head.bits_per_pixel != 32:
            raise RuntimeError(f"{head.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(head.data, head.bytes_per_line * head.height)
        out = []
        for row in range(head.height):
            line = raw[row * head.bytes_per_line:row * head.bytes_per_line + 4 * head.width]
            # Little-endian 24-bit TrueColor: blue, green, red, pad.
            out.extend((line[i + 2], line[i + 1], line[i]) for i in range(0, len(line), 4))
        _x11.XFree(head.data)
        _x11.XFree(img)
        return out


_x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_int)]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_POINTER_ROOT = 1
_REVERT_TO_POINTER_ROOT = 1


def _top_level_of(display, window):
    """The child of the root window that holds window (itself if it is one)."""
    root_window = _x11.XDefaultRootWindow(display)
    while window and window not in (root_window, _POINTER_ROOT):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not _x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(n)):
            return None
        if children:
            _x11.XFree(children)
        if parent.value == root_window:
            return window
        window = parent.value
    return None


def focused_window_pid():
    """The process owning the top-level window that has the keyboard focus,
    or None when no application window has it."""
    with _display() as display:
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        _x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
        top = _top_level_of(display, focus.value)
        pid_atom = _x11.XInternAtom(display, b"_NET_WM_PID", 1)
        return _pid_of(display, top, pid_atom) if top and pid_atom else None


def unfocus():
    """Hands the keyboard focus back to the root window: no application window
    has it afterwards."""
    with _display() as display:
        _x11.XSetInputFocus(display, _POINTER_ROOT, _REVERT_TO_POINTER_ROOT, 0)
        _x11.XSync(display, 0)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    # Xlib's XEvent is a union padded to 24 longs.
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.POINTER(_Event)]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_CLIENT_MESSAGE = 33


def ask_to_close(pid):
    """Asks each ordinary top-level window of process pid to close, as a
    window manager's close button does (WM_DELETE_WINDOW); the count asked."""
    with _display() as display:
        protocols = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        asked = 0
        for w, _ in _shown_of_kind(display, pid, "NORMAL"):
            event = _Event()
            event.client.type = _CLIENT_MESSAGE
            event.client.window = w
            event.client.message_type = protocols
            event.client.format = 32
            event.client.data[0] = delete
            event.client.data[1] = 0  # CurrentTime
            if _x11.XSendEvent(display, w, 0, 0, ctypes.byref(event)):
                asked += 1
        _x11.XFlush(display)
        return asked
