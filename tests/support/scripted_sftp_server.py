#!/usr/bin/env python3
"""A scripted SFTP version 3 server on stdin/stdout, for listings a real server will not produce.

OPENDIR of "/names/COUNT/BATCH" lists COUNT names ("name-00000", ...) in READDIR answers of at most
BATCH names, then answers end-of-folder to every later READDIR. "/names/COUNT/BATCH/fail/K" answers
the K-th READDIR (counting from 1) with a Failure status "scripted failure" instead. Each served READDIR is
appended to the file named by the first argument (one line: the handle and what it got), so a test can
see what was asked. Anything else is refused with "Operation unsupported".
"""
import struct
import sys

INIT, VERSION, CLOSE, OPENDIR, READDIR, REALPATH = 1, 2, 4, 11, 12, 16
STATUS, HANDLE, NAME = 101, 102, 104
OK, EOF, FAILURE, UNSUPPORTED = 0, 1, 4, 8

log_path = sys.argv[1] if len(sys.argv) > 1 else None
stdin, stdout = sys.stdin.buffer, sys.stdout.buffer


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = stdin.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def text(value):
    return struct.pack(">I", len(value)) + value


def send(kind, body):
    stdout.write(struct.pack(">IB", len(body) + 1, kind) + body)
    stdout.flush()


def status(rid, code, message=b""):
    send(STATUS, struct.pack(">II", rid, code) + text(message) + text(b""))


def log(line):
    if log_path:
        with open(log_path, "a") as out:
            out.write(line + "\n")


handles = {}
next_handle = 0
while True:
    length = struct.unpack(">I", read_exact(4))[0]
    packet = read_exact(length)
    kind, body = packet[0], packet[1:]
    if kind == INIT:
        send(VERSION, struct.pack(">I", 3))
        continue
    rid = struct.unpack(">I", body[:4])[0]
    rest = body[4:]
    if kind == OPENDIR:
        size = struct.unpack(">I", rest[:4])[0]
        parts = rest[4:4 + size].decode().strip("/").split("/")
        if len(parts) < 3 or parts[0] != "names":
            status(rid, 2, b"No such file")
            continue
        fail_at = int(parts[4]) if len(parts) == 5 and parts[3] == "fail" else 0
        next_handle += 1
        handle = b"h%d" % next_handle
        handles[handle] = {"left": int(parts[1]), "batch": int(parts[2]), "given": 0, "asked": 0,
                           "fail_at": fail_at}
        send(HANDLE, struct.pack(">I", rid) + text(handle))
    elif kind == READDIR:
        size = struct.unpack(">I", rest[:4])[0]
        handle = rest[4:4 + size]
        state = handles.get(handle)
        if state is None:
            status(rid, FAILURE, b"bad handle")
            continue
        state["asked"] += 1
        if state["asked"] == state["fail_at"]:
            log("%s failure" % handle.decode())
            status(rid, FAILURE, b"scripted failure")
            continue
        count = min(state["left"], state["batch"])
        if count == 0:
            log("%s eof" % handle.decode())
            status(rid, EOF, b"End of file")
            continue
        entries = b""
        for i in range(state["given"], state["given"] + count):
            name = b"name-%05d" % i
            # size, permissions (a regular file), times
            entries += text(name) + text(b"-rw-r--r-- " + name) + struct.pack(">IQIII", 0x1 | 0x4 | 0x8, i, 0o100644, 0, 1700000000)
        state["given"] += count
        state["left"] -= count
        log("%s %d" % (handle.decode(), count))
        send(NAME, struct.pack(">II", rid, count) + entries)
    elif kind == CLOSE:
        size = struct.unpack(">I", rest[:4])[0]
        handles.pop(rest[4:4 + size], None)
        log("close")
        status(rid, OK)
    elif kind == REALPATH:
        size = struct.unpack(">I", rest[:4])[0]
        path = rest[4:4 + size]
        send(NAME, struct.pack(">II", rid, 1) + text(path) + text(path) + struct.pack(">I", 0))
    else:
        status(rid, UNSUPPORTED, b"Operation unsupported")
