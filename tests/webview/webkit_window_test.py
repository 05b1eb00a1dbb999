#!/usr/bin/env python3
"""The web view in a window of its own under an X display (run by xvfb-run): the browser program
(WebKitGTK) loads the root address with its secret, the page runs and calls a native function,
the screen shows the page's own colours, and the browser's processes hold none of the page
server's sockets.

usage: webkit_window_test.py BRIDGE_TEST_SERVER SCREENSHOT_FOLDER
"""
import os
import select
import subprocess
import sys
import time


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def read_line_starting(process, prefix, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            line = process.stdout.readline()
            if not line:
                fail("the test server ended early")
            if line.startswith(prefix):
                return line[len(prefix):].strip()
    fail(f"no '{prefix}' line within {timeout} s")


def socket_inodes_on_port(port):
    """Inodes of every TCP socket whose local port is the given one (listener and connections)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if int(fields[1].split(":")[1], 16) == port:
                    inodes.add(fields[9])
    return inodes


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def socket_inodes_of(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def pixel(path, x, y):
    return subprocess.check_output(
        ["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"], text=True).strip().upper()[:6]


def main():
    server, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    process = subprocess.Popen([server, "--window"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    try:
        root = read_line_starting(process, "ROOT ", 30)
        agent = read_line_starting(process, "PAGE ", 90)
        if "AppleWebKit" not in agent:
            fail("the page did not run in WebKit: " + agent)

        port = int(root.split(":")[2].split("/")[0])
        ours = socket_inodes_on_port(port)
        children = descendants(process.pid)
        if not children:
            fail("no browser child process")
        for child in children:
            kept = socket_inodes_of(child) & ours
            if kept:
                fail(f"browser child {child} holds page server sockets {sorted(kept)}")

        # The page's own colours: the header's panel and the icon's accent.
        shot = os.path.join(folder, "webkit-window.png")
        for _ in range(50):
            subprocess.check_call(["import", "-window", "root", shot])
            if pixel(shot, 400, 10) == "FFFFFF" and pixel(shot, 22, 30) == "2F6F9F":
                break
            time.sleep(0.2)
        else:
            fail(f"the screen does not show the page: {pixel(shot, 400, 10)} {pixel(shot, 22, 30)}")
        if pixel(shot, 450, 600) != "F4F6F8":
            fail("the page background is missing: " + pixel(shot, 450, 600))
    finally:
        process.stdin.close()
        try:
            code = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            fail("the test server did not end")

    if code != 0:
        fail(f"the test server ended with {code}")
    print("ok: page shown by WebKitGTK, browser child holds no page server socket")


if __name__ == "__main__":
    main()
