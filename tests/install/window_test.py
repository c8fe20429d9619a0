#!/usr/bin/env python3
"""Drives the installation launcher as a user would, on an X server of its own.

Each case starts Xvfb on a free display, lays out a medium in a temporary directory, runs the
launcher there, moves the mouse and presses keys with xdotool, reads the window's pixels from
screenshots (ImageMagick's import and convert) and stops what it started. Without Xvfb the test
fails: the project's package list installs it.

usage: window_test.py --build BUILD CASE     (CASE: window, platform or medium)
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = (214, 96, 38)  # the marker arrow's colour
WIDTH, HEIGHT = 640, 452


def row_top(item):
    return 211 + 19 * (item - 1)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what)


class Display:
    """An Xvfb server on a display it chose itself."""

    def __init__(self):
        if not shutil.which("Xvfb"):
            raise Failure("Xvfb is not installed (scripts/install-deps.sh installs it)")
        read, write = os.pipe()
        self.server = subprocess.Popen(
            # No reset when the last client goes: a client connecting while the server resets
            # may be dropped, and the tests connect and leave many times.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise Failure("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name, LSAN_OPTIONS="suppressions=" + os.path.join(HERE, "lsan.supp"))
        self.wait_ready()

    def wait_ready(self, seconds=10):
        """Waits until the server takes a client: on a loaded machine it may name its display
        before a client can connect."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            if self.run("xdotool", "getdisplaygeometry", check=False):
                return
            time.sleep(0.1)
        self.stop()
        raise Failure(f"Xvfb on {self.name} took no client")

    def run(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout.strip()

    def windows(self, *search):
        out = self.run("xdotool", "search", *search, check=False)
        return out.split() if out else []

    def wait_window(self, *search, seconds=10):
        deadline = time.time() + seconds
        while time.time() < deadline:
            found = self.windows(*search)
            if found:
                time.sleep(0.3)  # let it map and paint
                return found[0]
            time.sleep(0.1)
        raise Failure(f"no window {' '.join(search)} appeared")

    def key(self, window, key):
        self.run("xdotool", "windowfocus", "--sync", window)
        self.run("xdotool", "key", key)
        time.sleep(0.3)

    def point(self, window, x, y):
        # The first move leaves what was highlighted, the second one highlights the item.
        self.run("xdotool", "mousemove", "--window", window, "--sync", str(x - 1), str(y))
        self.run("xdotool", "mousemove", "--window", window, "--sync", str(x), str(y))
        time.sleep(0.3)

    def click(self, window=None, x=None, y=None):
        """Clicks at (x, y) of the window, or where the pointer is."""
        if window:
            self.point(window, x, y)
        self.run("xdotool", "click", "1")
        time.sleep(0.3)

    def screenshot(self, window, path):
        self.run("import", "-window", window, path)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        return raw

    def state(self):
        """What a failure report says of the server: whether it runs and still takes a client."""
        if self.server.poll() is not None:
            return f"{self.name} ended with status {self.server.returncode}"
        socket = "/tmp/.X11-unix/X" + self.name[1:]
        reached = bool(self.run("xdotool", "getdisplaygeometry", check=False))
        return (f"{self.name} runs; {'a client reaches it' if reached else 'no client reaches it'}; "
                f"{socket} {'exists' if os.path.exists(socket) else 'is gone'}")

    def stop(self):
        if self.server.poll() is None:
            self.server.terminate()
            self.server.wait(timeout=10)


def pixel(raw, x, y):
    at = (y * WIDTH + x) * 3
    return tuple(raw[at:at + 3])


def marker_only_at(display, window, shot, item):
    """Whether the marker stands beside item and no other, within a few seconds (a busy machine
    repaints late)."""
    deadline = time.time() + 5
    while True:
        raw = display.screenshot(window, shot)
        found = [n for n in range(1, 5) if marker_at(raw, n)]
        if found == [item] or time.time() > deadline:
            return found == [item]
        time.sleep(0.2)


def marker_at(raw, item):
    """Whether the marker's pixels stand in the marker box of item's row."""
    top = row_top(item) + 3
    return sum(pixel(raw, x, y) == MARKER for x in range(36, 55) for y in range(top, top + 9)) >= 30


def make_medium(build, directory):
    shutil.copy(os.path.join(build, "bin", "install"), os.path.join(directory, "install"))
    with open(os.path.join(directory, "readme.txt"), "w") as f:
        f.write("Read me first.\n")
    os.makedirs(os.path.join(directory, "kestrune", "I386"))


class Launcher:
    def __init__(self, display, medium, architecture="x86", extra_env=None):
        env = dict(display.env)
        env.pop("PROCESSOR_ARCHITECTURE", None)
        if architecture is not None:
            env["PROCESSOR_ARCHITECTURE"] = architecture
        env.update(extra_env or {})
        self.process = subprocess.Popen([os.path.join(medium, "install")], env=env, cwd="/",
                                        stdout=subprocess.DEVNULL)

    def running(self):
        return self.process.poll() is None

    def wait(self):
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end")
        return self.process.returncode

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()


def window_case(display, build, medium):
    # A stand-in viewer, found first on PATH, records what it is given.
    stand_ins = os.path.join(medium, "..", "stand-ins")
    os.makedirs(stand_ins)
    with open(os.path.join(stand_ins, "xmessage"), "w") as f:
        f.write(f'#!/bin/sh\necho "args $#:$*" > "{medium}/viewer.part"\nmv "{medium}/viewer.part" "{medium}/viewer.record"\n')
    os.chmod(os.path.join(stand_ins, "xmessage"), 0o755)
    launcher = Launcher(display, medium, extra_env={"PATH": stand_ins + ":" + os.environ["PATH"]})
    try:
        window = display.wait_window("--class", "CDSetup")
        check(display.run("xdotool", "getwindowname", window) == "Ostrel Kestrune Setup Launchpad", "the title")
        check('"CDSetup"' in display.run("xprop", "-id", window, "WM_CLASS"), "the X class")
        check("32 x 32" in display.run("xprop", "-id", window, "_NET_WM_ICON"), "the window's icon")
        info = display.run("xwininfo", "-id", window)
        check(f"Width: {WIDTH}" in info and f"Height: {HEIGHT}" in info, "a client area of 640 x 452")
        check("Absolute upper-left X:  192" in info, "centred on a screen of 1024 x 768")

        display.key(window, "Tab")
        check(marker_only_at(display, window, os.path.join(build, "launcher-item1.png"), 1),
              "after Tab the marker stands at row 1")
        display.key(window, "Tab")
        check(marker_only_at(display, window, os.path.join(build, "launcher-item2.png"), 2),
              "after a second Tab it stands at row 2")
        display.key(window, "shift+Tab")
        check(marker_only_at(display, window, os.path.join(build, "launcher-item1.png"), 1), "Shift+Tab goes back")
        display.key(window, "shift+Tab")
        check(marker_only_at(display, window, os.path.join(build, "launcher-item4.png"), 4),
              "Shift+Tab from item 1 goes to item 4")

        # Item 3 without a setup on the medium: the message, and the launcher stays.
        setup_dir = os.path.join(medium, "kestrune", "I386")
        display.point(window, 70, 257)
        check(marker_only_at(display, window, os.path.join(build, "launcher-item3.png"), 3),
              "the pointer highlights item 3")
        display.click()
        alert = display.wait_window("--name", "^Setup$")
        alert_shot = os.path.join(build, "launcher-not-present.png")
        display.run("import", "-window", alert, alert_shot)
        display.key(alert, "Escape")
        check(launcher.running() and not display.windows("--name", "^Setup$"),
              "without a setup its message appears and the launcher stays")

        # With a stand-in setup: it starts in its own directory.
        record = os.path.join(medium, "setup.record")
        with open(os.path.join(setup_dir, "setup"), "w") as f:
            f.write(f'#!/bin/sh\n{{ echo "args $#:$*"; pwd; }} > "{record}.part"\nmv "{record}.part" "{record}"\n')
        os.chmod(os.path.join(setup_dir, "setup"), 0o755)
        display.click(window, 90, 260)
        for _ in range(100):
            if os.path.exists(record):
                break
            time.sleep(0.1)
        with open(record) as f:
            check(f.read() == f"args 0:\n{setup_dir}\n", "item 3 starts setup with no arguments in kestrune/I386")

        # Tab from item 3 past 4 to 1, and Enter: the viewer gets the readme's path.
        viewer_record = os.path.join(medium, "viewer.record")
        display.key(window, "Tab")
        display.key(window, "Tab")
        display.key(window, "Return")
        for _ in range(100):
            if os.path.exists(viewer_record):
                break
            time.sleep(0.1)
        with open(viewer_record) as f:
            check(f.read() == f"args 2:-file {medium}/readme.txt\n", "Enter on item 1 shows readme.txt in the viewer")

        display.key(window, "Escape")
        check(launcher.wait() == 0, "Escape ends the program with 0")
    finally:
        launcher.stop()


def platform_case(display, build, medium):
    # No display at all.
    result = subprocess.run([os.path.join(medium, "install")], env=dict(os.environ, DISPLAY=":none"),
                            capture_output=True, text=True, timeout=30)
    check(result.returncode == 1 and "cannot open the X display" in result.stderr,
          "without a display: a line on standard error and status 1")

    # A processor that is none of the four: dialog 600; Cancel gives 2002 and no window.
    launcher = Launcher(display, medium, architecture="SPARC")
    try:
        dialog = display.wait_window("--name", "^Setup$")
        display.run("import", "-window", dialog, os.path.join(build, "launcher-processor.png"))
        check(not display.windows("--class", "CDSetup"), "the processor is asked before any window")
        # Cancel stands at the dialog's lower right.
        display.run("xdotool", "mousemove", "--window", dialog, "--sync", "305", "139")
        display.run("xdotool", "click", "1")
        deadline = time.time() + 10
        while display.windows("--name", "^Setup$") in ([], [dialog]) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.3)
        alert = display.wait_window("--name", "^Setup$")
        check(alert != dialog, "Cancel shows the message box")
        display.run("import", "-window", alert, os.path.join(build, "launcher-no-architecture.png"))
        display.key(alert, "Escape")
        check(launcher.wait() == 1 and not display.windows("--class", "CDSetup"),
              "a failed platform check: status 1 and no window")
    finally:
        launcher.stop()


def medium_case(display, build, medium):
    root = os.path.dirname(os.path.dirname(HERE))
    shutil.rmtree(medium)
    env = dict(os.environ, BUILD=build, JOBS="2")
    made = subprocess.run(["bash", os.path.join(root, "scripts", "make-medium.sh"), medium], env=env,
                          capture_output=True, text=True, timeout=280)
    check(made.returncode == 0, "make-medium.sh lays out the medium: " + made.stderr[-2000:])
    for name in ("install", "readme.txt", "kestrune/I386/readme.txt", "kestrune/I386/setup",
                 "kestrune/I386/bin/zeadmin", "kestrune/I386/bin/zesh"):
        check(os.path.exists(os.path.join(medium, name)), f"the medium holds {name}")

    home = os.path.join(os.path.dirname(medium), "home")
    launcher = Launcher(display, medium, architecture=None, extra_env={"ZEHOME": home})
    try:
        window = display.wait_window("--class", "CDSetup")
        display.click(window, 70, 257)
        viewer = display.wait_window("--class", "Xmessage", seconds=120)
        display.run("import", "-window", viewer, os.path.join(build, "launcher-setup-report.png"))
        check(os.path.exists(os.path.join(home, "accounts", "DEMO")), "setup made the installation")
        display.point(window, 70, 215)
        display.click()
        deadline = time.time() + 10
        while len(display.windows("--class", "Xmessage")) < 2 and time.time() < deadline:
            time.sleep(0.1)
        readme = [w for w in display.windows("--class", "Xmessage") if w != viewer]
        check(readme, "item 1 shows the medium's readme in xmessage")
        time.sleep(0.3)
        display.run("import", "-window", readme[0], os.path.join(build, "launcher-readme.png"))
        listing = subprocess.run([os.path.join(medium, "kestrune/I386/bin/zesh"), "-a", "DEMO", "LIST", "CUSTOMERS"],
                                 env=dict(os.environ, ZEHOME=home), cwd=home, capture_output=True, text=True,
                                 timeout=60)
        check("Ann Berg" in listing.stdout and "4 record(s) listed." in listing.stdout,
              "zesh -a DEMO LIST CUSTOMERS lists the customers:\n" + listing.stdout + listing.stderr)
        display.key(window, "Escape")
        check(launcher.wait() == 0, "Escape ends the launcher")
    finally:
        launcher.stop()


CASES = {"window": window_case, "platform": platform_case, "medium": medium_case}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="launcher-")
    medium = os.path.join(work, "medium")
    os.makedirs(medium)
    make_medium(build, medium)
    display = None
    try:
        display = Display()
        CASES[args.case](display, build, medium)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        if display:
            print("the X server:", display.state(), file=sys.stderr)
        return 1
    finally:
        if display:
            display.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
