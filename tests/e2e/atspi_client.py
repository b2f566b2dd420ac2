#!/usr/bin/python3
"""An assistive-technology client for the end-to-end tests: it starts the
registered uninstaller, finds its dialog over AT-SPI the way a screen reader
does (by role and name), and drives the whole uninstall through the controls'
actions alone, checking states, names, places and the events that announce
their changes. It needs a session bus (run it under dbus-run-session) and a
display. Exit code 0 when every check held; otherwise each failure on stderr
and exit code 1."""

import argparse
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

PATIENCE = 60  # seconds for anything the uninstaller has to do
# The uninstaller waits 2 s for the accessibility bus; a reply held longer than
# this may come after that, when the dialog rightly stays without the bridge.
HOLD_TELLS = 1.2

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message, file=sys.stderr, flush=True)
    return condition


class Abort(Exception):
    pass


def require(condition, message):
    if not check(condition, message):
        raise Abort(message)


class Events:
    """Every event the dialog's objects send, in order."""

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(
            self._record, "object:state-changed", "object:property-change:accessible-name", "focus:",
            "window:activate",
        )

    def _record(self, event):
        try:
            name = event.source.name
        except Exception:  # the object may be gone already
            name = None
        self.seen.append((event.type, name, event.detail1, event.any_data))

    def has(self, type_, name, detail1=None, value=None):
        for t, n, d, v in self.seen:
            if t == type_ and n == name and (detail1 is None or d == detail1):
                if value is None or v == value:
                    return True
        return False

    def index(self, type_, name, detail1):
        for i, (t, n, d, _) in enumerate(self.seen):
            if t == type_ and n == name and d == detail1:
                return i
        return -1


def pump(condition, what, patience=PATIENCE):
    """Delivers events until the condition holds; fails after the patience."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            require(False, "timed out waiting for " + what)
        if not context.iteration(False):
            time.sleep(0.005)


def states(accessible):
    state = accessible.getState()
    return {pyatspi.stateToString(s) for s in state.getStates()}


def find(root, role, name):
    return pyatspi.findDescendant(root, lambda a: a.getRole() == role and a.name == name)


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (box.x, box.y, box.width, box.height)


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def click(accessible):
    accessible.queryAction().doAction(0)


def unix_address(address):
    """The socket address of the first unix entry of a D-Bus address."""
    for entry in address.split(";"):
        kind, _, rest = entry.partition(":")
        if kind != "unix":
            continue
        for pair in rest.split(","):
            key, _, value = pair.partition("=")
            value = urllib.parse.unquote(value)
            if key == "path":
                return value
            if key == "abstract":
                return "\0" + value
    raise SystemExit("no unix socket in the session bus address " + address)


def accessibility_bus_address():
    """The accessibility bus's address, as the session bus gives it out."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                          GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, PATIENCE * 1000, None)
    return reply.unpack()[0]


class HeldBus:
    """A relay in front of a bus (the session bus, or the accessibility bus)
    for the uninstaller: what it says goes on at once, but the bus's replies
    are held until the release file appears (the caller writes it once it has
    seen the dialog's window); from then on everything passes both ways. It
    notes when it was first asked and which process asked."""

    def __init__(self, path, release, upstream):
        self.upstream = unix_address(upstream)
        self.path, self.release = path, release
        self.lock = threading.Lock()
        self.asked = None  # (when, pid) of the first connection since the last reset
        self.released = None  # when the replies began to pass
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.pairs = []  # (uninstaller's end, bus's end)
        threading.Thread(target=self._run, daemon=True).start()

    def address(self):
        return "unix:path=" + self.path

    def reset(self):
        """Holds again, for a new start of the uninstaller."""
        with self.lock:
            try:
                os.remove(self.release)
            except FileNotFoundError:
                pass
            self.asked, self.released = None, None

    def state(self):
        with self.lock:
            return self.asked, self.released

    def _close(self, pair):
        for end in pair:
            try:
                self.selector.unregister(end)
            except (KeyError, ValueError):
                pass
            end.close()
        self.pairs.remove(pair)

    def _run(self):
        while True:
            with self.lock:
                if self.released is None and os.path.exists(self.release):
                    self.released = time.monotonic()
                    for pair in self.pairs:
                        if pair[1] not in self.selector.get_map():  # not one passing already
                            self.selector.register(pair[1], selectors.EVENT_READ, pair)
                released = self.released is not None
            for key, _ in self.selector.select(timeout=0.01):
                if key.fileobj is self.listener:
                    mine, _ = self.listener.accept()
                    creds = mine.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
                    bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    bus.connect(self.upstream)
                    pair = (mine, bus)
                    self.pairs.append(pair)
                    with self.lock:
                        if self.asked is None:
                            self.asked = (time.monotonic(), struct.unpack("3i", creds)[0])
                    self.selector.register(mine, selectors.EVENT_READ, pair)
                    if released:
                        self.selector.register(bus, selectors.EVENT_READ, pair)
                    continue
                pair = key.data
                if pair not in self.pairs:
                    continue
                source = key.fileobj
                target = pair[1] if source is pair[0] else pair[0]
                try:
                    data = source.recv(65536)
                    if data:
                        target.sendall(data)
                except OSError:
                    data = b""
                if not data:
                    self._close(pair)


def drive(args, found):
    events = Events()
    desktop = pyatspi.Registry.getDesktop(0)
    started = {}

    env = dict(os.environ)
    held = None
    if args.hold == "session":
        held = HeldBus(args.hold_bus, args.release, os.environ["DBUS_SESSION_BUS_ADDRESS"])
        env["DBUS_SESSION_BUS_ADDRESS"] = held.address()
    elif args.hold == "accessibility":
        held = HeldBus(args.hold_bus, args.release, accessibility_bus_address())
        env["AT_SPI_BUS_ADDRESS"] = held.address()

    def start():
        started["copy"] = subprocess.Popen(
            [args.program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env
        )
        started["attempts"] = started.get("attempts", 0) + 1

    def handed_over():
        try:
            with open(args.call_log, encoding="utf-8") as log:
                return any(line.split("\t")[1:2] == ["ReleaseSemaphore"] for line in log)
        except OSError:
            return False

    def ended(pid):
        try:
            with open(args.call_log, encoding="utf-8") as log:
                return any(line.split("\t")[:2] == [str(pid), "ExitProcess"] for line in log)
        except OSError:
            return False

    def dialog_found():
        # A machine too busy for the temporary copy to confirm the hand-over in
        # time ends the run without a window, as it should; such a run is tried again.
        copy = started["copy"]
        if copy.poll() is not None and not handed_over() and started["attempts"] < 3:
            copy.communicate()
            print("note: the temporary copy did not confirm the hand-over in time; again", flush=True)
            start()
        if held and not too_late_to_tell(held):
            return False
        for app in desktop:
            if app is None or app.name != args.application:
                continue
            for frame in app:
                if frame is not None and frame.name == args.caption:
                    found["app"], found["frame"] = app, frame
                    return True
        return False

    def too_late_to_tell(held):
        """False while the replies are held. Once they pass: true when they were
        held so briefly that the answer came within the uninstaller's patience;
        otherwise a machine too busy to tell, and the uninstaller is started again."""
        asked, released = held.state()
        if released is None or asked is None:
            return False
        found["pid"] = asked[1]
        # Negative when the question came only after the window: not held, but answered late all the same.
        hold = max(0.0, released - asked[0])
        if hold <= HOLD_TELLS or started["attempts"] >= 3:
            require(hold <= HOLD_TELLS, "the window came %.1f s after the bus was asked: too late to tell, "
                    "three times" % hold)
            if "held" not in started:
                started["held"] = True
                print("note: the bus's replies were held %.2f s, until the window was seen" % hold, flush=True)
            return True
        print("note: the window came %.1f s after the bus was asked; again" % hold, flush=True)
        # The caller closes that dialog, so that the run ends as a user would end it.
        open(args.release + ".again", "w").close()
        pump(lambda: ended(asked[1]), "the end of the dialog given up on")
        started["copy"].communicate()
        held.reset()
        start()
        return False

    start()
    pump(dialog_found, "the dialog on the accessibility bus")
    uninstaller = started["copy"]
    frame = found["frame"]
    # The caller gives the shown dialog the focus, as a window manager does: a
    # reader hears that it is the active window, however late the bridge came.
    pump(lambda: events.has("window:activate", args.caption), "the dialog announced as the active window")
    check(frame.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_DIALOG),
          "the dialog is a frame or dialog, not " + frame.getRoleName())

    uninstall = find(frame, pyatspi.ROLE_PUSH_BUTTON, args.uninstall)
    finish = find(frame, pyatspi.ROLE_PUSH_BUTTON, args.finish)
    box = find(frame, pyatspi.ROLE_CHECK_BOX, args.box)
    require(uninstall is not None, "a push button named " + args.uninstall)
    require(finish is not None, "a push button named " + args.finish)
    require(box is not None, "a check box named " + args.box)

    # The ready state: only the uninstall button is there to use, and has the focus.
    ready = states(uninstall)
    for s in ("enabled", "sensitive", "visible", "showing", "focusable", "focused"):
        check(s in ready, "ready: the uninstall button is " + s + " (has " + str(sorted(ready)) + ")")
    for hidden, what in ((finish, "finish button"), (box, "check box")):
        now = states(hidden)
        check("showing" not in now and "visible" not in now,
              "ready: the hidden " + what + " is neither visible nor showing (has " + str(sorted(now)) + ")")
        check("focusable" not in now, "ready: the hidden " + what + " cannot take the focus")
    check("checkable" in states(box) and "checked" not in states(box), "ready: the box is unticked")

    for control, what in ((uninstall, "uninstall button"), (finish, "finish button"), (box, "check box")):
        action = control.queryAction()
        check(action.nActions == 1 and action.getName(0) == "click",
              "the " + what + " has the one action click")

    # Where a reader finds them: on the dialog, the finish button in the uninstall button's place.
    frame_box = extents(frame)
    check(inside(extents(uninstall), frame_box),
          "the uninstall button %s lies inside the dialog %s" % (extents(uninstall), frame_box))
    check(extents(finish) == extents(uninstall), "the finish button sits where the uninstall button is")
    check(inside(extents(box), frame_box) and extents(box)[1] < extents(uninstall)[1],
          "the check box lies inside the dialog, above the buttons")
    x, y, w, h = extents(uninstall)
    check(uninstall.queryComponent().contains(x + w // 2, y + h // 2, pyatspi.DESKTOP_COORDS),
          "the uninstall button contains its own middle")

    # A hidden control does nothing. (The bridge answers an action before it is
    # done, so its answer says nothing.) Actions are handled in order: had this
    # one finished the dialog, the uninstall click after it would never be seen.
    click(finish)

    # Uninstall: the button is disabled and relabelled, and clients are told.
    click(uninstall)
    pump(lambda: events.has("object:property-change:accessible-name", args.removing),
         "the uninstall button's new name " + args.removing)
    check(uninstall.name == args.removing, "the uninstall button is now named " + args.removing)
    pump(lambda: events.has("object:state-changed:enabled", args.removing, 0),
         "the uninstall button's disabled state")
    # The disabled button does nothing: no second removal (the caller counts them).
    click(uninstall)

    # The finished state: the worker swaps the uninstall button for the finish button and the box.
    pump(lambda: events.has("object:state-changed:showing", args.finish, 1)
         and events.has("object:state-changed:showing", args.box, 1)
         and events.has("object:state-changed:showing", args.removing, 0),
         "the finished state")
    gone = states(uninstall)
    check("showing" not in gone and "visible" not in gone and "enabled" not in gone,
          "finished: the uninstall button is hidden and disabled (has " + str(sorted(gone)) + ")")
    check(uninstall.name == args.removing, "finished: the uninstall button keeps its name")
    for control, what in ((finish, "finish button"), (box, "check box")):
        now = states(control)
        for s in ("enabled", "sensitive", "visible", "showing", "focusable"):
            check(s in now, "finished: the " + what + " is " + s + " (has " + str(sorted(now)) + ")")
    check("checked" not in states(box), "finished: the box is still unticked")
    click(uninstall)  # hidden and disabled: nothing

    # Tick the box: it takes the focus, as from the mouse, and is checked.
    click(box)
    pump(lambda: events.has("object:state-changed:checked", args.box, 1), "the box's checked state")
    check("checked" in states(box), "the box is ticked")
    pump(lambda: events.has("focus:", args.box) and events.has("object:state-changed:focused", args.box, 1),
         "the focus announced on the box")
    lost = events.index("object:state-changed:focused", args.removing, 0)
    got = events.index("object:state-changed:focused", args.box, 1)
    check(0 <= lost < got, "the uninstall button loses the focus before the box gets it")
    check("focused" in states(box) and "focused" not in states(uninstall), "the box has the focus")

    # Finish: the dialog ends and the program with it.
    click(finish)
    try:
        out, err = uninstaller.communicate(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        require(False, "the uninstaller did not end after the finish action")
    check(uninstaller.returncode == 0, "the registered copy exits with 0, not %d" % uninstaller.returncode)
    check(out == b"" and err == b"", "the uninstaller prints nothing: %r %r" % (out, err))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the registered uninstaller, host path")
    parser.add_argument("--call-log", required=True, help="the call log the program writes (REMVEX_CALL_LOG)")
    parser.add_argument("--application", required=True, help="the program's name on the bus")
    parser.add_argument("--caption", required=True)
    parser.add_argument("--uninstall", required=True, help="the uninstall button's text")
    parser.add_argument("--removing", required=True, help="its text while removing")
    parser.add_argument("--finish", required=True, help="the finish button's text")
    parser.add_argument("--box", required=True, help="the check box's text")
    parser.add_argument("--hold", choices=("session", "accessibility"),
                        help="the uninstaller's bus that is relayed through --hold-bus, its replies held until "
                        "the --release file appears")
    parser.add_argument("--hold-bus", help="the relay's socket path")
    parser.add_argument("--release", help="the file that releases the held replies; the client asks for the "
                        "dialog to be closed with the file of this name and .again")
    args = parser.parse_args()
    leftover = {}
    try:
        drive(args, leftover)
    except Abort:
        pass
    finally:
        # Whatever failed, the dialog goes, so the caller's run can end.
        app = leftover.get("app")
        if failures and (app is not None or "pid" in leftover):
            try:
                os.kill(app.get_process_id() if app is not None else leftover["pid"], signal.SIGKILL)
            except Exception:
                pass
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
