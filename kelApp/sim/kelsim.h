/*
 * kelsim.h - the simulated board and its kernel driver.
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
 * of another width than the register's as a violation.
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

#define KELSIM_MAX_BOARDS 8

/* ---- nodes --------------------------------------------------------------- */

/* Removes every node and board: fresh register files, empty trace. Windows
 * still mapped stay registered until unmapped. */
void kelsim_reset(void);
/* Puts board n back to its state when added: register file zero, every
 * subsystem reset; the node's settings (refusals, mapping limit) stay. */
void kelsim_board_reset(int board);
/* Adds a simulated node at path (an absolute path; nothing is created on
 * disk) with a fresh board; returns its board number, or -1. */
int kelsim_add_node(const char *path);
/* Makes open of the node fail with err (ENOENT, EACCES, ...); 0 accepts. */
void kelsim_refuse_open(int board, int err);
/* The longest mapping the driver offers (default 0x40000); longer ones fail
 * with ENOMEM. */
void kelsim_set_max_map(int board, size_t len);

typedef struct kelsim_call {
  int kind;      /* KELSIM_OPEN, KELSIM_MMAP, KELSIM_MUNMAP, KELSIM_CLOSE, ... */
  int board;     /* -1 when unknown (munmap of an address that is no window) */
  int fd;
  int flags;     /* open flags; mmap flags; fcntl command; ioctl request */
  int prot;      /* mmap protection; fcntl argument */
  size_t len;    /* mmap and munmap length; read and write count */
  off_t offset;  /* mmap offset */
  void *addr;    /* mmap result; munmap address */
  long result;   /* the call's result */
} kelsim_call;

enum {
  KELSIM_OPEN = 1,
  KELSIM_MMAP,
  KELSIM_MUNMAP,
  KELSIM_CLOSE,
  KELSIM_FCNTL,
  KELSIM_IOCTL,
  KELSIM_READ,
  KELSIM_WRITE
};

/* Calls that reached a simulated node (munmap: any munmap of a window),
 * oldest first. */
size_t kelsim_calls(void);
int kelsim_call_get(size_t i, kelsim_call *call);
void kelsim_calls_clear(void);
/* The driver's end of a node descriptor's open file (a socket pair: a byte
 * written to it makes the node's descriptor readable and, with O_ASYNC and
 * F_SETOWN, raises SIGIO at the owner as a kernel driver does); -1 for other
 * descriptors. */
int kelsim_node_peer_fd(int fd);
/* Open files of simulated nodes now (a file and all its copies count once;
 * a file ends when its last copy is closed), windows mapped now. */
int kelsim_open_fds(void);
int kelsim_mapped_windows(void);

/* ---- register file (no trace, no board behaviour) -------------------------- */

uint32_t kelsim_peek32(int board, uint32_t off); /* host-order register value */
void kelsim_poke32(int board, uint32_t off, uint32_t val);
uint16_t kelsim_peek16(int board, uint32_t off);
void kelsim_poke16(int board, uint32_t off, uint16_t val);
uint8_t kelsim_peek8(int board, uint32_t off);
void kelsim_poke8(int board, uint32_t off, uint8_t val);
/* Fills the register file with the pattern 0xf0 | (offset & 0xf), byte for
 * byte, so that a wrong offset or a stray write shows. */
void kelsim_fill_pattern(int board);
/* Makes the board keep only the bits of keep when register off (a 32- or
 * 16-bit register) is written; the others read back as they were. */
void kelsim_set_keep_mask(int board, uint32_t off, uint32_t keep);

/* ---- access trace ---------------------------------------------------------- */

typedef struct kelsim_access {
  int board;
  uint32_t off;   /* byte offset in the window */
  uint8_t width;  /* bytes */
  uint8_t write;  /* 0 read, 1 write */
  uint64_t value; /* host-order value for widths 1, 2, 4 and 8 */
} kelsim_access;

size_t kelsim_trace_len(void);
int kelsim_trace_get(size_t i, kelsim_access *a);
void kelsim_trace_clear(void);

enum { KELSIM_V_OUTSIDE = 1, KELSIM_V_MISALIGNED, KELSIM_V_WIDTH };

typedef struct kelsim_violation {
  int board;
  int kind;
  uint32_t off;
  uint8_t width;
  uint8_t write;
} kelsim_violation;

size_t kelsim_violations(void);
int kelsim_violation_get(size_t i, kelsim_violation *v);
void kelsim_violations_clear(void);

/* ---- board behaviour ---------------------------------------------------------
 * The sections below belong to the board's subsystems. */

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_H */
