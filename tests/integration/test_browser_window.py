"""The plug-in's window on an X display (run under xvfb-run), opened through the VST3 view by the
project's host as a DAW opens it: the page's browser program shows the page, talks to the native
side, keeps nothing on disk, holds none of the host's descriptors, and ends with its window or
with the host.

usage: test_browser_window.py HOST BUNDLE SCREENSHOT_FOLDER [unittest arguments]
"""
import base64
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

import page_address

# Set from the command line (the benchmark imports the helpers below without running the tests).
HOST = BUNDLE = None
SHOTS = tempfile.gettempdir()

DARK_PAGE = (0x1D, 0x23, 0x2A)

# Where the local view's fields lie in a window of the default size at the screen's top left, and
# a point of each one's border, which turns dark while the field has the focus.
TITLE_FIELD, TITLE_BORDER = (175, 54), (175, 42)
DESCRIPTION_FIELD, DESCRIPTION_BORDER = (300, 585), (300, 553)


def read_text(path):
    """The file's text, or "" once the process it describes has gone."""
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""


def descendants(pid):
    """Every process below pid, found through the children lists of its threads."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as listing:
                    for child in listing.read().split():
                        found.append(int(child))
                        todo.append(int(child))
            except FileNotFoundError:
                pass
    return found


def alive(pid):
    """Running (a zombie has ended; its new parent may not reap it at once)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def open_files(pid):
    """What each descriptor of a process refers to: (device, inode) plus, for inotify, its watches."""
    result = {}
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except (FileNotFoundError, PermissionError):
        return result
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            info = os.stat(f"/proc/{pid}/fd/{fd}")
            key = (info.st_dev, info.st_ino)
            if target.startswith("anon_inode:"):
                # One inode stands for every anonymous file; an inotify descriptor is told apart by
                # its watches, the others (eventfd, epoll, timerfd) cannot be told apart at all.
                with open(f"/proc/{pid}/fdinfo/{fd}") as fdinfo:
                    watches = tuple(l for l in fdinfo.read().splitlines() if l.startswith("inotify"))
                if not watches:
                    continue
                key += watches
            result[int(fd)] = (target, key)
        except OSError:
            pass
    return result


def screenshot(name):
    """The whole screen as (width, height, RGB bytes); also kept as a PNG for a person to look at."""
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    # Exactly one blank follows the header: the first pixel's bytes may look like blanks too.
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", ppm)
    width, height, pixels = int(header[1]), int(header[2]), ppm[header.end():]
    if name:
        subprocess.run(["/usr/bin/convert", "ppm:-", os.path.join(SHOTS, name + ".png")], input=ppm, check=True)
    return width, height, pixels


def open_display(x11):
    """The X display, for a client of libX11 whose XOpenDisplay returns a pointer. A null display
    would crash this process, and the whole test program with it: a server briefly refusing new
    clients (while those of the test before go) is waited for."""
    end = time.monotonic() + 10
    while True:
        display = x11.XOpenDisplay(None)
        if display:
            return display
        if time.monotonic() >= end:
            raise AssertionError(f"the X display {os.environ.get('DISPLAY')} cannot be opened")
        time.sleep(0.1)


class ScreenPixel:
    """Reads one pixel of the screen straight from the X server: fast enough (a few milliseconds)
    to see a colour that stays on screen for a fraction of a second."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = open_display(self.x11)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def __call__(self, x, y):
        for _ in range(100):
            image = self.x11.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
            if image:
                break
            time.sleep(0.01)
        else:
            raise AssertionError(f"the X server gave no image of the pixel at {x}, {y}")
        value = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Keyboard:
    """Clicks and types on the X display as a user does, through the XTest extension: the page
    receives real key events from its browser."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = open_display(self.x11)

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)

    def key(self, name, modifier=None):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        held = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(modifier.encode())) if modifier else None
        if held:
            self.xtst.XTestFakeKeyEvent(self.display, held, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        if held:
            self.xtst.XTestFakeKeyEvent(self.display, held, 0, 0)
        self.x11.XSync(self.display, 0)

    def type(self, text):
        for character in text:
            self.key("space" if character == " " else character)
            time.sleep(0.02)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def magenta_pixels(shot):
    """How many pixels of a coarse grid over the screen show the test picture's magenta."""
    width, height, pixels = shot
    count = 0
    for y in range(0, height, 4):
        row = y * width * 3
        for x in range(0, width * 3, 12):
            r, g, b = pixels[row + x:row + x + 3]
            count += r > 220 and g < 40 and b > 220
    return count


def lan_port(pid):
    """The instance's LAN link: its listening socket in the link's range."""
    for _ in range(300):
        listing = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True).stdout
        for line in listing.splitlines():
            if f"pid={pid}," in line:
                port = int(line.split()[3].rsplit(":", 1)[1])
                if 9000 <= port <= 9998:
                    return port
        time.sleep(0.1)
    raise AssertionError("the LAN link did not start")


def connected_to(port):
    """Whether a connection to the page server's port is established (the page's bridge)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in rows.readlines()[1:]:
                fields = row.split()
                if fields[3] == "01" and int(fields[2].split(":")[1], 16) == port:
                    return True
    return False


class Host:
    """The project's host running one instance whose window opens and closes on request."""

    def __init__(self, test, bundle=None, **environment):
        self.home = tempfile.mkdtemp(prefix="kelvory-window-home-")
        test.addCleanup(shutil.rmtree, self.home, True)
        env = dict(os.environ, HOME=self.home, AVAHI_COMPAT_NOWARN="1", **environment)
        for name in ("XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"):
            env.pop(name, None)
        self.process = subprocess.Popen([HOST, "--plugin", bundle or BUNDLE, "editor-steps"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)
        test.addCleanup(self.stop)
        self.port = None

    def step(self, command, expect, timeout=60):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.5)
            if ready:
                line = self.process.stdout.readline()
                if not line:
                    raise AssertionError("the host ended early")
                if line.startswith("{") and expect in line:
                    return json.loads(line)
        raise AssertionError(f"no answer to {command} within {timeout} s")

    def open(self):
        opened = self.step("open", "pagePort")
        assert opened["onScreen"] and opened["pagePort"], opened
        self.port = opened["pagePort"]
        return self.port

    def close(self):
        return self.step("close", "editorClosed")

    def wait_for_page(self, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if connected_to(self.port):
                return
            time.sleep(0.1)
        raise AssertionError("the page did not connect its bridge")

    def processes(self):
        return descendants(self.process.pid)

    def processes_named(self, name):
        """The instance's processes of that name (as /proc shows it: at most 15 characters)."""
        return [pid for pid in self.processes() if read_text(f"/proc/{pid}/comm").strip() == name[:15]]

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait_until_ended(pids, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        left = [pid for pid in pids if alive(pid)]
        if not left:
            return []
        time.sleep(0.05)
    return [pid for pid in pids if alive(pid)]


def bridge_peers(port):
    """The client ends (local ports) of the established connections to the page server."""
    peers = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            for row in rows.readlines()[1:]:
                fields = row.split()
                if fields[3] == "01" and int(fields[2].split(":")[1], 16) == port:
                    peers.add(int(fields[1].split(":")[1], 16))
    return peers


def message_shown(shot):
    """Whether the window (at the screen's top left) shows the editor's own message in place of
    the page: mostly one dark colour, with light text in its middle, and no picture."""
    width, height, pixels = shot
    colours, light = {}, 0
    for y in range(60, 600, 3):
        row = y * width * 3
        for x in range(30, 820, 3):
            colour = tuple(pixels[row + x * 3:row + x * 3 + 3])
            colours[colour] = colours.get(colour, 0) + 1
            light += min(colour) > 200
    background, count = max(colours.items(), key=lambda item: item[1])
    return max(background) < 0x60 and count > 0.8 * sum(colours.values()) and light > 50 and magenta_pixels(shot) == 0


def wait_for_screen(test, condition, name, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        shot = screenshot(None)
        if condition(shot):
            return screenshot(name)
        time.sleep(0.2)
    screenshot(name + "-failed")
    test.fail(f"the window never showed what {name} expects")


def solid_jpeg_data_url(colour, width=320, height=240):
    jpeg = subprocess.run(["/usr/bin/convert", "-size", f"{width}x{height}", f"xc:{colour}", "jpeg:-"],
                          capture_output=True, check=True).stdout
    return "data:image/jpeg;base64," + base64.b64encode(jpeg).decode()


def corner_jpeg_data_url(width=1600, height=1200):
    """Magenta with a lime block in its top-left quarter: shows which way the picture is turned."""
    jpeg = subprocess.run(["/usr/bin/convert", "-size", f"{width}x{height}", "xc:magenta", "-fill", "lime",
                           "-draw", f"rectangle 0,0 {width // 4},{height // 4}", "jpeg:-"],
                          capture_output=True, check=True).stdout
    return "data:image/jpeg;base64," + base64.b64encode(jpeg).decode()


def block_place(shot):
    """Where the lime block sits in the magenta picture: (right half, lower half), or None when
    the picture does not show."""
    width, height, pixels = shot
    magenta, lime = [], []
    for y in range(0, height, 4):
        row = y * width * 3
        for x in range(0, width * 3, 12):
            r, g, b = pixels[row + x:row + x + 3]
            if r > 200 and g < 60 and b > 200:
                magenta.append((x // 3, y))
            elif g > 200 and r < 60 and b < 60:
                lime.append((x // 3, y))
    if len(magenta) < 1000 or len(lime) < 50:
        return None
    xs, ys = [p[0] for p in magenta + lime], [p[1] for p in magenta + lime]
    centre = ((min(xs) + max(xs)) / 2, (min(ys) + max(ys)) / 2)
    block = (sum(p[0] for p in lime) / len(lime), sum(p[1] for p in lime) / len(lime))
    return block[0] > centre[0], block[1] > centre[1]


def post_picture(port, data_url, picture_id):
    body = json.dumps({"id": picture_id, "picture": {"dataUrl": data_url}, "description": ""}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/picture", data=body, method="POST")
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.status


class BrowserWindow(unittest.TestCase):
    def test_page_calls_the_native_side_and_shows_pictures_after_reopening(self):
        host = Host(self)
        host.open()
        host.wait_for_page()
        self.assertEqual(post_picture(lan_port(host.process.pid), solid_jpeg_data_url("#ff00ff"), "phone-1"), 200)
        host.close()

        # Reopened, the page gets its pictures by asking the native side for them.
        host.open()
        host.wait_for_page()
        for _ in range(100):
            shot = screenshot(None)
            if magenta_pixels(shot) > 1000:
                screenshot("window-picture")
                break
            time.sleep(0.2)
        else:
            self.fail("the posted picture does not show in the reopened window")

    def test_a_lost_page_comes_back_with_its_pictures_until_it_keeps_getting_lost(self):
        host = Host(self)
        port = host.open()
        host.wait_for_page()
        self.assertEqual(post_picture(lan_port(host.process.pid), solid_jpeg_data_url("#ff00ff"), "phone-1"), 200)
        wait_for_screen(self, lambda shot: magenta_pixels(shot) > 1000, "window-before-loss")

        def lose_page(process_name):
            """Kills one process of the window; the page must come back by itself with a bridge
            of its own and ask for its pictures over it."""
            victims = host.processes_named(process_name)
            self.assertTrue(victims, f"no process {process_name}")
            peers = bridge_peers(port)
            started = time.monotonic()
            for victim in victims:
                os.kill(victim, signal.SIGKILL)
            end = started + 60
            while time.monotonic() < end and not (bridge_peers(port) - peers
                                                  and set(host.processes_named(process_name)) - set(victims)):
                time.sleep(0.05)
            print(f"\n{process_name} killed: a new page bridge after {time.monotonic() - started:.2f} s", file=sys.stderr)
            self.assertTrue(bridge_peers(port) - peers, "no new page connected its bridge")

        # WebKit's web process, and then the browser program itself.
        lose_page("WebKitWebProcess")
        wait_for_screen(self, lambda shot: magenta_pixels(shot) > 1000, "window-after-web-process-loss")
        lose_page("kelvory-browser")
        wait_for_screen(self, lambda shot: magenta_pixels(shot) > 1000, "window-after-program-loss")
        lose_page("WebKitWebProcess")

        # A page lost again and again within a minute is not reloaded for ever: the window says so.
        # (A machine slow enough to spread the losses over more than a minute needs one more.)
        for _ in range(3):
            victims = host.processes_named("WebKitWebProcess")
            for victim in victims:
                os.kill(victim, signal.SIGKILL)
            end = time.monotonic() + 60
            while time.monotonic() < end and not message_shown(screenshot(None)):
                if set(host.processes_named("WebKitWebProcess")) - set(victims):
                    break
                time.sleep(0.2)
            if message_shown(screenshot(None)):
                break
        wait_for_screen(self, message_shown, "window-page-keeps-getting-lost")
        # The program given up on is reaped off the message thread, killed if it does not end by itself.
        end = time.monotonic() + 30
        while host.processes_named("kelvory-browser") and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(host.processes_named("kelvory-browser"), [])

    def test_a_browser_program_that_cannot_run_is_named_in_the_window(self):
        bundle = os.path.join(tempfile.mkdtemp(prefix="kelvory-bundle-"), os.path.basename(BUNDLE))
        self.addCleanup(shutil.rmtree, os.path.dirname(bundle), True)
        shutil.copytree(BUNDLE, bundle, symlinks=True)
        [program] = [os.path.join(folder, name) for folder, _, names in os.walk(bundle) for name in names
                     if name == "kelvory-browser"]
        # As an unzip that does not keep the run bit leaves it.
        os.chmod(program, 0o644)

        host = Host(self, bundle=bundle)
        host.open()
        wait_for_screen(self, message_shown, "window-program-cannot-run")

    def test_browser_ends_within_seconds_of_the_host_being_killed(self):
        host = Host(self)
        host.open()
        host.wait_for_page()
        # The framework's own theme query (gsettings) is not the window's: it ends on its own.
        processes = [pid for pid in host.processes() if read_text(f"/proc/{pid}/comm").strip() != "gsettings"]
        self.assertTrue(processes, "no browser process")
        names = {pid: read_text(f"/proc/{pid}/comm").strip() for pid in processes}
        host.process.kill()
        host.process.wait()
        # Without the end of its socket noticed, the program would live on; a busy machine
        # takes a few seconds to tear WebKit's processes down.
        self.assertEqual({pid: names[pid] for pid in wait_until_ended(processes, 10)}, {})

    def test_no_process_of_the_instance_holds_the_hosts_descriptors(self):
        host = Host(self)
        host.open()
        host.wait_for_page()
        # A connection accepted by the LAN link while the window is open must stay the host's too.
        self.assertEqual(post_picture(lan_port(host.process.pid), solid_jpeg_data_url("#00ff00"), "phone-2"), 200)
        time.sleep(1)

        ours = {key: target for target, key in open_files(host.process.pid).values()
                if not target.startswith("/") or target.startswith("/memfd")}
        self.assertTrue(ours)
        for pid in host.processes():
            kept = {target for target, key in open_files(pid).values() if key in ours}
            self.assertEqual(kept, set(), f"process {pid} holds the host's {sorted(kept)}")

    def test_nothing_of_the_page_is_kept_on_disk(self):
        folder = tempfile.mkdtemp(prefix="kelvory-window-bundle-")
        self.addCleanup(shutil.rmtree, folder, True)
        bundle, environment = page_address.recording_bundle(BUNDLE, folder, show_page=True)
        host = Host(self, bundle, **environment)
        port = host.open()
        root = page_address.wait_for_address(environment)
        host.wait_for_page()
        time.sleep(22)
        host.close()
        self.assertRegex(root, rf"^http://127\.0\.0\.1:{port}/\?k=.+$")
        secret = root.split("k=")[1].encode()
        address = root.split("/?")[0].encode()

        kept = []
        for folder, _, files in os.walk(host.home):
            for name in files:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        content = f.read()
                except OSError:
                    continue
                if secret in content or address in content:
                    kept.append(os.path.relpath(path, host.home))
        self.assertEqual(kept, [])

    def test_twenty_windows_leave_no_process_or_descriptor_behind(self):
        host = Host(self)
        # The first window loads what stays loaded for the life of the process (libraries, X connection).
        host.open()
        host.wait_for_page()
        host.close()
        time.sleep(1)
        before = open_files(host.process.pid)

        seen = set()
        for _ in range(20):
            host.open()
            host.wait_for_page()
            seen.update(host.processes())
            closed = host.close()
            self.assertFalse(closed["pageServerListening"])

        self.assertEqual(wait_until_ended(seen, 3), [])
        # The framework's own theme query stops waiting for gsettings after 200 ms on a busy
        # machine and never reaps it; that one is not the window's.
        left_processes = {pid: read_text(f"/proc/{pid}/cmdline") for pid in host.processes()
                          if read_text(f"/proc/{pid}/comm").strip() != "gsettings"}
        self.assertEqual(left_processes, {})
        after = open_files(host.process.pid)
        left = {fd: target for fd, (target, _) in after.items() if fd not in before}
        self.assertEqual(left, {})

    def test_text_typed_just_before_the_window_closes_is_kept(self):
        host = Host(self)
        host.open()
        host.wait_for_page()
        self.assertEqual(post_picture(lan_port(host.process.pid), solid_jpeg_data_url("#ff00ff"), "phone-1"), 200)
        wait_for_screen(self, lambda shot: magenta_pixels(shot) > 1000, "typing-window")
        keyboard = Keyboard()
        self.addCleanup(keyboard.close)

        # The track title field and the picture's description, as the host places the window.
        read = ScreenPixel()
        self.addCleanup(read.close)

        def focus(field, border):
            # Keys sent before the browser has moved the focus go to the field that had it.
            keyboard.click(*field)
            end = time.monotonic() + 30
            while max(read(*border)) > 0x60:
                self.assertLess(time.monotonic(), end, "the field never took the focus")
                time.sleep(0.02)

        session = os.path.join(host.home, "session")

        def saved_session():
            host.step(f"save {session}", "stateBytes")
            with open(session + ".component", "rb") as saved:
                return saved.read()

        focus(DESCRIPTION_FIELD, DESCRIPTION_BORDER)
        keyboard.type("kick drum too loud o")
        # A key the browser still holds when the next field is clicked may reach that field: the
        # next click waits until a save holds every key typed here.
        end = time.monotonic() + 30
        while b'"description":"kick drum too loud o"' not in saved_session():
            self.assertLess(time.monotonic(), end, "the typed description never reached the instance")
            time.sleep(0.05)

        focus(TITLE_FIELD, TITLE_BORDER)
        keyboard.key("a", "Control_L")
        keyboard.type("drums")
        # Well within the page's 1000 ms delay.
        time.sleep(0.1)
        host.close()

        host.open()
        host.wait_for_page()
        wait_for_screen(self, lambda shot: magenta_pixels(shot) > 1000, "typing-window-reopened")
        component = saved_session()
        self.assertIn(b'localTrackTitle="drums"', component)
        self.assertIn(b'"description":"kick drum too loud o"', component)

    def test_a_turn_shows_at_once_and_stays_when_the_turned_picture_arrives(self):
        for theme in ("Adwaita", "Adwaita:dark"):
            with self.subTest(theme):
                host = Host(self, GTK_THEME=theme)
                host.open()
                host.wait_for_page()
                self.assertEqual(post_picture(lan_port(host.process.pid), corner_jpeg_data_url(), "phone-1"), 200)
                end = time.monotonic() + 60
                while time.monotonic() < end and block_place(screenshot(None)) != (False, False):
                    time.sleep(0.2)
                self.assertEqual(block_place(screenshot(None)), (False, False))

                # "Rotate 90°": the last button of the view's last row (the host puts the window,
                # 850 x 650, at the screen's top left). The turned picture stands upright in the
                # middle of the view, its block at the top right, where the picture lying on its
                # side showed magenta.
                read = ScreenPixel()
                self.addCleanup(read.close)
                pointer = Keyboard()
                self.addCleanup(pointer.close)
                clicked = time.monotonic()
                pointer.click(829, 607)
                while time.monotonic() < clicked + 30 and read(560, 130)[1] < 200:
                    time.sleep(0.005)
                shown = time.monotonic() - clicked
                screenshot("window-turned-" + theme.replace(":", "-"))
                self.assertEqual(block_place(screenshot(None)), (True, False))
                print(f"{theme}: the turn showed {shown:.2f} s after the click", file=sys.stderr)

                # The native side's turned picture takes the place of the page's own: still turned.
                time.sleep(3)
                self.assertEqual(block_place(screenshot(None)), (True, False))
                host.close()

    def test_first_frames_are_never_white_in_the_dark_theme(self):
        def dark(colour):
            return max(colour) < 0x50

        def page_colour(reference):
            return lambda colour: all(abs(a - b) <= 8 for a, b in zip(colour, reference))

        # The first frames of the window: before the host maps it (black), the editor's own colour,
        # the page's background while WebKit starts, then the page.
        for theme, expected in (("Adwaita:dark", page_colour(DARK_PAGE)), ("Adwaita", page_colour((0xFF, 0xFF, 0xFF)))):
            with self.subTest(theme):
                host = Host(self, GTK_THEME=theme)
                read = ScreenPixel()
                self.addCleanup(read.close)
                host.open()
                # The host puts the window at the screen's top left; this point is inside the page,
                # away from its header and footer.
                frames = []
                end = time.monotonic() + 60
                while time.monotonic() < end:
                    colour = read(425, 325)
                    if not frames or frames[-1] != colour:
                        frames.append(colour)
                    if expected(colour):
                        break
                    time.sleep(0.005)
                # Once the page has drawn its header, its body still shows that colour.
                host.wait_for_page()
                end = time.monotonic() + 30
                while time.monotonic() < end and read(400, 15) == read(425, 325):
                    time.sleep(0.05)
                frames.append(read(425, 325))
                screenshot("window-" + theme.replace(":", "-"))
                host.close()

                self.assertTrue(frames and expected(frames[-1]), frames)
                if theme.endswith("dark"):
                    self.assertEqual([f for f in frames if not dark(f)], [], frames)


if __name__ == "__main__":
    HOST, BUNDLE, SHOTS = sys.argv.pop(1), os.path.realpath(sys.argv.pop(1)), sys.argv.pop(1)
    os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
