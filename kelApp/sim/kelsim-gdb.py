# kelsim-gdb.py - gdb commands for a program on the simulated board.
#
#   source kelsim-gdb.py        (in the session or in ~/.gdbinit)
#
# The board's window is no memory that gdb can read ("Cannot access
# memory"), and each register access is a fault that the simulator's handler
# carries out: gdb's own stepping over such an instruction loses its step.
#
#   kelsim-print[/FMT] EXPR
#                       prints EXPR (a register, a register block, the whole
#                       KelErRegs) with the board's bytes, as a load sees them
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


class KelsimPrint(gdb.Command):
    """kelsim-print EXPR: EXPR with the board's bytes behind the window."""

    def __init__(self):
        super().__init__("kelsim-print", gdb.COMMAND_DATA, gdb.COMPLETE_EXPRESSION)

    def invoke(self, arg, from_tty):
        fmt = None
        if arg.startswith("/"):
            fmt, _, arg = arg[1:].partition(" ")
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
