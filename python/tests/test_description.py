"""A unit description: labels and bounds in info(), refused writes, quality, float values."""

import os
import time

import pytest

import zkplugins
from conftest import Sim, wait_for

# The lab's file for zk-sim's default bus (TEMP-M0 at 3, TEMP-M1 at 4), with
# bounds on a read-write float of the SSPD at 1, whose quality a test walks
# through by writing it, and a kind that is not the one found at 2 (SSPD-M1).
UNIT_YAML = """\
unit: Cryostat 1
modules:
  3:
    kind: TEMP-M0
    label: Sample stage
    values:
      dataValue0: {label: Stage 1, unit: K, format: "%.3f", warning: [null, 4.3], alarm: [null, 4.5]}
      dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}
  4:
    values:
      "channelValue0[0]": {label: 4K plate, unit: K}
  1:
    values:
      paramValue2: {unit: uA, warning: [1, 5], alarm: [null, 8]}
  2:
    kind: SSPD-M0
"""


@pytest.fixture(scope="module")
def described(tmp_path_factory):
    """(unit with the description, its zk-sim, which logs every frame)."""
    path = tmp_path_factory.mktemp("description") / "cryostat-1.yaml"
    path.write_text(UNIT_YAML)
    sim = Sim(["--verbose"]).start()
    with zkplugins.connect(sim.spec, description=str(path)) as unit:
        with pytest.warns(UserWarning, match="module 2 is SSPD-M1"):
            unit.scan()
        yield unit, sim
    sim.stop()


def frames_seen(sim):
    sim.errors.seek(0)
    return sim.errors.read()


UNDESCRIBED = {"label": None, "unit": None, "range": None, "warning": None, "alarm": None}


@pytest.mark.parametrize("address, name, expected", [
    (3, "dataValue0", {"type": "float", "access": "read", "label": "Stage 1", "unit": "K", "format": "%.3f",
                       "range": None, "warning": (None, 4.3), "alarm": (None, 4.5), "live": True}),
    (3, "dataValue2", {"access": "read-write", "label": "Heater setpoint", "unit": "K", "range": (0.0, 10.0),
                       "warning": None, "alarm": None}),
    # Undescribed: the catalogue's format, nothing else.
    (3, "dataValue1", dict(UNDESCRIBED, format="%.6g")),
    (3, "firmwareVersion", dict(UNDESCRIBED, format=None, type="text", live=False)),
    # An element of a list, and the list itself, which the file leaves alone.
    (4, "channelValue0[0]", {"type": "float", "label": "4K plate", "unit": "K", "format": "%.6g"}),
    (4, "channelValue0[1]", dict(UNDESCRIBED, type="float")),
    (4, "channelValue0", dict(UNDESCRIBED, type="float-list")),
    (1, "paramValue2", {"unit": "uA", "label": None, "warning": (1.0, 5.0), "alarm": (None, 8.0)}),
])
def test_info_shows_what_the_description_says(described, address, name, expected):
    unit, _ = described
    info = unit.module(address).info(name)
    assert {"type", "access", "group", "live", "description", "label", "unit", "format", "range",
            "warning", "alarm"} == set(info)
    assert {key: info[key] for key in expected} == expected
    assert info["description"]


def test_module_label_and_unit_description(described):
    unit, _ = described
    assert unit.module(3).label == "Sample stage"
    assert unit.module(4).label is None
    assert unit.description.endswith("cryostat-1.yaml")
    module = unit.module(4)
    for name in ("dataValue0[0]", "channelValue0[x]", "nothing[0]", "relays[2]"):
        with pytest.raises(KeyError):
            module.info(name)
    assert module.info("relays[1]")["type"] == "bool"


def test_32_bit_floats_read_as_their_shortest_decimal(described):
    unit, _ = described
    module = unit.module(3)
    value = module.read("dataValue0")
    assert value == 4.21 and repr(value) == "4.21"
    record = module.read("data")
    assert record["dataValue0"] == 4.21 and record["dataValue1"] == 1.534 and record["dataValue4"] == 0.012
    assert unit.module(4).read("channelValue0") == (4.21, 4.35, 77.3, 295.1)
    assert unit.module(1).read("eepromPair1") == (0.98, 0.01)
    # What is written reads back as written, and the module holds the same float.
    sspd = unit.module(1)
    for written in (0.1, 1.7, 3.3):
        sspd.write("paramValue2", written)
        assert repr(sspd.read("paramValue2")) == repr(written)
    with module.subscribe(["dataValue0"], period_ms=50) as changes:
        change = changes.get(timeout=5)
        assert change.value == 4.21 and repr(change.value) == "4.21"


def test_a_write_outside_the_range_sends_nothing(described):
    unit, sim = described
    module = unit.module(3)
    before = module.read("dataValue2")
    for value in (11, -0.5, 10.001):
        with pytest.raises(ValueError, match="outside the range 0 to 10"):
            module.write("dataValue2", value)
    assert module.read("dataValue2") == before
    assert "set dataValue2" not in frames_seen(sim)
    # On the bound is inside.
    module.write("dataValue2", 10)
    assert module.read("dataValue2") == 10.0
    assert wait_for(lambda: "set dataValue2" in frames_seen(sim), timeout=2)
    module.write("dataValue2", before)


def test_a_change_carries_its_quality(described):
    unit, _ = described
    module = unit.module(1)
    module.write("paramValue2", 2.0)
    with module.subscribe(["paramValue2"], period_ms=30) as changes:
        assert changes.get(timeout=5).quality == "valid"
        # Past each bound, back inside, and on a bound (inside).
        for value, quality in ((6.0, "warning"), (9.0, "alarm"), (0.5, "warning"), (3.0, "valid"),
                               (5.0, "valid"), (8.5, "alarm")):
            module.write("paramValue2", value)
            change = changes.get(timeout=5)
            while change is not None and change.value != value:
                change = changes.get(timeout=5)
            assert change is not None, value
            assert change.quality == quality, (value, change)
            assert quality in repr(change)
    module.write("paramValue2", 2.0)


@pytest.mark.parametrize("text, message", [
    ("modules:\n  3:\n    values:\n      dataValue0: {colour: red}\n", r'\.yaml:4: unknown key "colour"'),
    ("modules:\n  3:\n    kind: TEMP-M0\n    values:\n      dataValue9: {unit: K}\n", r'\.yaml:5: .*dataValue9'),
    ("modules:\n  3:\n    values:\n      dataValue2: {range: [10, 0]}\n", r"\.yaml:4: .*low 10 above high 0"),
    ("modules:\n  32:\n    label: x\n", r'\.yaml:2: bad address "32"'),
    ("modules: [\n", r"\.yaml.*not YAML"),
    (None, r"missing\.yaml"),
])
def test_a_bad_description_opens_nothing(tmp_path, text, message):
    path = tmp_path / ("missing.yaml" if text is None else "unit.yaml")
    if text is not None:
        path.write_text(text)
    tasks = len(os.listdir("/proc/self/task"))
    # Nothing is asked of the link: the spec names a port nobody serves.
    with pytest.raises(ValueError, match=message):
        zkplugins.connect("tcp://127.0.0.1:9", description=str(path))
    assert len(os.listdir("/proc/self/task")) <= tasks  # no session thread


def test_a_module_of_another_kind_is_warned_of(described):
    unit, _ = described
    with pytest.warns(UserWarning, match="module 2 is SSPD-M1"):
        module = unit.module(2)
    # It is used by what it is.
    assert module.kind == "SSPD-M1"
    assert module.read("dataValue3") is not None
