#!/usr/bin/python3
"""Python's read() against the same reads through the C++ session, and the
memory of the Python process over many reads.

    bench/python-read.py [BUILD_DIR] [RUNS=5] [COUNT=20000] [MEMORY_COUNT=200000]

Starts zk-sim from BUILD_DIR (default build) on a free port, then in each run
times COUNT reads of module 3's firmwareVersion by zk-bench-session-read (C++)
and by zkplugins in this process, one after the other, and prints both times
and their ratio; the median ratio at the end. The processor time of both
(user + system, the session's thread included: it runs in the same process)
is printed beside: on a shared machine it varies far less than the wall time. Then MEMORY_COUNT reads with the
resident memory of this process every tenth of them.
Run it with PYTHONPATH=BUILD_DIR/python.
"""

import os
import re
import resource
import signal
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
count = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
memory_count = int(sys.argv[4]) if len(sys.argv) > 4 else 200000
sys.path.insert(0, os.path.join(build, "python"))
import zkplugins  # noqa: E402

ADDRESS, NAME = 3, "firmwareVersion"


def resident_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


sim = subprocess.Popen([os.path.join(build, "tools/zk-sim/zk-sim"), "--port", "0"],
                       stdout=subprocess.PIPE, text=True)
try:
    line = sim.stdout.readline()
    host, port = re.match(r"zk-sim: listening on (\S+):(\d+)", line).groups()
    spec = "tcp://%s:%s" % (host, port)
    ratios = []
    with zkplugins.connect(spec) as unit:
        module = unit.module(ADDRESS)
        module.read(NAME)
        cpu_ratios = []
        for run in range(runs):
            children = resource.getrusage(resource.RUSAGE_CHILDREN)
            out = subprocess.run([os.path.join(build, "bench/zk-bench-session-read"), spec, str(ADDRESS),
                                  NAME, str(count)], capture_output=True, text=True, check=True).stdout
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpp_cpu = (after.ru_utime - children.ru_utime) + (after.ru_stime - children.ru_stime)
            cpp = float(out.split()[1])
            cpu_start = time.process_time()
            start = time.perf_counter()
            for _ in range(count):
                module.read(NAME)
            python = time.perf_counter() - start
            python_cpu = time.process_time() - cpu_start
            ratios.append(python / cpp)
            cpu_ratios.append(python_cpu / cpp_cpu)
            print("run %d: C++ %.3f s (%.0f reads/s, cpu %.2f s), Python %.3f s (%.0f reads/s, cpu %.2f s), "
                  "ratio %.3f" % (run + 1, cpp, count / cpp, cpp_cpu, python, count / python, python_cpu,
                                  python / cpp), flush=True)
        print("median ratio Python/C++ over %d runs: %.3f (processor time: %.3f)"
              % (runs, statistics.median(ratios), statistics.median(cpu_ratios)))

        samples = [resident_kib()]
        step = memory_count // 10
        start = time.perf_counter()
        for i in range(1, memory_count + 1):
            module.read(NAME)
            if i % step == 0:
                samples.append(resident_kib())
        elapsed = time.perf_counter() - start
        print("memory over %d reads (%.1f s): resident KiB %s" % (memory_count, elapsed,
                                                                 " ".join(map(str, samples))))
        print("growth after the first tenth: %d KiB; peak %d KiB"
              % (samples[-1] - samples[1], resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
        print("unit stats:", unit.stats())
finally:
    sim.send_signal(signal.SIGTERM)
    sim.wait()
