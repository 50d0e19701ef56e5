// otherCommands.cpp - the help of the module's commands that the driver
// library's and the device support's registrars register: the console
// explains them without depending on either.

#include "console.h"

namespace kelconsole {

namespace {

// Help entries for commands that other registrars provide, so that kelHelp and the printed
// reference can describe them. Each entry has a null run function, and dispatch returns without
// doing anything for such a command. otherCommands hands the table to the registry, which lists a
// command of a group marked as elsewhere only if the IOC shell knows its name.
constexpr Command kTimeConfig = {
    "kelTimeConfig",
    "board tickHz epoch",
    3,
    3,
    nullptr,
    "Makes board the IOC's time source: its timestamp counter ticks at tickHz, its second 0 is at POSIX "
    "time epoch.",
    "    tickHz 0 (the board's: its event clock over its divider) or 1..4294967296, which must agree\n"
    "    with the board's; epoch a whole second 0..4294967295 (0: the seconds counter counts\n"
    "    POSIX seconds, 631152000: EPICS seconds). Before iocInit only: refused once the IOC runs.\n"
    "    The device support's command (devKel.dbd).\n"};

// The word limits only describe the command: dispatch leaves on the null run before it would
// compare them.
constexpr Command kDebugSet = {
    "erapiDebugSet",
    "level",
    1,
    1,
    nullptr,
    "Sets the library's debug level erapiDebug (an integer, kept as unsigned).",
    "    The driver library's command (drvKel.dbd); the library itself never reads it.\n"};

// The empty argument text makes the help line omit its separating blank and the reference omit its
// backquotes.
constexpr Command kEEPROMFixup = {"evrEEPROMFixup",
                                  "",
                                  0,
                                  0,
                                  nullptr,
                                  "Not supported on Linux: prints so and does nothing else.",
                                  "    The driver library's command (drvKel.dbd).\n"};

constexpr Command kVersion = {"kelVersion",
                              "",
                              0,
                              0,
                              nullptr,
                              "Prints the module's version, as the Version record shows it.",
                              "    The device support's command (devKel.dbd).\n"};

// Listed in this order, which differs from the order of the definitions above.
auto table = helpTable("Commands of the driver library and the device support (help only; where the IOC "
                       "loads them):",
                       {kTimeConfig, kVersion, kDebugSet, kEEPROMFixup});

} // namespace

CommandGroup otherCommands() { return table.group(); }

} // namespace kelconsole
