#!/usr/bin/python3
"""zk-tango read latency and memory, with Debian's TangoTest as the yardstick.

    /usr/bin/python3 bench/tango-read.py [build-dir] [--reads 5000] [--memory-reads 100000]
                                         [--event-seconds 300]

Both servers run on loopback with a private Tango database (tests/tango/tangodb.py;
Tango's polling cache does not work without one), in the same run:
TangoTest's double_scalar and zk-tango's dataValue0 of module 1 (an SSPD M0
of zk-sim's default bus), read one after the other from PyTango. The bound
for ours is 1.1 x (TangoTest's read + one bus round trip), the round trip
being the median of zk-test --stats against the same zk-sim.

Then reads from Tango's polling cache (dataValue0 polled every 200 ms),
zk-tango's resident memory over --memory-reads reads, and over
--event-seconds of change events from all eight modules polled at 10 Hz
(either part left out when given 0).

The bound adds two exchanges measured alone, so the chain of three processes
(client, server, zk-sim) is measured with each of its steps placed as in the
exchange it stands for: the client on one processor; TangoTest, zk-tango,
zk-sim and zk-test on another (a Tango read crosses processors as TangoTest's
does, a bus question stays on one as zk-test's does). Left to the scheduler
(--placement free), three processes on two processors take turns where the
two exchanges alone never do, and the runs spread with where it puts them.
With a single processor nothing is placed.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tango"))
from tangodb import TangoDb  # noqa: E402

import tango  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def placed(cpu, cmd):
    """CMD run on processor CPU with all its threads, or where the scheduler likes (None)."""
    return cmd if cpu is None else ["taskset", "-c", str(cpu)] + cmd


def start(cmd, env=None, ready="Ready to accept request", cpu=None):
    process = subprocess.Popen(placed(cpu, cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=env)
    for line in process.stdout:
        if ready in line:
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process, line
    raise RuntimeError(f"{cmd[0]} did not start")


def register(database, server, devices):
    for name, cls, props in devices:
        info = tango.DbDevInfo()
        info.name, info._class, info.server = name, cls, server
        database.add_device(info)
        if props:
            database.put_device_property(name, props)


def timed_reads(proxy, name, count):
    times = []
    for _ in range(count):
        t = time.perf_counter()
        proxy.read_attribute(name)
        times.append(time.perf_counter() - t)
    return times


def describe(times):
    ms = sorted(t * 1000 for t in times)
    return (f"median {statistics.median(ms):.3f} ms, mean {statistics.fmean(ms):.3f} ms, "
            f"99th percentile {ms[min(len(ms) - 1, len(ms) * 99 // 100)]:.3f} ms, "
            f"max {ms[-1]:.3f} ms, total {sum(times):.2f} s")


def slope_kib_per_min(samples):
    """Least-squares slope of (seconds, KiB) samples, in KiB per minute."""
    xs = [s for s, _ in samples]
    ys = [k for _, k in samples]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs) or 1
    return 60 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den


def memory(zk, ours, count):
    """zk-tango's resident memory over COUNT reads."""
    samples = []
    step = max(1, count // 10)
    started = time.monotonic()
    for done in range(0, count + 1, step):
        samples.append((time.monotonic() - started, rss_kib(zk.pid)))
        if done < count:
            timed_reads(ours, "dataValue0", step)
    print(f"memory over {count} reads: {samples[0][1]} -> {samples[-1][1]} KiB "
          f"(after the first tenth: {samples[1][1]} -> {samples[-1][1]} KiB)")


def events(build, env, database, processes, zk, seconds):
    """Every module polled at 10 Hz for SECONDS by a server of its own (in PROCESSES for the
    cleanup), a client subscribed to all its data values."""
    zk.terminate()
    zk.wait()
    for a in range(8):
        database.put_device_property(f"zk/bench/{a}", {"PollPeriod": ["100"]})
    zk, _ = start([f"{build}/tools/zk-tango/zk-tango", "bench"], env)
    processes.append(zk)
    proxies = [tango.DeviceProxy(f"zk/bench/{a}") for a in range(8)]
    deadline = time.monotonic() + 30
    while any(p.state() != tango.DevState.ON for p in proxies):
        if time.monotonic() > deadline:
            raise RuntimeError("modules not ON")
        time.sleep(0.1)
    received = [0]

    def count(event):
        received[0] += 1

    ids = []
    for p in proxies:
        for name in p.get_attribute_list():
            if name.startswith("dataValue") or name.startswith("channelValue") or name == "relays":
                config = p.get_attribute_config(name)
                if config.writable != tango.AttrWriteType.WRITE:
                    # Archived every poll, as an archiver with a 100 ms period would:
                    # zk-sim's values stand still, so change events alone would be few.
                    config.events.arch_event.archive_period = "100"
                    p.set_attribute_config(config)
                    ids.append((p, p.subscribe_event(name, tango.EventType.CHANGE_EVENT, count)))
                    ids.append((p, p.subscribe_event(name, tango.EventType.ARCHIVE_EVENT, count)))
    samples = []
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        samples.append((time.monotonic() - started, rss_kib(zk.pid)))
        time.sleep(max(1, seconds // 30))
    samples.append((time.monotonic() - started, rss_kib(zk.pid)))
    stats_unit = tango.DeviceProxy("zk/bench/unit")
    later = samples[len(samples) // 3:]
    print(f"events: {len(ids)} subscriptions, {received[0]} events in {seconds} s, "
          f"{stats_unit.questions} questions; memory {samples[0][1]} -> {samples[-1][1]} KiB, "
          f"slope after the first third {slope_kib_per_min(later):.1f} KiB/min")
    for p, i in ids:
        p.unsubscribe_event(i)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--reads", type=int, default=5000)
    parser.add_argument("--memory-reads", type=int, default=100000)
    parser.add_argument("--event-seconds", type=int, default=300)
    parser.add_argument("--placement", choices=("pinned", "free"), default="pinned")
    args = parser.parse_args()
    cpus = sorted(os.sched_getaffinity(0))
    client_cpu, server_cpu = (cpus[1], cpus[0]) if args.placement == "pinned" and len(cpus) > 1 else (None, None)
    build = os.path.abspath(args.build)
    env = dict(os.environ)
    env.pop("TANGO_HOST", None)

    # zk-test asks port 9876 only: a loopback address of the bench's own.
    host = "127.0.0.77"
    sim, _ = start([f"{build}/tools/zk-sim/zk-sim", "--host", host, "--port", "9876"], ready="listening on",
                   cpu=server_cpu)
    link = f"tcp://{host}:9876"
    processes = [sim]
    cleanup = []
    try:
        stats = subprocess.run(placed(server_cpu, [f"{build}/app/zk-test", "-t", host, "-a", "1",
                                                   "-n", "2000", "--stats"]), capture_output=True, text=True).stdout
        round_trip = float(re.search(r"median ([0-9.]+) ms", stats).group(1))
        session_read = subprocess.run(placed(server_cpu, [f"{build}/bench/zk-bench-session-median", link, "1",
                                                          "dataValue0", "5000"]),
                                      capture_output=True, text=True).stdout.strip()

        db = TangoDb().start()
        cleanup.append(db.stop)
        os.environ["TANGO_HOST"] = env["TANGO_HOST"] = db.tango_host
        env["ORBendPoint"] = "giop:tcp:127.0.0.1:"
        database = tango.Database()
        register(database, "TangoTest/bench", [("sys/tg_test/bench", "TangoTest", {})])
        register(database, "zk-tango/bench",
                 [("zk/bench/unit", "ZkControlUnit", {"Link": [link]})] +
                 [(f"zk/bench/{a}", "ZkModule", {"ControlUnit": ["zk/bench/unit"], "Address": [str(a)],
                                                  "PollPeriod": ["0"]}) for a in range(8)])
        tangotest, _ = start(["/usr/lib/tango/TangoTest", "bench"], env, cpu=server_cpu)
        processes.append(tangotest)
        zk, _ = start([f"{build}/tools/zk-tango/zk-tango", "bench"], env, cpu=server_cpu)
        processes.append(zk)
        if client_cpu is not None:
            os.sched_setaffinity(0, {client_cpu})
        test = tango.DeviceProxy("sys/tg_test/bench")
        ours = tango.DeviceProxy("zk/bench/1")
        deadline = time.monotonic() + 30
        while ours.state() != tango.DevState.ON:
            if time.monotonic() > deadline:
                raise RuntimeError("zk/bench/1: " + ours.status())
            time.sleep(0.1)

        # The session's first scan asks the 24 empty addresses in the
        # background once module 1 is known, each holding the bus for the
        # scan timeout: a read that meets one waits ~50 ms. A scan of our own
        # returns once that is over, so the reads below meet only rescans.
        unit = tango.DeviceProxy("zk/bench/unit")
        unit.set_timeout_millis(30000)
        unit.command_inout("Scan")

        # Warm both up, then alternate blocks so that both see the same machine.
        timed_reads(test, "double_scalar", 200)
        timed_reads(ours, "dataValue0", 200)
        test_times, our_times = [], []
        for _ in range(5):
            test_times += timed_reads(test, "double_scalar", args.reads // 5)
            our_times += timed_reads(ours, "dataValue0", args.reads // 5)
        bound = 1.1 * (statistics.median(test_times) * 1000 + round_trip)
        ours_median = statistics.median(our_times) * 1000
        where = (f"client on processor {client_cpu}, the rest on {server_cpu}" if client_cpu is not None
                 else "as the scheduler placed them")
        print(f"placement: {where}")
        print(f"zk-test --stats round trip (median): {round_trip:.3f} ms")
        print(f"the session alone, from a thread without an event loop: {session_read}")
        print(f"TangoTest double_scalar, {len(test_times)} reads: {describe(test_times)}")
        print(f"zk-tango dataValue0, {len(our_times)} reads: {describe(our_times)}")
        print(f"bound 1.1 x (TangoTest + round trip) = {bound:.3f} ms: ours {ours_median:.3f} ms, "
              f"{ours_median / bound:.2f} of the bound -> {'within' if ours_median <= bound else 'OVER'}")

        ours.poll_attribute("dataValue0", 200)
        time.sleep(1.5)
        ours.set_source(tango.DevSource.CACHE)
        cache_times = timed_reads(ours, "dataValue0", args.reads)
        test.poll_attribute("double_scalar", 200)
        time.sleep(1.5)
        test.set_source(tango.DevSource.CACHE)
        test_cache = timed_reads(test, "double_scalar", args.reads)
        print(f"from the polling cache: zk-tango {describe(cache_times)}; TangoTest {describe(test_cache)}")
        ours.set_source(tango.DevSource.DEV)
        ours.stop_poll_attribute("dataValue0")

        # Memory and events are not about where the processes run.
        os.sched_setaffinity(0, set(cpus))
        if args.memory_reads > 0:
            memory(zk, ours, args.memory_reads)
        if args.event_seconds > 0:
            events(build, env, database, processes, zk, args.event_seconds)
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        for step in cleanup:
            step()


if __name__ == "__main__":
    main()
