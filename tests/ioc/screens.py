#!/usr/bin/env python3
"""The operator screens against the example IOC: every PV that a screen
names, its macros expanded with the example's values, is a record of the
IOC with the type its widget needs.

    screens.py <screens folder> <example substitutions> <caget> <cainfo>

Each screen of a template is checked once for each row of that template in
the substitutions file (its macros those of the row), the example's own
screen with its macros; the displays that they embed or open are checked
with the macros passed to them over the display's own. Every screen in the
folder must be reached. PVs are looked up through Channel Access: the
record's type (its RTYP field) and the native type and element count of
the channel (cainfo). Prints each fault and exits 1 on any.
"""
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# The screen of each template.
SCREENS = {
    "kelBoard.db": "kelBoard.bob",
    "kelPulse.template": "kelPulse.bob",
    "kelEvent.template": "kelEvent.bob",
    "kelOutput.template": "kelOutput.bob",
}
EXAMPLE_SCREEN = "kelExample.bob"

# What each widget's PV must be: the record types and the channel's native
# types it takes (None: any), as the device support's manual tables them.
OUTPUTS = {"ao", "longout", "int64out", "bo", "mbbo", "stringout"}
NUMBERS = {"DBF_DOUBLE", "DBF_FLOAT", "DBF_LONG", "DBF_SHORT", "DBF_CHAR", "DBF_ENUM"}
INTEGERS = {"DBF_LONG", "DBF_SHORT", "DBF_CHAR", "DBF_ENUM"}
STATES = {"bi", "bo", "mbbi", "mbbo", "longin"}
# Channel Access serves a 64-bit integer (int64in) as a double.
WORDS = {"DBF_LONG", "DBF_SHORT", "DBF_CHAR", "DBF_DOUBLE"}
RULES = {
    "textupdate": (None, None),
    "textentry": (OUTPUTS, NUMBERS | {"DBF_STRING"}),
    "led": (STATES, INTEGERS),
    "multi_state_led": (STATES, INTEGERS),
    "combo": ({"bo", "mbbo"}, {"DBF_ENUM"}),
    "action_button": ({"bo", "mbbo", "longout", "ao"}, NUMBERS),
    "byte_monitor": ({"longin", "longout", "int64in", "mbbiDirect"}, WORDS),
}

MACRO = re.compile(r"\$[({]([A-Za-z_][A-Za-z0-9_]*)[)}]")
faults = []


def expand(text, env, where):
    def one(m):
        if m.group(1) not in env:
            faults.append(f"{where}: macro {m.group(1)} is not defined in '{text}'")
            return m.group(0)
        return env[m.group(1)]
    return MACRO.sub(one, text or "")


def macros_of(element, env, where):
    m = element.find("macros")
    return {} if m is None else {c.tag: expand(c.text, env, where) for c in m}


def substitutions(path):
    """The rows of each file of a substitutions file: {file: [{macro: value}]}."""
    text = re.sub(r"#[^\n]*", "", Path(path).read_text())
    rows = {}
    for name, body in re.findall(r'file\s+"?([^"\s{]+)"?\s*\{(.*?)\}\s*(?=file|\Z)', text, re.S):
        groups = re.findall(r"\{([^{}]*)\}", body)
        keys = [k.strip() for k in groups[0].split(",")]
        rows[name] = [dict(zip(keys, re.findall(r'"([^"]*)"', g))) for g in groups[1:]]
    return rows


class Screens:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.uses = []  # (pv, widget type, where)
        self.reached = set()
        self.seen = set()

    def check(self, screen, caller):
        key = (screen, tuple(sorted(caller.items())))
        if key in self.seen:
            return
        self.seen.add(key)
        path = self.folder / screen
        if not path.is_file():
            faults.append(f"{screen}: no such screen in {self.folder}")
            return
        self.reached.add(screen)
        display = ET.parse(path).getroot()
        # The display's own macros are defaults: those passed in win.
        env = dict(caller)
        for name, value in macros_of(display, caller, screen).items():
            env.setdefault(name, value)
        self.widgets(display, env, f"{screen} ({', '.join(f'{k}={v}' for k, v in sorted(caller.items()))})")

    def widgets(self, parent, env, where):
        for w in parent.findall("widget"):
            kind = w.get("type")
            name = w.findtext("name", "")
            here = f"{where} {kind} '{name}'"
            wenv = dict(env)
            if kind == "group":
                wenv.update(macros_of(w, env, here))
                self.widgets(w, wenv, where)
                continue
            pv = expand(w.findtext("pv_name"), env, here)
            if kind == "embedded":
                self.check(expand(w.findtext("file"), env, here), {**env, **macros_of(w, env, here)})
                continue
            if pv:
                if kind not in RULES:
                    faults.append(f"{here}: no rule of the widget type")
                else:
                    self.uses.append((pv, kind, here))
            for a in w.findall("actions/action"):
                if a.get("type") == "write_pv":
                    target = expand(a.findtext("pv_name"), {**env, "pv_name": pv}, here)
                    self.uses.append((target, "action_button", here))
                elif a.get("type") == "open_display":
                    self.check(expand(a.findtext("file"), env, here), {**env, **macros_of(a, env, here)})


def run(tool, names):
    """A Channel Access tool's output for names; where one of them does not
    connect the tools print none, so each is then asked alone."""
    done = subprocess.run([tool, "-w", "5", *names], capture_output=True, text=True)
    if done.returncode == 0 or len(names) == 1:
        return done.stdout
    return "\n".join(run(tool, [n]) for n in names)


def lookup(caget, cainfo, pvs):
    """{pv: (record type, native type, element count)} of the PVs that connect."""
    records = sorted({pv.split(".")[0] for pv in pvs})
    rtyp = {}
    for line in run(caget, [r + ".RTYP" for r in records]).splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0].endswith(".RTYP"):
            rtyp[parts[0][: -len(".RTYP")]] = parts[1]
    found = {}
    for block in re.split(r"\n(?=\S)", run(cainfo, sorted(pvs))):
        name = block.split("\n", 1)[0].strip()
        native = re.search(r"Native data type:\s+(\S+)", block)
        count = re.search(r"Element count:\s+(\d+)", block)
        if name in pvs and native and count and re.search(r"State:\s+connected", block):
            found[name] = (rtyp.get(name.split(".")[0]), native.group(1), int(count.group(1)))
    return found


def main():
    folder, subst, caget, cainfo = sys.argv[1:5]
    s = Screens(folder)
    rows = substitutions(subst)
    for template, screen in SCREENS.items():
        if not rows.get(template):
            faults.append(f"{subst}: no rows of {template}, whose screen is {screen}")
        for row in rows.get(template, []):
            s.check(screen, row)
    s.check(EXAMPLE_SCREEN, {})
    for unreached in sorted({p.name for p in Path(folder).glob("*.bob")} - s.reached):
        faults.append(f"{unreached}: checked by no template's rows and reached from no screen")

    found = lookup(caget, cainfo, {pv for pv, _, _ in s.uses})
    for pv, kind, where in dict.fromkeys(s.uses):
        if pv not in found:
            faults.append(f"{where}: {pv} is no PV of the IOC")
            continue
        rtyp, native, count = found[pv]
        types, natives = RULES[kind]
        if types is not None and rtyp not in types:
            faults.append(f"{where}: {pv} is a {rtyp} record, the widget takes {', '.join(sorted(types))}")
        if natives is not None and (native not in natives or count != 1):
            faults.append(f"{where}: {pv} is {native} x{count}, the widget takes one of {', '.join(sorted(natives))}")
    for f in faults:
        print("FAIL:", f)
    print(f"{len(s.uses)} PVs of {len(s.seen)} screens with their macros checked")
    return 1 if faults or not s.uses else 0


if __name__ == "__main__":
    sys.exit(main())
