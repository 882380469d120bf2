"""Waiting calls: Ctrl-C, other Python threads, a unit shared by threads, an outage."""

import os
import signal
import threading
import time

import pytest

import zkplugins
from conftest import wait_for


@pytest.fixture
def silent(start_sim):
    """A unit whose modules were found, then went silent: each read waits its retries."""
    sim = start_sim()
    unit = zkplugins.connect(sim.spec, timeout_ms=1000, attempts=3)
    module = unit.module(3)
    sim.stop()
    # Seen down first: an "up" read before the unit noticed the stop would be stale.
    assert wait_for(lambda: unit.state != "up")
    sim.start(["--loss", "1.0"])
    assert wait_for(lambda: unit.state == "up")
    yield unit, module
    unit.close()


def interrupt_after(seconds):
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, send)
    timer.start()
    return timer, sent


def test_ctrl_c_ends_a_read_of_a_silent_module(silent):
    unit, module = silent
    latencies = []
    for _ in range(3):
        timer, sent = interrupt_after(0.3)
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            module.read("firmwareVersion")  # 3 tries of 1 s without the interrupt
        ended = time.monotonic()
        timer.join()
        assert ended - start < 2.0
        latencies.append(ended - sent[0])
    # The bound is 0.2 s; the assertion leaves room for a loaded machine.
    print("\nCtrl-C to KeyboardInterrupt: %s ms" % ", ".join("%.0f" % (l * 1000) for l in latencies))
    assert max(latencies) < 1.0
    # The unit is still usable, and the interrupted calls were cancelled.
    with pytest.raises(zkplugins.NoAnswer):
        unit.timeout_ms = 50
        unit.attempts = 1
        module.read("firmwareVersion")


def test_other_threads_run_while_a_read_waits(silent):
    unit, module = silent
    unit.attempts = 1
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    thread = threading.Thread(target=ticker)
    thread.start()
    start = time.monotonic()
    with pytest.raises(zkplugins.NoAnswer):
        module.read("firmwareVersion")
    waited = time.monotonic() - start
    stop.set()
    thread.join()
    during = [t for t in ticks if start <= t <= start + waited]
    assert waited >= 0.9
    # 100 ticks a second when the GIL is free; a held GIL would give none.
    assert len(during) > 20, (len(during), waited)


def test_threads_share_one_unit(unit):
    failures = []
    results = {}

    def reader(address):
        try:
            module = unit.module(address)
            values = [module.read("firmwareVersion") for _ in range(40)]
            results[address] = values
        except Exception as error:  # reported below
            failures.append((address, error))

    threads = [threading.Thread(target=reader, args=(a,)) for a in range(1, 7)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    assert all(values == ["2.4.1"] * 40 for values in results.values())
    assert len(results) == 6
    assert unit.stats()["errors"] == 0


def test_a_unit_restarted_under_the_unit(start_sim):
    sim = start_sim()
    with zkplugins.connect(sim.spec, timeout_ms=200) as unit:
        module = unit.module(4)
        assert module.read("firmwareVersion") == "2.4.1"
        sim.kill()
        assert wait_for(lambda: unit.state == "down", timeout=5)
        for _ in range(3):
            with pytest.raises(zkplugins.LinkDown):
                module.read("firmwareVersion")
        sim.start()

        def reads():
            try:
                return module.read("firmwareVersion") == "2.4.1"
            except (zkplugins.LinkDown, zkplugins.NoAnswer):
                return False

        assert wait_for(reads, timeout=15, step=0.1)
        assert unit.state == "up"
        assert unit.module(7).kind == "SIS-CL-M0"
