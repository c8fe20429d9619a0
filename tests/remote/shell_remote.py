#!/usr/bin/env python3
"""Retrieval sentences on a file of another installation, through the shell.

Makes installations A and B, a key pair for B's zenetd, a throwaway system user, starts zenetd
in B and lists B's files from A through VOC pointers 127.0.0.1!/.../CUSTOMERS after
SET.REMOTE.ID: LIST, SORT and SELECT give what they give in B, for B's dynamic CUSTOMERS (with an
index on CITY, which serves the selection on A too), a B-tree file and a hashed file. In a
shell on a pseudo-terminal, SET.REMOTE.ID with BACKGROUND asks for the password with echo off. Needs root (PAM, useradd);
without it the test is skipped (exit 77).
"""

import argparse
import os
import pty
import select
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def run(bin_dir, home, sentences):
    account = os.path.join(home, "accounts", "DEMO")
    env = dict(os.environ, ZEHOME=home)
    done = subprocess.run([os.path.join(bin_dir, "zesh"), "-a", account], input="\n".join(sentences).encode() + b"\n",
                          env=env, cwd=account, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return done.stdout.decode(errors="replace")


def put(bin_dir, home, path, record_id, record):
    """Writes one record into the file at `path` of installation `home`."""
    done = subprocess.run([os.path.join(bin_dir, "script_voc_put"), path, record_id], input=record,
                          env=dict(os.environ, ZEHOME=home))
    assert done.returncode == 0, f"{record_id} was not written to {path}"


def prompted(bin_dir, home, user, password):
    """SET.REMOTE.ID with BACKGROUND in a shell on a pseudo-terminal: the log-in of the first
    open asks for the password (80025), which is read without being echoed."""
    account = os.path.join(home, "accounts", "DEMO")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(account)
        os.execve(os.path.join(bin_dir, "zesh"), ["zesh", "-a", account],
                  dict(os.environ, ZEHOME=home, TERM="vt100"))
    seen = b""

    def until(text, seconds=30):
        nonlocal seen
        deadline = time.monotonic() + seconds
        while text not in seen:
            left = deadline - time.monotonic()
            assert left > 0, f"no {text!r} in {seen!r}"
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    seen += os.read(fd, 4096)
                except OSError:
                    break
        return seen

    try:
        until(b">")
        os.write(fd, f"SET.REMOTE.ID {user} BACKGROUND ON 127.0.0.1\r".encode())
        until(b"127.0.0.1\r")
        os.write(fd, b"LIST RCUST NAME\r")
        until(b"Password of the remote user:")
        mark = len(seen)
        os.write(fd, password.encode() + b"\r")
        out = until(b"record(s) listed.")
        assert b"Ann Berg" in out, out
        assert password.encode() not in out[mark:], "the password was echoed"
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


def body(text):
    """The lines of listings without their heading lines (which name the file and the time)."""
    lines = [line for line in text.splitlines() if "    Page " not in line]
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    if os.geteuid() != 0:
        print("skipped: logging in through PAM needs root")
        return 77
    top = tempfile.mkdtemp(prefix="kestrune-remote-")
    os.chmod(top, 0o755)
    user = "zr" + secrets.token_hex(4)
    password = secrets.token_hex(12)
    server = None
    try:
        a, b = os.path.join(top, "A"), os.path.join(top, "B")
        for home in (a, b):
            env = {k: v for k, v in os.environ.items() if k != "ZEHOME"}
            subprocess.run([os.path.join(args.bin, "zeadmin"), "init", home], env=env, check=True,
                           stdout=subprocess.DEVNULL)
        # Beside B's dynamic CUSTOMERS, now indexed on CITY: a B-tree and a hashed file with the
        # same records, read through CUSTOMERS' dictionary.
        made = run(args.bin, b, ["CREATE.FILE BTC 25", "CREATE.FILE HSC 18 7",
                                 "CREATE INDEX BYCITY ON CUSTOMERS (CITY);"])
        assert "BTC (type 25)" in made and "HSC (type 18)" in made, made
        account_b = os.path.join(b, "accounts", "DEMO")
        cities = ["Oslo", "Rome", "Bern", "Lima"]
        for name in ("BTC", "HSC"):
            for i in range(1, 41):
                put(args.bin, b, os.path.join(account_b, name), str(i * 37 % 101),
                    f"Name {i * 13 % 41:02d}\xfe{cities[i % 4]}\xfe{i * 250}".encode("latin-1"))
            put(args.bin, b, os.path.join(account_b, "VOC"), name,
                f"F\xfe{os.path.join(account_b, name)}\xfeD_CUSTOMERS".encode("latin-1"))
        rpc_b = os.path.join(b, "pelshared", "pelrpc")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", os.path.join(rpc_b, "zenetd.key"), "-out", os.path.join(rpc_b, "zenetd.pem"),
                        "-days", "2"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(os.path.join(rpc_b, "zenetd.key"), 0o600)
        shutil.copy(os.path.join(rpc_b, "zenetd.pem"), os.path.join(a, "pelshared", "pelrpc", "trusted.pem"))
        # The logged-in user must reach B's account and its files.
        for root, dirs, files in os.walk(os.path.join(b, "accounts")):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o777 if name in dirs else 0o666)
        for path in (b, os.path.join(b, "accounts")):
            os.chmod(path, 0o755)
        subprocess.run(["useradd", "-M", user], check=True)
        subprocess.run(["chpasswd"], input=f"{user}:{password}".encode(), check=True)

        out_path = os.path.join(top, "zenetd.out")
        with open(out_path, "w") as out:
            server = subprocess.Popen([os.path.join(args.bin, "zenetd"), "--listen", "127.0.0.1:0"],
                                      env=dict(os.environ, ZEHOME=b), cwd=b, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, start_new_session=True)
        port = None
        for _ in range(500):
            with open(out_path) as f:
                line = f.readline()
            if line.endswith("\n"):
                port = int(line)
                break
            time.sleep(0.01)
        assert port, "zenetd gave no port"
        services = os.path.join(a, "pelshared", "pelrpc", "pelrpcservices")
        with open(services) as f:
            lines = [l for l in f.read().splitlines() if not l.startswith("zenet ")]
        with open(services, "w") as f:
            f.write("\n".join(lines + [f"zenet zenetd * TCP {port} 0"]) + "\n")

        files = {"CUSTOMERS": "RCUST", "BTC": "RBTC", "HSC": "RHSC"}
        for name, pointer in files.items():
            remote = f"127.0.0.1!{account_b}/{name}"
            put(args.bin, a, os.path.join(a, "accounts", "DEMO", "VOC"), pointer,
                b"F\xfe" + remote.encode() + b"\xfeD_CUSTOMERS")

        sentences = ["LIST {f}", "SORT {f} BY NAME", 'SELECT {f} WITH CITY = "Oslo"', "LIST {f}",
                     "LIST {f} NAME CITY", "SORT {f} BY CITY BY NAME NAME BALANCE",
                     'SELECT {f} WITH CITY = "Rome"', "LIST {f} NAME"]
        # CUSTOMERS' index serves the selection there, or the sentence is refused.
        indexed = ['SELECT {f} WITH CITY = "Oslo" REQUIRE.INDEX', "LIST {f} NAME CITY"]
        plan = [(name, s) for name in files for s in sentences] + [("CUSTOMERS", s) for s in indexed]
        local = run(args.bin, b, [s.format(f=name) for name, s in plan])
        assert "no index that serves" not in local, local
        refused = run(args.bin, a, ["LIST RCUST"])
        assert "refused the log-in" in refused, refused
        remote_out = run(args.bin, a, [f"SET.REMOTE.ID {user} {password} ON 127.0.0.1"] +
                         [s.format(f=files[name]) for name, s in plan] +
                         [f"SET.REMOTE.ID {user} x ON 127.0.0.1"])
        assert body(remote_out)[:len(body(local))] == body(local), remote_out + "\n---\n" + local
        assert "4 record(s) listed." in local and "2 record(s) selected" in local, local
        assert local.count("40 record(s) listed.") == 8 and "10 record(s) selected" in local, local
        assert "is connected" in remote_out, remote_out
        assert password not in remote_out
        print("remote listings equal the local ones")
        prompted(args.bin, a, user, password)
        print("the remote password is asked for with echo off")
        return 0
    finally:
        if server:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()
        subprocess.run(["userdel", user], stderr=subprocess.DEVNULL)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
