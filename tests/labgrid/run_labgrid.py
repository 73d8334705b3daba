#!/usr/bin/python3
"""Runs the labgrid driver's tests through labgrid's pytest plugin against simulated boards.

    run_labgrid.py network|local TOLVANE GANTRYBOX_SIM DEMO_DIR DRIVER_DIR TEST_FILE

`network`: each board behind a ser2net of its own (RFC 2217, no character delay), named in the
environment as a NetworkSerialPort; `local`: each board's device as a RawSerialPort. The boards:
`main`, a healthy one, and `faulty`, whose fifth EEPROM acknowledgement never comes. The
environment file is written for the run with the ports the parts got; the exit status is
pytest's, or 77 (a skip) when python3-labgrid or pytest is not installed or tolvane lacks the
options the driver gives it.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
# Bounds for parts that start within milliseconds when all is well.
START_SECONDS = 10.0


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port, process):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"ser2net ended with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"ser2net does not listen on port {port}")


class Parts:
    """The processes of the run, stopped at its end in the reverse order."""

    def __init__(self):
        self.processes = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def start_board(parts, sim, link, options):
    board = parts.start([sim, "--link", link] + options, stdout=subprocess.PIPE, text=True)
    # The simulator prints its device once the board is up; the link names it from then on.
    if not board.stdout.readline():
        raise RuntimeError("gantrybox-sim printed no device")
    return link


def start_ser2net(parts, folder, name, device):
    port = free_port()
    config = os.path.join(folder, f"ser2net-{name}.yaml")
    with open(config, "w", encoding="utf-8") as file:
        file.write(
            f"connection: &{name}\n"
            f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
            f"  connector: serialdev,{device},9600n81,local\n"
            f"  options:\n"
            f"    chardelay: false\n"
        )
    process = parts.start(
        ["ser2net", "-n", "-u", "-P", os.path.join(folder, f"ser2net-{name}.pid"), "-c", config],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    wait_listening(port, process)
    return port


def environment(mode, tolvane, boards, dead):
    """The labgrid environment: the boards as targets, the tool, the firmware folder."""
    lines = ["targets:"]
    for name, where in boards.items():
        lines += [f"  {name}:", "    resources:"]
        if mode == "network":
            lines += ["      NetworkSerialPort:", "        host: 127.0.0.1", f"        port: {where}"]
        else:
            lines += ["      RawSerialPort:", f"        port: {where}"]
        lines += ["        speed: 9600", "    drivers:"]
        if name == "main":
            # A console on the same port, which the driver must put aside for its runs.
            lines += ["      SerialDriver: {}"]
        # The folder once as a key of paths:, once as a folder.
        directory = "firmware" if mode == "network" else "./firmware"
        lines += ["      TolvaneDriver:", f"        directory: {directory}"]
    lines += [
        "tools:",
        f"  tolvane: {tolvane}",
        "paths:",
        "  firmware: firmware",
        "imports:",
        "  - tolvane_labgrid",
        "options:",
        f"  mode: {mode}",
        f"  dead_port: '{dead}'",
    ]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 7 or sys.argv[1] not in ("network", "local"):
        print(__doc__)
        return 2
    mode, tolvane, sim, demo, driver_dir, test_file = sys.argv[1:]
    try:
        import labgrid  # noqa: F401
    except ImportError:
        skip("python3-labgrid is not installed (apt-get install python3-labgrid)")
    try:
        import pytest  # noqa: F401
    except ImportError:
        skip("pytest is not installed (apt-get install python3-pytest)")
    usage = subprocess.run([tolvane, "--help"], capture_output=True, text=True, check=False).stdout
    if "--port=" not in usage or "--dir=" not in usage:
        skip(f"{tolvane} --help lists no --port= and --dir=, which the driver gives every run")
    if mode == "network" and shutil.which("ser2net") is None:
        skip("ser2net is not installed")

    folder = tempfile.mkdtemp(prefix="tolvane-labgrid-test-")
    parts = Parts()
    try:
        firmware = os.path.join(folder, "firmware")
        os.mkdir(firmware)
        for name in ("tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"):
            shutil.copy(os.path.join(demo, name), firmware)
        devices = {
            "main": start_board(parts, sim, os.path.join(folder, "board-main"), []),
            "faulty": start_board(parts, sim, os.path.join(folder, "board-faulty"), ["--withhold-ack", "5"]),
        }
        if mode == "network":
            boards = {name: start_ser2net(parts, folder, name, device) for name, device in devices.items()}
            dead = free_port()
        else:
            boards = devices
            dead = os.path.join(folder, "no-such-device")
        env_file = os.path.join(folder, "env.yaml")
        with open(env_file, "w", encoding="utf-8") as file:
            file.write(environment(mode, tolvane, boards, dead))
        child_env = dict(os.environ)
        # The source tree stays as it is: no byte code beside the driver or the tests.
        child_env["PYTHONDONTWRITEBYTECODE"] = "1"
        child_env["PYTHONPATH"] = os.pathsep.join(filter(None, [driver_dir, child_env.get("PYTHONPATH")]))
        command = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-v", "--lg-env", env_file, test_file]
        return subprocess.run(command, cwd=folder, env=child_env, check=False).returncode
    finally:
        parts.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
