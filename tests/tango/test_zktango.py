"""zk-tango with real parts: a Tango database of its own, zk-sim on loopback,
the zk-tango server and the PyTango client."""

import re
import socket
import struct
import subprocess
import threading
import time

import pytest
import tango

from conftest import ZK_SIM, ZK_TANGO, Servers, Sim, Sims, server_env, unit_devices, wait_until

# zk-sim's bus when given no modules.
DEFAULT_BUS = {0: "common", 1: "sspd-m0", 2: "sspd-m1", 3: "temp-m0", 4: "temp-m1",
               5: "heater-m0", 6: "sis-bias-m0", 7: "sis-cl-m0"}
# Attributes whose names Tango's own would shadow.
RENAMED = {"status": "statusByte"}


def sim_defaults():
    """Every kind's default values as zk-sim itself lists them: {kind: {name: text}}."""
    out = subprocess.run([ZK_SIM, "--list-kinds"], capture_output=True, text=True, check=True).stdout
    kinds, kind = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            kind = line.strip()
        elif line.strip().startswith("defaults:"):
            values = {}
            for item in line.split(":", 1)[1].strip().split(","):
                key, _, value = item.partition("=")
                values[key] = value
            kinds[kind] = values
    return kinds


def matches(value, text):
    """Whether an attribute's value is the one zk-sim was given as text; None when they cannot be compared."""
    if isinstance(value, str):
        return value == text
    if isinstance(value, bool):
        return None
    parts = text.split("/")
    try:
        numbers = [float(int(p, 0)) if p.lower().startswith("0x") else float(p) for p in parts]
    except ValueError:
        return None
    if hasattr(value, "__len__"):
        if len(value) != len(numbers) or any(isinstance(v, (bool,)) or str(type(v)).find("bool") >= 0 for v in value):
            return None
        return all(abs(float(v) - n) <= 1e-5 * max(1.0, abs(n)) for v, n in zip(value, numbers))
    if len(numbers) != 1:
        return None
    return abs(float(value) - numbers[0]) <= 1e-5 * max(1.0, abs(numbers[0]))


def bus_frame(sim, address, command, payload=b""):
    """One question straight to zk-sim's relay, past the server: the reply's payload (None when unanswered)."""
    with socket.create_connection((sim.host, sim.port), timeout=2) as s:
        s.sendall(bytes([address, command, len(payload)]) + payload)
        s.settimeout(1)
        data = b""
        try:
            while len(data) < 3 or len(data) < 3 + data[2]:
                chunk = s.recv(512)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            return None
        return data[3:3 + data[2]] if len(data) >= 3 else None


def states(proxies):
    return [p.state() for p in proxies]


def wait_state(proxies, state, timeout):
    return wait_until(lambda: all(s == state for s in states(proxies)), timeout)


class Events:
    """A change-event subscriber: the values, and everything in order as
    ("value", value, quality, seconds) or ("error", reason, None, seconds)."""

    def __init__(self):
        self.values = []
        self.all = []
        self.lock = threading.Lock()

    def push_event(self, event):
        with self.lock:
            if event.err:
                self.all.append(("error", event.errors[0].reason, None, time.monotonic()))
            elif event.attr_value is not None:
                self.values.append(event.attr_value.value)
                self.all.append(("value", event.attr_value.value, event.attr_value.quality, time.monotonic()))

    def seen(self, predicate):
        with self.lock:
            return any(predicate(v) for v in self.values)

    def count(self):
        with self.lock:
            return len(self.values)

    def errors(self):
        with self.lock:
            return [e for e in self.all if e[0] == "error"]

    def last(self):
        with self.lock:
            return self.all[-1] if self.all else None


def subscribe(proxy, name, events=None):
    events = events or Events()
    ident = proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, events)
    return events, ident


@pytest.fixture(scope="module")
def bus(tango_db, tmp_path_factory):
    """zk-sim's default bus served by one zk-tango, shared by the tests below
    (the first one reads zk-sim's defaults before the others write):
    (sim, unit proxy, {address: module proxy})."""
    sims, servers = Sims(), Servers(tango_db, str(tmp_path_factory.mktemp("bus")))
    try:
        sim = sims()
        unit, modules, devices = unit_devices("one", sim.link, DEFAULT_BUS.keys(), {"PollPeriod": ["200"]})
        servers("one", devices)
        unit_proxy = tango.DeviceProxy(unit)
        module_proxies = {a: tango.DeviceProxy(n) for a, n in modules.items()}
        assert wait_state([unit_proxy], tango.DevState.ON, 10), unit_proxy.status()
        assert wait_state(module_proxies.values(), tango.DevState.ON, 15), \
            [p.status() for p in module_proxies.values()]
        yield sim, unit_proxy, module_proxies
    finally:
        servers.close()
        sims.close()


def test_every_module_kind_through_the_database(bus):
    sim, unit, modules = bus
    defaults = sim_defaults()
    listed = {int(line.split()[0]): line.split()[1] for line in unit.read_attribute("modules").value}
    assert listed == {a: k.upper() for a, k in DEFAULT_BUS.items()}
    assert unit.linkState == "Up"
    for address, kind in DEFAULT_BUS.items():
        proxy = modules[address]
        names = set(proxy.get_attribute_list())
        # Identity, then every value zk-sim was given, read through the server.
        assert proxy.read_attribute("type").value == defaults[kind]["type"]
        assert proxy.read_attribute("firmwareVersion").value == defaults[kind]["firmwareVersion"]
        compared = 0
        for key, text in defaults[kind].items():
            name = RENAMED.get(key, key)
            if name not in names:
                continue
            config = proxy.get_attribute_config(name)
            if config.writable == tango.AttrWriteType.WRITE:
                continue
            verdict = matches(proxy.read_attribute(name).value, text)
            assert verdict is not False, (address, name, proxy.read_attribute(name).value, text)
            compared += verdict is True
        assert compared >= 5, (kind, compared)
        # Every readable attribute reads, whatever its type.
        for name in names - {"State", "Status"}:
            if proxy.get_attribute_config(name).writable != tango.AttrWriteType.WRITE:
                proxy.read_attribute(name)
    assert "statusByte" in modules[1].get_attribute_list()
    # One class, one definition per name: dataValue0 is settable on an SSPD
    # and read-only on a temperature module M0, and both modules have it.
    for proxy in modules.values():
        assert "left out" not in proxy.status(), proxy.status()
    assert {"dataValue0", "dataValue1", "dataValue2"} <= set(modules[3].get_attribute_list())
    assert {"dataValue0", "dataValue1", "dataFlag"} <= set(modules[6].get_attribute_list())
    # The modules' floats are 32-bit: what zk-sim was given, not its float's double.
    assert modules[1].read_attribute("dataValue1").value == 0.85
    assert list(modules[1].read_attribute("eepromPair1").value) == [0.98, 0.01]
    assert unit.questions > 0
    assert 0.0 <= unit.errorShare <= 1.0 and unit.lateReplies >= 0 and unit.strayFrames >= 0
    assert sorted(unit.command_inout("Scan")) == sorted(unit.read_attribute("modules").value)
    # Init: the device starts again on the same session, with its attributes.
    modules[5].command_inout("Init")
    assert wait_state([modules[5]], tango.DevState.ON, 5), modules[5].status()
    assert modules[5].read_attribute("dataValue").value == pytest.approx(1.25)


def test_restarted_device_serves_only_its_own_module(bus):
    # A device made while the server runs starts with every attribute the
    # other modules' devices added: it must keep only its own module's.
    sim, unit, modules = bus
    proxy = modules[7]
    own = set(proxy.get_attribute_list())
    others = set().union(*(set(p.get_attribute_list()) for p in modules.values()))
    assert others - own, "the bus needs modules with attributes the restarted one lacks"
    tango.DeviceProxy(proxy.adm_name()).DevRestart(proxy.name())
    assert wait_state([proxy], tango.DevState.ON, 15), proxy.status()
    assert set(proxy.get_attribute_list()) == own
    for name in own - {"State", "Status"}:
        if proxy.get_attribute_config(name).writable != tango.AttrWriteType.WRITE:
            proxy.read_attribute(name)
    # The others still serve what they had.
    for address, other in modules.items():
        for name in set(other.get_attribute_list()) - own - {"State", "Status"}:
            if other.get_attribute_config(name).writable != tango.AttrWriteType.WRITE:
                other.read_attribute(name)


def test_write_reaches_the_module(bus):
    sim, _, modules = bus
    sspd = modules[1]
    sspd.write_attribute("paramValue0", 7.25)
    assert sspd.read_attribute("paramValue0").value == pytest.approx(7.25)
    # paramValue0 of an SSPD M0: getter 31, a little-endian float.
    assert struct.unpack("<f", bus_frame(sim, 1, 31))[0] == pytest.approx(7.25)
    # A switch: write-only, reaches the status byte.
    before = sspd.read_attribute("statusByte").value
    sspd.write_attribute("statusBit2", not (before & 0x04))
    assert wait_until(lambda: (sspd.read_attribute("statusByte").value & 0x04) != (before & 0x04), 3)


def test_bad_writes_are_refused(bus):
    _, _, modules = bus
    with pytest.raises(tango.DevFailed):
        modules[1].write_attribute("firmwareVersion", "9.9")
    with pytest.raises((tango.DevFailed, TypeError, ValueError)):
        modules[1].write_attribute("paramValue0", "warm")
    # dataValue0 is settable on an SSPD but read-only on a temperature module M0.
    with pytest.raises(tango.DevFailed):
        modules[3].write_attribute("dataValue0", 1.0)
    with pytest.raises(tango.DevFailed):
        modules[4].command_inout("StartRecycle", [1.0, 2.0])
    assert modules[1].state() == tango.DevState.ON


def test_recycle_runs_and_aborts(bus):
    _, _, modules = bus
    temp = modules[4]
    assert {"StartRecycle", "AbortRecycle", "RelayOffFor"} <= {c.cmd_name for c in temp.command_list_query()}
    assert "StartRecycle" not in {c.cmd_name for c in modules[3].command_list_query()}
    assert temp.RecycleStage == "Idle"
    temp.command_inout("StartRecycle", [30.0, 30.0, 30.0])
    assert wait_until(lambda: temp.RecycleStage not in ("Idle",), 3), temp.RecycleStage
    assert 0.0 <= temp.RecycleProgress <= 1.0
    temp.command_inout("AbortRecycle")
    assert wait_until(lambda: temp.RecycleStage in ("Idle", "Process Aborted"), 3), temp.RecycleStage
    temp.command_inout("RelayOffFor", [1, 0.5])


def test_change_events_of_a_temperature(bus):
    sim, unit, modules = bus
    temp = modules[3]
    events = Events()
    # dataValue2 of a temperature module M0: no configuration needed to subscribe.
    ident = temp.subscribe_event("dataValue2", tango.EventType.CHANGE_EVENT, events)
    archive = Events()
    ident_archive = temp.subscribe_event("dataValue2", tango.EventType.ARCHIVE_EVENT, archive)
    try:
        assert wait_until(lambda: events.count() >= 1, 3)
        # Changed on the module itself (setter 20 straight to zk-sim): the poll brings it.
        bus_frame(sim, 3, 20, struct.pack("<f", 5.25))
        assert wait_until(lambda: events.seen(lambda v: abs(v - 5.25) < 1e-6), 5)
        assert wait_until(lambda: archive.seen(lambda v: abs(v - 5.25) < 1e-6), 5)
        # A value written through Tango arrives as well.
        temp.write_attribute("dataValue2", 6.5)
        assert wait_until(lambda: events.seen(lambda v: abs(v - 6.5) < 1e-6), 5)
        # abs_change narrows them as it does for any Tango attribute.
        config = temp.get_attribute_config("dataValue2")
        config.events.ch_event.abs_change = "10"
        temp.set_attribute_config(config)
        count = events.count()
        bus_frame(sim, 3, 20, struct.pack("<f", 6.75))
        time.sleep(1.5)
        assert not events.seen(lambda v: abs(v - 6.75) < 1e-6)
        bus_frame(sim, 3, 20, struct.pack("<f", 40.0))
        assert wait_until(lambda: events.seen(lambda v: abs(v - 40.0) < 1e-6), 5)
        assert events.count() == count + 1
        # The unit device starts over (Init, a new session on the same link):
        # the module polls again and the subscription carries on.
        unit.command_inout("Init")
        assert wait_state([unit, temp], tango.DevState.ON, 5), temp.status()
        bus_frame(sim, 3, 20, struct.pack("<f", 80.0))
        assert wait_until(lambda: events.seen(lambda v: abs(v - 80.0) < 1e-6), 5)
    finally:
        temp.unsubscribe_event(ident)
        temp.unsubscribe_event(ident_archive)


# What the lab says of a temperature module M0 at 3 and an SSPD M0 at 1
# (zk-sim's defaults: dataValue0 4.21 and dataValue2 4.2 at 3, dataValue1
# 0.85 at 1).
DESCRIPTION = """\
unit: Test cryostat
modules:
  3:
    kind: TEMP-M0
    label: Sample stage
    values:
      dataValue0: {label: Stage 1, unit: K, format: "%.3f", warning: [null, 4.0], alarm: [1.5, 300]}
      dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}
  1:
    kind: SSPD-M0
    values:
      dataValue1: {label: Bias, unit: uA, alarm: [null, 0.5]}
"""


@pytest.fixture(scope="module")
def described(tango_db, tmp_path_factory):
    """A unit with a description file, and the user's own label for one
    attribute in the database: (sim, unit proxy, {address: module proxy})."""
    folder = tmp_path_factory.mktemp("described")
    path = folder / "unit.yaml"
    path.write_text(DESCRIPTION)
    sims, servers = Sims(), Servers(tango_db, str(folder))
    try:
        sim = sims(args=["--module", "1:sspd-m0", "--module", "3:temp-m0"])
        unit, modules, devices = unit_devices("meaning", sim.link, [1, 3], {"PollPeriod": ["200"]})
        devices[0][2]["Description"] = [str(path)]
        tango.Database().put_device_attribute_property(modules[3], {"dataValue2": {"label": ["My setpoint"]}})
        servers("meaning", devices)
        unit_proxy = tango.DeviceProxy(unit)
        module_proxies = {a: tango.DeviceProxy(n) for a, n in modules.items()}
        assert wait_until(lambda: all(p.state() in (tango.DevState.ON, tango.DevState.ALARM)
                                      for p in module_proxies.values()), 15), \
            [p.status() for p in module_proxies.values()]
        yield sim, unit_proxy, module_proxies
    finally:
        servers.close()
        sims.close()


def alarms(config):
    a = config.alarms
    return a.min_warning, a.max_warning, a.min_alarm, a.max_alarm


def test_description_gives_each_device_its_meaning(described):
    _, unit, modules = described
    temp, sspd = modules[3], modules[1]
    assert unit.state() == tango.DevState.ON, unit.status()
    stage = temp.get_attribute_config("dataValue0")
    assert (stage.label, stage.unit, stage.format) == ("Stage 1", "K", "%.3f")
    assert alarms(stage) == ("Not specified", "4", "1.5", "300")
    # The database's label is the user's: it stays; the rest is the file's.
    setpoint = temp.get_attribute_config("dataValue2")
    assert (setpoint.label, setpoint.unit, setpoint.min_value, setpoint.max_value) == ("My setpoint", "K", "0", "10")
    with pytest.raises(tango.DevFailed):
        temp.write_attribute("dataValue2", 11.0)
    # Undescribed: the name, no unit, the catalogue's format (0.012 is no "0.01").
    small = temp.get_attribute_config("dataValue4")
    assert (small.label, small.unit, small.format) == ("dataValue4", "", "%.6g")
    assert small.format % temp.dataValue4 == "0.012"
    # Per device, right for its kind: one class, one attribute, two accesses.
    assert "read-only" in stage.description
    assert "read-write" in setpoint.description
    assert "read-write" in sspd.get_attribute_config("dataValue0").description
    # A value between the warning and the alarm bounds.
    assert temp.read_attribute("dataValue0").quality == tango.AttrQuality.ATTR_WARNING
    assert temp.state() == tango.DevState.ALARM
    assert "dataValue0 (Stage 1) = 4.210 K, above the warning bound 4 K" in temp.status()


def test_alarm_bound_gives_alarm_quality_and_state(described):
    _, _, modules = described
    sspd = modules[1]
    reading = sspd.read_attribute("dataValue1")
    assert (reading.value, reading.quality) == (pytest.approx(0.85), tango.AttrQuality.ATTR_ALARM)
    assert sspd.state() == tango.DevState.ALARM
    assert "dataValue1 (Bias) = 0.85 uA, above the alarm bound 0.5 uA" in sspd.status()
    # State events need no polling: the bound moved by a client counts at once.
    states, ident = subscribe(sspd, "State")
    try:
        assert wait_until(lambda: states.seen(lambda v: v == tango.DevState.ALARM), 3)
        config = sspd.get_attribute_config("dataValue1")
        config.alarms.max_alarm = "2"
        sspd.set_attribute_config(config)
        assert wait_until(lambda: states.values[-1] == tango.DevState.ON, 3), states.all
        assert sspd.read_attribute("dataValue1").quality == tango.AttrQuality.ATTR_VALID
    finally:
        sspd.unsubscribe_event(ident)


def test_one_write_one_change_event(described):
    _, _, modules = described
    temp = modules[3]
    events, ident = subscribe(temp, "dataValue2")
    try:
        assert wait_until(lambda: events.count() >= 1, 3)
        # Polled every 200 ms; 0.3 is no float, the module keeps the nearest.
        before = events.count()
        temp.write_attribute("dataValue2", 0.3)
        time.sleep(1.0)
        assert events.values[before:] == [pytest.approx(0.3)], events.values
    finally:
        temp.unsubscribe_event(ident)


def test_two_units_two_servers_one_database(sims, servers):
    proxies = {}
    for instance, host, name in (("twoa", "127.0.0.2", "Detector A"), ("twob", "127.0.0.3", "Detector B")):
        sim = sims(host, ["--module", f"1:sspd-m0:description={name}", "--module", "3:temp-m0"])
        _, modules, devices = unit_devices(instance, sim.link, [1, 3])
        servers(instance, devices)
        proxies[name] = tango.DeviceProxy(f"zk/{instance}/1")
    # One client, by device name alone.
    for name, proxy in proxies.items():
        assert wait_state([proxy], tango.DevState.ON, 15), proxy.status()
        # (read_attribute: DeviceProxy has a description() of its own)
        assert proxy.read_attribute("description").value == name
    # Module 3 is found after module 1: its attributes come with it.
    third = tango.DeviceProxy("zk/twob/3")
    assert wait_state([third], tango.DevState.ON, 15), third.status()
    assert third.read_attribute("type").value == "TEMP-M0"


def test_server_restart_remakes_every_device(sims, servers):
    # RestartServer deletes the server's device classes and asks for new
    # ones: every device comes back with its own module's attributes.
    sim = sims(args=["--module", "1:sspd-m0", "--module", "3:temp-m0", "--module", "4:temp-m1"])
    _, modules, devices = unit_devices("again", sim.link, [1, 3, 4])
    server = servers("again", devices)
    proxies = [tango.DeviceProxy(m) for m in modules.values()]
    assert wait_state(proxies, tango.DevState.ON, 15), [p.status() for p in proxies]
    before = [set(p.get_attribute_list()) for p in proxies]
    admin = tango.DeviceProxy(proxies[0].adm_name())
    database = tango.Database()
    for _ in range(2):
        # RestartServer returns before the restart: the devices' export time
        # in the database (to the second) tells the new devices from the old.
        exported = [database.get_device_info(p.name()).started_date for p in proxies]
        time.sleep(1.1)
        admin.RestartServer()
        assert wait_until(lambda: [database.get_device_info(p.name()).started_date for p in proxies] != exported
                          and all(state_or_none(p) == tango.DevState.ON for p in proxies), 20), \
            [state_or_none(p) for p in proxies]
        assert [set(p.get_attribute_list()) for p in proxies] == before
        assert proxies[0].read_attribute("type").value == "SSPD-M0"
        assert proxies[2].read_attribute("RecycleStage").value == "Idle"
    assert server.alive()


def state_or_none(proxy):
    """The device's state, or None while the server makes it anew."""
    try:
        return proxy.state()
    except tango.DevFailed:
        return None


def test_unit_lost_and_back(sims, servers):
    sim = sims()
    unit, modules, devices = unit_devices("lost", sim.link, [1, 4], {"PollPeriod": ["200"]})
    server = servers("lost", devices)
    unit_proxy = tango.DeviceProxy(unit)
    module_proxies = [tango.DeviceProxy(m) for m in modules.values()]
    assert wait_state(module_proxies, tango.DevState.ON, 15)
    assert module_proxies[0].dataValue0 == pytest.approx(12.5)
    # No polling is configured anywhere: the server pushes these itself.
    value_events, value_id = subscribe(module_proxies[0], "dataValue0")
    # A setting, which no poll asks for: read once when the module is back.
    param_events, param_id = subscribe(module_proxies[0], "paramValue0")
    state_events, state_id = subscribe(module_proxies[0], "State")
    link_events, link_id = subscribe(unit_proxy, "linkState")
    try:
        assert wait_until(lambda: value_events.count() >= 1 and state_events.count() >= 1
                          and link_events.count() >= 1, 3)
        assert link_events.values[-1] == "Up"

        sim.kill()
        lost = time.monotonic()
        assert wait_until(lambda: value_events.errors() and param_events.errors(), 5), value_events.all
        print(f"error event after {value_events.errors()[0][3] - lost:.2f} s")
        assert wait_state([unit_proxy] + module_proxies, tango.DevState.FAULT, 3), \
            [p.status() for p in module_proxies]
        assert "down" in unit_proxy.status()
        assert wait_until(lambda: state_events.seen(lambda v: v == tango.DevState.FAULT), 3)
        assert wait_until(lambda: link_events.seen(lambda v: v == "Down"), 3)
        # Reads say at once that there is no value, and pass none off as one.
        started = time.monotonic()
        reading = module_proxies[0].read_attribute("dataValue0")
        assert time.monotonic() - started < 1.0
        assert reading.quality == tango.AttrQuality.ATTR_INVALID
        with pytest.raises(tango.DevFailed):
            module_proxies[1].command_inout("AbortRecycle")

        # Back with another value, and module 4 silent: what is read after is
        # the module's new value; the silent module faults on its own device.
        values_before = value_events.count()
        sim.start(["--module", "1:sspd-m0:dataValue0=33.5", "--module", "4:temp-m1:loss=1"])
        back = time.monotonic()
        assert wait_state([unit_proxy, module_proxies[0]], tango.DevState.ON, 3), module_proxies[0].status()
        print(f"ON after {time.monotonic() - back:.2f} s")
        assert wait_until(lambda: value_events.count() > values_before, 3)
        assert value_events.last()[:3] == ("value", pytest.approx(33.5), tango.AttrQuality.ATTR_VALID)
        assert wait_until(lambda: param_events.last()[0] == "value", 3), param_events.all
        reading = module_proxies[0].read_attribute("dataValue0")
        assert (reading.value, reading.quality) == (pytest.approx(33.5), tango.AttrQuality.ATTR_VALID)
        assert wait_until(lambda: state_events.values[-1] == tango.DevState.ON, 3)
        assert wait_until(lambda: link_events.values[-1] == "Up", 3)

        assert wait_state([module_proxies[1]], tango.DevState.FAULT, 10), module_proxies[1].status()
        assert re.search(r"module 4 not answering since \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", module_proxies[1].status()), \
            module_proxies[1].status()
        assert module_proxies[1].read_attribute("type").quality == tango.AttrQuality.ATTR_INVALID
        assert unit_proxy.state() == tango.DevState.ON and module_proxies[0].state() == tango.DevState.ON
    finally:
        for ident in (value_id, param_id, state_id):
            module_proxies[0].unsubscribe_event(ident)
        unit_proxy.unsubscribe_event(link_id)
    assert server.alive()


def test_bad_configuration_faults_and_says_why(sims, servers, tmp_path):
    sim = sims()
    bad_description = tmp_path / "unit.yaml"
    bad_description.write_text("modules:\n  1:\n    values:\n      dataValue0: {colour: red}\n")
    other_kind = tmp_path / "other.yaml"
    other_kind.write_text("modules:\n  1:\n    kind: TEMP-M0\n")
    closed = Sim()  # a port nobody listens on
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed.port = s.getsockname()[1]
    devices = [
        ("zk/bad/spec", "ZkControlUnit", {"Link": ["telnet:/nowhere"]}),
        ("zk/bad/refused", "ZkControlUnit", {"Link": [closed.link]}),
        ("zk/bad/nolink", "ZkControlUnit", {}),
        ("zk/bad/good", "ZkControlUnit", {"Link": [sim.link]}),
        ("zk/bad/description", "ZkControlUnit", {"Link": [sim.link], "Description": [str(bad_description)]}),
        ("zk/bad/kind", "ZkControlUnit", {"Link": [sim.link], "Description": [str(other_kind)]}),
        ("zk/bad/m-spec", "ZkModule", {"ControlUnit": ["zk/bad/spec"], "Address": ["1"]}),
        ("zk/bad/m-noaddress", "ZkModule", {"ControlUnit": ["zk/bad/good"]}),
        ("zk/bad/m-nounit", "ZkModule", {"ControlUnit": ["zk/elsewhere/unit"], "Address": ["1"]}),
        ("zk/bad/m-empty", "ZkModule", {"ControlUnit": ["zk/bad/good"], "Address": ["20"]}),
        ("zk/bad/m-range", "ZkModule", {"ControlUnit": ["zk/bad/good"], "Address": ["40"]}),
        ("zk/bad/m-good", "ZkModule", {"ControlUnit": ["zk/bad/good"], "Address": ["1"]}),
    ]
    server = servers("bad", devices)
    expect = {
        "zk/bad/spec": "telnet:/nowhere",
        "zk/bad/refused": "refused",
        "zk/bad/nolink": "Link",
        "zk/bad/description": 'unit.yaml:4: unknown key "colour"',
        "zk/bad/m-spec": "telnet:/nowhere",
        "zk/bad/m-noaddress": "Address",
        "zk/bad/m-nounit": "zk/elsewhere/unit",
        "zk/bad/m-empty": "address 20",
        "zk/bad/m-range": "40",
    }
    for name, words in expect.items():
        proxy = tango.DeviceProxy(name)
        assert wait_until(lambda: proxy.state() == tango.DevState.FAULT and words in proxy.status(), 10), \
            (name, proxy.state(), proxy.status())
    # A file written for another module: the unit says so, the values still come.
    kind = tango.DeviceProxy("zk/bad/kind")
    assert wait_until(lambda: kind.state() == tango.DevState.ALARM, 10), kind.status()
    assert f"module 1 is SSPD-M0, but {other_kind} says TEMP-M0" in kind.status()
    good = tango.DeviceProxy("zk/bad/m-good")
    assert wait_state([good], tango.DevState.ON, 10)
    assert good.type == "SSPD-M0"
    assert server.alive()


def test_a_second_server_of_the_same_name_exits_with_1(sims, servers, tango_db):
    # Tango ends such a server itself, with status 255; zk-tango's manual
    # page, as every tool's, says 1 for a server that could not start.
    sim = sims()
    _, _, devices = unit_devices("twice", sim.link, [1])
    first = servers("twice", devices)
    second = subprocess.run([ZK_TANGO, "twice"], env=server_env(tango_db.tango_host), capture_output=True,
                            text=True, timeout=60)
    assert second.returncode == 1, (second.returncode, second.stdout, second.stderr)
    assert "Ready to accept request" not in second.stdout
    assert first.alive()


def test_lossy_bus_faults_a_module_and_recovers(sims, servers):
    sim = sims(args=["--loss", "0.3", "--module", "1:sspd-m0"])
    _, modules, devices = unit_devices("lossy", sim.link, [1], {"PollPeriod": ["50"]})
    # Short timeouts and three tries: the scan finds the module (27 in 1000
    # scans would miss it and wait for a rescan), and a poll at 20 Hz still
    # meets three unanswered tries in a row about every two seconds.
    devices[0][2].update({"Timeout": ["100"], "Attempts": ["3"]})
    server = servers("lossy", devices)
    proxy = tango.DeviceProxy(modules[1])
    seen = set()

    def fault_then_on():
        state = proxy.state()
        if state == tango.DevState.FAULT and "not answering" in proxy.status():
            seen.add("fault")
        elif state == tango.DevState.ON and "fault" in seen:
            seen.add("on after fault")
        return "on after fault" in seen

    assert wait_until(fault_then_on, 30, step=0.02), seen
    for _ in range(5):
        # A value or INVALID, never an old value passed off as new.
        reading = proxy.read_attribute("dataValue0")
        assert reading.quality == tango.AttrQuality.ATTR_INVALID or reading.value == pytest.approx(12.5)
    assert server.alive()
    assert tango.DeviceProxy("zk/lossy/unit").errorShare > 0


def test_without_a_database(sims, nodb_server):
    sim = sims()
    server, port = nodb_server("nodb", ["zk/nodb/unit"], ["zk/nodb/1"], {"zk/nodb/unit": {"Link": sim.link}})
    proxy = tango.DeviceProxy(f"tango://127.0.0.1:{port}/zk/nodb/1#dbase=no")
    assert wait_state([proxy], tango.DevState.ON, 15), proxy.status()
    assert proxy.dataValue0 == pytest.approx(12.5)
    proxy.write_attribute("paramValue1", 3.5)
    assert proxy.paramValue1 == pytest.approx(3.5)
    assert struct.unpack("<f", bus_frame(sim, 1, 33))[0] == pytest.approx(3.5)
    unit = tango.DeviceProxy(f"tango://127.0.0.1:{port}/zk/nodb/unit#dbase=no")
    assert unit.state() == tango.DevState.ON
    assert server.alive()
