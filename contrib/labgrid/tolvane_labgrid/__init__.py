"""TOLVANE's driver for labgrid: a GANTRYBOX board's bootstrap, download and EEPROM steps run by
``tolvane --run`` on the target's serial port, local or served over the network.

An environment names the driver and, where it is installed, imports it by its module name::

    targets:
      main:
        resources:
          RawSerialPort:            # or NetworkSerialPort, or a RemotePlace that serves one
            port: /dev/ttyUSB0
            speed: 9600
        drivers:
          TolvaneDriver:
            directory: firmware     # a key of paths:, or a folder
    tools:
      tolvane: /usr/bin/tolvane
    paths:
      firmware: build/firmware
    imports:
      - tolvane_labgrid

Each step method returns the run's report (the JSON that ``--report`` writes, as a dict) and
raises labgrid's ExecutionError naming the step that failed, with what the board sent.
"""

import json
import logging
import os
import shutil
import signal
import subprocess
import tempfile

import attr

from labgrid.binding import BindingState
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.resource.common import NetworkResource
from labgrid.step import step
from labgrid.util.proxy import proxymanager

__all__ = ["TolvaneDriver"]

# The rates a run sets the line to; a port configured with another one runs at TOLVANE's own.
LINE_RATES = (110, 150, 300, 600, 1200, 2400, 4800, 9600)
# How many of the board's last lines an error carries in its message.
BOARD_LINES_SHOWN = 12
# After the run's time is up it is asked to stop (SIGTERM: it writes its report and lets the
# port go) and given this long before it is killed.
STOP_GRACE_SECONDS = 10.0


def port_address(port):
    """What ``--port=`` names for a labgrid serial port resource, read from it as it is now."""
    if isinstance(port, NetworkResource):
        host, number = proxymanager.get_host_and_port(port)
        if ":" in host:  # an IPv6 address
            host = f"[{host}]"
        scheme = "tcp" if port.protocol == "raw" else "rfc2217"
        return f"{scheme}://{host}:{number}"
    return port.port


def _shown_tail(text, lines):
    kept = text.rstrip("\n").split("\n")[-lines:]
    return "\n".join(kept) if any(kept) else ""


@target_factory.reg_driver
@attr.s(eq=False)
class TolvaneDriver(Driver):
    """Runs ``tolvane --run STEP ...`` against the bound serial port.

    Args:
        directory (str): the firmware folder the run works in (``--dir``): a key of the
            environment's ``paths:`` or a folder (relative to the environment file); the loader
            images, ``wardengx.hex``, the files to load and ``btl.log`` are there.
        timeout (float): seconds a whole run may take before it is stopped.
        options (list): more words for tolvane before ``--run`` (``/b=4800``, ``--timestamps``).
    """

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    directory = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    timeout = attr.ib(default=600.0, converter=float)
    options = attr.ib(default=attr.Factory(list), validator=attr.validators.instance_of(list))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(f"{self}({self.target})")

    def on_activate(self):
        pass

    def on_deactivate(self):
        pass

    # What the run is given.

    def _tool(self):
        env = self.target.env
        if env:
            tool = env.config.get_tool("tolvane")
            if tool:
                return tool
        return "tolvane"

    def _directory(self):
        if self.directory is None:
            return None
        env = self.target.env
        if env is None:
            return os.path.abspath(self.directory)
        try:
            return env.config.get_path(self.directory)
        except KeyError:
            return env.config.resolve_path(self.directory)

    def _line_options(self):
        speed = getattr(self.port, "speed", None)
        if speed in LINE_RATES:
            return [f"/b={speed}"]
        if speed is not None:
            self.logger.warning("port speed %s is not one of TOLVANE's rates: the run uses 9600", speed)
        return []

    def _command(self, steps, report):
        command = [self._tool(), f"--port={port_address(self.port)}"]
        directory = self._directory()
        if directory is not None:
            command.append(f"--dir={directory}")
        command += [f"--name={self.target.name}", f"--report={report}"]
        command += self._line_options() + [str(word) for word in self.options]
        return command + ["--run"] + [str(word) for word in steps]

    # Other users of the port.

    def _sharing_drivers(self):
        """The active drivers other than this one bound to the same port, such as a console's
        SerialDriver (deactivating one deactivates what runs on top of it too)."""
        return [
            driver for driver in self.target.drivers
            if driver is not self and driver.state is BindingState.active and self.port in driver.suppliers
        ]

    def _with_port_alone(self, run):
        active = [driver for driver in self.target.drivers if driver.state is BindingState.active]
        for driver in self._sharing_drivers():
            self.logger.debug("deactivating %s for the run", driver)
            self.target.deactivate(driver)
        try:
            result = run()
        except BaseException:
            # The run's own error is the one to see; a console that cannot come back (its port
            # gone too) is only logged.
            self._activate_again(active, quiet=True)
            raise
        self._activate_again(active, quiet=False)
        return result

    def _activate_again(self, active, quiet):
        """Activates again everything that was active before the run (a deactivated driver's
        own clients too), in the order it was activated."""
        for driver in active:
            if driver.state is BindingState.active:
                continue
            self.logger.debug("activating %s again", driver)
            try:
                self.target.activate(driver)
            except Exception as error:  # pylint: disable=broad-except
                if not quiet:
                    raise
                self.logger.warning("%s could not be activated again: %s", driver, error)

    # The run.

    def _execute(self, steps):
        folder = tempfile.mkdtemp(prefix="tolvane-labgrid-")
        try:
            report_path = os.path.join(folder, "report.json")
            command = self._command(steps, report_path)
            self.logger.info("running %s", " ".join(command))
            out, err, status, timed_out = self._spawn(command)
            for line in err.splitlines():
                self.logger.info("%s", line)
            report = None
            if os.path.exists(report_path):
                with open(report_path, encoding="utf-8") as file:
                    report = json.load(file)
            if timed_out:
                raise self._failure(
                    steps, status, out, err, report, f"tolvane did not end within {self.timeout:g} s and was stopped"
                )
            if status != 0:
                raise self._failure(steps, status, out, err, report)
            if report is None:
                raise ExecutionError(
                    "tolvane ended with status 0 but wrote no report", stdout=out.splitlines(), stderr=err.splitlines()
                )
            return report
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def _spawn(self, command):
        """Runs the command to its end: its output, its status and whether its time ran out."""
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        timed_out = False
        try:
            out, err = process.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            process.send_signal(signal.SIGTERM)
            try:
                out, err = process.communicate(timeout=STOP_GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
        return out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), process.returncode, timed_out

    def _failure(self, steps, status, out, err, report, cause=None):
        """The ExecutionError for a run that did not succeed: the step it failed at and why, then
        the board's last lines."""
        failed = None
        for number, entry in enumerate((report or {}).get("steps", []), start=1):
            if entry.get("status") in ("failed", "stopped"):
                failed = (number, entry)
                break
        if failed is not None:
            number, entry = failed
            verb = "stopped" if entry.get("status") == "stopped" else "failed"
            reason = entry.get("error") or entry.get("status")
            message = f"step {number} {entry.get('step')} {verb}: {reason}"
        else:
            # Before any step (the port not there, a usage error): the report's error, or
            # standard error's last line where there is no report.
            last = [line for line in err.splitlines() if line.strip()]
            reason = (report or {}).get("error") or (last[-1] if last else f"status {status}")
            message = f"tolvane --run {' '.join(str(word) for word in steps)} failed: {reason}"
        if cause:
            message = f"{cause}: {message}"
        elif status < 0:
            message += f" (tolvane ended by signal {-status})"
        board = _shown_tail(out, BOARD_LINES_SHOWN)
        if board:
            message += "\nthe board's last lines:\n" + board
        return ExecutionError(message, stdout=out.splitlines(), stderr=err.splitlines())

    # The steps.

    @Driver.check_active
    @step(args=["steps"])
    def run(self, *steps):
        """Runs the steps in order (``bootmon``, ``download=FILE``, ``expect=TEXT``, ...; see
        ``tolvane --help``) and returns the report."""
        if not steps:
            raise ValueError("run() needs at least one step")
        return self._with_port_alone(lambda: self._execute(steps))

    def bootstrap(self):
        """Bootstraps the board into its minimal monitor."""
        return self.run("boot")

    def bootstrap_monitor(self):
        """Bootstraps the board, loads ``wardengx.hex`` and starts the resident monitor."""
        return self.run("bootmon")

    def download(self, file):
        """Loads an Intel HEX file (found in the firmware folder when relative) into the board."""
        return self.run(f"download={file}")

    def burn(self, file):
        """Programs the board's EEPROM from an Intel HEX file."""
        return self.run(f"burn={file}")

    def erase(self):
        """Erases the board's EEPROM."""
        return self.run("erase")
