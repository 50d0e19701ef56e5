/**
 * @file kelsimShared.h
 * Boards shared by several programs (the setting KELSIM_SHARED names their
 * file, or a program makes one for itself and the programs it starts): what
 * the simulator did when a program died holding the board.
 */
#ifndef KELSIM_SHARED_H
#define KELSIM_SHARED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** How often a program took the shared boards from a program that died holding
 * them, and made them consistent.
 * @return the count since the boards' file was made; 0 without shared boards. */
uint64_t kelsim_shared_recoveries(void);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_SHARED_H */
