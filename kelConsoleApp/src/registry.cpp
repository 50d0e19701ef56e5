// registry.cpp - the groups of commands, their registration with the IOC
// shell, "kelHelp" and the reference, all made from the tables.
#include <cstdio>
#include <cstring>

#include "console.h"
#include "simOps.h"
#include <epicsStdio.h>

namespace kelconsole {

namespace {

void helpLine(const Command &cmd) {
  say("%s%s%s\n    %s\n", cmd.name, cmd.args[0] ? " " : "", cmd.args, cmd.summary);
}

// Used for registration and for the full help list. findCommand() does not ask it, so kelHelp with
// a name explains a simulator command even where that is not registered.
bool listed(const CommandGroup &g) { return !g.simOnly || simAvailable(); }

// Whether the IOC shell has a command of that name: one of another
// registrar is there only where the IOC loads its database definition.
bool inShell(const char *name) {
  // The shell's own look-up, which EPICS Base marks as old: the one way to
  // ask it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return iocshFindCommand(name) != nullptr;
#pragma GCC diagnostic pop
}

bool listed(const CommandGroup &g, const Command &cmd) {
  return listed(g) && (!g.elsewhere || inShell(cmd.name));
}

void kelHelp(Call &c) {
  if (c.has(1)) {
    const CommandGroup *g = nullptr;
    const Command *cmd = findCommand(c.word(1), &g);
    if (cmd == nullptr) {
      c.fail("'%s' is no command of the board (kelHelp lists them)", c.word(1));
      return;
    }
    helpLine(*cmd);
    if (cmd->detail)
      say("%s", cmd->detail);
    if (!listed(*g, *cmd))
      say("    Not registered in this IOC.\n");
    return;
  }
  say("Console commands of the board; 'kelHelp command' explains one. A board is named by kelOpen;\n"
      "numbers are decimal, 0x hexadecimal or 0 octal.\n");
  for (const CommandGroup &g : commandGroups())
    for (const Command &cmd : g.commands)
      if (listed(g, cmd))
        helpLine(cmd);
}
constexpr Command kHelp = {
    "kelHelp", "[command]", 0, 1, kelHelp, "Lists the board's console commands, or explains one.", nullptr};

auto table = commandTable("Help:", {kHelp});

// Every command arrives here; its name is its first word.
void dispatch(const iocshArgBuf *args) {
  const int argc = args[0].aval.ac;
  char **argv = args[0].aval.av;
  const Command *cmd = argc > 0 ? findCommand(argv[0]) : nullptr;
  if (cmd == nullptr || cmd->run == nullptr)
    return;
  Call call(*cmd, argc, argv);
  const int n = call.words();
  if (n < cmd->minWords || (cmd->maxWords >= 0 && n > cmd->maxWords)) {
    if (cmd->minWords == cmd->maxWords)
      call.fail("%d arguments wanted, %d given", cmd->minWords, n);
    else if (n < cmd->minWords)
      call.fail("at least %d arguments wanted, %d given", cmd->minWords, n);
    else
      call.fail("at most %d arguments wanted, %d given", cmd->maxWords, n);
  } else {
    cmd->run(call);
  }
  fflush(stdout);
  if (call.failed())
    iocshSetError(-1);
}

// The shell keeps pointers into the slot, so it must live as long as the process; a local variable
// would not do.
void registerCommand(const Command &cmd, IocshSlot &slot) {
  slot.arg = {cmd.args, iocshArgArgv};
  slot.args[0] = &slot.arg;
  slot.def = {};
  slot.def.name = cmd.name;
  slot.def.nargs = 1;
  slot.def.arg = slot.args;
#ifdef IOCSHFUNCDEF_HAS_USAGE
  slot.def.usage = cmd.summary;
#endif
  iocshRegister(&slot.def, dispatch);
}

// A reference cell: the text with its line breaks and indentation folded
// into single blanks, and | escaped for the table.
void printCell(const char *text) {
  bool blank = false, printed = false;
  for (const char *p = text; *p; ++p) {
    if (*p == '\n' || *p == ' ') {
      blank = true;
      continue;
    }
    // A blank waits until the next visible character, so leading and trailing ones vanish: "  a\n
    // b\n" becomes "a b".
    if (blank && printed)
      putchar(' ');
    printed = true;
    blank = false;
    if (*p == '|')
      putchar('\\');
    putchar(*p);
  }
}

} // namespace

CommandGroup helpCommands() { return table.group(); }

std::span<const CommandGroup> commandGroups() {
  static const CommandGroup groups[] = {helpCommands(),  boardCommands(), mapRamCommands(),
                                        pulseCommands(), ioCommands(),    eventCommands(),
                                        irqCommands(),   simCommands(),   otherCommands()};
  return groups;
}

const Command *findCommand(const char *name, const CommandGroup **group) {
  for (const CommandGroup &g : commandGroups()) {
    for (const Command &cmd : g.commands) {
      if (strcmp(cmd.name, name) == 0) {
        if (group != nullptr)
          *group = &g;
        return &cmd;
      }
    }
  }
  return nullptr;
}

void registerCommands() {
  static bool registered = false;
  if (registered)
    return;
  registered = true;
  for (const CommandGroup &g : commandGroups())
    if (listed(g) && !g.elsewhere)
      for (size_t i = 0; i < g.commands.size(); ++i)
        registerCommand(g.commands[i], g.slots[i]);
}

void printReference() {
  for (const CommandGroup &g : commandGroups()) {
    printf("%s\n\n| Command | Arguments | Does |\n|---|---|---|\n", g.heading);
    for (const Command &cmd : g.commands) {
      const char *quote = cmd.args[0] ? "`" : "";
      printf("| `%s` | %s%s%s | ", cmd.name, quote, cmd.args, quote);
      printCell(cmd.summary);
      if (cmd.detail) {
        putchar(' ');
        printCell(cmd.detail);
      }
      printf(" |\n");
    }
    printf("\n");
  }
}

} // namespace kelconsole
