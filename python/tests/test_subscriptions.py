"""Subscriptions: the live values of every kind, few threads for many, callbacks and exit."""

import os
import subprocess
import sys
import threading
import time

import pytest

import zkplugins
from conftest import DEFAULT_BUS, wait_for


def os_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("address", [a for a in sorted(DEFAULT_BUS) if DEFAULT_BUS[a] != "COMMON"])
def test_the_default_subscription_answers_every_live_value(unit, address):
    module = unit.module(address)
    live = {name for name in module.names()
            if module.info(name)["live"] and module.info(name)["type"] != "record"}
    assert live, module.kind
    answered = {}
    with module.subscribe(period_ms=50) as changes:
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not live <= set(answered):
            change = changes.get(timeout=0.5)
            if change is not None and change.answered:
                answered[change.name] = change
    assert live <= set(answered), (module.kind, live - set(answered))
    for name in live:
        assert answered[name].value is not None and answered[name].quality == "valid", answered[name]


def test_many_subscriptions_share_few_threads(unit, sim):
    python_before = threading.active_count()
    os_before = os_threads()
    units = [unit] + [zkplugins.connect(sim.spec) for _ in range(2)]
    subscriptions = []
    called = {}
    lock = threading.Lock()

    def on_change(change, key):
        with lock:
            called[key] = called.get(key, 0) + 1

    # The live values of each module; the units poll them once their own
    # scans found the modules.
    addresses = [a for a in sorted(DEFAULT_BUS) if DEFAULT_BUS[a] != "COMMON"]
    try:
        for u, other in enumerate(units):
            for address in addresses:
                key = (u, address)
                subscriptions.append(other.subscribe(address, period_ms=50,
                                                     callback=lambda c, key=key: on_change(c, key)))
                subscriptions.append(other.subscribe(address, period_ms=50))
        assert wait_for(lambda: len(called) == len(units) * len(addresses), timeout=15), sorted(called)
        # Iteration goes on beside the callbacks.
        for subscription in subscriptions[1::2]:
            assert subscription.get(timeout=5) is not None
        # One callback thread for the process, one session thread per unit opened here.
        assert threading.active_count() <= python_before + 1
        assert os_threads() <= os_before + (len(units) - 1) + 3, os.listdir("/proc/self/task")
        for subscription in subscriptions:
            started = time.monotonic()
            subscription.close()
            assert time.monotonic() - started < 0.5
    finally:
        for subscription in subscriptions:
            subscription.close()
        for other in units[1:]:
            other.close()


def test_a_callback_closes_its_own_subscription(unit):
    module = unit.module(1)
    calls = []
    holder = []
    closed = threading.Event()

    def once(change):
        calls.append(change)
        holder[0].close()
        closed.set()

    holder.append(module.subscribe(["paramValue0", "paramValue1", "paramValue2"], period_ms=20, callback=once))
    assert closed.wait(5)
    time.sleep(0.2)
    assert len(calls) == 1 and holder[0].closed


def test_a_script_ends_with_subscriptions_open(sim):
    script = """
import sys, threading, time, zkplugins
unit = zkplugins.connect(sys.argv[1])
seen = threading.Event()
def slow(change):
    seen.set()
    time.sleep(0.2)
subscriptions = [unit.subscribe(a, callback=slow, period_ms=20) for a in (1, 3, 4)]
subscriptions += [unit.subscribe(a, period_ms=1) for a in (2, 5, 6, 7)]
assert seen.wait(5)
print("ends")
"""
    # The session's thread still polling while the process ended crashed
    # one exit in four or five (the library's static objects went while the
    # thread still used them). Five rounds of four scripts: more at once load
    # the machine so that fewer threads are still busy at the end.
    for _ in range(5):
        started = time.monotonic()
        runs = [subprocess.Popen([sys.executable, "-c", script, sim.spec], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(4)]
        for run in runs:
            out, err = run.communicate(timeout=60)
            assert run.returncode == 0, err
            assert out == "ends\n"
        assert time.monotonic() - started < 15
