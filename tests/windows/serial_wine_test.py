#!/usr/bin/python3
"""The far end of a COM port for serial_probe.exe under wine: a Linux pseudo-terminal behind a
symbolic link that wine's COM9 names, re-pointed to a new terminal as a replugged adapter is.

usage: serial_wine_test.py PROBE.exe PREFIX-DIR
Runs the probe at 9600 and at 1200 baud: checks the line settings the probe made, 4 KB each way
in order, a refused modem line, the loss when the terminal goes, and the return on a new one."""

import os
import select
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


def new_terminal(link):
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(path, tmp)
    os.replace(tmp, link)
    return master


def check_settings(master, speed):
    iflag, _, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(master)
    if ispeed != speed or ospeed != speed:
        fail("the line runs at %o/%o, not %o" % (ispeed, ospeed, speed))
    if cflag & termios.CSIZE != termios.CS8 or cflag & (termios.PARENB | termios.CSTOPB):
        fail("the line is not 8N1 (cflag %o)" % cflag)
    if iflag & (termios.IXON | termios.IXOFF) or lflag & (termios.ICANON | termios.ECHO):
        fail("the line is not raw (iflag %o, lflag %o)" % (iflag, lflag))


def run(probe_exe, env, link, line_param, speed):
    master = new_terminal(link)
    probe = Probe(["wine", probe_exe, "COM9", line_param, str(SIZE)], env)
    probe.expect("open")
    check_settings(master, speed)
    write_all(master, bytes(pattern(i, 3) for i in range(SIZE)))
    got = read_exactly(master, SIZE)
    probe.expect("sent")
    want = bytes(pattern(i, 5) for i in range(SIZE))
    if got != want:
        first = next(i for i in range(SIZE) if got[i] != want[i])
        fail("byte %d came as %02X, not %02X" % (first, got[first], want[first]))
    if "has no DTR line" not in probe.expect("dtr: "):
        fail("the refused DTR gave no reason")
    probe.expect("pull")
    # The adapter is pulled: its terminal ends and its name goes.
    os.close(master)
    os.unlink(link)
    if "serial device COM9 lost: " not in probe.expect("lost: "):
        fail("the loss is not reported as the program shows it")
    time.sleep(0.5)
    master = new_terminal(link)
    probe.expect("back")
    check_settings(master, speed)
    write_all(master, b"abc")
    if read_exactly(master, 3) != b"bcd":
        fail("the line did not work after coming back")
    probe.expect("closed")
    if probe.proc.wait(STEP_SECONDS) != 0:
        fail("the probe ended with %d" % probe.proc.returncode)
    os.close(master)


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
        run(probe_exe, env, link, "E3", termios.B9600)
        run(probe_exe, env, link, "83", termios.B1200)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
