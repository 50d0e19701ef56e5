/**
 * @file kelsim.h
 * The simulated board and its kernel driver.
 *
 * libkelsim.so stands in for the board's kernel driver and the board itself.
 * Linked into a program (or loaded with LD_PRELOAD) it interposes open,
 * openat, the stat calls, access, mmap, munmap, close, fcntl, ioctl, read and
 * write: every path and descriptor that is not a simulated node passes to the
 * C library untouched. A node path is found as the kernel's walk finds it
 * (doubled slashes and "." components pass, a relative path starts at the
 * working directory or at openat's directory), and stat shows a character
 * device. A node's descriptor is an open file, as the kernel's: every copy of
 * it is the node, and a number that a closed node left is not.
 *
 * A window mapped from a simulated node is kept inaccessible. Every load and
 * store into it faults; the board model supplies the value of a read and
 * takes the value of a write, and each access is recorded in the access
 * trace. The model flags an access outside the mapped length, misaligned, or
 * of another width than the register's as a violation, and so an access to a
 * data buffer area that is not a single byte in the copy's address order
 * (kelsimDataBuf.h).
 *
 * The board's registers: Status, FPGAVersion, GPIOIn, the counters, latches,
 * FIFO registers, LogStatus and DiagCounter are the board's own (a write of
 * the library changes nothing); IrqFlag clears the flags written as one;
 * the trigger bits of Control (LTSLATCH, LOGRST, LOGEN, LOGDIS, RSFIFO) act
 * when written as one and the board clears them at once, so they read back
 * as zero. Every other register holds what is written (see keep masks).
 *
 * Functions of this header take the model lock with all signals blocked:
 * call them from ordinary code, never from a signal handler. A board number
 * that is no board added (negative, KELSIM_MAX_BOARDS or above, or removed
 * by kelsim_reset) is ignored: a peek returns 0, every other call changes
 * nothing.
 */
#ifndef KELSIM_H
#define KELSIM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELSIM_MAX_BOARDS 8 /**< Boards (nodes) at one time. */

/* ---- nodes --------------------------------------------------------------- */

/** Removes every node and board: fresh register files, empty trace. Windows
 * still mapped stay registered until unmapped. */
void kelsim_reset(void);
/** Puts board n back to its state when added: register file zero, every
 * subsystem reset; the node's settings (refusals, mapping limit) stay.
 * @param board the board number. */
void kelsim_board_reset(int board);
/** Adds a simulated node at path (an absolute path; nothing is created on
 * disk) with a fresh board.
 * @param path the node's path.
 * @return its board number, or -1. */
int kelsim_add_node(const char *path);
/** The board number of the simulated node at path.
 * @param path the node's path, as given to kelsim_add_node.
 * @return the board number, or -1. */
int kelsim_node_board(const char *path);
/** Makes open of the node fail with err (ENOENT, EACCES, ...); 0 accepts.
 * @param board the board number.
 * @param err the errno of a refused open, or 0. */
void kelsim_refuse_open(int board, int err);
/** The longest mapping the driver offers (default 0x40000); longer ones fail
 * with ENOMEM.
 * @param board the board number.
 * @param len the length in bytes. */
void kelsim_set_max_map(int board, size_t len);

/** One call that reached a simulated node. */
typedef struct kelsim_call {
  int kind;     /**< KELSIM_OPEN, KELSIM_MMAP, KELSIM_MUNMAP, KELSIM_CLOSE, ... */
  int board;    /**< -1 when unknown (munmap of an address that is no window) */
  int fd;       /**< the descriptor */
  int flags;    /**< open flags; mmap flags; fcntl command; ioctl request */
  int prot;     /**< mmap protection; fcntl argument */
  size_t len;   /**< mmap and munmap length; read and write count */
  off_t offset; /**< mmap offset */
  void *addr;   /**< mmap result; munmap address */
  long result;  /**< the call's result */
} kelsim_call;

/** Kinds of kelsim_call. */
enum {
  KELSIM_OPEN = 1, /**< open */
  KELSIM_MMAP,     /**< mmap */
  KELSIM_MUNMAP,   /**< munmap */
  KELSIM_CLOSE,    /**< close */
  KELSIM_FCNTL,    /**< fcntl */
  KELSIM_IOCTL,    /**< ioctl */
  KELSIM_READ,     /**< read */
  KELSIM_WRITE     /**< write */
};

/** The capacity of the call log. The log keeps the newest KELSIM_CALL_LOG
 * calls of a long run: once full, each new call pushes out the oldest, which
 * is counted as dropped (call 0 is then the oldest one kept). */
#define KELSIM_CALL_LOG 8192
/** Calls that reached a simulated node (munmap: any munmap of a window),
 * oldest first.
 * @return how many are recorded. */
size_t kelsim_calls(void);
/** Call i of kelsim_calls, oldest first.
 * @param i the index.
 * @param call receives the call.
 * @return 0, or -1 if there is none. */
int kelsim_call_get(size_t i, kelsim_call *call);
/** Calls pushed out of the full log since the last clear.
 * @return their number. */
uint64_t kelsim_calls_dropped(void);
/** Forgets the recorded calls and zeroes the count of dropped ones. */
void kelsim_calls_clear(void);
/** The driver's end of a node descriptor's open file (a socket pair: a byte
 * written to it makes the node's descriptor readable and, with O_ASYNC and
 * F_SETOWN, raises SIGIO at the owner as a kernel driver does).
 * @param fd a node descriptor.
 * @return the driver's end; -1 for other descriptors. */
int kelsim_node_peer_fd(int fd);
/** Open files of simulated nodes now (a file and all its copies count once;
 * a file ends when its last copy is closed).
 * @return their number. */
int kelsim_open_fds(void);
/** Windows mapped now, each part of one that munmap or mprotect split counted.
 * @return their number. */
int kelsim_mapped_windows(void);
/** For a debugger, which cannot read a window: copies the board's bytes
 * behind a window address, as they lie, into kelsim_debug_bytes, without
 * acting on them and without the model lock (the program is stopped).
 * @param addr an address in a window.
 * @param len bytes to copy.
 * @return the bytes copied: fewer than len where the window's reservation
 * ends, -1 if addr is in no window. */
long kelsim_debug_read(const volatile void *addr, size_t len);
/** Where kelsim_debug_read leaves the bytes. */
extern unsigned char kelsim_debug_bytes[];

/* ---- register file (no trace, no board behaviour) -------------------------- */

/** Reads a 32-bit register of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @return the host-order register value. */
uint32_t kelsim_peek32(int board, uint32_t off);
/** Writes a 32-bit register of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @param val the host-order register value. */
void kelsim_poke32(int board, uint32_t off, uint32_t val);
/** Reads a 16-bit register of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @return the host-order register value. */
uint16_t kelsim_peek16(int board, uint32_t off);
/** Writes a 16-bit register of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @param val the host-order register value. */
void kelsim_poke16(int board, uint32_t off, uint16_t val);
/** Reads a byte of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @return the byte. */
uint8_t kelsim_peek8(int board, uint32_t off);
/** Writes a byte of the register file.
 * @param board the board number.
 * @param off byte offset in the window.
 * @param val the byte. */
void kelsim_poke8(int board, uint32_t off, uint8_t val);
/** Fills the register file with the pattern 0xf0 | (offset & 0xf), byte for
 * byte, so that a wrong offset or a stray write shows.
 * @param board the board number. */
void kelsim_fill_pattern(int board);

/* ---- access trace ---------------------------------------------------------- */

/** One access of a window. */
typedef struct kelsim_access {
  int board;      /**< the board number */
  uint32_t off;   /**< byte offset in the window */
  uint8_t width;  /**< bytes */
  uint8_t write;  /**< 0 read, 1 write */
  uint64_t value; /**< host-order value for widths 1, 2, 4 and 8 */
} kelsim_access;

/** The capacity of the trace. It keeps the newest KELSIM_TRACE_LEN accesses
 * of a long run: once full, each new access pushes out the oldest, which is
 * counted as dropped (access 0 is then the oldest one kept). */
#define KELSIM_TRACE_LEN 262144
/** Accesses in the trace.
 * @return their number. */
size_t kelsim_trace_len(void);
/** Access i of the trace, oldest first.
 * @param i the index.
 * @param a receives the access.
 * @return 0, or -1 if there is none. */
int kelsim_trace_get(size_t i, kelsim_access *a);
/** Accesses pushed out of the full trace since the last clear.
 * @return their number. */
uint64_t kelsim_trace_dropped(void);
/** Empties the trace and zeroes the count of dropped accesses. */
void kelsim_trace_clear(void);

/** Kinds of kelsim_violation. */
enum {
  KELSIM_V_OUTSIDE = 1, /**< outside the mapped length */
  KELSIM_V_MISALIGNED,  /**< misaligned */
  KELSIM_V_WIDTH,       /**< of another width than the register's (a data buffer's: one byte) */
  KELSIM_V_ORDER        /**< a data buffer byte out of the copy's address order */
};

/** An access that the board model flagged. */
typedef struct kelsim_violation {
  int board;     /**< the board number */
  int kind;      /**< KELSIM_V_OUTSIDE, KELSIM_V_MISALIGNED or KELSIM_V_WIDTH */
  uint32_t off;  /**< byte offset in the window */
  uint8_t width; /**< bytes */
  uint8_t write; /**< 0 read, 1 write */
} kelsim_violation;

/** Violations flagged so far.
 * @return their number. */
size_t kelsim_violations(void);
/** Violation i, oldest first.
 * @param i the index.
 * @param v receives the violation.
 * @return 0, or -1 if there is none. */
int kelsim_violation_get(size_t i, kelsim_violation *v);
/** Forgets the violations. */
void kelsim_violations_clear(void);

/* ---- board behaviour ---------------------------------------------------------
 * Every register follows the rules above (the board's own registers, IrqFlag,
 * the trigger bits of Control, keep masks). A write of another width than the
 * register's is flagged as a violation; one that covers a register whole (an
 * 8-byte store over IrqFlag and IrqEnable) is that register's write, one
 * that covers only part of it stores its bytes and nothing more. What each
 * subsystem does, and the calls that stand for the outside world (an event
 * or a buffer arriving, the board clock running), are in its own header:
 * kelsimEvents.h (mapping RAM, FIFO, log, counters), kelsimPulse.h (pulse
 * generators, GPIO pins, delay modules), kelsimDataBuf.h (data buffers),
 * kelsimDiag.h (diagnostic counters), kelsimIrq.h (the interrupt line and its
 * delivery) and kelsimSequence.h (timing sequences, settings from the
 * environment). */

/** Makes the board keep only the bits of keep when register off (a 32- or
 * 16-bit register) is written; the others read back as they were.
 * @param board the board number.
 * @param off byte offset of the register.
 * @param keep the bits that a write changes. */
void kelsim_set_keep_mask(int board, uint32_t off, uint32_t keep);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_H */
