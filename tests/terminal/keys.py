#!/usr/bin/env python3
"""The keys of a session at a real terminal: each case starts zesh in a tmux window of its own
(a private tmux server), types keys with send-keys and reads the screen with capture-pane.

usage: keys.py --bin BUILD/bin [CASE...]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


class Terminal:
    """One zesh at a terminal of 100 columns and 30 lines, in the DEMO account of `home`."""

    def __init__(self, top, bin_dir, home, job_control=False):
        self.socket = os.path.join(top, "tmux")
        self.status = os.path.join(top, "status")
        env = f"ZEHOME={home} TERM=console LC_ALL=C"
        shell = os.path.join(bin_dir, "zesh")
        command = f"env {env} {shell} -a DEMO; echo $? > {self.status}"
        if job_control:
            # zesh started by an interactive shell, which stops and continues it.
            self.tmux("new-session", "-d", "-x", "100", "-y", "30", "env PS1='$ ' bash --norc --noprofile -i")
            self.wait_for("$")
            self.type(command)
            self.key("Enter")
        else:
            self.tmux("new-session", "-d", "-x", "100", "-y", "30", command + "; sleep 600")
        self.wait_for(">")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, check=True).stdout

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def key(self, name):
        self.tmux("send-keys", name)

    def screen(self):
        lines = self.tmux("capture-pane", "-p", "-S", "-100").split("\n")
        while lines and lines[-1] == "":
            lines.pop()
        return lines

    def wait_for(self, last, seconds=20):
        """Waits until the screen's last line is `last`; returns the screen."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            lines = self.screen()
            if lines and lines[-1] == last:
                return lines
            time.sleep(0.05)
        raise AssertionError(f"the last line never became {last!r}:\n" + "\n".join(self.screen()))

    def settle(self, seconds=0.4):
        time.sleep(seconds)
        return self.screen()

    def exit_status(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(self.status):
                with open(self.status) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise AssertionError("the shell did not end:\n" + "\n".join(self.screen()))

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)


def expect(condition, what, screen):
    if not condition:
        raise AssertionError(what + ":\n" + "\n".join(screen))


def who_line(screen):
    return [line for line in screen if line.endswith("DEMO (logged in as " + line.split("as ")[-1])]


# Each case gets a terminal and returns nothing; a failed expectation raises.

def idle_prompt_drops_the_line(t):
    t.key("C-c")
    t.wait_for(">")
    t.type("LIST CUSTOM")
    t.key("C-c")
    t.wait_for(">")
    t.type("WHO")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(line.startswith(">WHO") for line in screen), "WHO was not typed on a prompt of its own", screen)
    expect(any(line.endswith("DEMO (logged in as " + os.environ.get("USER", "root") + ")") or " DEMO (" in line
               for line in screen), "WHO did not run", screen)
    expect(not any("CUSTOMWHO" in line for line in screen), "the dropped line came back", screen)


def page_pause_stops_the_listing(t):
    t.type("LIST BIG")
    t.key("Enter")
    t.wait_for("Press any key to continue, N for no more pauses, Q to quit...")
    t.key("C-c")
    t.wait_for(">")
    t.type("WHO")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "WHO did not run after the pause", screen)
    expect(not any("record(s) listed" in line for line in screen), "the listing went on", screen)


def long_listing_stops(t):
    t.type("SORT BIG NO.PAGE")
    t.key("Enter")
    deadline = time.monotonic() + 20
    while not any(line.endswith("a") for line in t.screen()):  # the listing has begun
        expect(time.monotonic() < deadline, "the listing did not begin", t.screen())
        time.sleep(0.02)
    t.key("C-c")
    t.wait_for(">")
    t.type("WHO")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(not any("record(s) listed" in line for line in screen), "the listing ran to its end", screen)
    expect(any(" DEMO (" in line for line in screen), "WHO did not run after the listing", screen)


def prompt_offers_its_answers(t):
    # INTR.KEY offers A, C and Q: the key asks; Z shows the answers, C carries on with the line.
    t.type("WH")
    t.key("C-c")
    screen = t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    t.type("Z")
    screen = t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    expect(any(line.startswith("A - ") for line in screen) and any(line.startswith("Q - ") for line in screen),
           "Z did not show the answers", screen)
    t.type("c")
    t.settle()
    t.type("O")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "C did not carry on with the line typed", screen)
    t.key("C-c")
    t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    t.type("Q")
    expect(t.exit_status() == 0, "Q did not leave the shell", t.screen())


def ctrl_d_leaves_after_a_failure(t):
    t.type("NO.SUCH.VERB")
    t.key("Enter")
    t.wait_for(">")
    t.key("C-d")
    status = t.exit_status()
    expect(status == 0, f"Ctrl-D ended the shell with {status}", t.screen())


def sql_continuation(t):
    t.type("SELECT @ID FROM CUSTOMERS")
    t.key("Enter")
    screen = t.wait_for("SQL+")
    expect(any(";" in line for line in screen[-3:]), "the continuation prompt does not say how to end", screen)
    t.type(";")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any("4 record(s) listed." in line for line in screen), "the statement did not run", screen)
    t.type("SELECT @ID FROM CUSTOMERS")
    t.key("Enter")
    t.wait_for("SQL+")
    t.key("C-d")
    screen = t.wait_for(">")
    t.type("WHO")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "Ctrl-D did not leave the statement", screen)


def quit_key_without_its_record(t):
    # DEMO has no QUIT.KEY: the quit key does nothing, and the line typed stays.
    t.type("WH")
    t.key("C-\\")
    t.settle()
    t.type("O")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "the quit key changed the line or the shell", screen)


def quit_key_with_answers(t):
    # QUIT.KEY offers A, C and Q: the quit key asks as the interrupt key does, A drops the line
    # typed, and Q leaves the shell.
    t.type("LIST CUSTOM")
    t.key("C-\\")
    t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    t.type("A")
    t.wait_for(">")
    t.type("WHO")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "WHO did not run after A", screen)
    expect(not any("CUSTOMWHO" in line for line in screen), "A did not drop the line", screen)
    t.type("WH")
    t.key("C-\\")
    t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    t.type("C")
    t.settle()
    t.type("O")
    t.key("Enter")
    screen = t.wait_for(">")
    expect(sum(" DEMO (" in line for line in screen) == 2, "C did not carry on with the line typed", screen)
    t.key("C-\\")
    t.wait_for("Interrupted. Choose (A,C,Q,?) =")
    t.type("Q")
    expect(t.exit_status() == 0, "Q did not leave the shell", t.screen())


def quit_key_fixed_answer(t):
    # QUIT.KEY holds the one answer Q: the quit key leaves the shell without a question.
    t.type("LIST CUSTOM")
    t.key("C-\\")
    status = t.exit_status()
    screen = t.screen()
    expect(not any("Choose" in line for line in screen), "the quit key asked", screen)
    expect(status == 0, f"the quit key ended the shell with {status}", screen)


def suspend_and_continue(t):
    # The suspend key stops the shell; continued, it reads keys in its own mode again: a key
    # typed is echoed once and joins the line typed before the stop.
    t.type("WH")
    t.key("C-z")
    t.wait_for("$")
    t.type("fg")
    t.key("Enter")
    t.settle()
    t.type("O")
    t.settle()
    t.key("Enter")
    screen = t.wait_for(">")
    expect(any(" DEMO (" in line for line in screen), "WHO did not run after the shell was continued", screen)
    expect(sum(line == "O" for line in screen) == 1, "the key typed after fg was not echoed once", screen)


CASES = {
    "idle_prompt": (idle_prompt_drops_the_line, {}),
    "page_pause": (page_pause_stops_the_listing, {}),
    "long_listing": (long_listing_stops, {}),
    "prompt": (prompt_offers_its_answers, {"INTR.KEY": "X\xfeACQ"}),
    "ctrl_d": (ctrl_d_leaves_after_a_failure, {}),
    "sql_continuation": (sql_continuation, {}),
    "quit_key_absent": (quit_key_without_its_record, {}),
    "quit_key": (quit_key_with_answers, {"QUIT.KEY": "X\xfeACQ"}),
    "quit_key_fixed": (quit_key_fixed_answer, {"QUIT.KEY": "X\xfeQ"}),
    "suspend": (suspend_and_continue, {}),
}

# The cases whose zesh an interactive shell starts, for its job control.
JOB_CONTROL_CASES = {"suspend"}


# The cases that list the big file, which takes long to make; the others run without it.
LISTING_CASES = {"page_pause", "long_listing"}


def make_installation(bin_dir, top, voc_records, big):
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    subprocess.run([os.path.join(bin_dir, "zeadmin"), "init", home], env=env, capture_output=True, check=True)
    account = os.path.join(home, "accounts", "DEMO")
    for name, record in voc_records.items():
        subprocess.run([os.path.join(bin_dir, "script_voc_put"), os.path.join(account, "VOC"), name],
                       input=record.encode("latin-1"), env=env, capture_output=True, check=True)
    if not big:
        return home
    # BIG: 96,000 records, for the pause and for a listing long enough to break into.
    sentences = ["CREATE.FILE SMALL"] + [f"INSERT INTO SMALL (@ID) VALUES ('{i}');" for i in range(1, 2001)]
    sentences += ["CREATE.FILE BIG"] + [f"INSERT INTO BIG (@ID) SELECT @ID || '{c}' FROM SMALL;"
                                        for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX"]
    shell = subprocess.run([os.path.join(bin_dir, "zesh"), "-a", account], input="\n".join(sentences) + "\n",
                           env=env, capture_output=True, text=True)
    if shell.returncode != 0:
        raise AssertionError("the file BIG was not made:\n" + shell.stdout[-2000:])
    return home


def main():
    parser = argparse.ArgumentParser(description="Types keys at zesh in a terminal.")
    parser.add_argument("--bin", required=True)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 1
    bin_dir = os.path.abspath(args.bin)
    failed = 0
    # The listing cases only read the big file: they share one installation that holds it.
    with tempfile.TemporaryDirectory(prefix="kestrune-keys-big-") as big_top:
        big_home = None
        for name in args.cases or CASES:
            case, voc_records = CASES[name]
            with tempfile.TemporaryDirectory(prefix="kestrune-keys-") as top:
                terminal = None
                try:
                    if name in LISTING_CASES and not voc_records:
                        if big_home is None:
                            big_home = make_installation(bin_dir, big_top, {}, True)
                        home = big_home
                    else:
                        home = make_installation(bin_dir, top, voc_records, name in LISTING_CASES)
                    terminal = Terminal(top, bin_dir, home, job_control=name in JOB_CONTROL_CASES)
                    case(terminal)
                    print(f"ok   {name}")
                except (AssertionError, subprocess.CalledProcessError) as problem:
                    failed += 1
                    print(f"FAIL {name}\n{problem}")
                finally:
                    if terminal:
                        terminal.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
