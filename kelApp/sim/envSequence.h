// envSequence.h - the boards and the timing sequence named in the
// environment of a program that loads the simulator (see kelsimSequence.h).
#ifndef KELSIM_ENVSEQUENCE_H
#define KELSIM_ENVSEQUENCE_H

namespace kelsim {

// Reads and checks every KELSIM_* setting; adds the boards of KELSIM_NODES
// and prepares their sequence only if all of them can be used, else reports
// each bad one and adds nothing. Called once, when the simulator loads.
void settingsFromEnvironment();

// A node was opened: starts the thread that feeds the sequence, the first
// time (a process that opens no node runs no thread of the simulator).
void environmentNodeOpened();

} // namespace kelsim

#endif
