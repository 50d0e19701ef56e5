#!/usr/bin/env python3
"""Watches a board's event arrivals, stamped with the board's time, and sets a
pulse generator in microseconds, through Channel Access (Debian's
python3-pyepics). Run beside an IOC with the example substitutions:

    python3 pulseEvents.py [prefix [code [generator [delay_us [width_us]]]]]

(default KEL: 1 0 2.5 1.0). The Channel Access settings (EPICS_CA_ADDR_LIST,
EPICS_CA_SERVER_PORT, ...) come from the environment.
"""
import sys
import threading
import time

import epics


def main(argv):
    args = argv[1:] + ["KEL:", "1", "0", "2.5", "1.0"][len(argv) - 1:]
    prefix, code, generator = args[0], args[1], args[2]
    delay_us, width_us = float(args[3]), float(args[4])
    pulse = f"{prefix}Pulse{generator}:"

    arrivals = []
    seen = threading.Condition()

    # Each arrival of the code: its count, stamped with the board's time of
    # the arrival (the record's TSE -2).
    def on_arrival(pvname=None, value=None, timestamp=None, **_):
        stamp = time.strftime("%H:%M:%S", time.gmtime(timestamp)) + f"{timestamp % 1:.6f}"[1:]
        print(f"{pvname} {stamp} UTC {value}", flush=True)
        with seen:
            arrivals.append(timestamp)
            seen.notify_all()

    count = epics.PV(f"{prefix}Ev{code}:Count", form="time", callback=on_arrival)
    if not count.wait_for_connection(timeout=10):
        print(f"{count.pvname} does not connect", file=sys.stderr)
        return 1
    with seen:
        seen.wait_for(lambda: len(arrivals) >= 4, timeout=10)
    count.clear_callbacks()

    # The generator in microseconds: the board takes whole ticks of its
    # clock, and the read-backs show the time it holds.
    for name, value in (("DelayTime", delay_us), ("WidthTime", width_us)):
        if epics.caput(pulse + name, value, wait=True, timeout=10) != 1:
            print(f"caput {pulse}{name} failed", file=sys.stderr)
            return 1
    print(f"{prefix}ClockHz {epics.caget(prefix + 'ClockHz', timeout=10):.0f} Hz")
    for name in ("Delay-RB", "DelayTime-RB", "Width-RB", "WidthTime-RB"):
        pv = epics.PV(pulse + name)
        print(f"{pv.pvname} {pv.get(timeout=10, as_string=True)} {pv.units or ''}".rstrip())
    print(f"{prefix}Ev{code}:Rate {epics.caget(f'{prefix}Ev{code}:Rate', timeout=10)} Hz")
    return 0 if len(arrivals) >= 4 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
