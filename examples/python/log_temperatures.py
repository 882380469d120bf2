#!/usr/bin/python3
"""Logs the temperatures of every temperature module of a unit to CSV, once a
second, until Ctrl-C.

    log_temperatures.py [SPEC] [FILE]     # default tcp://127.0.0.1:9876, standard output

Columns: time (ISO 8601), then one per temperature value of each module
("4:dataValue0", ...), empty when the module did not answer.
"""

import csv
import datetime
import sys
import time

import zkplugins

TEMPERATURE_KINDS = ("TEMP-M0", "TEMP-M1")


def temperature_names(module):
    """The module's readable float data values: its temperatures."""
    return [name for name in module.names()
            if module.info(name)["group"] == "data" and module.info(name)["type"] == "float"
            and module.info(name)["access"] in ("read", "read-write")]


def main():
    spec = sys.argv[1] if len(sys.argv) > 1 else "tcp://127.0.0.1:9876"
    out = open(sys.argv[2], "w", newline="") if len(sys.argv) > 2 else sys.stdout
    with zkplugins.connect(spec) as unit:
        columns = []
        for found in unit.scan():
            if found.kind in TEMPERATURE_KINDS:
                module = unit.module(found.address)
                columns += [(module, name) for name in temperature_names(module)]
        if not columns:
            print("no temperature module on %s" % spec, file=sys.stderr)
            return 1
        writer = csv.writer(out)
        writer.writerow(["time"] + ["%d:%s" % (m.address, name) for m, name in columns])
        out.flush()
        try:
            next_tick = time.monotonic()
            while True:
                row = [datetime.datetime.now().isoformat(timespec="seconds")]
                for module, name in columns:
                    try:
                        row.append("%.4f" % module.read(name))
                    except (zkplugins.NoAnswer, zkplugins.LinkDown):
                        row.append("")
                writer.writerow(row)
                out.flush()
                next_tick += 1.0
                time.sleep(max(0.0, next_tick - time.monotonic()))
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
