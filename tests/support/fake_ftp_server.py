#!/usr/bin/python3
"""A scripted FTP server for the faults real servers will not produce on request.

Usage: fake_ftp_server.py CONFIG.json
The config holds "port_file" (where the listening port is written once the server is up),
"log_file" (every command line received, one per line, prefixed with the connection number) and
the behaviour switches read below ("hold_replies" maps a command word to a file: its reply waits
until that file exists). Only the Python standard library is used.
"""
import json
import os
import socket
import ssl
import sys
import threading

config = json.load(open(sys.argv[1]))
log_lock = threading.Lock()
connections = 0
files = {k: v.encode("latin-1") for k, v in config.get("files", {}).items()}


def log(conn_no, line):
    with log_lock:
        with open(config["log_file"], "a", encoding="utf-8", errors="replace") as out:
            out.write(f"{conn_no} {line}\n")


def first_only(key, conn_no):
    """A switch that applies to the first connection only when its config value is "first"."""
    value = config.get(key)
    if value == "first":
        return conn_no == 1
    return bool(value)


class Session:
    def __init__(self, sock, conn_no):
        self.sock = sock
        self.conn_no = conn_no
        self.reader = sock.makefile("rb")
        self.pasv = None
        self.cwd = config.get("start_dir", "/home")
        self.commands = 0
        self.tls = None
        self.protected = False

    def send(self, text):
        self.sock.sendall((text + "\r\n").encode("utf-8"))

    def open_pasv(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        host = config.get("pasv_host", "127,0,0,1")
        self.pasv = listener
        paren = config.get("pasv_parentheses", True)
        numbers = f"{host},{port // 256},{port % 256}"
        self.send(f"227 Entering Passive Mode ({numbers})." if paren else f"227 Entering Passive Mode {numbers}")

    def data(self):
        listener, self.pasv = self.pasv, None
        listener.settimeout(10)
        conn, _ = listener.accept()
        listener.close()
        return conn

    def secured(self, conn):
        """The data connection after the preliminary reply: TLS when PROT P is in force."""
        if self.protected and self.tls is not None:
            return self.tls.wrap_socket(conn, server_side=True)
        return conn

    def run(self):
        if config.get("silent"):
            threading.Event().wait(600)
            return
        self.send("220 fake server ready")
        while True:
            raw = self.reader.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            log(self.conn_no, line)
            self.commands += 1
            drop_after = config.get("drop_after")
            if drop_after and self.conn_no == 1 and self.commands > drop_after:
                self.sock.close()
                return
            word, _, arg = line.partition(" ")
            word = word.upper()
            if not self.handle(word, arg):
                return

    def handle(self, word, arg):
        release = config.get("hold_replies", {}).get(word)
        if release:
            # The reply waits until the test creates the release file.
            for _ in range(12000):
                if os.path.exists(release):
                    break
                threading.Event().wait(0.05)
        reply_421 = config.get("reply_421_on")
        if reply_421 and word == reply_421 and self.conn_no == 1:
            self.send("421 Timeout.")
            self.sock.close()
            return False
        refuse = config.get("refuse", {})
        if word in refuse:
            self.send(refuse[word])
            return True
        if word == "AUTH":
            refused = config.get("auth_refused")
            if refused is True or (refused == "later" and self.conn_no > 1):
                self.send("500 AUTH not understood")
                return True
            self.send("234 Proceed")
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            if config.get("tls13_only"):
                ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            ctx.load_cert_chain(config["cert"], config["key"])
            try:
                self.sock = ctx.wrap_socket(self.sock, server_side=True)
                self.tls = ctx
            except (ssl.SSLError, OSError):
                return False
            self.reader = self.sock.makefile("rb")
            return True
        if word == "USER":
            self.send("230 Logged in without password" if config.get("user_230") else "331 Password please")
        elif word == "PASS":
            self.send("230 Logged in")
        elif word in ("PBSZ", "PROT"):
            self.protected = word == "PROT" and arg == "P"
            self.send("200 OK")
        elif word == "TYPE":
            self.send("200 Type set")
        elif word == "PWD":
            style = config.get("pwd", "quoted")
            if style == "unquoted":
                self.send(f"257 {self.cwd} is the current directory")
            elif style == "fail":
                self.send("550 PWD not allowed")
            else:
                self.send(f'257 "{self.cwd}" is the current directory')
        elif word == "CWD":
            if arg in files or arg in config.get("cwd_refused", []):
                self.send("550 Not a directory")
            else:
                self.cwd = arg
                self.send("250 OK")
        elif word == "SIZE":
            if config.get("no_size"):
                self.send("502 SIZE not implemented")
            elif arg in files:
                self.send(f"213 {len(files[arg])}")
            else:
                self.send("550 No such file")
        elif word == "PASV":
            self.open_pasv()
        elif word == "LIST":
            conn = self.data()
            self.send("150 Here it comes")
            conn = self.secured(conn)
            body = "".join(l + "\r\n" for l in config.get("listing", {}).get(self.cwd, []))
            conn.sendall(body.encode("utf-8"))
            conn.close()
            self.send("226 Done")
        elif word == "RETR":
            if arg not in files:
                if self.pasv:
                    self.pasv.close()
                    self.pasv = None
                self.send("550 No such file")
                return True
            conn = self.data()
            self.send("150 Sending")
            conn = self.secured(conn)
            if config.get("drop_during_retr") and self.conn_no == 1:
                conn.sendall(files[arg][: len(files[arg]) // 2])
                conn.close()
                self.sock.close()
                return False
            conn.sendall(files[arg])
            conn.close()
            self.send("226 Done")
        elif word == "STOR":
            conn = self.data()
            self.send("150 Go ahead")
            conn = self.secured(conn)
            chunks = []
            while True:
                piece = conn.recv(65536)
                if not piece:
                    break
                chunks.append(piece)
            conn.close()
            files[arg] = b"".join(chunks)
            failure = config.get("stor_fails_with")
            if failure:
                # A server that gave up midway: half the file stays, and the reply says why.
                files[arg] = files[arg][: len(files[arg]) // 2]
                self.send(failure)
                return True
            self.send("226 Stored")
        elif word in ("MKD",):
            self.send(f'257 "{arg}" created')
        elif word in ("RMD", "DELE"):
            self.send("250 Removed")
        elif word == "RNFR":
            self.send("350 Ready")
        elif word == "RNTO":
            self.send("250 Renamed")
        elif word == "SITE":
            self.send("200 SITE done")
        elif word == "NOOP":
            self.send("200 NOOP ok")
        elif word == "QUIT":
            self.send("221 Bye")
            return False
        else:
            self.send("502 Not implemented")
        return True


def serve(sock, conn_no):
    try:
        if config.get("refuse_after_first") and conn_no > 1:
            sock.close()
            return
        Session(sock, conn_no).run()
    except OSError:
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    global connections
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(config["port_file"] + ".tmp", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.replace(config["port_file"] + ".tmp", config["port_file"])
    while True:
        sock, _ = listener.accept()
        connections += 1
        threading.Thread(target=serve, args=(sock, connections), daemon=True).start()


main()
