#!/usr/bin/python3
"""Logs the temperatures of every temperature module of a unit to CSV, once a
second, until Ctrl-C.

    log_temperatures.py [SPEC] [FILE] [DESCRIPTION]
                    # default tcp://127.0.0.1:9876, standard output ("-" too), no unit description

Columns: time (UTC, ISO 8601), then one per value of each module ("3:dataValue0",
and one per channel of a TEMP-M1: "4:channelValue0[2]"), empty when the
module did not answer. The values are the readable floats of a module's data
record and its per-channel readings, as the catalogue lists them. Each run
writes three header rows: the column names, then "label" and "unit" with
what the unit description (a YAML file, see the README) says of each value.
A FILE that exists is appended to, the new run with its own header rows.

Ctrl-C (SIGINT) ends it without a traceback: with status 0 once the log has
begun (the way a log ends), 130 before that (while starting or scanning the
bus); a second Ctrl-C ends it at once. Status 1 when the unit cannot be
reached or has no temperature module, with one line on standard error.
"""

# Until the handler below is in place, Ctrl-C is held back rather than
# raised wherever the interpreter happens to be, and taken as soon as main
# runs. While zkplugins loads (Qt's libraries, a fraction of a second) it
# could not even be caught as KeyboardInterrupt: inside the module's
# initialisation it comes out as "ImportError: initialization failed".
try:
    import signal

    if __name__ == "__main__":
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
except KeyboardInterrupt:
    raise SystemExit(130)

import csv
import datetime
import os
import sys
import time

import zkplugins

TEMPERATURE_KINDS = ("TEMP-M0", "TEMP-M1")

# What a Ctrl-C does: "run" raises KeyboardInterrupt where the program is (in
# zkplugins' waits too, which handle signals between slices of 50 ms);
# "stopping", a second Ctrl-C while the first is handled, ends the process by
# the signal; "done", once the exit status is known, ignores it (it would only
# interrupt the interpreter's own shutdown).
_interrupts = "run"


def _on_interrupt(signum, frame):
    global _interrupts
    if _interrupts == "run":
        _interrupts = "stopping"
        raise KeyboardInterrupt
    if _interrupts == "stopping":
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)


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


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def log(columns, out):
    """One row a second until Ctrl-C."""
    writer = csv.writer(out)
    writer.writerow(["time"] + [title for *_, title in columns])
    infos = [module.info("%s[%d]" % (name, index) if index is not None else name)
             for module, name, index, _ in columns]
    writer.writerow(["label"] + [info.get("label") or "" for info in infos])
    writer.writerow(["unit"] + [info.get("unit") or "" for info in infos])
    out.flush()
    next_tick = time.monotonic()
    while True:
        row = [utc_now()]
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


def main():
    spec = sys.argv[1] if len(sys.argv) > 1 else "tcp://127.0.0.1:9876"
    out = open(sys.argv[2], "a", newline="") if len(sys.argv) > 2 and sys.argv[2] != "-" else sys.stdout
    description = sys.argv[3] if len(sys.argv) > 3 else None
    try:
        with zkplugins.connect(spec, description=description) as unit:
            columns = []
            for found in unit.scan():
                if found.kind in TEMPERATURE_KINDS:
                    columns += columns_of(unit.module(found.address))
            if not columns:
                print("log_temperatures.py: no temperature module on %s" % spec, file=sys.stderr)
                return 1
            try:
                log(columns, out)
            except KeyboardInterrupt:
                return 0
    except (zkplugins.Error, ValueError) as error:  # ValueError: a spec that does not parse
        print("log_temperatures.py: %s: %s" % (spec, error), file=sys.stderr)
        return 1


if __name__ == "__main__":
    signal.signal(signal.SIGINT, _on_interrupt)
    try:
        # A Ctrl-C held back since the start arrives here.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        status = main()
        _interrupts = "done"
    except KeyboardInterrupt:
        _interrupts = "done"
        status = 130
    sys.exit(status)
