#!/usr/bin/python3
"""Logs the temperatures of every temperature module of a unit to CSV, once a
second, until Ctrl-C.

    log_temperatures.py [SPEC] [FILE]     # default tcp://127.0.0.1:9876, standard output

Columns: time (ISO 8601), then one per value of each module ("3:dataValue0",
and one per channel of a TEMP-M1: "4:channelValue0[2]"), empty when the
module did not answer. The values are the readable floats of a module's data
record and its per-channel readings, as the catalogue lists them.
"""

import csv
import datetime
import sys
import time

import zkplugins

TEMPERATURE_KINDS = ("TEMP-M0", "TEMP-M1")


def temperature_names(module):
    """The module's readable float data values and per-channel readings."""
    names = []
    for name in module.names():
        info = module.info(name)
        if info["access"] not in ("read", "read-write"):
            continue
        if (info["group"] == "data" and info["type"] == "float") or \
                (name.startswith("channelValue") and info["type"] == "float-list"):
            names.append(name)
    return names


def columns_of(module):
    """(module, name, index or None, column title) for each value to log."""
    columns = []
    for name in temperature_names(module):
        if module.info(name)["type"] == "float-list":
            for index in range(len(module.read(name))):
                columns.append((module, name, index, "%d:%s[%d]" % (module.address, name, index)))
        else:
            columns.append((module, name, None, "%d:%s" % (module.address, name)))
    return columns


def main():
    spec = sys.argv[1] if len(sys.argv) > 1 else "tcp://127.0.0.1:9876"
    out = open(sys.argv[2], "w", newline="") if len(sys.argv) > 2 else sys.stdout
    with zkplugins.connect(spec) as unit:
        columns = []
        for found in unit.scan():
            if found.kind in TEMPERATURE_KINDS:
                columns += columns_of(unit.module(found.address))
        if not columns:
            print("no temperature module on %s" % spec, file=sys.stderr)
            return 1
        writer = csv.writer(out)
        writer.writerow(["time"] + [title for *_, title in columns])
        out.flush()
        try:
            next_tick = time.monotonic()
            while True:
                row = [datetime.datetime.now().isoformat(timespec="seconds")]
                values = {}
                for module, name, index, _ in columns:
                    key = (module.address, name)
                    if key not in values:  # a list is read once for all its channels
                        try:
                            values[key] = module.read(name)
                        except (zkplugins.NoAnswer, zkplugins.LinkDown):
                            values[key] = None
                    value = values[key]
                    if value is not None and index is not None:
                        value = value[index] if index < len(value) else None
                    row.append("" if value is None else "%.4f" % value)
                writer.writerow(row)
                out.flush()
                next_tick += 1.0
                time.sleep(max(0.0, next_tick - time.monotonic()))
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
