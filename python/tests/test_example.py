"""examples/python/log_temperatures.py as a user runs it against zk-sim:
stopped by Ctrl-C (SIGINT) at any moment, while zkplugins loads, while it
connects and scans the bus, while it reads and while it sleeps between rows,
it ends with status 0 or 130 and without a traceback."""

import csv
import io
import os
import signal
import subprocess
import sys
import time

import pytest

EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "python",
                       "log_temperatures.py")
RUNS = 20


@pytest.fixture(scope="module")
def full_bus(tmp_path_factory):
    """zk-sim with a module at every address, the temperature modules among
    them, each answer 2 ms late: no address sits out a timeout, so the scan
    is short, yet every question is a wait a signal can meet."""
    bus = tmp_path_factory.mktemp("bus") / "bus.txt"
    kinds = {3: "temp-m0", 4: "temp-m1"}
    bus.write_text("".join("%d:%s\n" % (a, kinds.get(a, "common")) for a in range(32)))
    from conftest import Sim
    sim = Sim(["--bus", str(bus), "--delay", "2"]).start()
    yield sim
    sim.stop()


def loading_zkplugins(process, timeout=20.0):
    """True once the script loads zkplugins. Before its first line runs, the
    interpreter is still starting (site, encodings), where Ctrl-C ends any
    Python program with a traceback of the interpreter's own."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open("/proc/%d/maps" % process.pid) as maps:
                if "zkplugins" in maps.read():
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False


@pytest.mark.parametrize("moment", [("loading", i * 0.04) for i in range(RUNS // 2)]
                         + [("logging", i * 0.05) for i in range(RUNS - RUNS // 2)],
                         ids=lambda moment: "%s+%.2fs" % moment)
def test_log_temperatures_ends_cleanly_on_ctrl_c(full_bus, moment):
    # Half the signals come some time after zkplugins began to load (while it
    # loads, connects, scans), half some time after the log's header (while
    # it reads, while it sleeps to the next row).
    since, delay = moment
    process = subprocess.Popen([sys.executable, EXAMPLE, full_bus.spec], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        header = ""
        if since == "loading":
            assert loading_zkplugins(process), process.communicate()
        else:
            # The three header rows come in one write: read them all here, as
            # communicate() does not see what readline() has buffered.
            header = "".join(process.stdout.readline() for _ in range(3))
            assert header.startswith("time,"), header + process.communicate()[1]
        time.sleep(delay)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=20)
        out = header + out
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode in ((0, 130) if since == "loading" else (0,)), (process.returncode, err)
    assert err == "", err
    # A log that began has its header and whole rows only; none began before.
    rows = list(csv.reader(io.StringIO(out)))
    if process.returncode == 0:
        assert rows and rows[0][0] == "time" and "3:dataValue0" in rows[0], out
        assert all(len(row) == len(rows[0]) for row in rows), out
        # The label and unit of each value under the names; clock times in UTC.
        assert [row[0] for row in rows[1:3]] == ["label", "unit"], out
        assert all(row[0].endswith("Z") for row in rows[3:]), out
    else:
        assert rows == [], out
