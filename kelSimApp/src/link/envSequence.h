// envSequence.h - the boards and the timing sequence named in the
// environment of a program that loads the simulator (see kelsimSequence.h).
#ifndef KELSIM_ENVSEQUENCE_H
#define KELSIM_ENVSEQUENCE_H

namespace kelsim {

// The value of a setting by its name, or nullptr when it is not set.
using SettingLookup = const char *(*)(const char *name);

// Checks the settings that get returns as settingsFromEnvironment checks the
// environment's, silently and without adding a board: true when all of them
// can be used.
bool settingsUsable(SettingLookup get);

// Reads and checks every KELSIM_* setting; adds the boards of KELSIM_NODES
// and prepares their sequence only if all of them can be used, else reports
// each bad one and adds nothing. Called once, when the simulator loads.
void settingsFromEnvironment();

// A node was opened: starts the thread that feeds the sequence, the first
// time (a process that opens no node runs no thread of the simulator).
void environmentNodeOpened();

} // namespace kelsim

#endif
