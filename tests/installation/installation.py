#!/usr/bin/env python3
"""What an installation is made of, as its administrator meets it: who may read its files
whatever the umask, accounts found through the register that zeadmin account writes, and what
a session leaves in shared memory.

usage: installation.py --bin BUILD/bin
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile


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
    moved = run(bin_dir, "zesh", "-a", "DEMO", env=env, input="LOGTO SALES\nWHO\n", cwd=top)
    if " SALES (logged in as " not in moved.stdout:
        problems.append(f"LOGTO SALES, then WHO: {moved.stdout}{moved.stderr}")
    return problems


def shared_memory_is_left_clean(bin_dir, top):
    """Once its last process has ended, an installation leaves nothing in /dev/shm, even after
    several sessions that overlap."""
    home = os.path.join(top, "home")
    env = dict(os.environ, ZEHOME=home, LC_ALL="C")
    run(bin_dir, "zeadmin", "init", home, env=env, check=True)
    st = os.stat(home)
    run_dir = f"/dev/shm/kestrune-{st.st_dev:x}-{st.st_ino:x}"
    shells = [subprocess.Popen([os.path.join(bin_dir, "zesh"), "-a", "DEMO"], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True) for _ in range(4)]
    for shell in shells:
        shell.communicate("COUNT CUSTOMERS\nWHO\n", timeout=60)
    if os.path.exists(run_dir):
        return [f"{run_dir} is left: {sorted(os.listdir(run_dir))}"]
    return []


CASES = [modes_are_the_engines, registered_account_is_found, shared_memory_is_left_clean]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="kestrune-installation-") as top:
            problems = case(bin_dir, top)
        if problems:
            failed += 1
            print(f"FAIL {case.__name__}\n" + "\n".join(problems))
        else:
            print(f"ok   {case.__name__}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
