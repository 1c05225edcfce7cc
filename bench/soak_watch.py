"""Folder events for the soak, through inotify: the moment the program's
file appears or goes in a folder, seen as the change is made instead of at
the next poll, so that the soak can act at that very moment (kill the
program, write into a sheet)."""
import ctypes
import json
import os
import select
import signal
import struct
import subprocess
import sys
import time

_libc = ctypes.CDLL(None, use_errno=True)

OPEN = 0x20
MODIFY = 0x02
CLOSE_WRITE = 0x08
MOVED_FROM = 0x40
MOVED_TO = 0x80
CREATE = 0x100
DELETE = 0x200
CHANGES = CREATE | MOVED_TO | MOVED_FROM | DELETE

_HEAD = struct.Struct("iIII")


class Event:
    __slots__ = ("folder", "mask", "name", "at")

    def __init__(self, folder, mask, name, at):
        self.folder, self.mask, self.name, self.at = folder, mask, name, at

    def __repr__(self):
        return f"Event({os.path.basename(self.folder)}, {self.mask:#x}, {self.name!r})"


class Folders:
    """An inotify instance on a few folders; events are read in order."""

    def __init__(self, folders, mask=CHANGES):
        self.fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for folder in folders:
            wd = _libc.inotify_add_watch(self.fd, os.fsencode(folder), mask)
            if wd < 0:
                os.close(self.fd)
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
            self.folders[wd] = folder
        self.pending = []

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _fill(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return
        at = time.monotonic()
        i = 0
        while i < len(data):
            wd, mask, _cookie, size = _HEAD.unpack_from(data, i)
            name = data[i + _HEAD.size:i + _HEAD.size + size].rstrip(b"\0")
            i += _HEAD.size + size
            self.pending.append(Event(self.folders.get(wd, ""), mask, os.fsdecode(name), at))

    def next(self, timeout):
        """The next event within timeout seconds, or None."""
        if not self.pending:
            self._fill(timeout)
        return self.pending.pop(0) if self.pending else None

    def drain(self):
        """Drops every event seen so far."""
        while True:
            self._fill(0)
            if not self.pending:
                return
            self.pending.clear()


def decided_copy(name, file):
    """The decided copy of file under its own name or a later one (stem-N.md)."""
    stem = file[:-3]
    return name == file or (name.startswith(stem + "-") and name.endswith(".md")
                            and name[len(stem) + 1:-3].isdigit())


def _matches(rule, ev):
    if ev.folder not in rule["folders"]:
        return False
    if rule["kind"] == "copy":
        return bool(ev.mask & (CREATE | MOVED_TO)) and decided_copy(ev.name, rule["file"])
    if rule["kind"] == "touch":
        return ev.name == rule["file"] or ev.name.startswith(".")
    if rule["kind"] == "temp":
        return bool(ev.mask & (CREATE | MOVED_TO)) and ev.name.startswith(".")
    return False  # "never": the watcher only notes what it sees


def _act(act, text):
    """Kills the program, or writes into the sheet in place (never making a
    sheet that has gone meanwhile): True when done."""
    if act["kind"] == "kill":
        os.kill(act["pid"], signal.SIGKILL)
        return True
    data = (act["line"] + "\n").encode()
    if act["kind"] == "append":
        flags = os.O_WRONLY | os.O_APPEND
    else:
        flags, data = os.O_WRONLY | os.O_TRUNC, text + data
    try:
        fd = os.open(act["path"], flags)
    except OSError:
        return False
    try:
        os.write(fd, data)
    finally:
        os.close(fd)
    return True


def _serve(spec):
    if spec.get("cpu") is not None:
        os.sched_setaffinity(0, {spec["cpu"]})
    arm = spec.get("arm")
    act = spec.get("act") or {}
    folders = set(spec["match"]["folders"]) | ({arm["folder"]} if arm else set())
    text = None
    if not arm and act.get("path"):
        with open(act["path"], "rb") as f:
            text = f.read()
    out = {"armed": not arm, "hit": None, "acted": False, "seen": []}
    with Folders(sorted(folders)) as watch:
        print("ready", flush=True)
        deadline = time.monotonic() + spec.get("limit", 60)
        while time.monotonic() < deadline:
            ev = watch.next(0.05)
            if ev is None:
                continue
            if len(out["seen"]) < 200:
                out["seen"].append([ev.mask, ev.name, ev.at])
            if not out["armed"]:
                if ev.folder == arm["folder"] and ev.name == arm["name"]:
                    if act.get("path"):
                        with open(act["path"], "rb") as f:
                            text = f.read()
                    out["armed"] = True
                continue
            if _matches(spec["match"], ev):
                out["hit"] = ev.name
                if spec.get("delay"):
                    time.sleep(spec["delay"])
                out["acted"] = _act(act, text)
                break
    print(json.dumps(out), flush=True)


class Actor:
    """A process of its own that waits on folders for an event and acts the
    moment it comes, pinned to one processor when `cpu` is given. Apart from
    the soak so that the soak's interpreter lock, which its main thread may
    hold just then, never holds it back.

    match: {"kind": "copy" (the decided copy of "file" appears), "touch" (any
    change of "file" or of a hidden name), or "temp" (a hidden name
    appears), "folders": [...]}; arm: {"folder", "name"}: nothing counts
    before that name appears (the sheet is read then, for a rewrite); act:
    {"kind": "kill", "pid"} or {"kind": "append" | "rewrite", "path",
    "line"}; delay: seconds from the event to the act. Its result lists
    the events seen, each with the moment it was read (match "never": for
    as long as `limit`)."""

    def __init__(self, match, act, arm=None, delay=0.0, cpu=None, limit=60.0):
        spec = {"match": match, "act": act, "arm": arm, "delay": delay, "cpu": cpu, "limit": limit}
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), json.dumps(spec)],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("the watcher did not start")

    def result(self, timeout):
        """What it saw and did, once it has acted or given up."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        line = self.proc.stdout.readline()
        self.proc.stdout.close()
        try:
            return json.loads(line)
        except ValueError:
            return {"armed": False, "hit": None, "acted": False, "seen": []}


if __name__ == "__main__":
    _serve(json.loads(sys.argv[1]))
