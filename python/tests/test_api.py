"""The fixed API on zk-sim's default bus: scan, names, types, writes, errors."""

import math

import pytest

import zkplugins
from conftest import DEFAULT_BUS, wait_for

# The Python form of every catalogue type.
SCALAR_TYPES = {
    "float": float,
    "uint": int,
    "byte": int,
    "status": int,
    "enum": int,
    "bool": bool,
    "text": str,
    "udid": str,
    "bytes": bytes,
}


def check_type(module, name, value):
    kind = module.info(name)["type"]
    where = "%s %s = %r" % (module.kind, name, value)
    if kind in SCALAR_TYPES:
        assert type(value) is SCALAR_TYPES[kind], where
        if kind == "udid":
            assert len(value) == 24 and int(value, 16) >= 0, where
        if kind in ("byte", "status"):
            assert 0 <= value <= 255, where
    elif kind == "float-pair":
        assert type(value) is tuple and len(value) == 2, where
        assert all(type(v) is float for v in value), where
    elif kind == "relays":
        assert type(value) is tuple and len(value) == 2, where
        assert all(type(v) is bool for v in value), where
    elif kind == "float-list":
        assert type(value) is tuple and all(type(v) is float for v in value), where
    elif kind == "record":
        assert type(value) is dict and value, where
        for field, field_value in value.items():
            if field in module.names():
                check_type(module, field, field_value)
    else:
        pytest.fail("unknown type %s of %s" % (kind, where))


def test_scan_finds_the_eight_modules(unit):
    found = unit.scan()
    assert {m.address: m.kind for m in found} == DEFAULT_BUS
    for m in found:
        assert m.firmware == "2.4.1"
        assert m.type and m.modification and m.hardware and m.description
        assert len(m.udid) == 24 and int(m.udid, 16) > 0
        assert m.complete
    assert unit.state == "up"
    assert "SSPD-M0" in repr(found[1])


@pytest.mark.parametrize("address", sorted(DEFAULT_BUS))
def test_every_readable_property_reads_with_its_type(unit, address):
    module = unit.module(address)
    assert module.kind == DEFAULT_BUS[address]
    assert module.address == address
    names = module.names()
    assert "firmwareVersion" in names and len(names) == len(set(names))
    read = 0
    for name in names:
        info = module.info(name)
        assert {"type", "access", "group", "live", "description"} <= set(info)
        assert info["access"] in ("read", "write", "read-write", "switch")
        if info["access"] in ("read", "read-write"):
            check_type(module, name, module.read(name))
            read += 1
    assert read > 0
    assert module.read("firmwareVersion") == "2.4.1"


# A value next to the one read, of the same type, for every type a write takes.
def other_value(kind, value):
    if kind == "float":
        return value + 1.5
    if kind in ("uint", "byte", "status", "enum"):
        return value ^ 1
    if kind == "bool":
        return not value
    if kind == "float-pair":
        return (value[0] + 0.5, value[1] - 0.25)
    if kind == "bytes":
        return bytes(b ^ 0x5A for b in value)
    return None


def test_writes_read_back(unit):
    module = unit.module(1)
    module.write("paramValue2", 1.5)
    assert module.read("paramValue2") == 1.5
    written = 0
    for address in sorted(DEFAULT_BUS):
        module = unit.module(address)
        for name in module.names():
            info = module.info(name)
            if info["access"] != "read-write" or info["group"] == "identity":
                continue
            value = other_value(info["type"], module.read(name))
            if value is None:
                continue
            module.write(name, value)
            back = module.read(name)
            if info["type"] == "float-pair":
                assert back == pytest.approx(value, rel=1e-6), (module.kind, name)
            elif info["type"] == "float":
                assert math.isclose(back, value, rel_tol=1e-6), (module.kind, name, value, back)
            else:
                assert back == value, (module.kind, name)
            written += 1
    assert written >= 8


def test_stats_count_questions(unit):
    module = unit.module(3)
    before = unit.stats()
    assert set(before) == {"questions", "errors", "late_replies", "stray_frames", "recent_questions",
                           "recent_errors"}
    for _ in range(5):
        module.read("firmwareVersion")
    after = unit.stats()
    assert after["questions"] >= before["questions"] + 5
    assert after["errors"] == before["errors"]


def test_names_values_and_access_are_checked(unit):
    module = unit.module(1)
    with pytest.raises(KeyError):
        module.read("noSuchValue")
    with pytest.raises(KeyError):
        module.write("noSuchValue", 1.0)
    with pytest.raises(KeyError):
        module.info("noSuchValue")
    with pytest.raises(TypeError):
        module.write("paramValue2", "1.5")
    with pytest.raises(TypeError):
        module.write("paramValue2", True)
    with pytest.raises(ValueError):
        module.write("paramValue2", 1e300)
    with pytest.raises(PermissionError):
        module.write("firmwareVersion", "9.9.9")
    with pytest.raises(TypeError):
        unit.module("1")
    with pytest.raises(ValueError):
        unit.module(32)
    # Every kind: a byte refuses 256, a read-only refuses a write, a
    # write-only refuses a read.
    seen = set()
    for address in sorted(DEFAULT_BUS):
        module = unit.module(address)
        for name in module.names():
            info = module.info(name)
            if info["type"] == "byte" and info["access"] == "read-write":
                with pytest.raises(ValueError):
                    module.write(name, 256)
                with pytest.raises(ValueError):
                    module.write(name, -1)
                seen.add("byte")
            if info["access"] in ("write", "switch"):
                with pytest.raises(PermissionError):
                    module.read(name)
                seen.add("write-only")
            if info["type"] == "float-pair" and info["access"] == "read-write":
                with pytest.raises(ValueError):
                    module.write(name, (1.0, 2.0, 3.0))
                with pytest.raises(TypeError):
                    module.write(name, 1.0)
                seen.add("pair")
    assert seen == {"byte", "write-only", "pair"}


def test_a_module_that_is_not_there_does_not_answer(start_sim):
    sim = start_sim("--module", "1:sspd-m0")
    with zkplugins.connect(sim.spec, timeout_ms=100) as unit:
        with pytest.raises(zkplugins.NoAnswer) as raised:
            unit.module(9)
        assert isinstance(raised.value, TimeoutError)
        assert isinstance(raised.value, zkplugins.Error)


def test_a_silent_module_does_not_answer(start_sim):
    sim = start_sim()
    with zkplugins.connect(sim.spec, timeout_ms=100) as unit:
        module = unit.module(3)
        # The same unit with every question lost, on the same port.
        sim.stop()
        sim.start(["--loss", "1.0"])
        assert wait_for(lambda: unit.state == "up")
        assert wait_for(lambda: _no_answer(module), timeout=5)
        with pytest.raises(TimeoutError):
            module.read("firmwareVersion")
        assert unit.stats()["errors"] > 0


def _no_answer(module):
    try:
        module.read("firmwareVersion")
    except zkplugins.NoAnswer:
        return True
    except zkplugins.LinkDown:
        return False
    return False


def test_link_down_after_the_unit_is_gone(start_sim):
    sim = start_sim()
    with zkplugins.connect(sim.spec) as unit:
        module = unit.module(3)
        sim.kill()
        assert wait_for(lambda: unit.state == "down", timeout=5)
        assert unit.state_reason
        with pytest.raises(zkplugins.LinkDown) as raised:
            module.read("firmwareVersion")
        assert isinstance(raised.value, ConnectionError)


def test_bad_spec_and_closed_unit(sim):
    for spec in ("", "tcp://", "udp://127.0.0.1:9876", "tcp://127.0.0.1:99999"):
        with pytest.raises(ValueError):
            zkplugins.connect(spec)
    unit = zkplugins.connect(sim.spec)
    module = unit.module(3)
    unit.close()
    unit.close()
    assert unit.closed and unit.state == "closed"
    for call in (unit.scan, unit.stats, lambda: unit.module(3), lambda: module.read("firmwareVersion"),
                 lambda: module.write("firmwareVersion", "x")):
        with pytest.raises(zkplugins.Error):
            call()
    with zkplugins.connect(sim.spec) as other:
        assert other.module(3).read("firmwareVersion") == "2.4.1"
    assert other.closed


def test_docstrings_and_stub():
    import os
    for name in ("connect", "flash", "Unit", "Module", "ModuleInfo", "Subscription", "Change",
                 "Recycle", "Error", "NoAnswer", "LinkDown"):
        assert getattr(zkplugins, name).__doc__, name
    for cls in (zkplugins.Unit, zkplugins.Module, zkplugins.Subscription, zkplugins.Recycle):
        for attr, value in vars(cls).items():
            if not attr.startswith("_") and callable(value):
                assert value.__doc__, "%s.%s" % (cls.__name__, attr)
    stub = os.path.join(os.path.dirname(zkplugins.__file__), "zkplugins.pyi")
    with open(stub) as f:
        text = f.read()
    for cls in (zkplugins.Unit, zkplugins.Module, zkplugins.Subscription, zkplugins.Recycle):
        for attr in vars(cls):
            if not attr.startswith("_"):
                assert "def %s(" % attr in text or " %s:" % attr in text, "%s.%s" % (cls.__name__, attr)
