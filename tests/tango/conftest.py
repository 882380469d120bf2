"""Fixtures for the zk-tango tests: a private Tango database (one per pytest
session: MariaDB and DataBaseds take a few seconds to start), zk-sim
processes on loopback addresses, and zk-tango servers registered in that
database or started without one.

Paths come from the environment (CTest sets them): ZK_TANGO_PATH, ZK_SIM_PATH.
"""

import os
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.dirname(__file__))
from tangodb import TangoDb, free_port, wait_for_port  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from zkprocesses import ZK_SIM, Sim, end_process  # noqa: E402,F401

import tango  # noqa: E402

ZK_TANGO = os.environ.get("ZK_TANGO_PATH", "zk-tango")


def wait_until(predicate, timeout, step=0.05):
    """True as soon as predicate() is; False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if predicate():
                return True
        except tango.DevFailed:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(step)


class Server:
    """One zk-tango process."""

    def __init__(self, instance, args, env):
        self.instance = instance
        self.args = args
        self.env = env
        self.process = None
        self.log_path = None

    def start(self, log_dir, timeout=30):
        self.log_path = os.path.join(log_dir, f"zk-tango-{self.instance}.log")
        log = open(self.log_path, "w")
        self.process = subprocess.Popen([ZK_TANGO, self.instance, *self.args], env=self.env,
                                        stdout=subprocess.PIPE, stderr=log, text=True)
        deadline = time.monotonic() + timeout
        for line in self.process.stdout:
            if "Ready to accept request" in line:
                # Keep reading, so that a full pipe never stops the server.
                threading.Thread(target=self._drain, args=(log,), daemon=True).start()
                return self
            if time.monotonic() > deadline:
                break
        raise RuntimeError(f"zk-tango {self.instance} did not start (exit {self.process.poll()}); see {self.log_path}")

    def _drain(self, log):
        for line in self.process.stdout:
            log.write(line)
            log.flush()

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None:
            code = end_process(self.process)
            self.process = None
            return code
        return 0


def check_exits(codes):
    """Every server ended cleanly on SIGTERM (a crash while devices are
    deleted, or a sanitizer's report, ends it otherwise)."""
    failed = {instance: code for instance, code in codes.items() if code != 0}
    assert not failed, f"zk-tango ended badly: {failed}"


def server_env(tango_host=None):
    env = dict(os.environ)
    if tango_host:
        env["TANGO_HOST"] = tango_host
    # Servers listen on loopback only.
    env["ORBendPoint"] = "giop:tcp:127.0.0.1:"
    # Under AddressSanitizer: omniORB and Tango keep their singletons until
    # the process ends, which LeakSanitizer reports; the server's memory
    # errors still abort it.
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


@pytest.fixture(scope="session")
def tango_db(tmp_path_factory):
    db = TangoDb(str(tmp_path_factory.mktemp("tangodb")))
    db.start()
    os.environ["TANGO_HOST"] = db.tango_host
    yield db
    db.stop()


class Sims:
    """Starts zk-sims: sims(host="127.0.0.1", args=[...]) -> Sim; close() stops them."""

    def __init__(self):
        self.started = []

    def __call__(self, host="127.0.0.1", args=()):
        sim = Sim(host, args).start()
        self.started.append(sim)
        return sim

    def close(self):
        for sim in self.started:
            sim.stop()


@pytest.fixture
def sims():
    pool = Sims()
    yield pool
    pool.close()


def unit_devices(instance, link, addresses, module_properties=None):
    """The devices of one unit and its modules: (unit name, {address: module name}, [(name, class, properties)])."""
    unit = f"zk/{instance}/unit"
    modules = {a: f"zk/{instance}/{a}" for a in addresses}
    devices = [(unit, "ZkControlUnit", {"Link": [link]} if link is not None else {})]
    for address, name in modules.items():
        props = {"ControlUnit": [unit], "Address": [str(address)]}
        props.update(module_properties or {})
        devices.append((name, "ZkModule", props))
    return unit, modules, devices


class Servers:
    """Registers devices in the session's database and starts zk-tango:
    servers(instance, [(name, class, properties)]) -> Server; close() stops
    them and removes them from the database."""

    def __init__(self, tango_db, log_dir):
        self.tango_db = tango_db
        self.log_dir = log_dir
        self.started = []
        self.db = tango.Database()

    def __call__(self, instance, devices, extra_args=()):
        server = f"zk-tango/{instance}"
        for name, cls, props in devices:
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, cls, server
            self.db.add_device(info)
            if props:
                self.db.put_device_property(name, props)
        proc = Server(instance, list(extra_args), server_env(self.tango_db.tango_host)).start(self.log_dir)
        self.started.append(proc)
        return proc

    def close(self):
        codes = {proc.instance: proc.stop() for proc in self.started}
        for proc in self.started:
            try:
                self.db.delete_server(f"zk-tango/{proc.instance}")
            except tango.DevFailed:
                pass
        check_exits(codes)


@pytest.fixture
def servers(tango_db, tmp_path):
    pool = Servers(tango_db, str(tmp_path))
    yield pool
    pool.close()


@pytest.fixture
def nodb_server(tmp_path):
    """Starts zk-tango without a database: nodb_server(instance, units, modules, properties) -> (Server, port)."""
    started = []

    def start(instance, units, modules, properties):
        port = free_port()
        # Every device with its class: Tango puts an unprefixed name in the last class named.
        dlist = [f"ZkControlUnit::{u}" for u in units] + [f"ZkModule::{m}" for m in modules]
        args = ["-nodb", "-dlist", ",".join(dlist),
                "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"]
        for device, values in properties.items():
            for name, value in values.items():
                args += ["--property", f"{device}:{name}={value}"]
        env = server_env()
        env.pop("ORBendPoint", None)
        env.pop("TANGO_HOST", None)
        proc = Server(instance, args, env).start(str(tmp_path))
        started.append(proc)
        return proc, port

    yield start
    check_exits({proc.instance: proc.stop() for proc in started})
