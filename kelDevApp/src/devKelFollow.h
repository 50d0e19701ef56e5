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
// A setpoint in engineering units (a time of DTYP "Kel time") follows the
// record of its word the same way: a write of the ticks shows up in the
// time without writing the board again.
#ifndef KEL_DEV_FOLLOW_H
#define KEL_DEV_FOLLOW_H

#include <dbScan.h>

#include "kelBoards.h"

namespace devkel {

constexpr double kFollowSeconds = 1.0;

// Reads a follower's value; the board's lock held, its window open.
using FollowRead = int (*)(void *arg, volatile KelErRegs *pEr);
// Adds a record that shows read(arg) of the board: the scan list returned is
// processed whenever the value changes (and once after iocInit).
IOSCANPVT followBoard(kelBoard *board, FollowRead read, void *arg);

// Follows a setpoint: fn(arg) is called at each look, on the thread
// "kelFollow", no lock held.
using FollowSetpoint = void (*)(void *arg);
void followSetpoint(FollowSetpoint fn, void *arg);

// Asks for a look at every board now: from a write of the records or the
// console; any thread, any lock held (it only wakes the thread).
void followNow();

} // namespace devkel

#endif
