// sharedBoard.h - boards shared by every process that names the same file
// (KELSIM_SHARED, which a program that names none sets to a file of its own
// for the programs it starts): their state, the model lock and the
// interrupts taken live in that file, mapped by each process.
#ifndef KELSIM_SHAREDBOARD_H
#define KELSIM_SHAREDBOARD_H

#include <sys/types.h>

#include <cstddef>

namespace kelsim {

struct Board;

// Maps the boards' file at path, creating and initialising it when it is new
// or empty; from then on board(n) is the shared board, and the file learns
// of its interrupts. An own file (made by
// sharedOwnBoards) is the user's (0600) and its last program removes it; a
// file named is the group's too (0660) and outlives its programs. False with
// a message in err when the file cannot be used.
bool sharedAttach(const char *path, bool own, char *err, size_t errlen);
// Whether the boards live in a shared file.
bool sharedBoards();
// Whether sharedAttach failed on a file that is there but that this user
// may not open: its nodes are the program's own boards, whose open fails
// with EACCES, and stat shows the file's owner, group and permissions.
bool sharedRefused();
// Makes an empty file for the boards of a program and the programs it
// starts, the user's own (0600), in $XDG_RUNTIME_DIR, /dev/shm or /tmp;
// first removes the user's such files whose programs have all ended.
bool sharedOwnBoards(char *path, size_t len);
// What stat shows of a node of the file: its owner, group and permissions.
void sharedNodeOwner(uid_t *uid, gid_t *gid, mode_t *mode);

// The model lock in the file: a robust, process-shared mutex. Taking it from
// a holder that died makes the boards consistent before the caller goes on.
// A waiter that waits a second says in one line which program holds it.
void sharedLock();
bool sharedTryLock();
void sharedUnlock();
// A child of fork: it shares the boards, and its place in the file keeps
// them while it runs.
void sharedForkChild();

// A process opens the node of board n: it starts listening for the
// interrupts that other processes take, and feeds the board if it would and
// no other program does.
void sharedNodeOpened(int n);
// This process would feed board n (its sequence or network settings).
void sharedWantFeed(int n);
// Whether this process feeds board n: the first program that would and has
// opened its node, until it ends (true without shared boards).
bool sharedFeeds(int n);

// Starts a detached thread of the simulator with every signal blocked; a
// line on standard error names what it was for when none can start.
void startQuietThread(void *(*body)(void *), const char *what);

} // namespace kelsim

#endif
