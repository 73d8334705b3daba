#!/usr/bin/python3
"""The far end of a port for serial_probe.exe under wine: a Linux pseudo-terminal behind a
symbolic link that wine's COM9 names, re-pointed to a new terminal as a replugged adapter is, and
network servers (raw and Telnet) that drop the connection and take the next.

usage: serial_wine_test.py PROBE.exe PREFIX-DIR
Runs the probe on COM9 at 9600 and at 1200 baud, on a tcp:// and on an rfc2217:// port: checks the line settings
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

    def accept(self):
        pass

    def opened(self):
        iflag, _, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(self.fd)
        if ispeed != self.speed or ospeed != self.speed:
            fail("the line runs at %o/%o, not %o" % (ispeed, ospeed, self.speed))
        if cflag & termios.CSIZE != termios.CS8 or cflag & (termios.PARENB | termios.CSTOPB):
            fail("the line is not 8N1 (cflag %o)" % cflag)
        if iflag & (termios.IXON | termios.IXOFF) or lflag & (termios.ICANON | termios.ECHO):
            fail("the line is not raw (iflag %o, lflag %o)" % (iflag, lflag))

    dtr = "no DTR"

    def read(self, n):
        return read_exactly(self.fd, n)

    def write(self, data):
        write_all(self.fd, data)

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

    def accept(self):
        """The connection the probe makes while it opens the port."""
        if not select.select([self.listener], [], [], STEP_SECONDS)[0]:
            fail("the probe did not connect")
        self.conn, _ = self.listener.accept()
        self.fd = self.conn.fileno()

    def opened(self):
        pass

    dtr = "no DTR"

    def read(self, n):
        return read_exactly(self.fd, n)

    def write(self, data):
        write_all(self.fd, data)

    def pull(self):
        self.conn.close()

    def plug(self):
        pass

    def close(self):
        self.conn.close()
        self.listener.close()


class TelnetEnd(TcpEnd):
    """An rfc2217:// port: the server answers the line settings as asked, doubles 0xFF in its
    data, and keeps the COM-PORT-OPTION commands the probe sends."""

    dtr = "switched"
    IAC, SB, SE, DO = 255, 250, 240, 253

    def __init__(self, baud):
        super().__init__()
        self.port = self.port.replace("tcp://", "rfc2217://")
        self.lost = "serial device %s lost: the connection was closed" % self.port
        self.baud = baud

    def accept(self):
        super().accept()
        self.pending = bytearray()
        self.commands = []
        self.state = "data"
        self.conn.sendall(bytes([self.IAC, self.DO, 44]))
        # The answers go once the probe has asked for its settings.
        while not any(c[:2] == [44, 1] for c in self.commands):
            self.take(os.read(self.fd, 4096) if select.select([self.fd], [], [], STEP_SECONDS)[0]
                      else fail("the probe sent no line settings"))
        b = self.baud
        for command, value in ((101, [0, 0, b >> 8, b & 0xFF]), (102, [8]), (103, [1]),
                               (104, [1]), (105, [1])):
            self.conn.sendall(bytes([self.IAC, self.SB, 44, command] + value + [self.IAC, self.SE]))

    def take(self, chunk):
        if not chunk:
            fail("the probe closed the connection")
        for byte in chunk:
            if self.state == "data":
                if byte == self.IAC:
                    self.state = "iac"
                else:
                    self.pending.append(byte)
            elif self.state == "iac":
                if byte == self.IAC:
                    self.pending.append(byte)
                    self.state = "data"
                elif byte == self.SB:
                    self.sub, self.state = [], "sub"
                else:
                    self.state = "option" if byte in (251, 252, 253, 254) else "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sub":
                if byte == self.IAC:
                    self.state = "sub-iac"
                else:
                    self.sub.append(byte)
            elif self.state == "sub-iac":
                if byte == self.SE:
                    self.commands.append(self.sub)
                    self.state = "data"
                else:
                    self.sub.append(byte)
                    self.state = "sub"

    def read(self, n):
        deadline = time.monotonic() + STEP_SECONDS
        while len(self.pending) < n:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                fail("the far end got %d of %d bytes" % (len(self.pending), n))
            self.take(os.read(self.fd, 4096))
        data, self.pending = bytes(self.pending[:n]), self.pending[n:]
        return data

    def write(self, data):
        write_all(self.fd, data.replace(b"\xff", b"\xff\xff"))

    def switched(self):
        """The SET-CONTROL values that came, in order."""
        return [c[2] for c in self.commands if c[:2] == [44, 5]]


def run(probe_exe, env, end, line_param):
    probe = Probe(["wine", probe_exe, end.port, line_param, str(SIZE)], env)
    end.accept()
    probe.expect("open")
    end.opened()
    end.write(bytes(pattern(i, 3) for i in range(SIZE)))
    got = end.read(SIZE)
    probe.expect("sent")
    want = bytes(pattern(i, 5) for i in range(SIZE))
    if got != want:
        first = next(i for i in range(SIZE) if got[i] != want[i])
        fail("byte %d came as %02X, not %02X" % (first, got[first], want[first]))
    if end.dtr not in probe.expect("dtr: "):
        fail("DTR was not switched or refused as the port allows")
    if isinstance(end, TelnetEnd):
        end.read(0)
        deadline = time.monotonic() + STEP_SECONDS
        # After the settings' own (no flow control, DTR and RTS off): DTR on, then off.
        while end.switched()[3:] != [8, 9] and time.monotonic() < deadline:
            if select.select([end.fd], [], [], 1)[0]:
                end.take(os.read(end.fd, 4096))
        if end.switched() != [1, 9, 12, 8, 9]:
            fail("the line's controls came as %r" % end.switched())
    probe.expect("pull")
    end.pull()
    if probe.expect("lost: ") != "lost: " + end.lost:
        fail("the loss is not reported as the program shows it")
    time.sleep(0.5)
    end.plug()
    end.accept()
    probe.expect("back")
    end.opened()
    end.write(b"abc")
    if end.read(3) != b"bcd":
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
        run(probe_exe, env, TelnetEnd(9600), "E3")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
