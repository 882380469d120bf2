"""Polling, the recycle of a TEMP-M1, a relay off-period and a firmware load."""

import os
import tempfile
import threading
import time

import pytest

import zkplugins
from conftest import wait_for


def test_recycle_runs_to_its_end(unit):
    module = unit.module(4)
    recycle = module.recycle(300, 300, 300)
    stages = []
    progress = []
    for stage, fraction in recycle.follow():
        if not stages or stages[-1] != stage:
            stages.append(stage)
        progress.append(fraction)
        assert len(progress) < 10000
    assert recycle.wait(timeout=5)
    status = recycle.status()
    assert not status["running"] and not status["failed"], status
    assert {"Heating", "Thermalization", "Cooling Down"} <= set(stages), stages
    assert stages.index("Heating") < stages.index("Thermalization") < stages.index("Cooling Down")
    assert 0.0 <= min(progress) and max(progress) <= 1.0
    assert module.recycle_status()["running"] is False


def test_recycle_is_aborted(unit):
    module = unit.module(4)
    recycle = module.recycle(5000, 5000, 5000)
    assert wait_for(lambda: recycle.stage == "Heating", timeout=5)
    assert recycle.running
    assert not recycle.wait(timeout=0.2)
    started = time.monotonic()
    recycle.abort()
    assert recycle.wait(timeout=5)
    assert time.monotonic() - started < 3
    assert not recycle.running
    # The unit goes on answering.
    assert module.read("firmwareVersion") == "2.4.1"


def test_relay_off_period(unit):
    module = unit.module(4)
    module.relay_off_for(0, 200)
    with pytest.raises(ValueError):
        module.relay_off_for(2, 200)
    assert module.read("firmwareVersion") == "2.4.1"


def test_polling_by_iterator_and_callback(unit):
    module = unit.module(1)
    name = "paramValue2"
    module.write(name, 2.5)
    with module.subscribe([name], period_ms=50) as changes:
        first = changes.get(timeout=5)
        assert first is not None and first.name == name and first.address == 1
        assert first.answered and first.value == 2.5
        assert abs(first.time - time.time()) < 10
        # An unchanged value brings no change.
        assert changes.get(timeout=0.3) is None
        module.write(name, 3.5)
        change = next(iter(changes))
        assert change.value == 3.5
    assert changes.closed
    assert list(changes) == []

    seen = []
    arrived = threading.Event()

    def on_change(change):
        # A callback may call the unit: it runs on a thread of the subscription.
        seen.append((change.value, module.read("firmwareVersion")))
        arrived.set()

    subscription = unit.subscribe(1, [name], period_ms=50, callback=on_change)
    assert arrived.wait(5)
    subscription.close()
    assert seen[0] == (3.5, "2.4.1")

    with pytest.raises(KeyError):
        module.subscribe(["noSuchValue"])


def test_polling_the_data_values(unit):
    with unit.subscribe(3, period_ms=50) as changes:
        names = set()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and len(names) < 2:
            change = changes.get(timeout=1)
            if change:
                names.add(change.name)
    assert len(names) >= 2


def test_flash_loads_an_image(start_sim, tmp_path, monkeypatch):
    gpio = tmp_path / "gpio"
    gpio.write_bytes(bytes(4096))
    monkeypatch.setenv("ZK_GPIO_DEVICE", str(gpio))
    monkeypatch.setenv("ZK_GPIO_OFFSET", "0")
    written = tmp_path / "written.bin"
    sim = start_sim("--pty", "--loader-image", str(written))
    image = tmp_path / "module.bin"
    image.write_bytes(bytes(range(256)) + b"zk" * 20)
    percents = []
    messages = []
    zkplugins.flash(sim.pty, str(image), progress=percents.append, info=messages.append)
    assert percents and percents[-1] == 100 and percents == sorted(percents)
    assert written.read_bytes()[:296] == image.read_bytes()
    assert messages

    with pytest.raises(zkplugins.Error):
        zkplugins.flash(sim.pty, str(tmp_path / "missing.bin"))


def test_the_csv_logger_example(sim):
    import csv
    import signal
    import subprocess
    import sys
    script = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python", "log_temperatures.py")
    logger = subprocess.Popen([sys.executable, script, sim.spec], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    lines = [logger.stdout.readline() for _ in range(3)]
    logger.send_signal(signal.SIGINT)
    out, err = logger.communicate(timeout=10)
    assert logger.returncode == 0, err
    assert err == ""
    rows = list(csv.reader(lines + out.splitlines(True)))
    header = rows[0]
    assert header[0] == "time"
    # Every temperature module of the default bus: TEMP-M0 at 3, TEMP-M1 at 4.
    assert {column.split(":")[0] for column in header[1:]} == {"3", "4"}, header
    assert len(rows) >= 3
    for row in rows[1:]:
        assert len(row) == len(header)
        assert all(float(value) for value in row[1:] if value)
