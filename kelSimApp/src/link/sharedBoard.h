// sharedBoard.h - boards shared by every process that names the same file
// (KELSIM_SHARED): their state, the model lock and the interrupts taken live
// in that file, mapped by each process.
#ifndef KELSIM_SHAREDBOARD_H
#define KELSIM_SHAREDBOARD_H

#include <cstddef>

namespace kelsim {

struct Board;

// Maps the boards' file at path, creating and initialising it when it is new
// or empty; from then on board(n) is the shared board, and the file learns
// of its interrupts. False with a message
// in err when the file cannot be used.
bool sharedAttach(const char *path, char *err, size_t errlen);
// Whether the boards live in a shared file.
bool sharedBoards();

// The model lock in the file: a robust, process-shared mutex. Taking it from
// a holder that died makes the boards consistent before the caller goes on.
void sharedLock();
void sharedUnlock();
// The fork handlers: the child shares the boards and the parent's hold of
// the lock ends in the parent.
void sharedForkChild();

// A process opens a node: it starts listening for the interrupts that other
// processes take.
void sharedNodeOpened();

// Starts a detached thread of the simulator with every signal blocked; a
// line on standard error names what it was for when none can start.
void startQuietThread(void *(*body)(void *), const char *what);

} // namespace kelsim

#endif
