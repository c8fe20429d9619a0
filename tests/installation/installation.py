#!/usr/bin/env python3
"""What an installation is made of, as its administrator meets it: who may read its files
whatever the umask, accounts found through the register that zeadmin account writes, and what
a session leaves in shared memory, what the error log keeps, where `make install` puts the programs, a line of 1 MB
from a pipe, and a full disk.

usage: installation.py --bin BUILD/bin
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile
import time


def run(bin_dir, program, *args, env, umask=None, **kwargs):
    before = os.umask(umask) if umask is not None else None
    try:
        return subprocess.run([os.path.join(bin_dir, program), *args], env=env, capture_output=True, text=True,
                              **kwargs)
    finally:
        if before is not None:
            os.umask(before)


def modes_are_the_engines(bin_dir, top):
    """Under any umask, nothing the engine makes can be read or changed by other users."""
    problems = []
    for umask in (0o000, 0o022, 0o077):
        home = os.path.join(top, f"home{umask:03o}")
        env = dict(os.environ, ZEHOME=home, LC_ALL="C")
        made = run(bin_dir, "zeadmin", "init", home, env=env, umask=umask)
        if made.returncode != 0:
            return [f"zeadmin init failed under umask {umask:03o}: {made.stderr}"]
        run(bin_dir, "zesh", "-a", "DEMO", env=env, umask=umask, input="CREATE.FILE NEWFILE\nWHO\n")
        for directory, subdirectories, files in os.walk(home):
            for name in subdirectories + files:
                path = os.path.join(directory, name)
                st = os.lstat(path)
                if stat.S_ISLNK(st.st_mode):
                    continue
                if st.st_mode & 0o007:
                    problems.append(f"umask {umask:03o}: {path} is {stat.S_IMODE(st.st_mode):04o}")
        zetemp = stat.S_IMODE(os.stat(os.path.join(home, "ZEtemp")).st_mode)
        if zetemp != 0o1770:
            problems.append(f"umask {umask:03o}: ZEtemp is {zetemp:04o}, not 1770")
        data = stat.S_IMODE(os.stat(os.path.join(home, "accounts", "DEMO", "CUSTOMERS", "DATA.30")).st_mode)
        if data != 0o660:
            problems.append(f"umask {umask:03o}: CUSTOMERS/DATA.30 is {data:04o}, not 0660")
    return problems[:10]


def registered_account_is_found(bin_dir, top):
    """zeadmin account registers an account anywhere; zesh -a and LOGTO find it by its name."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    made = run(bin_dir, "zeadmin", "account", "SALES", os.path.join(top, "sales.dir"), env=env)
    if made.returncode != 0:
        return [f"zeadmin account failed: {made.stdout}{made.stderr}"]
    problems = []
    shell = run(bin_dir, "zesh", "-a", "SALES", env=env, input="WHO\n", cwd=top)
    if shell.returncode != 0 or " SALES (logged in as " not in shell.stdout:
        problems.append(f"zesh -a SALES: status {shell.returncode}: {shell.stdout}{shell.stderr}")
    # By its directory too: given to -a, or as the directory the shell starts in.
    for args, cwd in ((["-a", os.path.join(top, "sales.dir")], top), ([], os.path.join(top, "sales.dir"))):
        shell = run(bin_dir, "zesh", *args, env=env, input="WHO\n", cwd=cwd)
        if " SALES (logged in as " not in shell.stdout:
            problems.append(f"zesh {' '.join(args)} in {cwd}: {shell.stdout}{shell.stderr}")
    moved = run(bin_dir, "zesh", "-a", "DEMO", env=env, input="LOGTO SALES\nWHO\n", cwd=top)
    if " SALES (logged in as " not in moved.stdout:
        problems.append(f"LOGTO SALES, then WHO: {moved.stdout}{moved.stderr}")
    return problems


def shared_memory_is_left_clean(bin_dir, top):
    """Once its last process has ended, an installation leaves nothing in /dev/shm, even after
    several sessions that overlap, or the administrator's commands."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    st = os.stat(home)
    run_dir = f"/dev/shm/kestrune-{st.st_dev:x}-{st.st_ino:x}"
    # Rounds of shells that end together, each round's last one out removing what all made.
    for _ in range(5):
        shells = [subprocess.Popen([os.path.join(bin_dir, "zesh"), "-a", "DEMO"], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
                  for _ in range(6)]
        for shell in shells:
            shell.stdin.write("COUNT CUSTOMERS\nWHO\n")
            shell.stdin.flush()
        for shell in shells:
            shell.stdin.close()
        for shell in shells:
            shell.wait(timeout=60)
        # A shell's own children (the catalog loader among them) may be the last out, slowly on
        # a loaded machine under the sanitizers.
        for _ in range(300):
            if not os.path.exists(run_dir):
                break
            time.sleep(0.1)
        else:
            return [f"{run_dir} is left: {sorted(os.listdir(run_dir))}"]
    # Nor do the administrator's commands, with the daemons they start and stop (while the
    # daemons run, the installation is in use).
    problems = []
    running = False
    for step in [("status",), ("log", "on", "DEMO", "CUSTOMERS"), ("log", "checkpoint"), ("log", "add", "1"),
                 ("start",), ("status",), ("log", "checkpoint"), ("stop",)]:
        run(bin_dir, "zeadmin", *step, env=env, timeout=60)
        running = step[0] == "start" or (running and step[0] != "stop")
        if running:
            continue
        for _ in range(50):
            if not os.path.exists(run_dir):
                break
            time.sleep(0.1)
        else:
            problems.append(f"after zeadmin {' '.join(step)}, {run_dir} is left: {sorted(os.listdir(run_dir))}")
    return problems


def installed_programs(bin_dir, top):
    """What `cmake --install` leaves: only the programs users type in PREFIX/bin, the ones the
    engine starts in PREFIX/lib/kestrune/bin, a stripped library; an installation made from
    there finds its helpers (HELP, the log daemon) and stop ends what start began."""
    prefix = os.path.join(top, "prefix")
    installed = subprocess.run(["cmake", "--install", os.path.dirname(bin_dir), "--prefix", prefix, "--strip"],
                               capture_output=True, text=True)
    if installed.returncode != 0:
        return [f"cmake --install failed: {installed.stdout}{installed.stderr}"]
    problems = []
    typed = sorted(os.listdir(os.path.join(prefix, "bin")))
    if typed != ["cdict", "create.file", "sdml", "zeadmin", "zenetd", "zeserver", "zesh"]:
        problems.append(f"PREFIX/bin holds {typed}")
    helpers = sorted(os.listdir(os.path.join(prefix, "lib", "kestrune", "bin")))
    if helpers != ["catalog", "help", "shmcatload", "tsort", "z9orvaneproxy", "zebootd", "zedlockd", "zelogd"]:
        problems.append(f"PREFIX/lib/kestrune/bin holds {helpers}")
    symbols = subprocess.run(["readelf", "-S", os.path.join(prefix, "lib", "libkestrune.so")], capture_output=True,
                             text=True).stdout
    if ".debug_" in symbols:
        problems.append("the installed library keeps its debugging sections")
    programs = os.path.join(prefix, "bin")
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    steps = [("init", home), ("log", "on", "DEMO", "CUSTOMERS"), ("start",)]
    for step in steps:
        done = run(programs, "zeadmin", *step, env=env, timeout=60)
        if done.returncode != 0:
            return problems + [f"zeadmin {' '.join(step)}: {done.stdout}{done.stderr}"]
    try:
        daemons = subprocess.run(["pgrep", "-a", "-f", os.path.join(prefix, "lib", "kestrune", "bin", "zelogd")],
                                 capture_output=True, text=True).stdout
        if not daemons:
            problems.append("zeadmin start started no log daemon from PREFIX/lib/kestrune/bin")
        shell = run(programs, "zesh", "-a", "DEMO", env=env, timeout=60,
                    input="HELP WHO\nUPDATE CUSTOMERS SET BALANCE = BALANCE + 1 WHERE @ID = '1';\n")
        if "WHO: show the account" not in shell.stdout or "1 row updated." not in shell.stdout:
            problems.append(f"HELP and a logged UPDATE: {shell.stdout}{shell.stderr}")
    finally:
        stopped = run(programs, "zeadmin", "stop", env=env, timeout=60)
    if stopped.returncode != 0:
        problems.append(f"zeadmin stop: {stopped.stdout}{stopped.stderr}")
    for _ in range(50):
        left = subprocess.run(["pgrep", "-a", "-f", prefix], capture_output=True, text=True).stdout
        if not left:
            break
        time.sleep(0.1)
    else:
        problems.append(f"zeadmin stop left: {left}")
    return problems


def fill_disk(disk, leave_kb):
    """Fills the disk at `disk` but for about `leave_kb` KB."""
    free_kb = os.statvfs(disk).f_bavail * os.statvfs(disk).f_frsize // 1024
    with open(os.path.join(disk, "filler"), "ab") as filler:
        filler.write(bytes(max(free_kb - leave_kb, 0) * 1024))


def full_disk(bin_dir, top):
    """On a disk without room, a statement that succeeds says only that, one that fails says
    why and leaves nothing of itself (no row, no open transaction), and zeadmin init says that the disk is full and leaves nothing behind. The disk is a
    small tmpfs, so the case needs the right to mount one."""
    disk = os.path.join(top, "disk")
    os.mkdir(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", disk], capture_output=True).returncode:
        return None
    try:
        home = os.path.join(disk, "home")
        env = dict(os.environ, ZEHOME=home, LC_ALL="C")
        run(bin_dir, "zeadmin", "init", home, env=env, check=True)
        fill_disk(disk, 100)
        sentences = "".join(f"INSERT INTO CUSTOMERS (@ID, NAME) VALUES ('n{i}', 'xxxxxxxxxxxxxxxx');\n"
                            for i in range(3000))
        lines = subprocess.run([os.path.join(bin_dir, "zesh"), "-a", "DEMO"], env=env, input=sentences, text=True,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300).stdout.splitlines()
        problems = []
        inserted = lines.count("1 row inserted.")
        refused = sum(1 for line in lines if line.startswith("Cannot write the block") and "No space left" in line)
        if not inserted or not refused:
            problems.append(f"{inserted} rows inserted and {refused} refused for want of room")
        for before, line in zip(lines, lines[1:]):
            if line == "1 row inserted." and ("Cannot write" in before or "WRITE ERROR" in before):
                problems.append(f"a row inserted after: {before}")
                break
        # A statement that fails ends its own transaction: none is left for the shell to roll back.
        left_open = sum(1 for line in lines if "left a transaction open" in line)
        if left_open:
            problems.append(f"{left_open} failed statements left a transaction open")
        counted = subprocess.run([os.path.join(bin_dir, "zesh"), "-a", "DEMO"], env=env, text=True,
                                 input="SELECT COUNT(*) FROM CUSTOMERS WHERE NAME = 'xxxxxxxxxxxxxxxx';\n",
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60).stdout.split()
        if str(inserted) not in counted:
            problems.append(f"{inserted} rows inserted, and the file holds: {' '.join(counted)}")
        fill_disk(disk, 0)
        second = os.path.join(disk, "second")
        made = run(bin_dir, "zeadmin", "init", second, env=dict(env, ZEHOME=second))
        if made.returncode == 0 or "the disk is full" not in made.stderr or os.path.exists(second):
            problems.append(f"zeadmin init on a full disk: status {made.returncode}: {made.stdout}{made.stderr}")
        return problems
    finally:
        subprocess.run(["umount", disk], capture_output=True)


def a_line_is_read_whole(bin_dir, top):
    """A line of 1 MB from a pipe is one sentence: nothing of its tail runs as a sentence; and a
    long word is read in time that grows with its length."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    word = "x" * (1 << 20)
    lines = [f"DISPLAY {word}DELETE FROM CUSTOMERS WHERE @ID = '1';",
             f"SELECT @ID FROM CUSTOMERS WHERE NAME = '{word}' OR @ID = '2';", "COUNT CUSTOMERS"]
    shell = run(bin_dir, "zesh", "-a", "DEMO", env=env, input="\n".join(lines) + "\n", timeout=120)
    said = shell.stdout.splitlines()
    expected = [f"{word}DELETE FROM CUSTOMERS WHERE @ID = '1';", "CUSTOMERS.", "", "2", "1 record(s) listed.",
                "4 record(s) counted."]
    if said != expected:
        return [f"the shell said {len(said)} lines: " + " | ".join(line[:80] for line in said) + shell.stderr[:500]]
    # A long word of operators and names without spaces is cut in time that grows with its length:
    # 200 KB take well under a second, where time growing with its square took twenty minutes.
    word = "(AMN" * 50_000
    try:
        shell = run(bin_dir, "zesh", "-a", "DEMO", env=env, input=f"LIST CUSTOMERS WITH {word}\n", timeout=60)
    except subprocess.TimeoutExpired:
        return ["a sentence with a word of 200 KB was not read within 60 s"]
    if "AMN is not in the dictionary of CUSTOMERS" not in shell.stdout:
        return [f"a sentence with a word of 200 KB: {shell.stdout[:300]}{shell.stderr[:300]}"]
    return []


def error_log_keeps_what_went_wrong(bin_dir, top):
    """zeadmin init writes nothing to errlog, sentences' results stay out of it, and a warning goes in."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    errlog = os.path.join(home, "errlog")
    problems = []
    if os.path.getsize(errlog) != 0:
        problems.append(f"zeadmin init wrote {os.path.getsize(errlog)} bytes to errlog")
    sentences = ["COUNT CUSTOMERS", "LIST CUSTOMERS NAME", "SELECT CUSTOMERS", "CLEARSELECT", "CREATE.FILE NOTES",
                 "UPDATE CUSTOMERS SET BALANCE = BALANCE + 1 WHERE @ID = '1';",
                 "INSERT INTO CUSTOMERS (@ID, NAME) VALUES ('9', 'Ida');", "DELETE FROM CUSTOMERS WHERE @ID = '9';",
                 "NO.SUCH.VERB"]
    run(bin_dir, "zesh", "-a", "DEMO", env=env, input="\n".join(sentences) + "\n", timeout=60)
    with open(errlog, "rb") as f:
        entries = [entry.strip(b"\0 ").decode("latin-1") for entry in f.read().split(b"\0") if entry.strip(b"\0 ")]
    kept = [entry for entry in entries if "NO.SUCH.VERB" in entry]
    results = [entry for entry in entries if any(word in entry for word in ("record(s)", "row ", "Made the file",
                                                                              "is cleared"))]
    if len(kept) != 1 or results:
        problems.append(f"errlog holds {entries}")
    return problems


def guide_administration(bin_dir, top):
    """The commands of the guide's administration section, in its order, in a new installation:
    each ends with the status and says what the guide says, and zeadmin's output is read to its
    end."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    logs = os.path.join(home, "logs")
    steps = [
        (("config",), 0, "TXLOG"),
        (("config", "TXLOG"), 0, "TXLOG          0"),
        (("config", "TXLOG", "1"), 0, ""),
        (("start",), 1, "zeadmin log on"),  # TXLOG set by hand, no logs made: says so, starts nothing
        (("log", "on", "DEMO", "CUSTOMERS", "NO.SUCH.FILE"), 1, "NO.SUCH.FILE"),
        (("log", "on", "DEMO", "CUSTOMERS", "ORDERS"), 0, "Logging activation ended."),
        (("start",), 0, "Log daemon: running."),
        (("status",), 0, "bytes written"),
        (("log", "checkpoint"), 0, "Checkpoint taken"),
        (("log", "add", "2", "--size", "16"), 0, "Made the log"),
        (("log", "off", "DEMO", "CUSTOMERS"), 0, ""),
        (("stop",), 0, "Log daemon: shut down."),
    ]
    problems = []
    for args, status, said in steps:
        try:
            done = run(bin_dir, "zeadmin", *args, env=env, timeout=60)
        except subprocess.TimeoutExpired:
            problems.append(f"zeadmin {' '.join(args)}: its output did not end within 60 s")
            break
        text = done.stdout + done.stderr
        if done.returncode != status or said not in text:
            problems.append(f"zeadmin {' '.join(args)}: status {done.returncode}: {text}")
        if args[:3] == ("log", "on", "DEMO") and "NO.SUCH.FILE" in args and os.path.exists(os.path.join(logs, "lg1")):
            problems.append("a refused zeadmin log on made logs")
    sixteen = [name for name in os.listdir(logs) if os.path.getsize(os.path.join(logs, name)) == 16 << 20] \
        if os.path.isdir(logs) else []
    if len(sixteen) != 2:
        problems.append(f"zeadmin log add 2 --size 16 left {sixteen} of 16 MB in {logs}")
    left = subprocess.run(["pgrep", "-a", "-f", bin_dir], capture_output=True, text=True).stdout
    if any(home in environment_of(line.split()[0]) for line in left.splitlines()):
        problems.append(f"zeadmin stop left: {left}")
    return problems


def environment_of(pid):
    """The environment of a process, or nothing once it has gone: processes of other tests come
    and go while the list is read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().decode("latin-1")
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return ""


CASES = [modes_are_the_engines, guide_administration, a_line_is_read_whole, error_log_keeps_what_went_wrong, registered_account_is_found, shared_memory_is_left_clean, installed_programs,
         full_disk]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="kestrune-installation-") as top:
            problems = case(bin_dir, top)
        if problems is None:
            print(f"skip {case.__name__}: it needs the right to mount a tmpfs")
        elif problems:
            failed += 1
            print(f"FAIL {case.__name__}\n" + "\n".join(problems))
        else:
            print(f"ok   {case.__name__}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
