#!/usr/bin/env python3
"""A small SFTP client for the hook tests, over `ssh -s sftp`.

OpenSSH's sftp reads its commands as lines, so it cannot name a file with a
newline in it; this client takes its names as bytes.  Each argument is one
operation, run in order on one connection:

    put:NAME      write the bytes "upload NAME\\n" to NAME (create, truncate)
    rm:NAME       remove NAME
    mkdir:NAME    make the directory NAME
    mv:OLD:NEW    rename OLD to NEW with rename(2) (OLD must hold no ':';
                  the plain SFTP rename of OpenSSH is a link and an unlink)

NAME may hold any byte but NUL; in an argument it is written with
backslash escapes (\\n, \\xff, \\\\), decoded here.  The ssh command comes
from the environment (SFTP_SSH, split at blanks, ending with the host).  Exits 1 with the
server's message when an operation fails.
"""
import os
import struct
import subprocess
import sys

FXP_INIT, FXP_VERSION, FXP_OPEN, FXP_CLOSE, FXP_WRITE = 1, 2, 3, 4, 6
FXP_REMOVE, FXP_MKDIR, FXP_EXTENDED, FXP_STATUS, FXP_HANDLE = 13, 14, 200, 101, 102
FXF_WRITE, FXF_CREAT, FXF_TRUNC = 0x02, 0x08, 0x10


def decode(text):
    return text.encode("utf-8", "surrogateescape").decode("unicode_escape").encode("latin-1")


class Sftp:
    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0
        self.send(FXP_INIT, struct.pack(">I", 3), with_id=False)
        kind, _ = self.receive()
        if kind != FXP_VERSION:
            sys.exit("sftp_put: no version from the server")

    def send(self, kind, body, with_id=True):
        if with_id:
            self.next_id += 1
            body = struct.pack(">I", self.next_id) + body
        packet = bytes([kind]) + body
        self.proc.stdin.write(struct.pack(">I", len(packet)) + packet)
        self.proc.stdin.flush()

    def receive(self):
        head = self.proc.stdout.read(4)
        if len(head) < 4:
            sys.exit("sftp_put: the connection ended")
        (length,) = struct.unpack(">I", head)
        packet = self.proc.stdout.read(length)
        return packet[0], packet[1:]

    def call(self, kind, body, what):
        self.send(kind, body)
        reply, data = self.receive()
        if reply == FXP_STATUS:
            (code,) = struct.unpack(">I", data[4:8])
            if code != 0:
                sys.exit("sftp_put: %s failed with status %d" % (what, code))
            return None
        return data[4:]

    @staticmethod
    def string(data):
        return struct.pack(">I", len(data)) + data

    def put(self, name):
        handle = self.call(FXP_OPEN, self.string(name) +
                           struct.pack(">II", FXF_WRITE | FXF_CREAT | FXF_TRUNC, 0), "open %r" % name)
        handle = handle[4:]
        data = b"upload " + name + b"\n"
        self.call(FXP_WRITE, self.string(handle) + struct.pack(">Q", 0) + self.string(data),
                  "write %r" % name)
        self.call(FXP_CLOSE, self.string(handle), "close %r" % name)

    def mkdir(self, name):
        self.call(FXP_MKDIR, self.string(name) + struct.pack(">I", 0), "mkdir %r" % name)

    def remove(self, name):
        self.call(FXP_REMOVE, self.string(name), "remove %r" % name)

    def rename(self, old, new):
        self.call(FXP_EXTENDED, self.string(b"posix-rename@openssh.com") + self.string(old) +
                  self.string(new), "rename %r" % old)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    ssh = os.environ["SFTP_SSH"].split()
    sftp = Sftp(ssh[:1] + ["-s"] + ssh[1:] + ["sftp"])
    for operation in sys.argv[1:]:
        verb, _, rest = operation.partition(":")
        if verb == "put":
            sftp.put(decode(rest))
        elif verb == "mkdir":
            sftp.mkdir(decode(rest))
        elif verb == "rm":
            sftp.remove(decode(rest))
        elif verb == "mv":
            old, _, new = rest.partition(":")
            sftp.rename(decode(old), decode(new))
        else:
            sys.exit("sftp_put: unknown operation " + operation)
    sftp.close()


main()
