# kelsim-gdb.py - gdb commands for a program on the simulated board.
#
#   source kelsim-gdb.py        (in the session or in ~/.gdbinit)
#
# The board's window is no memory that gdb can read ("Cannot access
# memory"), and each register access is a fault that the simulator's handler
# carries out: gdb's own stepping over such an instruction loses its step.
#
#   kelsim-print[/FMT] [-raw] EXPR
#                       prints EXPR (a register, a register block, the whole
#                       KelErRegs) with the board's values in host order, as
#                       erapi.h returns them; -raw: the words as a load sees
#                       the board's bytes (big-endian, unconverted)
#   kelsim-next         next: runs to the next line of this function, or to
#                       its caller, with breakpoints only (gdb reports the
#                       stop at one of them as "Breakpoint -N")
#   kelsim-stepi        stepi, likewise
import gdb


class _FrameBreakpoint(gdb.Breakpoint):
    """A breakpoint that stops only in the frame it is for."""

    def __init__(self, pc, frame):
        super().__init__("*%#x" % pc, internal=True)
        self._frame = frame

    def stop(self):
        return self._frame is None or gdb.newest_frame() == self._frame


def _run_to(targets):
    bps = [_FrameBreakpoint(pc, frame) for pc, frame in targets]
    try:
        gdb.execute("continue")
    finally:
        for bp in bps:
            if bp.is_valid():
                bp.delete()


# The areas of the window that hold byte strings, not registers: the data
# buffers (Databuf, TxDatabuf) and GTXMem, as offsets [first, end). Their
# bytes are never converted, as the library copies them in address order.
_BYTE_AREAS = ((0x800, 0x1000), (0x1800, 0x2000), (0x20000, 0x40000))

_SCALARS = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR)


def _window_offset(address):
    """The offset in its window of an address of the simulated board's
    window, from the window's mapping in /proc/PID/maps."""
    pid = gdb.selected_inferior().pid
    try:
        with open("/proc/%d/maps" % pid) as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and fields[5].startswith("/memfd:kelsim:"):
                    start, end = (int(x, 16) for x in fields[0].split("-"))
                    if start <= address < end:
                        return address - start + int(fields[2], 16)
    except OSError:
        pass
    raise gdb.GdbError("kelsim-print: no window of the simulated board at %#x in /proc/%d/maps" % (address, pid))


def _host_order(data, vtype, offset):
    """The bytes of a value of type vtype at window offset offset, each 16-
    and 32-bit register converted from the board's byte order to the host's
    (a byte reversal on a little-endian host)."""
    if "little endian" not in gdb.execute("show endian", to_string=True):
        return data
    buf = bytearray(data)

    def swap(at, size):
        if not any(first <= offset + at < end for first, end in _BYTE_AREAS):
            buf[at:at + size] = buf[at:at + size][::-1]

    def walk(t, at):
        t = t.strip_typedefs()
        if t.code == gdb.TYPE_CODE_STRUCT:
            for field in t.fields():
                if getattr(field, "bitpos", None) is not None:
                    walk(field.type, at + field.bitpos // 8)
        elif t.code == gdb.TYPE_CODE_ARRAY:
            element = t.target().strip_typedefs()
            count = t.sizeof // element.sizeof if element.sizeof else 0
            if element.code in _SCALARS:
                if element.sizeof in (2, 4):
                    for i in range(count):
                        swap(at + i * element.sizeof, element.sizeof)
            else:
                for i in range(count):
                    walk(element, at + i * element.sizeof)
        elif t.code in _SCALARS and t.sizeof in (2, 4):
            swap(at, t.sizeof)

    walk(vtype, 0)
    return bytes(buf)


class KelsimPrint(gdb.Command):
    """kelsim-print[/FMT] [-raw] EXPR: EXPR with the board's values behind the
    window, in host order (-raw: its bytes as they lie)."""

    def __init__(self):
        super().__init__("kelsim-print", gdb.COMMAND_DATA, gdb.COMPLETE_EXPRESSION)

    def invoke(self, arg, from_tty):
        fmt = None
        if arg.startswith("/"):
            fmt, _, arg = arg[1:].partition(" ")
        arg = arg.lstrip()
        raw = arg == "-raw" or arg.startswith("-raw ")
        if raw:
            arg = arg[len("-raw"):].lstrip()
        if arg.startswith("-- "):
            arg = arg[3:]
        value = gdb.parse_and_eval(arg)
        if value.address is None:
            raise gdb.GdbError("kelsim-print: %s is not in memory" % arg)
        size = value.type.sizeof
        copied = int(gdb.parse_and_eval("kelsim_debug_read((void *)%d, %d)" % (int(value.address), size)))
        if copied < 0:
            raise gdb.GdbError("kelsim-print: %s is not in a window of the simulated board" % arg)
        if copied < size:
            raise gdb.GdbError("kelsim-print: %s reaches past the window" % arg)
        at = int(gdb.parse_and_eval("(long)kelsim_debug_bytes"))
        data = bytes(gdb.selected_inferior().read_memory(at, size))
        if not raw:
            data = _host_order(data, value.type, _window_offset(int(value.address)))
        # A value larger than gdb's max-value-size (*regs is 256 KiB) is
        # refused by gdb.Value, which leaves gdb's Python broken: the limit
        # is raised for it alone.
        limit = gdb.parameter("max-value-size")
        if limit is not None and 0 <= limit < size:
            gdb.execute("set max-value-size %d" % size, to_string=True)
        try:
            shown = gdb.Value(data, value.type)
            text = shown.format_string(format=fmt) if fmt else shown.format_string()
            gdb.write("$%d = %s\n" % (gdb.add_history(shown), text))
        finally:
            if limit is not None and 0 <= limit < size:
                gdb.execute("set max-value-size %d" % limit, to_string=True)


class KelsimNext(gdb.Command):
    """kelsim-next: the next line of this function, or its caller."""

    def __init__(self):
        super().__init__("kelsim-next", gdb.COMMAND_RUNNING)

    def invoke(self, arg, from_tty):
        frame = gdb.selected_frame()
        sal = frame.find_sal()
        block = frame.block()
        while block.function is None and block.superblock is not None:
            block = block.superblock
        targets = []
        if sal.symtab is not None:
            for entry in sal.symtab.linetable():
                if block.start <= entry.pc < block.end and entry.line not in (0, sal.line):
                    targets.append((entry.pc, frame))
        caller = frame.older()
        if caller is not None:
            targets.append((caller.pc(), caller))
        if not targets:
            raise gdb.GdbError("kelsim-next: no line to run to")
        _run_to(targets)


class KelsimStepi(gdb.Command):
    """kelsim-stepi: one instruction (a branch with gdb's own stepi)."""

    def __init__(self):
        super().__init__("kelsim-stepi", gdb.COMMAND_RUNNING)

    def invoke(self, arg, from_tty):
        frame = gdb.selected_frame()
        here, after = frame.architecture().disassemble(frame.pc(), count=2)
        if here["asm"].split()[0].startswith(("j", "call", "ret", "loop")):
            gdb.execute("stepi")
            return
        _run_to([(after["addr"], None)])


KelsimPrint()
KelsimNext()
KelsimStepi()
