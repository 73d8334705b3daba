#!/usr/bin/python3
"""The far end of a port for serial_probe.exe under wine: a Linux pseudo-terminal behind a
symbolic link that wine's COM9 names, re-pointed to a new terminal as a replugged adapter is, and
a raw tcp:// server that drops the connection and takes the next.

usage: serial_wine_test.py PROBE.exe PREFIX-DIR
Runs the probe on COM9 at 9600 and at 1200 baud and on a tcp:// port: checks the line settings
the probe made, 4 KB each way in order, a refused modem line, the loss when the far end goes,
and the return on a new one."""

import os
import select
import socket
import subprocess
import sys
import termios
import time

STEP_SECONDS = 30
SIZE = 4096


def pattern(i, salt):
    return (i * 7 + salt + i // 256) & 0xFF


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


class Probe:
    def __init__(self, args, env):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, env=env)
        self.pending = b""

    def expect(self, prefix):
        """The probe's next line, which must begin with `prefix`."""
        deadline = time.monotonic() + STEP_SECONDS
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                fail("no '%s' from the probe" % prefix)
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                fail("the probe ended before '%s' (%r)" % (prefix, self.pending))
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        text = line.decode(errors="replace").rstrip("\r")
        print("probe: " + text, flush=True)
        if not text.startswith(prefix):
            fail("expected '%s', the probe said '%s'" % (prefix, text))
        return text


def read_exactly(fd, n):
    data = b""
    deadline = time.monotonic() + STEP_SECONDS
    while len(data) < n:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            fail("the far end got %d of %d bytes" % (len(data), n))
        data += os.read(fd, n - len(data))
    return data


def write_all(fd, data):
    while data:
        select.select([], [fd], [], STEP_SECONDS)
        data = data[os.write(fd, data):]


class TerminalEnd:
    """A COM port: a pseudo-terminal behind the link wine's COM9 names."""

    def __init__(self, link, speed):
        self.link, self.speed, self.port = link, speed, "COM9"
        self.lost = "serial device COM9 lost: the device was removed"
        self.plug()

    def plug(self):
        self.fd, slave = os.openpty()
        path = os.ttyname(slave)
        os.close(slave)
        tmp = self.link + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(path, tmp)
        os.replace(tmp, self.link)

    def opened(self):
        iflag, _, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(self.fd)
        if ispeed != self.speed or ospeed != self.speed:
            fail("the line runs at %o/%o, not %o" % (ispeed, ospeed, self.speed))
        if cflag & termios.CSIZE != termios.CS8 or cflag & (termios.PARENB | termios.CSTOPB):
            fail("the line is not 8N1 (cflag %o)" % cflag)
        if iflag & (termios.IXON | termios.IXOFF) or lflag & (termios.ICANON | termios.ECHO):
            fail("the line is not raw (iflag %o, lflag %o)" % (iflag, lflag))

    def pull(self):
        # The adapter is pulled: its terminal ends and its name goes.
        os.close(self.fd)
        os.unlink(self.link)

    def close(self):
        os.close(self.fd)


class TcpEnd:
    """A raw tcp:// port: a listening socket on 127.0.0.1, the connection the probe makes."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = "tcp://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.lost = "serial device %s lost: the connection was closed" % self.port
        self.conn = None

    def opened(self):
        if not select.select([self.listener], [], [], STEP_SECONDS)[0]:
            fail("the probe did not connect")
        self.conn, _ = self.listener.accept()
        self.fd = self.conn.fileno()

    def pull(self):
        self.conn.close()

    def plug(self):
        pass

    def close(self):
        self.conn.close()
        self.listener.close()


def run(probe_exe, env, end, line_param):
    probe = Probe(["wine", probe_exe, end.port, line_param, str(SIZE)], env)
    probe.expect("open")
    end.opened()
    write_all(end.fd, bytes(pattern(i, 3) for i in range(SIZE)))
    got = read_exactly(end.fd, SIZE)
    probe.expect("sent")
    want = bytes(pattern(i, 5) for i in range(SIZE))
    if got != want:
        first = next(i for i in range(SIZE) if got[i] != want[i])
        fail("byte %d came as %02X, not %02X" % (first, got[first], want[first]))
    if "no DTR" not in probe.expect("dtr: "):
        fail("the refused DTR gave no reason")
    probe.expect("pull")
    end.pull()
    if probe.expect("lost: ") != "lost: " + end.lost:
        fail("the loss is not reported as the program shows it")
    time.sleep(0.5)
    end.plug()
    probe.expect("back")
    end.opened()
    write_all(end.fd, b"abc")
    if read_exactly(end.fd, 3) != b"bcd":
        fail("the line did not work after coming back")
    probe.expect("closed")
    if probe.proc.wait(STEP_SECONDS) != 0:
        fail("the probe ended with %d" % probe.proc.returncode)
    end.close()


def main():
    probe_exe, prefix = sys.argv[1], os.path.abspath(sys.argv[2])
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    link = os.path.join(prefix, "com9-far-end")
    # A prefix of its own, so that its wineserver can be restarted to take the port mapping
    # without touching the one the other tests run in.
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["wine", "wineboot", "--init"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM9", "/d",
                    link, "/f"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    try:
        # A port nobody mapped is refused with the reason, before anything else.
        absent = Probe(["wine", probe_exe, "COM8", "E3", str(SIZE)], env)
        if "cannot open serial port 1 (COM8): " not in absent.expect("failed: "):
            fail("the missing port gave no clear reason")
        absent.proc.wait(STEP_SECONDS)
        run(probe_exe, env, TerminalEnd(link, termios.B9600), "E3")
        run(probe_exe, env, TerminalEnd(link, termios.B1200), "83")
        run(probe_exe, env, TcpEnd(), "E3")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
