#!/usr/bin/env python3
"""Process-level tests of tessary-desktop: the real window under a private X server (Xvfb),
driven with xdotool and read back through ImageMagick, plus the entry's error paths and the
self-test report.

    window_test.py EXE CASE [--screenshots DIR] [--cli TESSARY]

CASE is one of: window, close, no-font, bad-store, self-test, no-namespace, browse, mouse,
resize, hidpi, scripts, loading, live, library, write (browse, scripts, live, library and write
fill a store with TESSARY, the command-line tool). Exit status 0
passes, 77 skips with a one-line reason (Xvfb, xdotool or ImageMagick absent for the window
cases; no private mount namespace for no-font and bad-store), anything else fails.
"""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The tool's test helpers: a process holding a store's lock.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tessary-cli"))
from tool_testing import LockHolder  # noqa: E402

SKIP = 77
TITLE = "Tessary Vintral \u2014 Native Desktop & Laptop Workstation"
FONT_ERROR = (
    'Error: no usable system font found in ["/System/Library/Fonts/Supplemental/Arial.ttf", '
    '"/System/Library/Fonts/Supplemental/Arial Unicode.ttf", '
    '"/System/Library/Fonts/Supplemental/Verdana.ttf", "/Library/Fonts/Arial.ttf", '
    '"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf", '
    '"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", '
    '"/usr/share/fonts/liberation/LiberationSans-Regular.ttf", '
    '"C:\\\\Windows\\\\Fonts\\\\segoeui.ttf", "C:\\\\Windows\\\\Fonts\\\\arial.ttf"]\n')
SELF_TEST = ('{"app":"tessary-desktop","cindral_quarantined":1,"ok":true,"picks_count":4,'
             '"search_hits":1,"version":"0.72.0","view_command_counts":[28,40,41,25,38],'
             '"views":5}\n')

# Palette as the rasteriser paints it (channels truncated from 0..1 floats).
BACKGROUND = (14, 16, 19)
PANEL = (22, 26, 31)
BORDER = (38, 43, 51)
AMBER = (207, 170, 91)
TEAL = (70, 223, 192)

WAIT = 30.0  # seconds a condition may take to appear; only a hang runs into it


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def real_imagemagick(tool):
    """ImageMagick's own binary: a stand-in named like it may come first on PATH."""
    direct = shutil.which(tool + "-im6.q16")
    if direct:
        return direct
    try:
        files = subprocess.run(["dpkg", "-L", "imagemagick-6.q16"], capture_output=True,
                               text=True, check=True).stdout.split()
        for f in files:
            if f.endswith("/" + tool + "-im6.q16") and os.access(f, os.X_OK):
                return f
    except (OSError, subprocess.CalledProcessError):
        pass
    return None


class XServer:
    """A private Xvfb on a free display number, stopped when the test ends."""

    def __init__(self, screen="1280x1024", extra=()):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", screen + "x24", "-nolisten", "tcp",
             *extra],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not report a display")
        self.display = ":" + number

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Window:
    """The running application and its window on the private display."""

    def __init__(self, exe, display, args=(), env=None):
        self.env = dict(os.environ, DISPLAY=display, SDL_VIDEODRIVER="x11", **(env or {}))
        self.display = display
        self.proc = subprocess.Popen([exe, *args], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        # A search walks every window of the display; one that a process before this one
        # is still taking down makes it fail, and the next walk no longer sees it.
        deadline = time.monotonic() + WAIT
        while True:
            found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Tessary Vintral"],
                                   env=self.env, capture_output=True, text=True, timeout=WAIT)
            if found.returncode == 0 or time.monotonic() > deadline:
                break
            check(self.proc.poll() is None, "the program ended before its window showed: %r"
                  % (self.proc.communicate()[1],))
        ids = found.stdout.split()
        check(len(ids) >= 1, "window not found: %r" % found.stderr)
        self.id = ids[0]
        self.xdotool("windowfocus", "--sync", self.id)
        self.importer = real_imagemagick("import")
        self.converter = real_imagemagick("convert")

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=WAIT, check=check).stdout

    def keys(self, *names):
        self.xdotool("key", "--window", self.id, "--delay", "30", *names)

    def click(self, x, y, repeat=1):
        self.xdotool("mousemove", "--window", self.id, str(x), str(y))
        self.xdotool("click", "--window", self.id, "--repeat", str(repeat), "--delay", "40", "1")

    def wheel(self, down, notches=1):
        self.xdotool("click", "--window", self.id, "--repeat", str(notches), "--delay", "30",
                     "5" if down else "4")

    def type(self, text):
        self.xdotool("type", "--window", self.id, "--delay", "30", text)

    def title(self):
        return self.xdotool("getwindowname", self.id).rstrip("\n")

    def capture(self, png=None):
        """The window's pixels as (width, height, rgb bytes)."""
        with tempfile.TemporaryDirectory() as tmp:
            path = png or os.path.join(tmp, "shot.png")
            subprocess.run([self.importer, "-window", self.id, path], env=self.env, check=True,
                           timeout=WAIT, capture_output=True)
            size = subprocess.run([self.converter, path, "-format", "%w %h", "info:"],
                                  capture_output=True, text=True, check=True).stdout.split()
            rgb = subprocess.run([self.converter, path, "-depth", "8", "rgb:-"],
                                 capture_output=True, check=True).stdout
        w, h = int(size[0]), int(size[1])
        return Frame(w, h, rgb)

    def wait_for(self, what, predicate, png=None, within=WAIT, fail=True):
        """The first frame that satisfies predicate; after `within` seconds a failure, or None
        when fail is False."""
        deadline = time.monotonic() + within
        while True:
            frame = self.capture()
            if predicate(frame):
                if png:
                    self.capture(png)
                return frame
            if time.monotonic() > deadline:
                if not fail:
                    return None
                raise Failure("timed out waiting for " + what + "; last frame: " + frame.describe())
            time.sleep(0.05)

    def finish(self):
        out, err = self.proc.communicate(timeout=WAIT)
        return self.proc.returncode, out, err

    def quit(self, what="exit", keys=("Escape",)):
        """Escape (or `keys`), and the program ends with status 0; its (stdout, stderr)."""
        # The window is gone before the key's release arrives, which xdotool reports.
        self.xdotool("key", "--window", self.id, *keys, check=False)
        code, out, err = self.finish()
        check(code == 0, "%s: exit status %d, stderr %r" % (what, code, err))
        return out, err


class Frame:
    def __init__(self, w, h, rgb):
        self.w, self.h, self.rgb = w, h, rgb

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.rgb[i:i + 3])

    def region(self, x0, y0, x1, y1):
        return bytes(b for y in range(y0, y1) for b in self.rgb[(y * self.w + x0) * 3:(y * self.w + x1) * 3])

    def describe(self):
        return "%dx%d tab pixels %s" % (self.w, self.h, [self.at(28 + 200 * i, 102) for i in range(5)])


def tab_is(frame, i):
    return frame.at(28 + 200 * i, 102) == TEAL and all(
        frame.at(28 + 200 * j, 102) == PANEL for j in range(5) if j != i)


def need_x_tools():
    """SKIP when there is no Xvfb; the other tools are required wherever Xvfb is."""
    if not shutil.which("Xvfb"):
        return SKIP
    check(shutil.which("xdotool"), "xdotool is required beside Xvfb")
    check(real_imagemagick("import") and real_imagemagick("convert"),
          "ImageMagick's import and convert are required beside Xvfb")
    return 0


def case_window(exe, screenshots):
    if need_x_tools() == SKIP:
        return SKIP
    shot = lambda name: shot_path(screenshots, name)
    x = XServer()
    try:
        win = Window(exe, x.display)
        check(win.title() == TITLE, "title " + repr(win.title()))
        first = win.wait_for("the first frame", lambda f: tab_is(f, 0))
        check((first.w, first.h) == (1040, 740), "window size %dx%d" % (first.w, first.h))
        check(first.at(5, 5) == BACKGROUND, "background %s" % (first.at(5, 5),))
        check(first.at(24, 150) == AMBER, "query box border %s" % (first.at(24, 150),))
        check(first.at(500, 250) == BACKGROUND, "no hit card yet")
        check(first.at(500, 114) == BORDER, "separator")

        # A query and Enter: one hit card at y 210.
        win.type("Landauer")
        win.keys("Return")
        searched = win.wait_for("a hit card", lambda f: f.at(500, 250) == PANEL,
                                shot("desktop-search.png"))
        check(searched.at(24, 250) == BORDER, "hit card border")

        # Tab to Picks; Space opens "Why?" on the first card (88 -> 130 px tall).
        win.keys("Tab")
        win.wait_for("the Picks view", lambda f: tab_is(f, 1))
        closed = win.capture()
        check(closed.at(500, 252) == BACKGROUND, "gap between closed cards")
        check(closed.at(24, 200) == AMBER, "first card selected")
        win.keys("space")
        win.wait_for("Why? open", lambda f: f.at(500, 252) == PANEL)
        win.keys("Down")
        picked = win.wait_for("second card selected",
                              lambda f: f.at(24, 320) == AMBER and f.at(24, 200) == BORDER,
                              shot("desktop-picks.png"))
        check(picked.at(500, 252) == BACKGROUND, "first card closed again (88 px)")
        win.keys("Up")
        win.wait_for("first card selected again", lambda f: f.at(24, 200) == AMBER)
        win.keys("Down", "space")  # close Why? on the second card
        win.wait_for("Why? closed", lambda f: f.at(500, 350) == BACKGROUND)

        # Plates: arrows move the layers' numbers, F2 changes the plate.
        win.keys("Tab")
        plates = win.wait_for("the Plates view", lambda f: tab_is(f, 2))
        title_row = (24, 130, 1016, 150)
        win.keys("Down", "Down", "Down")
        scrolled = win.wait_for("scrolled plate",
                                lambda f: f.region(*title_row) != plates.region(*title_row))
        win.keys("F2")
        win.wait_for("next plate", lambda f: f.region(24, 154, 1016, 170) !=
                     scrolled.region(24, 154, 1016, 170), shot("desktop-plates.png"))

        # Digits switch views outside Search without typing anything.
        win.keys("4")
        win.wait_for("the Verify view", lambda f: tab_is(f, 3), shot("desktop-verify.png"))
        win.keys("5")
        win.wait_for("the Sync & Devices view", lambda f: tab_is(f, 4), shot("desktop-devices.png"))
        win.keys("1")
        back = win.wait_for("the Search view", lambda f: tab_is(f, 0))
        check(back.rgb == searched.rgb, "the Search view changed: a space or digit was typed")
        # In Search a digit is typed (the query line grows) and stays in Search.
        win.keys("2")
        win.wait_for("a typed digit", lambda f: f.region(38, 140, 600, 165) !=
                     searched.region(38, 140, 600, 165))
        check(tab_is(win.capture(), 0), "a digit in Search switched views")

        out, err = win.quit()
        check(err == "rendering backend: SDL2 window (CPU)\n", "stderr %r" % err)
        check(out == "", "stdout %r" % out)
    finally:
        x.stop()
    return 0


def open_display(display):
    """libX11, with the prototypes of the calls made here, and a connection to `display`."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                    ctypes.c_int]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, "cannot open the display")
    return x11, dpy


def send_close_request(display, window):
    """Asks the window to close, as a window manager does (WM_DELETE_WINDOW)."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11, dpy = open_display(display)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(window)
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    check(x11.XSendEvent(dpy, int(window), 0, 0, ctypes.byref(ev)) != 0, "XSendEvent failed")
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def case_close(exe, _):
    if need_x_tools() == SKIP:
        return SKIP
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = os.path.join(tmp, "store")
            win = Window(exe, x.display, ["-x", store, os.path.join(tmp, "ignored")])
            frame = win.wait_for("the first frame", lambda f: tab_is(f, 0))
            check(frame.at(5, 5) == BACKGROUND, "background")
            check(os.path.isdir(store), "the store directory was not created")
            check(not os.path.exists(os.path.join(tmp, "ignored")), "a second path was opened")
            send_close_request(x.display, win.id)
            code, out, err = win.finish()
            check(code == 0, "exit status %d, stderr %r" % (code, err))
    finally:
        x.stop()
    return 0


# Why the current case was skipped, printed in one line by main().
skip_reason = None


def skip(reason):
    global skip_reason
    skip_reason = reason
    return SKIP


def in_namespace_without_fonts(cmd):
    """Runs cmd with every font folder hidden under an empty tmpfs, in a private mount
    namespace. A text saying why (one line) when no such namespace can be made here, as in
    containers and chroots."""
    script = ('mount -t tmpfs none /usr/share/fonts 2>/dev/null || exit 99; '
              'exec "$@"')
    try:
        r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", *cmd],
                           capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, SDL_VIDEODRIVER="offscreen"))
    except FileNotFoundError:
        return "no unshare program"
    if r.returncode == 99:
        return "no private mounts here (mounting a tmpfs over the fonts failed)"
    # unshare's own failures ("unshare: cannot change root filesystem propagation: ...",
    # "unshare: unshare failed: Operation not permitted") come before the command runs.
    if r.stderr.startswith("unshare:"):
        return "no mount namespaces here (" + r.stderr.strip().splitlines()[0] + ")"
    return r


def case_no_font(exe, _):
    if not os.path.isdir("/usr/share/fonts"):
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        store = os.path.join(tmp, "store")
        r = in_namespace_without_fonts([exe, store])
        if isinstance(r, str):
            return skip(r)
        check(r.returncode == 1, "exit status %d" % r.returncode)
        check(r.stderr == FONT_ERROR, "stderr %r" % r.stderr)
        check(r.stdout == "", "stdout %r" % r.stdout)
        # The model (here: the durable store) was complete before the font search.
        check(os.path.isfile(os.path.join(store, "LOCK")), "the store was not opened first")
        # Seed mode too; the self-test needs no font.
        r = in_namespace_without_fonts([exe])
        check(r.returncode == 1 and r.stderr == FONT_ERROR, "seed mode: %r" % r.stderr)
        r = in_namespace_without_fonts([exe, "--self-test"])
        check(r.returncode == 0 and r.stdout == SELF_TEST, "self-test: %r" % r.stdout)
    return 0


def case_bad_store(exe, _):
    with tempfile.TemporaryDirectory() as tmp:
        blocker = os.path.join(tmp, "file")
        with open(blocker, "w") as f:
            f.write("not a directory")
        path = os.path.join(blocker, "store")
        r = subprocess.run([exe, "--quiet", path], capture_output=True, text=True, timeout=120)
        check(r.returncode == 1, "exit status %d" % r.returncode)
        check(r.stderr.startswith("Error: open " + path + "\n\nCaused by:\n    "),
              "stderr %r" % r.stderr)
        check(r.stdout == "", "stdout %r" % r.stdout)
        # Before any font search: with the fonts hidden the store error still comes first.
        hidden = in_namespace_without_fonts([exe, path])
        if isinstance(hidden, str):
            return skip("the store error came first; not checked without fonts: " + hidden)
        check(hidden.stderr == r.stderr, "without fonts: %r" % hidden.stderr)
    return 0


def case_no_namespace(exe, _):
    """Where mount namespaces cannot be made, the cases that need them skip with a reason
    instead of failing: shown with an unshare that fails as it does in a container."""
    with tempfile.TemporaryDirectory() as tmp:
        fake = os.path.join(tmp, "unshare")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\necho 'unshare: cannot change root filesystem propagation: "
                    "Permission denied' >&2\nexit 1\n")
        os.chmod(fake, 0o755)
        old_path = os.environ.get("PATH", "")
        os.environ["PATH"] = tmp + os.pathsep + old_path
        try:
            for name, case in [("no-font", case_no_font), ("bad-store", case_bad_store)]:
                global skip_reason
                skip_reason = None
                code = case(exe, None)
                if name == "no-font" and not os.path.isdir("/usr/share/fonts"):
                    continue
                check(code == SKIP, "%s: exit %r instead of a skip" % (name, code))
                check(skip_reason and "\n" not in skip_reason and
                      "cannot change root filesystem propagation" in skip_reason,
                      "%s: reason %r" % (name, skip_reason))
        finally:
            os.environ["PATH"] = old_path
    return 0


def case_self_test(exe, _):
    with tempfile.TemporaryDirectory() as tmp:
        store = os.path.join(tmp, "store")
        for args in (["--self-test"], [store, "--self-test"], ["-v", "--self-test", store]):
            r = subprocess.run([exe, *args], capture_output=True, text=True, timeout=120,
                               env=dict(os.environ, DISPLAY=""))
            check(r.returncode == 0, "%s: exit status %d" % (args, r.returncode))
            check(r.stdout == SELF_TEST, "%s: %r" % (args, r.stdout))
            check(r.stderr == "", "%s: stderr %r" % (args, r.stderr))
        check(not os.path.exists(store), "the self-test opened the store path")
    return 0

HIGHLIGHT_ON_PANEL = tuple(int(s * 0.32 + c * (1 - 0.32)) for s, c in zip(AMBER, PANEL))
MUTED = (138, 146, 160)


def ingest(cli, store, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False, encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
        path = f.name
    try:
        r = subprocess.run([cli, "ingest", store, path], capture_output=True, text=True,
                           timeout=120)
        check(r.returncode == 0, "ingest: %r" % r.stderr)
    finally:
        os.unlink(path)


def zebra_store(cli, store, n):
    """A store of n ideas of one talk that all match "zebra"."""
    lines = [json.dumps({"type": "media", "id": "test:talk", "platform": "test",
                         "url": "https://example.org/talk", "kind": "video",
                         "title": "Stripes and flies", "native_language": "en",
                         "upload_date": "2026-03-01"})]
    for i in range(n):
        lines.append(json.dumps({
            "type": "idea", "media_id": "test:talk", "t_start": float(i),
            "statement": "Zebra stripes claim %03d " % i + "and more words " * (i % 7),
            "quote": "the zebra quote number %d, said whole" % i,
            "speaker": "Speaker %d" % i, "entities": ["zebra", "horse fly"]}))
    ingest(cli, store, lines)


def thumb_at_top(f):
    return f.at(1027, 212) == MUTED


def thumb_at_bottom(f):
    return f.at(1027, 720) == MUTED and f.at(1027, 212) == PANEL


def case_browse(exe, screenshots, cli):
    if need_x_tools() == SKIP:
        return SKIP
    check(cli and os.access(cli, os.X_OK), "browse needs --cli TESSARY")
    shot = lambda name: shot_path(screenshots, name)
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = os.path.join(tmp, "store")
            zebra_store(cli, store, 130)
            # An opener that writes down what it was asked to open.
            bindir = os.path.join(tmp, "bin")
            os.mkdir(bindir)
            opened = os.path.join(tmp, "opened")
            with open(os.path.join(bindir, "xdg-open"), "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.tmp" && mv "%s.tmp" "%s"\n'
                        % (opened, opened, opened))
            os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
            win = Window(exe, x.display, [store],
                         env={"PATH": bindir + ":" + os.environ.get("PATH", "")})
            win.wait_for("the first frame", lambda f: tab_is(f, 0))

            # 130 hits: the first page, with the scroll thumb at the top.
            win.type("zebra")
            win.keys("Return")
            first = win.wait_for("a page of hits", lambda f: f.at(500, 250) == PANEL
                                 and thumb_at_top(f))
            check(first.at(500, 700) == PANEL, "six cards on the page")
            # Page Down moves the page; the thumb leaves the top.
            win.keys("Next")
            second = win.wait_for("the second page", lambda f: not thumb_at_top(f) and
                                  f.region(38, 236, 900, 262) != first.region(38, 236, 900, 262))
            # Down selects the first card shown; the last page holds the last four of the 130
            # hits, none of the page before again (the fourth card, selected, 3 x 88 down).
            win.keys("Down")
            win.wait_for("the selected card", lambda f: f.at(24, 250) == AMBER)
            win.keys(*["Next"] * 25)
            last = win.wait_for("the last page", lambda f: thumb_at_bottom(f) and
                                f.at(24, 250) == BORDER and f.at(24, 514) == AMBER and
                                f.at(500, 700) != PANEL,
                                shot("desktop-search-pages.png"))
            win.keys("Next")
            check(win.capture().rgb == last.rgb, "paged past the last hit")
            win.keys(*["Prior"] * 30)
            win.wait_for("the first page again", lambda f: thumb_at_top(f) and
                         f.at(24, 250) == AMBER)

            # Enter on the selected hit opens its detail: a panel over the cards with the
            # query's terms marked.
            win.keys("Return")
            detail = win.wait_for(
                "the detail panel", lambda f: f.at(500, 292) == PANEL and f.at(24, 400) == AMBER
                and HIGHLIGHT_ON_PANEL in set(f.at(x, y) for x in range(38, 400, 2)
                                              for y in range(222, 250)),
                shot("desktop-detail.png"))
            # Ctrl+O opens the citation with the system's opener, as one argument.
            win.keys("ctrl+o")
            deadline = time.monotonic() + WAIT
            while not os.path.exists(opened):
                check(time.monotonic() < deadline, "the opener was not started")
                time.sleep(0.05)
            with open(opened) as f:
                got = f.read()
            check(got.startswith("https://example.org/talk") and got.count("\n") == 1,
                  "opened %r" % got)
            # Ctrl+C copies the hit's reference, which ends in the citation: pasted into the
            # query after the panel closes, the query line grows.
            win.keys("ctrl+c", "Escape")
            closed = win.wait_for("the panel closed", lambda f: f.at(500, 292) == BACKGROUND)
            check(closed.at(24, 250) == AMBER, "the selection stays after closing")
            win.keys("End", "ctrl+v")
            win.wait_for("the pasted citation", lambda f: f.region(100, 140, 1000, 165) !=
                         closed.region(100, 140, 1000, 165))
            # Emptying the query (the pasted reference's words too) clears the hits.
            win.keys(*["ctrl+BackSpace"] * 40)
            win.wait_for("no hits", lambda f: f.at(500, 250) == BACKGROUND)

            # Picks: F3 shows every piece of evidence of the selected pick.
            win.keys("Tab", "F3")
            win.wait_for("the evidence panel", lambda f: f.at(500, 252) == PANEL and
                         f.at(24, 400) == AMBER, shot("desktop-evidence.png"))
            # Escape closes the panel, the next one quits.
            win.keys("Escape")
            win.wait_for("the panel closed", lambda f: f.at(500, 252) == BACKGROUND)
            win.quit()
    finally:
        x.stop()
    return 0


def case_mouse(exe, _, __):
    if need_x_tools() == SKIP:
        return SKIP
    x = XServer()
    try:
        win = Window(exe, x.display)
        win.wait_for("the first frame", lambda f: tab_is(f, 0))
        win.click(700, 90)  # the fourth tab
        win.wait_for("the Verify view", lambda f: tab_is(f, 3))
        win.click(230, 90)
        win.wait_for("the Picks view", lambda f: tab_is(f, 1))
        win.click(500, 280)  # the second pick's card
        win.wait_for("the second pick selected",
                     lambda f: f.at(24, 320) == AMBER and f.at(24, 200) == BORDER)
        win.click(500, 280, repeat=2)  # a double click opens its evidence
        win.wait_for("the evidence panel", lambda f: f.at(500, 252) == PANEL)
        win.keys("Escape")
        # The wheel scrubs the plate.
        win.click(430, 90)
        plates = win.wait_for("the Plates view", lambda f: tab_is(f, 2))
        win.wheel(down=True, notches=2)
        win.wait_for("a scrolled plate", lambda f: f.region(24, 130, 1016, 150) !=
                     plates.region(24, 130, 1016, 150))
        # Search: a query, a click selects a card, a double click opens its detail.
        win.click(30, 90)
        win.wait_for("the Search view", lambda f: tab_is(f, 0))
        win.type("Landauer")
        win.keys("Return")
        win.wait_for("a hit card", lambda f: f.at(500, 250) == PANEL)
        win.click(500, 250)
        win.wait_for("the card selected", lambda f: f.at(24, 250) == AMBER)
        win.click(500, 250, repeat=2)
        win.wait_for("the detail panel", lambda f: f.at(500, 400) == PANEL)
        win.quit(keys=("Escape", "Escape"))
    finally:
        x.stop()
    return 0


def tabs_visible(frame, active):
    """Every tab's left and right ends show in the scaled frame, the active one in teal."""
    s = min(frame.w / 1040, frame.h / 740)
    ox, oy = (frame.w - 1040 * s) // 2, (frame.h - 740 * s) // 2

    def at(cx, cy):
        return frame.at(int(ox + cx * s), int(oy + cy * s))
    for i in range(5):
        want = TEAL if i == active else PANEL
        if at(28 + 200 * i, 102) != want or at(212 + 200 * i, 102) != want:
            return False
    return at(5, 5) == BACKGROUND


def case_resize(exe, screenshots, _):
    if need_x_tools() == SKIP:
        return SKIP
    shot = lambda name: shot_path(screenshots, name)
    x = XServer("1920x1440")
    try:
        win = Window(exe, x.display)
        win.wait_for("the first frame", lambda f: tab_is(f, 0))
        win.keys("Tab")
        win.wait_for("the Picks view", lambda f: tab_is(f, 1))
        # At the screen's corner, so that the whole window is on the screen to be read back.
        win.xdotool("windowmove", "--sync", win.id, "0", "0")
        for w, h, name in ((800, 600, "desktop-800x600.png"), (1600, 1200, None)):
            win.xdotool("windowsize", "--sync", win.id, str(w), str(h))
            frame = win.wait_for("a %dx%d frame" % (w, h), lambda f: (f.w, f.h) == (w, h) and
                                 tabs_visible(f, 1), shot(name) if name else None)
            check(frame.at(w // 2, 2) == BACKGROUND, "the margin is painted")
        # Back at 1040 x 740 the frame is the canvas 1:1 again.
        win.xdotool("windowsize", "--sync", win.id, "1040", "740")
        win.wait_for("the 1:1 frame", lambda f: (f.w, f.h) == (1040, 740) and tab_is(f, 1))
        win.quit()
    finally:
        x.stop()
    return 0


def set_xft_dpi(display, dpi):
    """Sets the root window's resources to "Xft.dpi: dpi", as a HiDPI desktop does."""
    x11, dpy = open_display(display)
    data = ("Xft.dpi:\t%d\n" % dpi).encode()
    x11.XChangeProperty(dpy, x11.XDefaultRootWindow(dpy),
                        x11.XInternAtom(dpy, b"RESOURCE_MANAGER", 0), 31,  # XA_STRING
                        8, 0, data, len(data))  # PropModeReplace
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def case_hidpi(exe, _, __):
    if need_x_tools() == SKIP:
        return SKIP
    # No reset when the last client leaves: that would drop the resources set here.
    x = XServer("2400x1600", ["-noreset"])
    try:
        set_xft_dpi(x.display, 192)
        win = Window(exe, x.display)
        frame = win.wait_for("a 2x frame", lambda f: (f.w, f.h) == (2080, 1480) and
                             tabs_visible(f, 0))
        # Text drawn at twice the size: the title's glyphs reach twice as far down.
        check(any(frame.at(x, y) != BACKGROUND for x in range(48, 400) for y in (66, 70)),
              "the title is not drawn at the doubled size")
        win.quit()
    finally:
        x.stop()
    return 0


# Ideas in five scripts, as `tessary ingest` reads them: (speaker, second, statement, quote).
SCRIPT_LINES = [
    ("山田太郎", 61.0, "東京大学の研究者は量子計算機の誤り訂正を説明した",
     "誤り訂正がなければ量子計算機は動かない"),
    ("李明", 120.0, "北京大学的研究人员解释了量子计算", "量子计算需要纠错"),
    ("김민수", 180.0, "서울대학교 연구진은 양자 컴퓨터의 오류 정정을 설명했다 (量子)", "오류 정정"),
    ("أحمد علي", 240.0, "شرح الباحثون في جامعة القاهرة تصحيح الأخطاء (量子)", "تصحيح الأخطاء"),
    ("דוד לוי", 300.0, "חוקרים באוניברסיטה העברית הסבירו תיקון שגיאות (量子)", "תיקון שגיאות"),
]
SCRIPT_IDEAS = [
    {"type": "media", "id": "talk:tokyo", "platform": "talk", "kind": "video",
     "url": "https://talks.example.org/tokyo", "title": "量子の講演", "uploader": "山田太郎",
     "upload_date": "2026-11-15", "native_language": "ja", "license": "CC-BY-4.0"},
] + [{"type": "idea", "media_id": "talk:tokyo", "speaker": speaker, "t_start": t,
      "statement": statement, "quote": quote}
     for speaker, t, statement, quote in SCRIPT_LINES]


def map_characters(display, chars):
    """Binds each character to a keycode of its own on the X server, so that xdotool can press
    it without changing the keyboard map while the window reads it (which loses keys)."""
    x11, dpy = open_display(display)
    lo, hi = ctypes.c_int(), ctypes.c_int()
    x11.XDisplayKeycodes(dpy, ctypes.byref(lo), ctypes.byref(hi))
    per = ctypes.c_int()
    count = hi.value - lo.value + 1
    syms = x11.XGetKeyboardMapping(dpy, lo.value, count, ctypes.byref(per))
    free = [lo.value + i for i in range(count)
            if all(syms[i * per.value + j] == 0 for j in range(per.value))]
    x11.XFree(syms)
    wanted = sorted(set(chars))
    check(len(free) >= len(wanted), "not enough free keycodes")
    for code, ch in zip(free, wanted):
        sym = 0x01000000 | ord(ch)
        row = (ctypes.c_ulong * per.value)(*([sym] * min(2, per.value) + [0] * (per.value - 2)))
        x11.XChangeKeyboardMapping(dpy, code, per.value, row, 1)
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


def keysym(ch):
    return "U%04X" % ord(ch)


def ink_segments(frame, x0, x1, y0, y1, background):
    """The runs of columns in [x0, x1) that hold any pixel other than the background."""
    cols = [any(frame.at(x, y) != background for y in range(y0, y1)) for x in range(x0, x1)]
    runs, start = [], None
    for i, inked in enumerate(cols + [False]):
        if inked and start is None:
            start = i
        elif not inked and start is not None:
            runs.append((x0 + start, x0 + i))
            start = None
    return runs


def ink_pixels(frame, x0, x1, y0, y1, background):
    return sum(frame.at(x, y) != background for y in range(y0, y1) for x in range(x0, x1))


def shot_path(screenshots, name):
    return os.path.join(screenshots, name) if screenshots else None


def make_store(cli, tmp, ideas):
    store = os.path.join(tmp, "store")
    ingest(cli, store, [json.dumps(item, ensure_ascii=False) for item in ideas])
    return store


def type_mapped(win, text):
    """Types text whose characters map_characters bound, one key at a time, each once the
    query line shows the one before (pressed in a burst, such keys can get lost)."""
    box = (30, 135, 1010, 168)
    for ch in text:
        before = win.capture().region(*box)
        key = "space" if ch == " " else keysym(ch)
        win.keys(key)
        changed = lambda f: f.region(*box) != before
        # Under heavy load about one press in 300 never reaches the window (seen through
        # XTEST as well as sent events); a key still missing after ten seconds is pressed once
        # more rather than failing the run.
        if win.wait_for("the typed " + repr(ch), changed, within=10.0, fail=False) is None:
            win.keys(key)
            win.wait_for("the typed " + repr(ch) + ", pressed again", changed)


def case_scripts(exe, screenshots, cli):
    if need_x_tools() == SKIP:
        return SKIP
    check(cli, "the scripts case needs --cli")
    query = "量子 تصحيح"  # "quantum" in Japanese, "correction" in Arabic
    beh = "بببب"
    statement_row = (38, 1000, 243, 262)  # the first card's statement line: x0, x1, y0, y1
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = make_store(cli, tmp, SCRIPT_IDEAS)
            map_characters(x.display, query + beh)
            win = Window(exe, x.display, [store])
            win.wait_for("the first frame", lambda f: tab_is(f, 0))
            type_mapped(win, query)
            win.keys("Return")
            five = lambda f: f.at(500, 602) == PANEL and f.at(500, 690) == BACKGROUND
            hits = win.wait_for("five hit cards", five,
                                shot_path(screenshots, "desktop-scripts.png"))
            # Every statement holds ink (the Japanese one last); with fallback fonts hidden
            # from fontconfig the same cards are drawn differently (the primary font has no
            # ideographs and draws its empty boxes).
            for card in range(5):
                y = statement_row[2] + 88 * card
                check(ink_pixels(hits, statement_row[0], statement_row[1], y, y + 19, PANEL) > 300,
                      "card %d drew no glyphs" % card)
            win.quit()

            empty_conf = os.path.join(tmp, "fonts.conf")
            with open(empty_conf, "w") as f:
                f.write("<?xml version=\"1.0\"?><fontconfig></fontconfig>\n")
            boxes = Window(exe, x.display, [store], env={"FONTCONFIG_FILE": empty_conf})
            boxes.wait_for("the first frame", lambda f: tab_is(f, 0))
            type_mapped(boxes, query)
            boxes.keys("Return")
            without = boxes.wait_for("the hit cards without fallback fonts", five)
            japanese = (38, 243 + 88 * 4, 1000, 262 + 88 * 4)  # as region() takes it
            check(without.region(*japanese) != hits.region(*japanese),
                  "the Japanese hit looks the same without fallback fonts")
            # Arabic is shaped and runs right to left: four joined behs make one connected
            # stroke, and the caret, logically after them, stands at their left.
            for _ in range(len(query)):
                boxes.keys("BackSpace")
            type_mapped(boxes, beh)
            arabic = boxes.wait_for("the Arabic query", lambda f: len(ink_segments(
                f, 30, 1010, 135, 168, PANEL)) == 2)
            runs = ink_segments(arabic, 30, 1010, 135, 168, PANEL)
            caret, word = runs
            check(caret[1] - caret[0] <= 3, "the caret is not first: %s" % runs)
            check(word[1] - word[0] >= 25, "the behs are not joined: %s" % runs)
            boxes.quit()
    finally:
        x.stop()
    return 0


def case_loading(exe, screenshots, _cli=None):
    """The first frame comes while the model is still being built and says so; keys typed
    meanwhile are kept. The build is held up on a bibliography read from a pipe, which the
    test writes only after it has typed a query."""
    if need_x_tools() == SKIP:
        return SKIP
    banner = (24, 46, 1016, 66)
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            pipe = os.path.join(tmp, "refs.bib")
            os.mkfifo(pipe)
            win = Window(exe, x.display, ["--bib", pipe])
            first = win.wait_for("the first frame", lambda f: tab_is(f, 0))
            check(any(px != BACKGROUND for px in [first.at(x_, 55) for x_ in range(24, 400)]),
                  "no loading line")
            # The line counts the seconds: it is painted again while the build waits.
            win.wait_for("the loading line to move on",
                         lambda f: f.region(*banner) != first.region(*banner))
            win.type("Landauer")
            win.keys("Return")
            check(win.capture().at(500, 250) == BACKGROUND, "a hit before the model was there")
            with open(pipe, "w") as f:
                f.write("@article{smith2020, doi={10.1126/science.1225829}}\n"
                        "@article{jones21, doi={10.1000/retracted-canary}}\n"
                        "@misc{again, note={see doi:10.1000/retracted-canary}}\n")
            done = win.wait_for("the kept query's hit", lambda f: f.at(500, 250) == PANEL)
            check(done.region(*banner) != first.region(*banner), "the loading line stayed")
            # The file's audit, with its entry keys, in place of the probe.
            win.keys("Tab", "Tab", "Tab")
            verify = win.wait_for("the Verify view", lambda f: tab_is(f, 3),
                                  shot_path(screenshots, "desktop-verify-bib.png"))
            check(ink_pixels(verify, 52, 600, 298, 314, PANEL) > 100, "no flagged DOI line")
            win.quit()

            # Escape while the model is still being built quits at once, without waiting.
            stuck = os.path.join(tmp, "never.bib")
            os.mkfifo(stuck)
            win = Window(exe, x.display, ["--bib", stuck])
            win.wait_for("the first frame", lambda f: tab_is(f, 0))
            win.quit("Escape while loading")

            # F5 reads a regular file again.
            bib = os.path.join(tmp, "mine.bib")
            with open(bib, "w") as f:
                f.write("@article{jones21, doi={10.1000/retracted-canary}}\n")
            win = Window(exe, x.display, ["--bib", bib])
            win.wait_for("the first frame", lambda f: tab_is(f, 0))
            win.keys("Tab", "Tab", "Tab")
            flagged = win.wait_for("the flagged DOI", lambda f: tab_is(f, 3) and ink_pixels(
                f, 52, 600, 298, 314, PANEL) > 100)
            with open(bib, "w") as f:
                f.write("@article{smith2020, doi={10.1126/science.1225829}}\n")
            win.keys("F5")
            panel = (24, 160, 1016, 420)
            win.wait_for("the reloaded audit",
                         lambda f: ink_pixels(f, 52, 600, 298, 314, PANEL) == 0 and
                         f.region(*panel) != flagged.region(*panel))
            win.quit()
    finally:
        x.stop()
    return 0


def okapi_idea(n):
    return json.dumps({"type": "idea", "media_id": "test:talk", "t_start": 900.0 + n,
                       "statement": "Okapi giraffe relative %d, tagged okapitag%d" % (n, n),
                       "quote": "the okapi quote %d" % n, "speaker": "Okapi %d" % n})


def store_files(store):
    """Every file of the store directory with its bytes."""
    files = {}
    for name in sorted(os.listdir(store)):
        with open(os.path.join(store, name), "rb") as f:
            files[name] = f.read()
    return files


def case_live(exe, _, cli):
    """The window reads an existing store without holding it: `tessary ingest` and `tessary
    compact` run beside it, and what they write is found without a restart."""
    if need_x_tools() == SKIP:
        return SKIP
    check(cli, "the live case needs --cli")
    banner = (24, 46, 1016, 66)
    status = (24, 182, 1016, 198)
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = os.path.join(tmp, "store")
            zebra_store(cli, store, 3)
            before = store_files(store)
            win = Window(exe, x.display, [store])
            first = win.wait_for("the first frame", lambda f: tab_is(f, 0))
            # A query with no hit yet: the status line says so.
            win.type("okapi")
            win.keys("Return")
            none = win.wait_for("the query's status", lambda f: f.region(*status) !=
                                first.region(*status))
            check(none.at(500, 250) == BACKGROUND, "a hit before any okapi was written")
            check(store_files(store) == before, "the window wrote to the store")

            # Ingest beside the open window: it gets the store, and the query is answered
            # again with the new idea; the banner's counts follow.
            ingest(cli, store, [okapi_idea(1)])
            one = win.wait_for("the ingested idea's card", lambda f: f.at(500, 250) == PANEL and
                               f.at(500, 338) == BACKGROUND)
            check(one.region(*banner) != first.region(*banner), "the banner's counts stayed")

            # A compaction beside it, then one more idea: both cards, and no error line.
            r = subprocess.run([cli, "compact", store], capture_output=True, text=True,
                               timeout=120)
            check(r.returncode == 0, "compact: %r" % r.stderr)
            ingest(cli, store, [okapi_idea(2)])
            two = win.wait_for("the second card", lambda f: f.at(500, 338) == PANEL)
            check(two.region(*status) != one.region(*status), "the count of hits stayed")
            # A query typed now finds the idea written after the compaction, and only it.
            win.keys(*["BackSpace"] * len("okapi"))
            win.wait_for("the hits cleared", lambda f: f.at(500, 250) == BACKGROUND)
            win.type("okapitag2")
            win.keys("Return")
            win.wait_for("the typed query's one card", lambda f: f.at(500, 250) == PANEL and
                         f.at(500, 338) == BACKGROUND)
            win.quit()
    finally:
        x.stop()
    return 0

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tessary-cli",
                        "testdata")


def run_cli(cli, *args):
    r = subprocess.run([cli, *args], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: %r" % (args[0], r.stderr))


def case_library(exe, screenshots, cli):
    """A store with a bibliography: Verify audits a BibTeX file against the store's notices
    and names the entries; F4 lists the works with their retraction status, Enter opens a
    work's detail with its linked talk, Ctrl+C copies its reference and says so."""
    if need_x_tools() == SKIP:
        return SKIP
    check(cli, "the library case needs --cli")
    status = (24, 182, 1016, 198)
    library = os.path.join(TESTDATA, "library.bib")
    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = os.path.join(tmp, "store")
            run_cli(cli, "import-bib", store, library)
            run_cli(cli, "import-retractions", store, os.path.join(TESTDATA, "retractions.csv"))
            vtt = os.path.join(tmp, "talk.vtt")
            with open(vtt, "w") as f:
                f.write("WEBVTT\n\n00:12:03.000 --> 00:12:07.500\n<v Tam Oduya>Dual rail gates "
                        "halve the heat of every switching step.\n")
            run_cli(cli, "import-subtitles", store, vtt, "--url",
                    "https://www.youtube.com/watch?v=dQw4w9WgXcQ", "--title",
                    "Dual rail logic, the talk", "--work", "Oduya17")
            before = store_files(store)
            win = Window(exe, x.display, [store, "--bib", library])
            win.wait_for("the first frame", lambda f: tab_is(f, 0))
            # None of the file's DOIs is on the built-in list: what is flagged comes from the
            # store's notices, which the window reads in the background.
            win.keys("Tab", "Tab", "Tab")
            win.wait_for("the store's notices in Verify", lambda f: tab_is(f, 3) and ink_pixels(
                f, 52, 600, 298, 314, PANEL) > 100)
            win.keys("Tab", "Tab")
            win.wait_for("the Search view", lambda f: tab_is(f, 0))
            win.keys("F4")
            listed = win.wait_for("the library list", lambda f: f.at(24, 250) == AMBER and
                                  f.at(500, 250) == PANEL and f.at(500, 690) == PANEL,
                                  shot_path(screenshots, "desktop-library.png"))
            win.keys("Return")
            detail = win.wait_for("a work's detail", lambda f: f.at(24, 500) == AMBER,
                                  shot_path(screenshots, "desktop-work.png"))
            win.keys("ctrl+c")
            win.wait_for("the copy said in the status line",
                         lambda f: f.region(*status) != detail.region(*status))
            win.keys("Escape")
            win.wait_for("the list again", lambda f: f.at(24, 500) != AMBER and
                         f.at(24, 250) == AMBER)
            win.keys("Escape")
            win.wait_for("the hits again", lambda f: f.at(24, 250) != AMBER and
                         f.region(*status) != listed.region(*status))
            # The mouse in the library: a click selects a work's card, a double click opens
            # its detail.
            win.keys("F4")
            win.wait_for("the library list again", lambda f: f.at(24, 250) == AMBER)
            win.click(500, 340)  # the second card
            win.wait_for("the second work selected",
                         lambda f: f.at(24, 340) == AMBER and f.at(24, 250) == BORDER)
            win.click(500, 340, repeat=2)
            win.wait_for("the second work's detail", lambda f: f.at(24, 500) == AMBER)
            win.keys("Escape", "Escape")
            win.wait_for("the hits again", lambda f: f.at(24, 250) != AMBER and
                         f.at(24, 500) != AMBER)
            # Search finds the work among the hits; opening its card opens the work's detail,
            # the very panel the library showed.
            win.type("Oduya")
            win.keys("Return")
            win.wait_for("the work's card", lambda f: f.at(500, 250) == PANEL)
            win.click(500, 250, repeat=2)
            body = (24, 210, 1017, 731)
            win.wait_for("the work's detail from its hit",
                         lambda f: f.region(*body) == detail.region(*body))
            check(store_files(store) == before, "the window wrote to the store")
            win.quit(keys=("Escape", "Escape", "Escape"))  # the detail, the list, the window
    finally:
        x.stop()
    return 0


def cli_lines(cli, *args):
    r = subprocess.run([cli, *args], capture_output=True, text=True, timeout=120)
    check(r.returncode == 0, "%s: %r" % (args[0], r.stderr))
    return r.stdout


def okapi_store(cli, store):
    lines = [json.dumps({"type": "media", "id": "test:talk", "platform": "test",
                         "url": "https://example.org/talk", "kind": "video",
                         "title": "Okapis", "native_language": "en"})]
    lines += [okapi_idea(1), okapi_idea(2)]
    ingest(cli, store, lines)


def case_write(exe, screenshots, cli):
    """The write-back box on the selected hit: Ctrl+N writes a note, Ctrl+T tags (shown on
    the card), Ctrl+E corrects the statement; Escape drops a box; a lock held by another
    process keeps the text in the box until Enter saves it; what the command line writes
    shows in the open window."""
    if need_x_tools() == SKIP:
        return SKIP
    check(cli, "the write case needs --cli")
    status = (24, 182, 1016, 198)
    field = (1000, 250)  # inside the box's text field; on the first card without the box
    # The right end of the first two cards' first line, where their tags show.
    slots = [(766, 1002, 222 + 88 * i, 238 + 88 * i) for i in range(2)]

    def box_open(f):
        return f.at(*field) == BACKGROUND

    def box_closed(f):
        return f.at(*field) == PANEL

    x = XServer()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            store = os.path.join(tmp, "store")
            okapi_store(cli, store)
            win = Window(exe, x.display, [store])
            win.wait_for("the first frame", lambda f: tab_is(f, 0))
            win.type("okapi")
            win.keys("Return")
            win.wait_for("two cards", lambda f: f.at(500, 250) == PANEL and
                         f.at(500, 338) == PANEL)
            win.keys("Down")
            # Escape drops a box and what was typed in it.
            win.keys("ctrl+n")
            win.wait_for("the note box", box_open)
            win.type("dropped words")
            win.keys("Escape")
            win.wait_for("the box gone", box_closed)

            win.keys("ctrl+n")
            win.wait_for("the note box", box_open, shot_path(screenshots, "desktop-note.png"))
            win.type("seen at the zoo")
            win.keys("Return")
            win.wait_for("the note saved", box_closed)
            notes = cli_lines(cli, "list", store, "notes")
            check("seen at the zoo" in notes and "dropped" not in notes, "notes: %r" % notes)

            check(all(ink_pixels(win.capture(), *slot, PANEL) == 0 for slot in slots),
                  "tags on cards before any was written")
            win.keys("ctrl+t")
            win.wait_for("the tag box", box_open)
            win.type("fieldwork")
            win.keys("Return")
            win.wait_for("the tag on the first card", lambda f: box_closed(f) and ink_pixels(
                f, *slots[0], PANEL) > 0 and ink_pixels(f, *slots[1], PANEL) == 0,
                shot_path(screenshots, "desktop-tags.png"))
            check("fieldwork" in cli_lines(cli, "list", store, "tags"), "the tag was not written")

            # A tag written by the command line shows on the other card.
            for line in cli_lines(cli, "list", store, "ideas").splitlines():
                cli_lines(cli, "tag", store, line.split("\t")[0], "from-the-shell")
            win.wait_for("the command line's tag on the second card",
                         lambda f: ink_pixels(f, *slots[1], PANEL) > 0)

            # A lock held elsewhere: the box stays with its text and the status line says so;
            # Enter once the lock is free saves it.
            holder = LockHolder(store)
            try:
                win.keys("ctrl+n")
                before = win.wait_for("the note box", box_open)
                win.type("written while locked")
                win.keys("Return")
                win.wait_for("the status line's news", lambda f: f.region(*status) !=
                             before.region(*status))
                check(box_open(win.capture()), "the box closed on a failed write")
                check("written while locked" not in cli_lines(cli, "list", store, "notes"),
                      "written through a held lock")
            finally:
                holder.release()
            win.keys("Return")
            win.wait_for("the note saved", box_closed)
            check("written while locked" in cli_lines(cli, "list", store, "notes"),
                  "the kept text was not saved")

            # Ctrl+E starts with the statement: the last word goes, a new one comes.
            win.keys("ctrl+e")
            win.wait_for("the statement box", box_open)
            win.keys("ctrl+BackSpace")
            win.type("cousin")
            win.keys("Return")
            win.wait_for("the correction saved", box_closed)
            ideas = cli_lines(cli, "list", store, "ideas")
            check("tagged cousin" in ideas, "ideas after the correction: %r" % ideas)
            win.quit()
    finally:
        x.stop()
    return 0


CASES = {"window": case_window, "close": case_close, "no-font": case_no_font,
         "bad-store": case_bad_store, "self-test": case_self_test,
         "no-namespace": case_no_namespace, "browse": case_browse, "mouse": case_mouse,
         "resize": case_resize, "hidpi": case_hidpi, "scripts": case_scripts,
         "loading": case_loading, "live": case_live, "library": case_library,
         "write": case_write}


def main(argv):
    exe, case = argv[1], argv[2]
    screenshots = None
    if "--screenshots" in argv:
        screenshots = os.path.abspath(argv[argv.index("--screenshots") + 1])
        os.makedirs(screenshots, exist_ok=True)
    cli = None
    if "--cli" in argv:
        cli = os.path.abspath(argv[argv.index("--cli") + 1])
    try:
        fn = CASES[case]
        if case in ("browse", "mouse", "resize", "hidpi", "scripts", "loading", "live", "library",
                    "write"):
            code = fn(os.path.abspath(exe), screenshots, cli)
        else:
            code = fn(os.path.abspath(exe), screenshots)
    except (Failure, subprocess.SubprocessError) as e:
        print("FAIL:", e)
        return 1
    if code == SKIP:
        print("SKIP: " + (skip_reason or "the tools this case needs are absent"))
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
