"""Module health: a module that stops answering, closing what waits on it, the last minute."""

import datetime
import re
import threading
import time

import pytest

import zkplugins
from conftest import DEFAULT_BUS, wait_for


def default_bus_with_silent(address):
    """zk-sim options for the default bus, with the module at address never answering."""
    options = []
    for a, kind in sorted(DEFAULT_BUS.items()):
        options += ["--module", "%d:%s%s" % (a, kind.lower(), ":loss=1" if a == address else "")]
    return options


# One per file: the scan takes seconds. The test that closes the unit comes last.
@pytest.fixture(scope="module")
def one_silent(sim):
    """A unit whose modules were found, after which module 3 stopped answering."""
    unit = zkplugins.connect(sim.spec, timeout_ms=500, attempts=2)
    unit.scan()
    sim.stop()
    sim.start(default_bus_with_silent(3))
    assert wait_for(lambda: unit.state == "up")
    yield unit
    unit.close()


def no_answer(module):
    try:
        module.read("firmwareVersion")
    except zkplugins.NoAnswer as error:
        return error
    except zkplugins.LinkDown:
        return None
    return None


def test_a_module_that_stopped_answering_fails_at_once(one_silent):
    unit = one_silent
    silent = unit.module(3)
    assert wait_for(lambda: no_answer(silent) is not None and silent.state == "not answering", timeout=10)
    since = silent.since
    assert since.tzinfo is not None
    assert abs((datetime.datetime.now(datetime.timezone.utc) - since).total_seconds()) < 30
    # Asking would take 2 tries of 0.5 s.
    for _ in range(5):
        started = time.monotonic()
        error = no_answer(silent)
        assert time.monotonic() - started < 0.5
        assert isinstance(error, TimeoutError)
        match = re.fullmatch(r"module 3 not answering since (\d\d:\d\d:\d\d)", str(error))
        assert match, str(error)
    # The others answer as before.
    for address in (1, 4, 7):
        module = unit.module(address)
        assert module.read("firmwareVersion") == "2.4.1"
        assert module.state == "answering"


# The slots of the last minute start cleared (see zkRequestQueue::count()).
# This failed once in some 190 runs, on a loaded machine, and not since; the
# cause is not known, and the marker stays until it is.
@pytest.mark.xfail(strict=False, reason="failed once in some 190 runs, cause not known")
def test_the_last_minute(one_silent):
    unit = one_silent
    silent = unit.module(3)
    answering = unit.module(4)
    for _ in range(10):
        answering.read("firmwareVersion")
    assert answering.answer_share == 1.0
    assert wait_for(lambda: no_answer(silent) is not None, timeout=10)
    assert 0.0 <= silent.answer_share < 1.0
    stats = unit.stats()
    assert stats["recent_questions"] >= 10
    assert 0 < stats["recent_errors"] <= stats["errors"]
    assert stats["recent_questions"] <= stats["questions"]


def test_closing_returns_at_once_whatever_the_bus_does(one_silent):
    unit = one_silent
    silent = unit.module(3)
    started_callback = threading.Event()
    release = threading.Event()
    calls = []

    def slow(change):
        calls.append(change)
        started_callback.set()
        release.wait(5)  # a callback busy for a long time

    busy = silent.subscribe(["dataValue0"], period_ms=50, callback=slow)
    waiting = [silent.subscribe(["dataValue0", "dataValue1"], period_ms=50) for _ in range(2)]
    ended = []

    def iterate(subscription):
        for _ in subscription:
            pass
        ended.append(time.monotonic())

    threads = [threading.Thread(target=iterate, args=(s,)) for s in waiting]
    for t in threads:
        t.start()
    assert started_callback.wait(5)
    try:
        started = time.monotonic()
        busy.close()
        assert time.monotonic() - started < 0.5
        count = len(calls)
        started = time.monotonic()
        waiting[0].close()
        assert time.monotonic() - started < 0.5
        # The unit ends the iteration of the other.
        started = time.monotonic()
        unit.close()
        assert time.monotonic() - started < 0.5
        for t in threads:
            t.join(2)
            assert not t.is_alive()
        assert max(ended) - started < 0.5
    finally:
        release.set()
    time.sleep(0.2)
    assert len(calls) == count  # none called after close()
    waiting[1].close()
