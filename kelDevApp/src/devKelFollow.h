// devKelFollow.h - records that follow the board, whoever changed it.
//
// An input record that shows a value of the board's registers (a read-back:
// bi, longin, int64in of a function without an interrupt of its own) with
// SCAN "I/O Intr" follows the board: a thread of the device support,
// "kelFollow", reads each such value and processes the record when it has
// changed since the last look, and only then. It looks at once after every
// write of the records and every console command on the board (the board
// table's change watchers), at an open and a close of the board (a closed
// board's records process into alarm), and every kFollowSeconds besides,
// for what other programs on the board and a reset of the board change.
//
// A setpoint follows the board through the read-back of its word: when the
// look finds the word changed, whoever changed it, the setpoint is told and
// shows the board's value without writing it again. A setpoint in
// engineering units (a time of DTYP "Kel time") follows the record of its
// word and its step (the prescaler word, the clock) the same way, after the
// word's record in the same look.
#ifndef KEL_DEV_FOLLOW_H
#define KEL_DEV_FOLLOW_H

#include <dbScan.h>

#include "kelBoards.h"

namespace devkel {

constexpr double kFollowSeconds = 1.0;

// Reads a follower's value; the board's lock held, its window open.
using FollowRead = int (*)(void *arg, volatile KelErRegs *pEr);
// Called on the thread "kelFollow", no lock held.
using FollowSetpoint = void (*)(void *arg);
// Adds a record that shows read(arg) of the board: the scan list returned is
// processed whenever the value changes (and once after iocInit, and at an
// open and a close). changed(arg), when given, is called at the first look
// that reads the value of the open board and at each one that finds it
// changed since (a board closed meanwhile included), before the setpoints'
// functions of the same look.
IOSCANPVT followBoard(kelBoard *board, FollowRead read, void *arg, FollowSetpoint changed = nullptr);

// Follows a setpoint: fn(arg) is called at each look, after the followers.
void followSetpoint(FollowSetpoint fn, void *arg);

// Asks for a look at every board now: from a write of the records or the
// console; any thread, any lock held (it only wakes the thread).
void followNow();

} // namespace devkel

#endif
