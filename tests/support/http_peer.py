#!/usr/bin/env python3
"""A scripted HTTP peer for the tests, on Python's socketserver: it listens on 127.0.0.1 at a port
the system chooses, prints "PORT PID" on its first line, records the bytes of every request it
reads verbatim, and answers each with the next reply of its script.

  http_peer.py --script FILE --record DIR

The script is JSON: a list of replies, taken in the order the requests arrive (the last is
repeated). A reply is an object:
  "raw":    the bytes to send (latin-1); "{port}" becomes this peer's port
  "close":  close the connection after the reply (default: keep it for the next request)
  "hold":   seconds to keep the connection open, silent, after the reply (a body without length)
  "silent": read the request and answer nothing until the client goes
  "step":   send the reply in pieces of this many bytes, a few milliseconds apart
Request n (from 1) is written to DIR/n, and DIR/n.conn holds the number of its connection."""
import argparse, json, os, socket, socketserver, sys, threading, time

lock = threading.Lock()
state = {"requests": 0, "connections": 0}


def read_request(conn, pending):
    """One request: its head up to the empty line, then a body of its Content-Length."""
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, pending
        pending += data
    head, _, rest = pending.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        with lock:
            state["connections"] += 1
            connection = state["connections"]
        pending = b""
        while True:
            try:
                request, pending = read_request(self.request, pending)
            except OSError:
                return
            if request is None:
                return
            with lock:
                state["requests"] += 1
                number = state["requests"]
                with open(os.path.join(self.server.record, str(number)), "wb") as f:
                    f.write(request)
                with open(os.path.join(self.server.record, f"{number}.conn"), "w") as f:
                    f.write(str(connection))
                script = self.server.script
                reply = script[min(number, len(script)) - 1]
            if reply.get("silent"):
                try:
                    while self.request.recv(65536):
                        pass
                except OSError:
                    pass
                return
            raw = reply.get("raw", "").replace("{port}", str(self.server.server_address[1]))
            data = raw.encode("latin-1")
            step = reply.get("step") or len(data) or 1
            try:
                for at in range(0, len(data), step):
                    self.request.sendall(data[at:at + step])
                    if step < len(data):
                        time.sleep(0.002)
            except OSError:
                return
            if reply.get("hold"):
                time.sleep(reply["hold"])
            if reply.get("close"):
                self.request.shutdown(socket.SHUT_RDWR)
                return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    server = Server(("127.0.0.1", 0), Handler)
    server.script = script
    server.record = args.record
    print(server.server_address[1], os.getpid(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
