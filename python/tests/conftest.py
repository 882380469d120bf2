"""Fixtures: zk-sim started as a process for each test that needs a unit."""

import os
import re
import signal
import subprocess
import tempfile
import time

import pytest

import zkplugins

# Kinds of zk-sim's default bus, by address.
DEFAULT_BUS = {
    0: "COMMON",
    1: "SSPD-M0",
    2: "SSPD-M1",
    3: "TEMP-M0",
    4: "TEMP-M1",
    5: "HEATER-M0",
    6: "SIS-BIAS-M0",
    7: "SIS-CL-M0",
}


class Sim:
    """One zk-sim process; start() again after stop() serves the same port."""

    def __init__(self, args):
        self.args = list(args)
        self.port = 0
        self.host = "127.0.0.1"
        self.pty = None
        self.process = None

    def start(self, extra=()):
        command = [os.environ.get("ZK_SIM", "zk-sim"), "--port", str(self.port)]
        command += self.args + list(extra)
        # A file, not a pipe: a pipe nobody reads would stall zk-sim once full.
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.errors, text=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            if line.startswith("pty: "):
                self.pty = line[5:].strip()
            found = re.match(r"zk-sim: listening on (\S+):(\d+)", line)
            if found:
                self.host, self.port = found.group(1), int(found.group(2))
                return self
        self.process.kill()
        self.process.wait()
        self.errors.seek(0)
        raise RuntimeError("zk-sim did not start: " + self.errors.read())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def kill(self):
        """Gone at once, as a unit that loses power."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None

    @property
    def spec(self):
        return "tcp://%s:%d" % (self.host, self.port)


@pytest.fixture
def start_sim():
    """start_sim(*args) -> a running Sim; every one is stopped after the test."""
    sims = []

    def start(*args):
        sim = Sim(args).start()
        sims.append(sim)
        return sim

    yield start
    for sim in sims:
        sim.stop()


# One default bus and one unit per test file: a scan of the 32 addresses
# takes seconds, most of it waiting on the empty ones.
@pytest.fixture(scope="module")
def sim():
    sim = Sim([]).start()
    yield sim
    sim.stop()


@pytest.fixture(scope="module")
def unit(sim):
    with zkplugins.connect(sim.spec, timeout_ms=500) as unit:
        unit.scan()
        yield unit


def wait_for(condition, timeout=10.0, step=0.02):
    """True once condition() holds, False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()
