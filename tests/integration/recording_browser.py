#!/usr/bin/env python3
"""Stands in for the window's browser program (kelvory-browser) where a test needs the page's
address: the plug-in tells it only to its browser, as a line "load ADDRESS" on the program's
standard input, a socket that nothing else holds.

Each address is added as a line to the file named by KELVORY_TEST_PAGE_LOG. With
KELVORY_TEST_BROWSER naming the real program, the first address is only peeked at, left unread,
and the real program then takes this process's place with the same arguments and socket: the
window shows the page as always. Without it, nothing is shown and the program reads on until the
plug-in closes the socket, so that another browser (the test's) is the first to use the address.
With KELVORY_TEST_BROWSER_LINGERS set to a number of seconds, it then stays that long after the
socket closed, as a browser program slow to end does.
"""
import os
import socket
import sys
import time


def record(address):
    with open(os.environ["KELVORY_TEST_PAGE_LOG"], "ab") as log:
        log.write(address + b"\n")


channel = socket.socket(fileno=0)
real_browser = os.environ.get("KELVORY_TEST_BROWSER")

if real_browser:
    while True:
        waiting = channel.recv(64 * 1024, socket.MSG_PEEK)
        if not waiting:
            sys.exit(0)
        loads = [line[5:] for line in waiting.split(b"\n")[:-1] if line.startswith(b"load ")]
        if loads:
            record(loads[0])
            break
        # Lines before the address, or half of one: the rest is on its way.
        time.sleep(0.01)
    channel.detach()
    os.execv(real_browser, [real_browser, *sys.argv[1:]])

for line in channel.makefile("rb"):
    if line.startswith(b"load "):
        record(line[5:].rstrip(b"\n"))

time.sleep(float(os.environ.get("KELVORY_TEST_BROWSER_LINGERS", "0")))
