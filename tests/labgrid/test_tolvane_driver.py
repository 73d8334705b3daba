"""TolvaneDriver through labgrid's pytest plugin, against the boards run_labgrid.py started: the
steps end to end, the console on the same port put aside and given back, a failing board and a
port that is not there raising ExecutionError, and the port read again at every call.

The tests share the main board: each leaves it running its resident monitor."""

import pytest

from labgrid.driver import ExecutionError, SerialDriver
from labgrid.resource import NetworkSerialPort, RawSerialPort


def port_resource(target, env):
    kind = NetworkSerialPort if env.config.get_option("mode") == "network" else RawSerialPort
    return target.get_resource(kind)


@pytest.fixture
def tolvane(target):
    return target.get_driver("TolvaneDriver")


@pytest.fixture
def faulty(env):
    return env.get_target("faulty")


def step_states(report):
    return [(entry["step"], entry["status"]) for entry in report["steps"]]


def test_steps_load_and_burn_the_board(tolvane):
    report = tolvane.bootstrap_monitor()
    assert step_states(report) == [("bootmon", "ok")]
    assert report["status"] == 0
    report = tolvane.run("download=sample", "expect=load done: 20 records")
    assert step_states(report) == [("download=sample", "ok"), ("expect=load done: 20 records", "ok")]
    assert report["steps"][0]["records"] == 20
    report = tolvane.run("burn=sample", "expect=burn done: 20 records")
    assert step_states(report) == [("burn=sample", "ok"), ("expect=burn done: 20 records", "ok")]
    assert step_states(tolvane.erase()) == [("erase", "ok")]
    assert step_states(tolvane.bootstrap()) == [("boot", "ok")]
    report = tolvane.run("boot", "expect=Pebblerun V1.0 minimal monitor")
    assert step_states(report)[-1] == ("expect=Pebblerun V1.0 minimal monitor", "ok")
    assert step_states(tolvane.bootstrap_monitor()) == [("bootmon", "ok")]


def test_each_method_returns_its_own_run(tolvane):
    assert step_states(tolvane.bootstrap_monitor()) == [("bootmon", "ok")]
    # download() and burn() name the file as given; the firmware folder is where it is found.
    assert step_states(tolvane.download("sample.hex")) == [("download=sample.hex", "ok")]
    assert step_states(tolvane.burn("sample")) == [("burn=sample", "ok")]


def test_the_console_is_put_aside_for_a_run_and_given_back(target, tolvane):
    console = target.get_driver(SerialDriver)
    console.write(b"h\r")
    console.expect("Wardenflow V2.0 commands")
    # While the console holds the port a second client would be refused (ser2net) or would
    # take the board's answers from the run (a device read twice); the burn sees all of them.
    report = tolvane.run("burn=sample", "expect=burn done: 20 records")
    assert step_states(report)[-1] == ("expect=burn done: 20 records", "ok")
    assert report["steps"][0]["acks"] > 400
    assert console.state.name == "active"
    console.write(b"h\r")
    console.expect("Wardenflow V2.0 commands")


def test_a_failing_board_raises_naming_the_step_and_its_text(faulty):
    driver = faulty.get_driver("TolvaneDriver")
    with pytest.raises(ExecutionError) as raised:
        driver.run("wait=10", "burn=sample", "expect=burn done")
    message = raised.value.msg
    assert message.startswith("step 2 burn=sample failed: acknowledgement missed"), message
    # What the board and the commands wrote into the window comes with it.
    assert "the board's last lines:" in message
    assert "Handshake failed" in message
    assert any("EEPROM burn" in line for line in raised.value.stdout)


def test_a_port_that_is_not_there_raises_with_the_reason(target, env, tolvane):
    resource = port_resource(target, env)
    kept = resource.port
    dead = env.config.get_option("dead_port")
    resource.port = int(dead) if isinstance(kept, int) else dead
    try:
        with pytest.raises(ExecutionError) as raised:
            tolvane.run("boot")
    finally:
        resource.port = kept
    message = raised.value.msg
    assert message.startswith("tolvane --run boot failed: "), message
    assert str(dead) in message
    assert "cannot" in message
    # A usage error has no report: standard error says why.
    with pytest.raises(ExecutionError) as raised:
        tolvane.run("byte=1FF")
    assert raised.value.msg.startswith("tolvane --run byte=1FF failed: tolvane: \"byte=1FF\": not a byte"), raised.value.msg


def test_the_port_is_read_again_at_every_call(target, env, faulty, tolvane):
    resource = port_resource(target, env)
    kept = resource.port
    # The place now serves another board's port: the next call goes there, the one after back.
    moved = port_resource(faulty, env).port
    resource.port = moved
    try:
        report = tolvane.run("wait=1")
    finally:
        resource.port = kept
    assert report["device"].endswith(str(moved)), report["device"]
    report = tolvane.run("wait=1")
    assert report["device"].endswith(str(kept)), report["device"]
    assert report["name"] == "main"


@pytest.mark.parametrize(
    "resource, address",
    [
        (dict(kind="network", host="127.0.0.1", port=4001), "rfc2217://127.0.0.1:4001"),
        (dict(kind="network", host="farm-exporter", port=4002, protocol="raw"), "tcp://farm-exporter:4002"),
        (dict(kind="network", host="[::1]", port=4003), "rfc2217://[::1]:4003"),
        (dict(kind="network", host="[fd00::17]", port=4004, protocol="raw"), "tcp://[fd00::17]:4004"),
        (dict(kind="local", port="/dev/serial/by-id/usb-FTDI_X-if00-port0"), "/dev/serial/by-id/usb-FTDI_X-if00-port0"),
    ],
)
def test_the_port_as_tolvane_names_it(resource, address):
    from labgrid import Target
    from tolvane_labgrid import port_address

    fields = dict(resource)
    kind = fields.pop("kind")
    target = Target(f"address-{len(address)}")
    made = (NetworkSerialPort if kind == "network" else RawSerialPort)(target, None, **fields)
    assert port_address(made) == address


def test_a_run_past_its_time_is_stopped_with_its_report(tolvane):
    kept = tolvane.timeout
    # Past the quiet start (at most 2 s), well inside the wait.
    tolvane.timeout = 8.0
    try:
        with pytest.raises(ExecutionError) as raised:
            tolvane.run("send=h\\r", "wait=600000", "erase")
    finally:
        tolvane.timeout = kept
    # Stopped with SIGTERM, so tolvane wrote its report and let the port go.
    message = raised.value.msg
    assert message.startswith("tolvane did not end within 8 s and was stopped: step 2 wait=600000 stopped"), message
    assert "SIGTERM" in message
    assert step_states(tolvane.run("send=h\\r", "expect=Wardenflow V2.0 commands"))[-1][1] == "ok"
