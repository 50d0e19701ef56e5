#!/usr/bin/env python3
"""Watches a board's event arrivals, stamped with the board's time, and sets a
pulse generator in microseconds, through Channel Access (Debian's
python3-pyepics). Run beside an IOC with the example substitutions:

    python3 pulseEvents.py [prefix [code [generator [delay_us [width_us]]]]]

(default KEL: 1 0 2.5 1.0; --help shows the arguments). The Channel Access
settings (EPICS_CA_ADDR_LIST, EPICS_CA_SERVER_PORT, ...) come from the
environment.
"""
import argparse
import sys
import threading
import time


def arguments(argv):
    parser = argparse.ArgumentParser(
        prog="pulseEvents.py",
        description="Watches the arrivals of an event code with the board's time and sets a pulse "
        "generator in microseconds, through Channel Access (settings from the environment: "
        "EPICS_CA_ADDR_LIST, EPICS_CA_SERVER_PORT, ...).")
    parser.add_argument("prefix", nargs="?", default="KEL:", help="the records' prefix P (default KEL:)")
    parser.add_argument("code", nargs="?", type=int, default=1, help="the event code watched (default 1)")
    parser.add_argument("generator", nargs="?", type=int, default=0, help="the pulse generator set (default 0)")
    parser.add_argument("delay_us", nargs="?", type=float, default=2.5, help="its delay in us (default 2.5)")
    parser.add_argument("width_us", nargs="?", type=float, default=1.0, help="its width in us (default 1.0)")
    return parser.parse_args(argv[1:])


def main(argv):
    args = arguments(argv)
    # Channel Access only once the arguments are known: --help needs none.
    import epics

    prefix, code, delay_us, width_us = args.prefix, args.code, args.delay_us, args.width_us
    pulse = f"{prefix}Pulse{args.generator}:"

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
