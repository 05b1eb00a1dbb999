"""The address of the page that the plug-in's window shows, as its browser program is told it.

The plug-in gives the address (with its one-time secret) to no one but the browser program in
its bundle. A test that needs it loads the built module from a bundle of links to the built one
whose browser program is recording_browser.py.
"""
import os
import shutil
import time

RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recording_browser.py")
BROWSER_PROGRAM = "kelvory-browser"


def copy_file(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def recording_bundle(bundle, folder, show_page):
    """A bundle in folder that is the built one but for its browser program, and the environment
    that the host needs for it. With show_page, the real browser program shows the page after
    the address was recorded; without, no browser loads the page."""
    bundle = os.path.realpath(bundle)
    copy = os.path.join(folder, os.path.basename(bundle))
    real_browser = None
    for place, _, files in os.walk(bundle):
        target = os.path.join(copy, os.path.relpath(place, bundle))
        os.makedirs(target, exist_ok=True)
        for name in files:
            if name == BROWSER_PROGRAM:
                real_browser = os.path.join(place, name)
                os.symlink(RECORDER, os.path.join(target, name))
            elif name.endswith(".so"):
                # The host loads a module by its real path, and the module looks for its browser
                # program beside that path: the module must be a file of the bundle, not a link.
                copy_file(os.path.join(place, name), os.path.join(target, name))
            else:
                os.symlink(os.path.join(place, name), os.path.join(target, name))
    assert real_browser, f"no {BROWSER_PROGRAM} in {bundle}"
    environment = {"KELVORY_TEST_PAGE_LOG": os.path.join(folder, "page-addresses")}
    if show_page:
        environment["KELVORY_TEST_BROWSER"] = real_browser
    return copy, environment


def recorded_addresses(environment):
    """The addresses recorded so far, oldest first."""
    try:
        with open(environment["KELVORY_TEST_PAGE_LOG"]) as log:
            return [line.rstrip("\n") for line in log if line.endswith("\n")]
    except FileNotFoundError:
        return []


def wait_for_address(environment, count=1, timeout=60):
    """The count-th recorded address, once it is there."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        addresses = recorded_addresses(environment)
        if len(addresses) >= count:
            return addresses[count - 1]
        time.sleep(0.05)
    raise AssertionError(f"the window's browser was not told a page address within {timeout} s")
