/**
 * @file erapi.h
 * User-space driver API of the event receiver board.
 *
 * A board is opened through its device node; the open operations map the
 * board's register window and hand back the descriptor and a pointer to the
 * window. Every register operation takes that pointer, pEr, first. All
 * registers of the board are big-endian; every value that crosses this
 * interface is in host order. The data buffer areas are byte strings and are
 * copied without conversion.
 *
 * No register operation takes a lock: a caller that shares one board between
 * threads (its interrupt handler included) serialises its calls itself. The
 * open, close and interrupt assignment operations take the library's own
 * lock for its tables, briefly, and never while a handler runs. The library
 * allocates nothing. The state it keeps of its own is:
 * - the window table: one entry for each window that an open mapped (at most
 *   #EVR_MAX_WINDOWS), so that a close, given only the descriptor, releases
 *   exactly what was mapped for it;
 * - the delivery records: one per interrupt assignment of either scheme,
 *   with its thread (at most #EVR_MAX_FD_IRQ_THREADS);
 * - from the first open or assignment on, one descriptor (close-on-exec):
 *   an epoll instance that tells the open file behind each descriptor of the
 *   tables (see the open and close group), and fork handlers
 *   (pthread_atfork) that keep the tables sound in a child;
 * - the debug level #erapiDebug.
 *
 * The library installs no signal action. The signal scheme uses one
 * real-time signal of the library's own, SIGRTMAX - 2, which the program
 * leaves alone (neither glibc nor EPICS Base uses it).
 *
 * Results: an index, RAM number or event code out of range returns -1 before
 * any register access. Single-bit getters return the bit in its place:
 * EvrGetEnable 0x80000000 (a negative int), EvrGetEventForwarding
 * 0x40000000, EvrGetLogState 0x20 and EvrGetLogStopEvent 0x10, or 0. The one
 * exception is EvrGetViolation, which returns 1 or 0.
 *
 * errno: the register operations make no system call and leave errno as it
 * was, failures included: their -1 is the whole report. The open and close
 * operations fail with -1 and errno set as each of them says. The interrupt
 * operations report no failure (EvrIrqAssignResult and
 * EvrIrqGetDeliveryCounts tell what they met); a system call of theirs that
 * fails leaves its errno. The dumps do not report a failing write to standard output.
 */
#ifndef KEL_ERAPI_H
#define KEL_ERAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond */
#if defined(__GNUC__)
#define EVR_API __attribute__((visibility("default")))
#else
#define EVR_API
#endif
/** @endcond */

/**
 * @defgroup evr_window Register window
 * The board's registers as one structure, and the lengths that the open
 * operations map of it.
 * @{
 */

/** One pulse generator. */
typedef struct PulseStruct {
  uint32_t Control;   /**< 0x0: enables and polarity, EVR_PULSE_* */
  uint32_t Prescaler; /**< 0x4 */
  uint32_t Delay;     /**< 0x8 */
  uint32_t Width;     /**< 0xC */
} PulseStruct;

/** One CML output. The 16-bit fields are accessed only as 16-bit registers. */
typedef struct CMLStruct {
  uint32_t Pattern00;  /**< 0x00 */
  uint32_t Pattern01;  /**< 0x04 */
  uint32_t Pattern10;  /**< 0x08 */
  uint32_t Pattern11;  /**< 0x0C */
  uint16_t TrigPos;    /**< 0x10, 16-bit */
  uint16_t Control;    /**< 0x12, 16-bit: EVR_CML_* */
  uint16_t HighPeriod; /**< 0x14, 16-bit */
  uint16_t LowPeriod;  /**< 0x16, 16-bit */
  uint32_t SamplePos;  /**< 0x18 */
  uint32_t Resv0x1C;   /**< 0x1C, reserved */
} CMLStruct;

/** The actions of one event code in one mapping RAM. */
typedef struct MapRamItemStruct {
  uint32_t IntEvent;     /**< 0x0: actions, EVR_MAP_* */
  uint32_t PulseTrigger; /**< 0x4: generators triggered, bit n for generator n */
  uint32_t PulseSet;     /**< 0x8: generators set */
  uint32_t PulseClear;   /**< 0xC: generators reset */
} MapRamItemStruct;

/**
 * One captured event: a caller's record filled in host order by
 * EvrGetFIFOEvent, and the layout (big-endian) of each Log entry.
 */
typedef struct FIFOEvent {
  uint32_t TimestampHigh; /**< seconds counter at reception */
  uint32_t TimestampLow;  /**< timestamp counter at reception */
  uint32_t EventCode;     /**< event code register value, unmasked */
  uint32_t reserved;      /**< never written by the FIFO read */
} FIFOEvent;

/** The register window of one board: 0x40000 bytes, big-endian registers. */
typedef struct KelErRegs {
  uint32_t Status;                 /**< 0x000: EVR_STATUS_*, read only */
  uint32_t Control;                /**< 0x004: EVR_CTRL_* */
  uint32_t IrqFlag;                /**< 0x008: EVR_IRQ_*, write one to clear */
  uint32_t IrqEnable;              /**< 0x00C: EVR_IRQ_* */
  uint32_t PulseIrqMap;            /**< 0x010 */
  uint32_t Resv0x0014;             /**< 0x014, reserved */
  uint32_t Resv0x0018;             /**< 0x018, reserved */
  uint32_t Resv0x001C;             /**< 0x01C, reserved */
  uint32_t DataBufControl;         /**< 0x020: EVR_DBUF_* */
  uint32_t TxDataBufControl;       /**< 0x024: EVR_TXDBUF_* */
  uint32_t Resv0x0028;             /**< 0x028, reserved */
  uint32_t FPGAVersion;            /**< 0x02C */
  uint32_t Resv0x0030[4];          /**< 0x030, reserved */
  uint32_t EvCntPresc;             /**< 0x040 */
  uint32_t EvCntControl;           /**< 0x044 */
  uint32_t Resv0x0048;             /**< 0x048, reserved */
  uint32_t UsecDiv;                /**< 0x04C */
  uint32_t ClockControl;           /**< 0x050 */
  uint32_t Resv0x0054[2];          /**< 0x054, reserved */
  uint32_t SecondsShift;           /**< 0x05C */
  uint32_t SecondsCounter;         /**< 0x060 */
  uint32_t TimestampEventCounter;  /**< 0x064 */
  uint32_t SecondsLatch;           /**< 0x068 */
  uint32_t TimestampLatch;         /**< 0x06C */
  uint32_t FIFOSeconds;            /**< 0x070 */
  uint32_t FIFOTimestamp;          /**< 0x074 */
  uint32_t FIFOEvent;              /**< 0x078 */
  uint32_t LogStatus;              /**< 0x07C: EVR_LOG_* */
  uint32_t FracDiv;                /**< 0x080 */
  uint32_t Resv0x0084;             /**< 0x084, reserved */
  uint32_t RxInitPS;               /**< 0x088 */
  uint32_t Resv0x008C;             /**< 0x08C, reserved */
  uint32_t GPIODir;                /**< 0x090 */
  uint32_t GPIOIn;                 /**< 0x094 */
  uint32_t GPIOOut;                /**< 0x098 */
  uint32_t Resv0x009C[25];         /**< 0x09C, reserved */
  uint32_t Prescaler[16];          /**< 0x100 */
  uint32_t PrescalerTrig[16];      /**< 0x140 */
  uint32_t DBusTrig[8];            /**< 0x180 */
  uint32_t Resv0x01A0[24];         /**< 0x1A0, reserved */
  PulseStruct Pulse[32];           /**< 0x200 */
  uint16_t FPOutMap[32];           /**< 0x400, 16-bit */
  uint16_t UnivOutMap[32];         /**< 0x440, 16-bit */
  uint16_t TBOutMap[64];           /**< 0x480, 16-bit */
  uint32_t FPInMap[16];            /**< 0x500: EVR_FPIN_* */
  uint32_t UnivInMap[16];          /**< 0x540 */
  uint32_t FineDelay[8];           /**< 0x580 */
  uint32_t Resv0x05A0[24];         /**< 0x5A0, reserved */
  CMLStruct CML[8];                /**< 0x600 */
  uint32_t Resv0x0700[64];         /**< 0x700, reserved */
  uint32_t Databuf[512];           /**< 0x800, byte string */
  uint32_t DiagIn;                 /**< 0x1000 */
  uint32_t DiagCE;                 /**< 0x1004 */
  uint32_t DiagReset;              /**< 0x1008 */
  uint32_t Resv0x100C[29];         /**< 0x100C, reserved */
  uint32_t DiagCounter[32];        /**< 0x1080 */
  uint32_t Resv0x1100[448];        /**< 0x1100, reserved */
  uint32_t TxDatabuf[512];         /**< 0x1800, byte string */
  struct FIFOEvent Log[512];       /**< 0x2000 */
  MapRamItemStruct MapRam[2][256]; /**< 0x4000: [ram][code] */
  uint32_t Resv0x6000[2048];       /**< 0x6000, reserved */
  uint32_t Resv0x8000[24576];      /**< 0x8000, reserved */
  uint8_t GTXMem[8][16384];        /**< 0x20000, bytes */
} KelErRegs;

#define EVR_MEM_WINDOW 0x8000     /**< Window of EvrOpen: every register in use. */
#define EVR_TG_MEM_WINDOW 0x40000 /**< Window of EvrTgOpen: the whole KelErRegs. */

/** @} */

/**
 * @defgroup evr_bits Register bits
 * Masks of the host-order register value; a field is its mask.
 * @{
 */

/* Status (0x000), read only */
#define EVR_STATUS_LEGVIO 0x00010000u  /**< Status: shown by the status dump */
#define EVR_STATUS_LOGSTOP 0x00000020u /**< Status: the event log has stopped */

/* Control (0x004): level bits hold a setting, trigger bits start an action */
#define EVR_CTRL_MSEN 0x80000000u     /**< Control, level: receiver enable */
#define EVR_CTRL_FWD 0x40000000u      /**< Control, level: event forwarding enable */
#define EVR_CTRL_TXLP 0x20000000u     /**< Control: shown by the status dump */
#define EVR_CTRL_RXLP 0x10000000u     /**< Control: shown by the status dump */
#define EVR_CTRL_OUTEN 0x08000000u    /**< Control, level: output enable */
#define EVR_CTRL_PRSCPOL 0x00008000u  /**< Control, level: prescaler output polarity */
#define EVR_CTRL_DSDBUS 0x00004000u   /**< Control, level: timestamp from distributed bus */
#define EVR_CTRL_LTSLATCH 0x00000400u /**< Control, trigger: latch the timestamp */
#define EVR_CTRL_MAPENA 0x00000200u   /**< Control, level: mapping RAM enable */
#define EVR_CTRL_MAPSEL 0x00000100u   /**< Control, level: 1 selects mapping RAM 1 */
#define EVR_CTRL_LOGRST 0x00000080u   /**< Control, trigger: reset the event log */
#define EVR_CTRL_LOGEN 0x00000040u    /**< Control, trigger: start the event log */
#define EVR_CTRL_LOGDIS 0x00000020u   /**< Control, trigger: stop the event log */
#define EVR_CTRL_LOGSE 0x00000010u    /**< Control, level: stop the log on a stop event */
#define EVR_CTRL_RSFIFO 0x00000008u   /**< Control, trigger: reset the event FIFO */
/**
 * Control: every trigger bit. Each is written as one to start its action and
 * never written back to zero by the library; the board may still show it as
 * one after the write.
 */
#define EVR_CTRL_TRIGGERS                                                                                    \
  (EVR_CTRL_LTSLATCH | EVR_CTRL_LOGRST | EVR_CTRL_LOGEN | EVR_CTRL_LOGDIS | EVR_CTRL_RSFIFO)

/* IrqFlag (0x008), write one to clear; IrqEnable (0x00C) uses the same bits */
#define EVR_IRQ_IRQEN 0x80000000u /**< IrqEnable: interrupts as a whole */
/**
 * IrqEnable: an enable that is not the caller's. It is set outside the
 * library; EvrIrqEnable keeps it as the board shows it and never clears it.
 */
#define EVR_IRQ_KEPT 0x40000000u
#define EVR_IRQ_DBUF 0x00000020u  /**< data buffer */
#define EVR_IRQ_PULSE 0x00000010u /**< pulse (see PulseIrqMap) */
#define EVR_IRQ_EVENT 0x00000008u /**< the event FIFO is not empty */
#define EVR_IRQ_HB 0x00000004u    /**< HB, raised by the board */
#define EVR_IRQ_FF 0x00000002u    /**< the event FIFO is full */
#define EVR_IRQ_VIO 0x00000001u   /**< receive violation */
/** IrqFlag: every interrupt source; a flag with its enable raises the interrupt while IRQEN is set. */
#define EVR_IRQ_SOURCES (EVR_IRQ_DBUF | EVR_IRQ_PULSE | EVR_IRQ_EVENT | EVR_IRQ_HB | EVR_IRQ_FF | EVR_IRQ_VIO)

/* FPGAVersion (0x02C) */
#define EVR_FPGAVERSION_FORMFACTOR 0x0F000000u /**< FPGAVersion field: form factor */

/* MapRamItemStruct.IntEvent */
#define EVR_MAP_SAVE 0x80000000u    /**< IntEvent: store the event in the FIFO */
#define EVR_MAP_LTS 0x40000000u     /**< IntEvent: latch the timestamp */
#define EVR_MAP_LED 0x20000000u     /**< IntEvent: show the event on the LED */
#define EVR_MAP_FWD 0x10000000u     /**< IntEvent: forward the event */
#define EVR_MAP_STOPLOG 0x08000000u /**< IntEvent: stop the log (while LOGSE) */
#define EVR_MAP_LOGEVT 0x04000000u  /**< IntEvent: store the event in the log */
#define EVR_MAP_HB 0x00000020u      /**< IntEvent: raise IrqFlag HB, the heartbeat */
#define EVR_MAP_RESPRSC 0x00000010u /**< IntEvent: reset the prescalers */
#define EVR_MAP_RESTS 0x00000008u   /**< IntEvent: reset the timestamp counter */
#define EVR_MAP_TSCLK 0x00000004u   /**< IntEvent: clock the timestamp counter */
#define EVR_MAP_SEC1 0x00000002u    /**< IntEvent: shift a one into the seconds */
#define EVR_MAP_SEC0 0x00000001u    /**< IntEvent: shift a zero into the seconds */

/* PulseStruct.Control */
#define EVR_PULSE_PULSEOUT 0x00000080u /**< pulse Control: output state, set by the board */
#define EVR_PULSE_NEG 0x00000010u      /**< pulse Control: inverted output */
#define EVR_PULSE_MAPRES 0x00000008u   /**< pulse Control: obeys the RAM's reset action */
#define EVR_PULSE_MAPSET 0x00000004u   /**< pulse Control: obeys the RAM's set action */
#define EVR_PULSE_MAPTRIG 0x00000002u  /**< pulse Control: obeys the RAM's trigger action */
#define EVR_PULSE_ENA 0x00000001u      /**< pulse Control: generator enabled */

/* FPInMap words */
#define EVR_FPIN_LEVSENS 0x20000000u  /**< FPInMap: level sensitivity */
#define EVR_FPIN_BACKLEV 0x10000000u  /**< FPInMap: backward level enable */
#define EVR_FPIN_EXTLEV 0x08000000u   /**< FPInMap: external level enable */
#define EVR_FPIN_EDGESENS 0x04000000u /**< FPInMap: edge sensitivity */
#define EVR_FPIN_BACKEDGE 0x02000000u /**< FPInMap: backward edge enable */
#define EVR_FPIN_EXTEDGE 0x01000000u  /**< FPInMap: external edge enable */
#define EVR_FPIN_BACKDBUS 0x00FF0000u /**< FPInMap field: backward dbus bits */
#define EVR_FPIN_BACKEV 0x0000FF00u   /**< FPInMap field: backward event code */
#define EVR_FPIN_EXTEV 0x000000FFu    /**< FPInMap field: external event code */

/* CMLStruct.Control (16-bit) */
#define EVR_CML_MODE 0x0C20u /**< CML Control field: mode, bits 11, 10 and 5 */
#define EVR_CML_OFF 0x0006u  /**< CML Control: both set while disabled */
#define EVR_CML_ENA 0x0001u  /**< CML Control: set while enabled */

/* Universal delay module pins, shifted left by 4 * dlymod in the GPIO words */
#define EVR_UNIVDLY_DIN 0x1u  /**< delay module pin: serial data */
#define EVR_UNIVDLY_SCLK 0x2u /**< delay module pin: shift clock */
#define EVR_UNIVDLY_LCLK 0x4u /**< delay module pin: latch clock */
#define EVR_UNIVDLY_DIS 0x8u  /**< delay module pin: disable, active high */

/* LogStatus (0x07C) */
#define EVR_LOG_LOGWRAP 0x80000000u /**< LogStatus: all 512 entries valid */
#define EVR_LOG_LOGPOS 0x000001FFu  /**< LogStatus field: entry written next */

/* DataBufControl (0x020) */
#define EVR_DBUF_RXDBSTART 0x00008000u /**< DataBufControl, write: start reception */
#define EVR_DBUF_RXDBDONE 0x00004000u  /**< DataBufControl, read: complete; write: stop */
#define EVR_DBUF_RXDBERR 0x00002000u   /**< DataBufControl, read: buffer flagged bad */
#define EVR_DBUF_RXDBMODE 0x00001000u  /**< DataBufControl: receive mode on */
#define EVR_DBUF_RXDBSIZE 0x000007FFu  /**< DataBufControl field: received bytes */

/* TxDataBufControl (0x024) */
#define EVR_TXDBUF_TXDBREADY 0x00100000u /**< TxDataBufControl, read: can take a buffer */
#define EVR_TXDBUF_TXDBSEND 0x00040000u  /**< TxDataBufControl, write: start the transmission */
#define EVR_TXDBUF_TXDBENA 0x00020000u   /**< TxDataBufControl: set with every send */
#define EVR_TXDBUF_TXDBMODE 0x00010000u  /**< TxDataBufControl: transmit mode on */
#define EVR_TXDBUF_TXDB2K 0x00000800u    /**< TxDataBufControl, write: 2048 bytes, size field 0 */
#define EVR_TXDBUF_TXDBSIZE 0x000007FFu  /**< TxDataBufControl field: bytes to send */

/** @} */

/**
 * @defgroup evr_open Open, close and identification
 * The open operations record each window they map in the library's window
 * table, with the identity of the open file itself: an item of the library's
 * epoll instance, registered for the descriptor with no events, which the
 * kernel keys by the open file and the number. While the number names that
 * very open file the item is found; once the file has left the number (the
 * caller closed it by hand, the system gave the number to another file, a
 * plain open of the same node included) it is not, and the item goes with
 * the file's release: it holds no reference to the file. A close releases
 * only the window that the open of that very descriptor mapped. A file that
 * epoll refuses (a driver without poll; or no epoll instance or item could
 * be made) is known by its device and inode instead, which every open file
 * of the same node shares. Boards released
 * by hand (close and munmap by the caller) do not hold their entries.
 * @{
 */

/** Entries of the window table: boards open at one time through the library. */
#define EVR_MAX_WINDOWS 64
/**
 * Opens a device node read-write and maps a window of it from offset 0.
 * Prints nothing.
 * @param pEr receives the window; unchanged when the open fails, MAP_FAILED
 *            (all bits set) when the mapping fails.
 * @param device_name path of the device node.
 * @param mem_window bytes to map (EVR_MEM_WINDOW or EVR_TG_MEM_WINDOW).
 * @return the descriptor, or -1 with nothing left open or mapped and errno
 *         set: EFAULT for a null device_name or pEr (nothing is opened),
 *         EMFILE when the window table is full (#EVR_MAX_WINDOWS windows),
 *         otherwise the errno of the failing open or mmap (a failing mmap
 *         closes the descriptor again).
 */
EVR_API int EvrOpenWindow(KelErRegs **pEr, const char *device_name, int mem_window);
/**
 * EvrOpenWindow with EVR_MEM_WINDOW (0x8000 bytes): every register in use.
 * @param pEr receives the window, as for EvrOpenWindow.
 * @param device_name path of the device node.
 * @return the descriptor, or -1 with errno set as by EvrOpenWindow.
 */
EVR_API int EvrOpen(KelErRegs **pEr, const char *device_name);
/**
 * EvrOpenWindow with EVR_TG_MEM_WINDOW (0x40000 bytes): the whole KelErRegs.
 * @param pEr receives the window, as for EvrOpenWindow.
 * @param device_name path of the device node.
 * @return the descriptor, or -1 with errno set as by EvrOpenWindow.
 */
EVR_API int EvrTgOpen(KelErRegs **pEr, const char *device_name);
/**
 * Stops the interrupt delivery of fd (see the interrupt delivery threads),
 * releases the window that was mapped for fd, then closes fd. It waits for
 * no thread. No handler call of fd's assignments begins once it has begun;
 * a handler call already running on another thread finishes, with the
 * window still mapped until it returns (its thread unmaps it then), so a
 * caller may hold around EvrCloseWindow a lock that its handler takes. When
 * a handler closes its own board, the window goes at once. fd is closed
 * before it returns in every case: a handler still running must not use the
 * number. The window released is the one that the open of this very
 * descriptor mapped, at its own length, whatever mem_window says; a
 * descriptor that has none (never opened here, or released by hand and its
 * number given to another file since) is only closed.
 * @param fd descriptor returned by an open operation.
 * @param mem_window the length the caller mapped; not used.
 * @return the close call's result: 0, or -1 with close's errno (EBADF for a
 *         descriptor that is not open).
 */
EVR_API int EvrCloseWindow(int fd, int mem_window);
/**
 * EvrCloseWindow for a window of EvrOpen.
 * @param fd descriptor returned by EvrOpen.
 * @return 0, or -1 with errno set as by EvrCloseWindow.
 */
EVR_API int EvrClose(int fd);
/**
 * EvrCloseWindow for a window of EvrTgOpen.
 * @param fd descriptor returned by EvrTgOpen.
 * @return 0, or -1 with errno set as by EvrCloseWindow.
 */
EVR_API int EvrTgClose(int fd);
/**
 * Reads the form factor from FPGAVersion.
 * @param pEr the board's window.
 * @return bits 27..24 of FPGAVersion, 0..15.
 */
EVR_API int EvrGetFormFactor(volatile KelErRegs *pEr);

/** @} */

/**
 * @defgroup evr_receiver Receiver control
 * The receiver's switches in Control, and its violation flag. Each change of
 * Control is a read-modify-write that leaves every other bit as read.
 * @{
 */

/**
 * Sets or clears Control MSEN: the receiver.
 * @param pEr the board's window.
 * @param state non-zero enables, 0 disables.
 * @return EvrGetEnable read after the write.
 */
EVR_API int EvrEnable(volatile KelErRegs *pEr, int state);
/**
 * Reads the receiver enable.
 * @param pEr the board's window.
 * @return Control & MSEN: 0x80000000 (a negative int) when enabled, else 0.
 */
EVR_API int EvrGetEnable(volatile KelErRegs *pEr);
/**
 * Sets or clears Control OUTEN: the outputs.
 * @param pEr the board's window.
 * @param state non-zero enables, 0 disables.
 * @return EvrGetEnable read after the write: the receiver's state, not the
 *         outputs'.
 */
EVR_API int EvrOutputEnable(volatile KelErRegs *pEr, int state);
/**
 * Sets or clears Control FWD: event forwarding.
 * @param pEr the board's window.
 * @param enable non-zero enables, 0 disables.
 * @return EvrGetEventForwarding read after the write.
 */
EVR_API int EvrEnableEventForwarding(volatile KelErRegs *pEr, int enable);
/**
 * Reads the event forwarding enable.
 * @param pEr the board's window.
 * @return Control & FWD: 0x40000000 when forwarding, else 0.
 */
EVR_API int EvrGetEventForwarding(volatile KelErRegs *pEr);
/**
 * Reads IrqFlag VIO, the receive violation, and clears it if asked. With
 * clear non-zero and VIO set, writes VIO alone to IrqFlag, clearing no other
 * flag.
 * @param pEr the board's window.
 * @param clear non-zero clears a violation found.
 * @return 1 if VIO was set when read, else 0 (not the bit in place).
 */
EVR_API int EvrGetViolation(volatile KelErRegs *pEr, int clear);

/** @} */

/**
 * @defgroup evr_mapram Event mapping RAM
 * What the board does for each received event code: ram 0 or 1, code
 * 1..255 (the getters read code 0's entry too), generator indices 0..31.
 * The setters write the RAM given, whether or not it is the one in use; a
 * bad ram or code returns -1 before any access, errno unchanged.
 * @{
 */

/**
 * Selects the active RAM (Control MAPSEL) and enables or disables mapping
 * (MAPENA), one read-modify-write of Control.
 * @param pEr the board's window.
 * @param ram 0 or 1: the RAM selected.
 * @param enable exactly 1 enables mapping; any other value disables it.
 * @return the Control value written, or -1 for a bad ram.
 */
EVR_API int EvrMapRamEnable(volatile KelErRegs *pEr, int ram, int enable);
/**
 * Sets bit trig of PulseTrigger, bit set of PulseSet and bit clear of
 * PulseClear of entry [ram][code], each a read-modify-write in that order; an
 * index outside 0..31 (-1 for instance) skips its word.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param trig generator to trigger, or outside 0..31 for none.
 * @param set generator to set, or outside 0..31 for none.
 * @param clear generator to reset, or outside 0..31 for none.
 * @return 0, or -1 for a bad ram or code.
 */
EVR_API int EvrSetPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear);
/**
 * As EvrSetPulseMap, clearing the bits.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param trig generator no longer triggered, or outside 0..31 for none.
 * @param set generator no longer set, or outside 0..31 for none.
 * @param clear generator no longer reset, or outside 0..31 for none.
 * @return 0, or -1 for a bad ram or code.
 */
EVR_API int EvrClearPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear);
/**
 * Sets or clears IntEvent SAVE of entry [ram][code]: the event goes into the
 * FIFO. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetFIFOEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent LTS of entry [ram][code]: the event latches the
 * timestamp. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetLatchEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent LED of entry [ram][code]: the event shows on the
 * LED. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetLedEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent FWD of entry [ram][code]: the event is forwarded.
 * One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetForwardEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent LOGEVT of entry [ram][code]: the event goes into
 * the log. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetLogEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent STOPLOG of entry [ram][code]: the event stops the
 * log while Control LOGSE is set. One read-modify-write, every other bit as
 * read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetLogStopEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent SEC0 of entry [ram][code]: the event shifts a zero
 * into the seconds shift register, whose value the seconds counter takes at
 * the next timestamp reset. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetSec0Event(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent SEC1 of entry [ram][code]: the event shifts a one
 * into the seconds shift register, whose value the seconds counter takes at
 * the next timestamp reset. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetSec1Event(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent TSCLK of entry [ram][code]: each arrival of the
 * event clocks the timestamp counter. One read-modify-write, every other bit
 * as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetTimestampClockEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent RESTS of entry [ram][code]: the event resets the
 * timestamp counter, and the seconds counter takes the seconds shift
 * register's value. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetResetTimestampEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent RESPRSC of entry [ram][code]: the event resets the
 * prescalers. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetResetPrescalerEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * Sets or clears IntEvent HB of entry [ram][code]: the event raises IrqFlag
 * HB, the board's heartbeat. One read-modify-write, every other bit as read.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 1..255.
 * @param enable non-zero sets, 0 clears.
 * @return 0, or -1 for a bad ram or code (nothing accessed).
 */
EVR_API int EvrSetHeartbeatEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/**
 * One read of IntEvent of entry [ram][code]: the actions of the code, EVR_MAP_ bits.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 0..255 (the entry of code 0 too, which no setter
 *             writes).
 * @return the word, or -1 for a bad ram or code (nothing read; and for a word
 *         that holds 0xFFFFFFFF).
 */
EVR_API int EvrGetMapIntEvent(volatile KelErRegs *pEr, int ram, int code);
/**
 * One read of PulseTrigger of entry [ram][code]: bit n set, the code triggers generator n.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 0..255 (the entry of code 0 too, which no setter
 *             writes).
 * @return the word, or -1 for a bad ram or code (nothing read; and for a word
 *         that holds 0xFFFFFFFF).
 */
EVR_API int EvrGetMapPulseTrigger(volatile KelErRegs *pEr, int ram, int code);
/**
 * One read of PulseSet of entry [ram][code]: bit n set, the code sets generator n.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 0..255 (the entry of code 0 too, which no setter
 *             writes).
 * @return the word, or -1 for a bad ram or code (nothing read; and for a word
 *         that holds 0xFFFFFFFF).
 */
EVR_API int EvrGetMapPulseSet(volatile KelErRegs *pEr, int ram, int code);
/**
 * One read of PulseClear of entry [ram][code]: bit n set, the code resets generator n.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @param code event code, 0..255 (the entry of code 0 too, which no setter
 *             writes).
 * @return the word, or -1 for a bad ram or code (nothing read; and for a word
 *         that holds 0xFFFFFFFF).
 */
EVR_API int EvrGetMapPulseClear(volatile KelErRegs *pEr, int ram, int code);
/**
 * Prints the entries of a RAM, codes 0 to 255, to standard output; each
 * entry's four words are read once, in order. An entry of four zero words
 * prints nothing; any other prints "Code 0x%02x (%3d): ", then "SAVE ",
 * "LTS ", "LED ", "FWD ", "STOPLOG ", "HB ", "RESPRSC ", "RESTS ", "TSCLK ",
 * "SEC1 ", "SEC0 " for its IntEvent bits (LOGEVT is not shown), then
 * "Trig %08x", "Set %08x", "Clear %08x" for its non-zero pulse words, then a
 * newline.
 * @param pEr the board's window.
 * @param ram 0 or 1.
 * @return 0, or -1 for a ram other than 0 or 1 (nothing read or printed).
 */
EVR_API int EvrDumpMapRam(volatile KelErRegs *pEr, int ram);

/** @} */

/**
 * @defgroup evr_pulse Pulse generators
 * The 32 pulse generators, pulse 0..31. A bad pulse returns -1 before any
 * access, errno unchanged.
 * @{
 */

/**
 * Writes the generator's Width, then Delay, then Prescaler, unchanged and
 * unchecked; Control is not touched, nothing is read back.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @param presc Prescaler value.
 * @param delay Delay value.
 * @param width Width value.
 * @return 0, or -1 for a bad pulse.
 */
EVR_API int EvrSetPulseParams(volatile KelErRegs *pEr, int pulse, int presc, int delay, int width);
/**
 * One read of the generator's Prescaler.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @return the register value, or -1 for a bad pulse (and for a register that
 *         holds 0xFFFFFFFF).
 */
EVR_API int EvrGetPulsePresc(volatile KelErRegs *pEr, int pulse);
/**
 * One read of the generator's Delay.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @return the register value, or -1 for a bad pulse (and for a register that
 *         holds 0xFFFFFFFF).
 */
EVR_API int EvrGetPulseDelay(volatile KelErRegs *pEr, int pulse);
/**
 * One read of the generator's Width.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @return the register value, or -1 for a bad pulse (and for a register that
 *         holds 0xFFFFFFFF).
 */
EVR_API int EvrGetPulseWidth(volatile KelErRegs *pEr, int pulse);
/**
 * One read and one write of the generator's Control. Each of the tri-state
 * arguments below: 0 clears its bit, 1 sets it, any other value keeps it;
 * every other bit (PULSEOUT too) is written back as read.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @param polarity NEG: inverted output.
 * @param map_reset_ena MAPRES: obeys the RAM's reset action.
 * @param map_set_ena MAPSET: obeys the RAM's set action.
 * @param map_trigger_ena MAPTRIG: obeys the RAM's trigger action.
 * @param enable ENA: generator enabled.
 * @return 0, or -1 for a bad pulse.
 */
EVR_API int EvrSetPulseProperties(volatile KelErRegs *pEr, int pulse, int polarity, int map_reset_ena,
                                  int map_set_ena, int map_trigger_ena, int enable);
/**
 * One read of the generator's Control: the bits EvrSetPulseProperties sets
 * (NEG, MAPRES, MAPSET, MAPTRIG, ENA) and PULSEOUT, the output's state.
 * @param pEr the board's window.
 * @param pulse generator, 0..31.
 * @return the register value, or -1 for a bad pulse.
 */
EVR_API int EvrGetPulseProperties(volatile KelErRegs *pEr, int pulse);
/**
 * Prints generators 0 to pulses - 1 to standard output, one line each:
 * "Pulse %02x Presc %08x Delay %08x Width %08x Output %d" followed by
 * " NEG", " MAPRES", " MAPSET", " MAPTRIG", " ENA" for the bits set.
 * @param pEr the board's window.
 * @param pulses generators to print; above 32 prints the 32, 0 or less
 *               prints nothing.
 */
EVR_API void EvrDumpPulses(volatile KelErRegs *pEr, int pulses);

/** @} */

/**
 * @defgroup evr_prescaler Prescalers and distributed-bus triggers
 * A bad index returns -1 before any access, errno unchanged.
 * @{
 */

/**
 * Sets or clears Control PRSCPOL by a read-modify-write.
 * @param pEr the board's window.
 * @param polarity non-zero sets, 0 clears.
 * @return Control read back, masked to PRSCPOL: 0x8000 or 0.
 */
EVR_API int EvrSetPrescalerPolarity(volatile KelErRegs *pEr, int polarity);
/**
 * Writes the divisor of a prescaler.
 * @param pEr the board's window.
 * @param presc prescaler, 0..15.
 * @param div divisor, written unchanged.
 * @return the register read back, or -1 for a bad presc.
 */
EVR_API int EvrSetPrescaler(volatile KelErRegs *pEr, int presc, int div);
/**
 * Reads the divisor of a prescaler.
 * @param pEr the board's window.
 * @param presc prescaler, 0..15.
 * @return the divisor, or -1 for a bad presc.
 */
EVR_API int EvrGetPrescaler(volatile KelErRegs *pEr, int presc);
/**
 * Writes the trigger mask of a prescaler.
 * @param pEr the board's window.
 * @param prescaler prescaler, 0..15.
 * @param trigs the mask, written unchanged.
 * @return the register read back, or -1 for a bad prescaler.
 */
EVR_API int EvrSetPrescalerTrig(volatile KelErRegs *pEr, int prescaler, int trigs);
/**
 * Reads the trigger mask of a prescaler.
 * @param pEr the board's window.
 * @param prescaler prescaler, 0..15.
 * @return the mask, or -1 for a bad prescaler.
 */
EVR_API int EvrGetPrescalerTrig(volatile KelErRegs *pEr, int prescaler);
/**
 * Writes the trigger mask of a distributed-bus bit.
 * @param pEr the board's window.
 * @param dbus distributed-bus bit, 0..7.
 * @param trigs the mask, written unchanged.
 * @return the register read back, or -1 for a bad dbus.
 */
EVR_API int EvrSetDBusTrig(volatile KelErRegs *pEr, int dbus, int trigs);
/**
 * Reads the trigger mask of a distributed-bus bit.
 * @param pEr the board's window.
 * @param dbus distributed-bus bit, 0..7.
 * @return the mask, or -1 for a bad dbus.
 */
EVR_API int EvrGetDBusTrig(volatile KelErRegs *pEr, int dbus);

/** @} */

/**
 * @defgroup evr_outmap Output mapping
 * 16-bit map registers, one per output: FP 0..15 (words 16..31 only through
 * the dump), Univ 0..31, TB 0..63. A bad output returns -1 before any
 * access, errno unchanged.
 * @{
 */

/**
 * Writes the low 16 bits of map to front-panel output output's word.
 * @param pEr the board's window.
 * @param output front-panel output, 0..15.
 * @param map the output's source.
 * @return the word read back, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrSetFPOutMap(volatile KelErRegs *pEr, int output, int map);
/**
 * Reads front-panel output output's word.
 * @param pEr the board's window.
 * @param output front-panel output, 0..15.
 * @return the word, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrGetFPOutMap(volatile KelErRegs *pEr, int output);
/**
 * Prints FPOutMap words 0 to outputs - 1 as "FPOut[%d] %02x\n".
 * @param pEr the board's window.
 * @param outputs words to print; above 32 prints the 32, 0 or less nothing.
 */
EVR_API void EvrDumpFPOutMap(volatile KelErRegs *pEr, int outputs);
/**
 * Writes the low 16 bits of map to universal output output's word.
 * @param pEr the board's window.
 * @param output universal output, 0..31.
 * @param map the output's source.
 * @return the word read back, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrSetUnivOutMap(volatile KelErRegs *pEr, int output, int map);
/**
 * Reads universal output output's word.
 * @param pEr the board's window.
 * @param output universal output, 0..31.
 * @return the word, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrGetUnivOutMap(volatile KelErRegs *pEr, int output);
/**
 * Prints UnivOutMap words 0 to outputs - 1 as "UnivOut[%d] %02x\n".
 * @param pEr the board's window.
 * @param outputs words to print; above 32 prints the 32, 0 or less nothing.
 */
EVR_API void EvrDumpUnivOutMap(volatile KelErRegs *pEr, int outputs);
/**
 * Writes the low 16 bits of map to TB output output's word.
 * @param pEr the board's window.
 * @param output TB output, 0..63.
 * @param map the output's source.
 * @return the word read back, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrSetTBOutMap(volatile KelErRegs *pEr, int output, int map);
/**
 * Reads TB output output's word.
 * @param pEr the board's window.
 * @param output TB output, 0..63.
 * @return the word, 0..65535, or -1 for a bad output.
 */
EVR_API int EvrGetTBOutMap(volatile KelErRegs *pEr, int output);
/**
 * Prints TBOutMap words 0 to outputs - 1 as "TBOut[%d] %02x\n".
 * @param pEr the board's window.
 * @param outputs words to print; above 64 prints the 64, 0 or less nothing.
 */
EVR_API void EvrDumpTBOutMap(volatile KelErRegs *pEr, int outputs);

/** @} */

/**
 * @defgroup evr_inmap External inputs
 * Front-panel inputs, ttlin 0..15. Each setter changes only its own fields
 * of input ttlin's FPInMap word by a read-modify-write, then reads the word
 * again: it returns 0 when the board kept the word written, -1 when not (the
 * write stays) and -1 for a bad argument (no access). Flags: non-zero sets,
 * 0 clears. errno is never changed.
 * @{
 */

/**
 * Sets the external event of an input: EXTEV, EXTEDGE and EXTLEV.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @param code event code; outside 0..255 leaves EXTEV alone.
 * @param edge_enable EXTEDGE.
 * @param level_enable EXTLEV.
 * @return 0 when the word reads back as written, else -1.
 */
EVR_API int EvrSetExtEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable);
/**
 * Reads the external event code of an input.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @return EXTEV of the word, 0..255, or -1 for a bad ttlin.
 */
EVR_API int EvrGetExtEventCode(volatile KelErRegs *pEr, int ttlin);
/**
 * Reads the FPInMap word of an input whole: its EVR_FPIN_* fields.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @return the word, or -1 for a bad ttlin.
 */
EVR_API int EvrGetFPInMap(volatile KelErRegs *pEr, int ttlin);
/**
 * Sets the backward event of an input: BACKEV, BACKEDGE and BACKLEV.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @param code event code; outside 0..255 leaves BACKEV alone.
 * @param edge_enable BACKEDGE.
 * @param level_enable BACKLEV.
 * @return 0 when the word reads back as written, else -1.
 */
EVR_API int EvrSetBackEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable);
/**
 * Sets the backward distributed-bus bits of an input: BACKDBUS.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @param dbus the bits, 0..255; any other value is refused with -1.
 * @return 0 when the word reads back as written, else -1.
 */
EVR_API int EvrSetBackDBus(volatile KelErRegs *pEr, int ttlin, int dbus);
/**
 * Sets or clears EDGESENS of an input.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @param edge non-zero sets, 0 clears.
 * @return 0 when the word reads back as written, else -1.
 */
EVR_API int EvrSetExtEdgeSensitivity(volatile KelErRegs *pEr, int ttlin, int edge);
/**
 * Sets or clears LEVSENS of an input.
 * @param pEr the board's window.
 * @param ttlin input, 0..15.
 * @param level non-zero sets, 0 clears.
 * @return 0 when the word reads back as written, else -1.
 */
EVR_API int EvrSetExtLevelSensitivity(volatile KelErRegs *pEr, int ttlin, int level);

/** @} */

/**
 * @defgroup evr_cml CML outputs and fine delay
 * Channels 0..7. A bad channel returns -1 before any access, errno
 * unchanged.
 * @{
 */

/**
 * Enables or disables a CML output by a read-modify-write of its 16-bit
 * Control: state non-zero clears OFF and sets ENA, 0 sets OFF and clears
 * ENA.
 * @param pEr the board's window.
 * @param channel CML output, 0..7.
 * @param state non-zero enables, 0 disables.
 * @return Control read back, 0..65535, or -1 for a bad channel.
 */
EVR_API int EvrCMLEnable(volatile KelErRegs *pEr, int channel, int state);
/**
 * Sets the mode of a CML output by a read-modify-write of its Control:
 * clears the MODE bits, then sets every bit of the low 16 bits of mode (not
 * masked to the field).
 * @param pEr the board's window.
 * @param channel CML output, 0..7.
 * @param mode the bits to set.
 * @return Control read back, 0..65535, or -1 for a bad channel.
 */
EVR_API int EvrSetCMLMode(volatile KelErRegs *pEr, int channel, int mode);
/**
 * Reads the 16-bit Control of a CML output.
 * @param pEr the board's window.
 * @param channel CML output, 0..7.
 * @return Control, 0..65535, or -1 for a bad channel.
 */
EVR_API int EvrGetCMLControl(volatile KelErRegs *pEr, int channel);
/**
 * Writes a channel's FineDelay.
 * @param pEr the board's window.
 * @param channel channel, 0..7.
 * @param delay the value, written unchanged.
 * @return the register read back, or -1 for a bad channel.
 */
EVR_API int EvrSetFineDelay(volatile KelErRegs *pEr, int channel, int delay);
/**
 * Reads a channel's FineDelay.
 * @param pEr the board's window.
 * @param channel channel, 0..7.
 * @return the register, or -1 for a bad channel.
 */
EVR_API int EvrGetFineDelay(volatile KelErRegs *pEr, int channel);

/** @} */

/**
 * @defgroup evr_gpio GPIO and universal delay modules
 * The GPIO pins and the delay modules behind them, dlymod 0..2. The pins of
 * position dlymod are EVR_UNIVDLY_* << (EVR_UNIVDLY_SPACING * dlymod). A bad
 * dlymod returns -1 before any access, errno unchanged.
 * @{
 */

#define EVR_UNIVDLY_MODULES 3 /**< Delay module positions. */
#define EVR_UNIVDLY_SPACING 4 /**< Distance in bits between the positions' pin groups. */
/** GPIODir written by EvrUnivDlyEnable for positions 0 and 1: pins 0-7 outputs. */
#define EVR_UNIVDLY_DIR_LOWER 0x000000FFu
/** GPIODir written by EvrUnivDlyEnable for position 2: pins 0-11 outputs. */
#define EVR_UNIVDLY_DIR_UPPER 0x00000FFFu
/** GPIOOut pins that a load of position 0 or 1 drives low in its base value. */
#define EVR_UNIVDLY_SERIAL_LOWER 0x00000077u
/** GPIOOut pins that a load of position 2 drives low in its base value. */
#define EVR_UNIVDLY_SERIAL_UPPER 0x00000777u

/**
 * Reads the GPIO inputs.
 * @param pEr the board's window.
 * @return the GPIOIn register value.
 */
EVR_API int EvrGetGPIOIn(volatile KelErRegs *pEr);
/**
 * Writes GPIOOut.
 * @param pEr the board's window.
 * @param dout the pins' output levels.
 * @return GPIOOut read back.
 */
EVR_API int EvrSetGPIOOut(volatile KelErRegs *pEr, int dout);
/**
 * One read of GPIOOut, the pins' output levels.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetGPIOOut(volatile KelErRegs *pEr);
/**
 * Writes GPIODir.
 * @param pEr the board's window.
 * @param dir a set bit makes the pin an output.
 * @return GPIODir read back.
 */
EVR_API int EvrSetGPIODir(volatile KelErRegs *pEr, int dir);
/**
 * One read of GPIODir, the pins' directions.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetGPIODir(volatile KelErRegs *pEr);
/**
 * Writes GPIODir (EVR_UNIVDLY_DIR_LOWER for positions 0 and 1,
 * EVR_UNIVDLY_DIR_UPPER for position 2), then drives the module's disable
 * pin by a read-modify-write of GPIOOut. Enabling position 0 or 1 makes the
 * pins of position 2 inputs again: enable position 2 last.
 * @param pEr the board's window.
 * @param dlymod position, 0..2.
 * @param enable non-zero drives the disable pin low (module on), 0 high.
 * @return 0, or -1 for a bad dlymod.
 */
EVR_API int EvrUnivDlyEnable(volatile KelErRegs *pEr, int dlymod, int enable);
/**
 * Loads a module's two 10-bit delays: one read of GPIOOut, then 222 writes
 * that shift the 24-bit word S, S | 0x880 and S again from bit 23 down
 * (data, rising sclk, data for each bit; lclk pulse after each word). Every
 * write is the read value with the position's EVR_UNIVDLY_SERIAL_* pins
 * cleared, plus the serial pins: the disable pins and all other pins keep
 * their state. GPIODir is not touched: the module's pins must already be
 * outputs (EvrUnivDlyEnable).
 * @param pEr the board's window.
 * @param dlymod position, 0..2.
 * @param dly0 first delay; bits above 9 ignored.
 * @param dly1 second delay; bits above 9 ignored.
 * @return 0, or -1 for a bad dlymod.
 */
EVR_API int EvrUnivDlySetDelay(volatile KelErRegs *pEr, int dlymod, int dly0, int dly1);

/** @} */

/**
 * @defgroup evr_fifo Event FIFO
 * @{
 */

/**
 * Takes the oldest event out of the FIFO: reads IrqFlag, and while EVENT is
 * set FIFOEvent, FIFOSeconds and FIFOTimestamp, once each in that order; the
 * board advances the FIFO on these reads. Not atomic: one reader at a time.
 * @param pEr the board's window.
 * @param fe receives the event in host order; fe->reserved is never written.
 * @return 0, or -1 when EVENT is clear (only IrqFlag read, *fe untouched,
 *         errno unchanged).
 */
EVR_API int EvrGetFIFOEvent(volatile KelErRegs *pEr, FIFOEvent *fe);
/**
 * Sets the trigger RSFIFO (read-modify-write of Control): empties the FIFO.
 * @param pEr the board's window.
 * @return Control read back.
 */
EVR_API int EvrClearFIFO(volatile KelErRegs *pEr);
/**
 * Takes every event out of the FIFO until EVENT reads clear, printing each
 * to standard output as "FIFO Code %08x, %08x:%08x\n" (code, seconds,
 * timestamp), oldest first.
 * @param pEr the board's window.
 * @return 0.
 */
EVR_API int EvrDumpFIFO(volatile KelErRegs *pEr);

/** @} */

/**
 * @defgroup evr_log Event log
 * 512 FIFOEvent entries in the window, written by the board in circular
 * order. The Control changes are read-modify-writes; trigger bits are only
 * ever set. No operation waits for the board to act, and none fails.
 * @{
 */

/**
 * Sets the trigger LOGRST: empties the log.
 * @param pEr the board's window.
 * @return Control read back.
 */
EVR_API int EvrClearLog(volatile KelErRegs *pEr);
/**
 * Starts or stops the log: sets the trigger LOGEN or LOGDIS.
 * @param pEr the board's window.
 * @param enable non-zero starts (LOGEN), 0 stops (LOGDIS).
 * @return EvrGetLogState read after the write.
 */
EVR_API int EvrEnableLog(volatile KelErRegs *pEr, int enable);
/**
 * Reads whether the log has stopped.
 * @param pEr the board's window.
 * @return Status & LOGSTOP: 0x20 when the log is stopped, 0 while it runs.
 */
EVR_API int EvrGetLogState(volatile KelErRegs *pEr);
/**
 * Sets or clears Control LOGSE: a stop-log event stops the log.
 * @param pEr the board's window.
 * @param enable non-zero sets, 0 clears.
 * @return EvrGetLogStopEvent read after the write.
 */
EVR_API int EvrEnableLogStopEvent(volatile KelErRegs *pEr, int enable);
/**
 * Reads Control LOGSE.
 * @param pEr the board's window.
 * @return Control & LOGSE: 0x10 when a stop-log event stops the log, else 0.
 */
EVR_API int EvrGetLogStopEvent(volatile KelErRegs *pEr);
/**
 * Reads the number of valid entries from LogStatus, one read.
 * @param pEr the board's window.
 * @return 512 when LOGWRAP is set, else the whole LogStatus value (not
 *         masked to LOGPOS).
 */
EVR_API int EvrGetLogEntries(volatile KelErRegs *pEr);
/**
 * Reads the index of the oldest entry from LogStatus, one read.
 * @param pEr the board's window.
 * @return LOGPOS (0..511) when LOGWRAP is set, else 0.
 */
EVR_API int EvrGetLogStart(volatile KelErRegs *pEr);
/**
 * Prints the log oldest entry first to standard output, one line per entry:
 * "%02x Log Code %08x, %08x:%08x\n" with the line number from 1, the code,
 * the seconds and the timestamp. Reads LogStatus twice (start, then count),
 * at most 512 entries, the index wrapping from 511 to 0; never reads an
 * entry's reserved word; does not stop the log.
 * @param pEr the board's window.
 * @return 0.
 */
EVR_API int EvrDumpLog(volatile KelErRegs *pEr);

/** @} */

/**
 * @defgroup evr_time Timestamping and clock divider
 * Register values as int (bit 31 set reads negative); nothing is validated
 * and none fails.
 * @{
 */

/**
 * One read of the live SecondsCounter.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetSecondsCounter(volatile KelErRegs *pEr);
/**
 * One read of the live TimestampEventCounter.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetTimestampCounter(volatile KelErRegs *pEr);
/**
 * Sets the trigger LTSLATCH (one read-modify-write of Control), which
 * latches both counters, then reads TimestampLatch. Call EvrGetSecondsLatch
 * next for the seconds of the same latch.
 * @param pEr the board's window.
 * @return TimestampLatch.
 */
EVR_API int EvrGetTimestampLatch(volatile KelErRegs *pEr);
/**
 * Reads SecondsLatch as the last latch (software or event) left it; no
 * trigger.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetSecondsLatch(volatile KelErRegs *pEr);
/**
 * Sets or clears Control DSDBUS: the timestamp counter taken from the
 * distributed bus.
 * @param pEr the board's window.
 * @param enable non-zero sets, 0 clears.
 * @return Control read back.
 */
EVR_API int EvrSetTimestampDBus(volatile KelErRegs *pEr, int enable);
/**
 * Writes EvCntPresc.
 * @param pEr the board's window.
 * @param div the divider, written unchanged.
 * @return EvCntPresc read back.
 */
EVR_API int EvrSetTimestampDivider(volatile KelErRegs *pEr, int div);
/**
 * One read of EvCntPresc, the divider of the timestamp counter's clock.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetTimestampDivider(volatile KelErRegs *pEr);
/**
 * Reads the FracDiv word, opaque to the library.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetFracDiv(volatile KelErRegs *pEr);
/**
 * Writes FracDiv.
 * @param pEr the board's window.
 * @param fracdiv the word, written unchanged.
 * @return FracDiv read back.
 */
EVR_API int EvrSetFracDiv(volatile KelErRegs *pEr, int fracdiv);

/** @} */

/**
 * @defgroup evr_dbuf Data buffer receive and transmit
 * Databuf and TxDatabuf are byte strings of EVR_DBUF_BYTES each, copied one
 * byte access at a time in address order, each byte once, without
 * conversion: the first byte received or sent is at the lowest address. A
 * received buffer is 0..2047 bytes; a sent one 4..2048 bytes, a multiple of
 * 4. errno is never changed.
 * @{
 */

#define EVR_DBUF_BYTES 2048 /**< Bytes of Databuf and of TxDatabuf. */

/**
 * Reads DataBufControl.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetDBufStatus(volatile KelErRegs *pEr);
/**
 * Writes the whole of DataBufControl: RXDBMODE alone, or 0.
 * @param pEr the board's window.
 * @param enable non-zero writes RXDBMODE, 0 writes 0.
 * @return EvrGetDBufStatus read after the write.
 */
EVR_API int EvrSetDBufMode(volatile KelErRegs *pEr, int enable);
/**
 * Starts or stops reception by a read-modify-write of DataBufControl; no bit
 * is cleared.
 * @param pEr the board's window.
 * @param enable non-zero sets RXDBSTART, 0 sets RXDBDONE.
 * @return EvrGetDBufStatus read after the write.
 */
EVR_API int EvrReceiveDBuf(volatile KelErRegs *pEr, int enable);
/**
 * Copies the received buffer out of Databuf. Reads DataBufControl once and
 * writes nothing to the board: it neither acknowledges the buffer nor
 * restarts reception.
 * @param pEr the board's window.
 * @param dbuf receives the buffer.
 * @param size capacity of dbuf in bytes.
 * @return the buffer's size; -1 with nothing copied when receive mode is
 *         off, no buffer is complete, or it is larger than size (a negative
 *         size included); -1 after copying it when the board flags it bad.
 */
EVR_API int EvrGetDBuf(volatile KelErRegs *pEr, char *dbuf, int size);
/**
 * Reads TxDataBufControl.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetTxDBufStatus(volatile KelErRegs *pEr);
/**
 * Writes the whole of TxDataBufControl: TXDBMODE alone, or 0.
 * @param pEr the board's window.
 * @param enable non-zero writes TXDBMODE, 0 writes 0.
 * @return EvrGetTxDBufStatus read after the write.
 */
EVR_API int EvrSetTxDBufMode(volatile KelErRegs *pEr, int enable);
/**
 * Copies a buffer to TxDatabuf and starts its transmission:
 * TxDataBufControl as read, with TXDB2K and the size field replaced by the
 * size (2048 is TXDB2K alone, its size field 0), TXDBSEND cleared and
 * TXDBENA set, then the same word with TXDBSEND. Does not wait for the board
 * to send.
 * @param pEr the board's window.
 * @param dbuf the bytes to send.
 * @param size bytes to send: a multiple of 4 in 4..2048.
 * @return size, or -1, reading nothing of dbuf and writing nothing, when
 *         transmit mode is off, TXDBREADY is clear, or size is bad.
 */
EVR_API int EvrSendTxDBuf(volatile KelErRegs *pEr, const char *dbuf, int size);

/** @} */

/**
 * @defgroup evr_irqregs Interrupt flags and enables
 * None of these fails or checks its argument; each returns a register value
 * (bit 31 set reads negative). A handler finds what raised an interrupt with
 * EvrGetIrqFlags and clears it with EvrClearIrqFlags.
 * @{
 */

/**
 * Reads IrqFlag once.
 * @param pEr the board's window.
 * @return the pending flags.
 */
EVR_API int EvrGetIrqFlags(volatile KelErRegs *pEr);
/**
 * Writes mask to IrqFlag, which clears the flags whose bit is 1 and no other
 * (no read-modify-write), then reads IrqFlag again.
 * @param pEr the board's window.
 * @param mask the flags to clear.
 * @return the flags still set, those raised since the write included.
 */
EVR_API int EvrClearIrqFlags(volatile KelErRegs *pEr, int mask);
/**
 * Reads IrqEnable once.
 * @param pEr the board's window.
 * @return the enables.
 */
EVR_API int EvrGetIrqEnable(volatile KelErRegs *pEr);
/**
 * Replaces every enable with mask's bits, except EVR_IRQ_KEPT, which stays
 * set if the board showed it set (mask may set it, never clear it): reads
 * IrqEnable, writes mask | its EVR_IRQ_KEPT bit. The read and the write are
 * not atomic: callers serialise changes of the enables.
 * @param pEr the board's window.
 * @param mask the enables wanted.
 * @return IrqEnable read back.
 */
EVR_API int EvrIrqEnable(volatile KelErRegs *pEr, int mask);
/**
 * Writes PulseIrqMap, unchanged.
 * @param pEr the board's window.
 * @param map the board's pulse interrupt map.
 * @return PulseIrqMap read back.
 */
EVR_API int EvrSetPulseIrqMap(volatile KelErRegs *pEr, int map);
/**
 * One read of PulseIrqMap.
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetPulseIrqMap(volatile KelErRegs *pEr);

/** @} */

/**
 * @defgroup evr_irqthreads Interrupt delivery threads
 * The board's interrupts reach a caller's handler on a thread of the
 * library, an EPICS thread at priority 95 with the medium stack size, one
 * call at a time per thread; the next interrupt is taken only after the
 * handler returns. A null handler is allowed: its thread takes the
 * interrupts and calls nothing. The handler services the board (flags, the
 * FIFO, the data buffer) and then re-arms with its scheme's operation; each
 * assignment arms once. None of these operations reports a failure; a
 * failing system call of theirs leaves its errno.
 *
 * Each assignment, of either scheme, takes a delivery record and starts its
 * own thread; up to EVR_MAX_FD_IRQ_THREADS assignments, on the same or
 * different descriptors, run side by side, and a thread that ends frees its
 * record. Not so two of the signal scheme on one open file (one descriptor,
 * or a copy of it: dup, fork): the file has one signal owner and one
 * signal, so the second would silence the first; it starts no thread and
 * logs "evrIrqHandler not started for fd %d: its open file has a
 * signal-scheme handler already (fd %d)\n" with the first one's number. An
 * assignment beyond the records starts no thread and logs
 * "evrIrqHandler not started for fd %d: all %d delivery threads in use\n"
 * (signal scheme) or "evrIrqFdHandler not started for fd %d: all %d
 * delivery threads in use\n" (descriptor scheme); one whose descriptor is
 * not open, or whose copy of the descriptor or wake-up descriptor cannot be
 * made, starts none and logs "<name> not started for fd %d: %s\n" with the
 * system's reason. The re-arming that follows is made all the same.
 * EvrIrqAssignResult tells the assigning thread whether its last assignment
 * started a thread.
 *
 * Signal scheme: the assignment's thread "evrIrqHandler" waits for the
 * library's own real-time signal, SIGRTMAX - 2, and the assignment directs
 * the descriptor's signal at that thread alone: F_SETSIG with that signal,
 * F_SETOWN_EX F_OWNER_TID with the thread, then O_ASYNC. The thread takes
 * only the signals that the kernel sent for its descriptor (si_code > 0,
 * si_fd the descriptor) and calls the handler with SIGIO (29), as handlers
 * have always been given. No thread of an assignment waits for SIGIO, so a
 * program's own SIGIO (its action, its own sigwait, its own asynchronous
 * descriptors) stays the program's, and a handler busy with one board never
 * delays another board's interrupt. When the kernel cannot queue the
 * real-time signal (the user's pending signals at RLIMIT_SIGPENDING), it
 * sends plain SIGIO to the thread instead (the thread's own: F_OWNER_TID),
 * which blocks it and never waits for it. A thread that has had no signal
 * for a second looks whether such a SIGIO is pending for it alone (its
 * SigPnd in /proc/self/task/TID/status, not the process's ShdPnd, where
 * the program's SIGIO waits), takes that one (a signal pending for the
 * thread is taken before the process's), counts it
 * (EvrIrqGetDeliveryCounts) and calls the handler with SIGIO as for a
 * delivered interrupt: so the interrupt is served at most about a second
 * late, and a board whose every signal is lost once a second. The first of
 * an assignment logs "evrIrqHandler for fd %d: the kernel could not queue
 * an interrupt's signal (SIGIO came instead); it is served late, and any
 * later one alike\n". Without /proc mounted no such look is made. The thread that
 * EvrIrqHandlerThreadCreate starts alone has no descriptor: it blocks
 * SIGIO for itself, waits for it with sigwait, calls the handler with it,
 * and never ends; a caller that directs SIGIO at the process for it blocks
 * SIGIO in its other threads.
 *
 * Descriptor scheme: the assignment's thread "evrIrqFdHandler" waits until
 * its own copy of the descriptor is readable, reads 4 bytes and calls the
 * handler with them, in host order as they lie in memory. A read
 * interrupted by a signal (EINTR) is made again. Any other read that does
 * not return 4 bytes (a short read, end of file, an error) is counted
 * (EvrIrqGetDeliveryCounts), the first of an assignment logged with the
 * EPICS error log line "Read failed, return value: %d\n" with the read's
 * result, and, since the read may have taken the interrupt with it, the
 * handler is called with 0 to serve the board as for a delivered one. The
 * thread goes on: it reads again at once, and from the second failure in a
 * row on waits a second before each further read, so that a read that
 * keeps failing costs one read and one handler call a second. No thread
 * reads the caller's number itself, so a number that the caller closes and
 * the system gives to another file is never read.
 *
 * Closing: EvrClose (and EvrTgClose, EvrCloseWindow) of a descriptor waits
 * for no thread. Under the library's lock it marks the records of that
 * descriptor (its number and the open file it names) stopping, turns
 * O_ASYNC off for the signal scheme while the number still names the file,
 * and wakes the threads. A thread looks at that under the same lock before
 * each handler call, so nothing pending (a signal, a readable descriptor)
 * reaches a handler once the close has begun; a waiting thread ends at
 * once (a signal thread within a second while the user's pending signals
 * are at RLIMIT_SIGPENDING, which refuses its wake-up), one that the board holds in a read (descriptor
 * scheme) when that read returns, at the board's next interrupt, keeping its copy, and so the file, open
 * until then. A handler may close its own board; its thread then ends when the handler returns. After
 * EvrClose returns no handler call of that board begins.
 *
 * Released by hand: a board whose descriptor the caller closes without
 * EvrClose is noticed by its threads at their next wake-up, the next
 * interrupt or at the latest one second later (a waiting thread looks once
 * a second whether the caller's number still names its file). The thread
 * then ends without a handler call; a descriptor thread closes its copy
 * there, and the driver's release of the file runs then (if no other
 * descriptor of it is open), or, for a thread held in a read, when the read
 * returns.
 *
 * fork: the fork handlers hold the library's lock across fork, so a fork
 * while another thread is inside the library leaves the child usable. The
 * child has none of the threads: it drops their records, closes its copies
 * of their descriptors and builds its own epoll instance. Its EvrClose of a
 * board it inherited releases the window and closes the descriptor, and
 * touches neither the parent's threads nor the file's signal settings, which
 * the open file shares with the parent. A window that a handler of the
 * parent still held at the fork is unmapped in the child.
 * @{
 */

/** Delivery records: assignments of either scheme that run side by side. */
#define EVR_MAX_FD_IRQ_THREADS EVR_MAX_WINDOWS

/** A caller's interrupt handler; it runs on a thread of the library. */
typedef void (*EvrIrqHandler)(int);

/**
 * Assigns a handler by the signal scheme: the assignment's thread starts and
 * waits, F_SETSIG sets fd's signal to SIGRTMAX - 2, F_SETOWN_EX directs it
 * at that thread, O_ASYNC is added to the descriptor's status flags, then
 * EvrIrqHandled(fd), which arms even when the thread start was refused.
 * @param pEr not used.
 * @param fd the board's descriptor.
 * @param handler called with SIGIO; may be null.
 */
EVR_API void EvrIrqAssignHandler(volatile KelErRegs *pEr, int fd, EvrIrqHandler handler);
/** The kernel driver's ioctl request that re-arms the board's interrupt (no argument). */
#define EVR_IRQ_REARM_REQUEST 0xDC01u
/**
 * Re-arms the signal scheme: ioctl request EVR_IRQ_REARM_REQUEST (0xDC01) on
 * fd, no argument.
 * @param fd the board's descriptor.
 */
EVR_API void EvrIrqHandled(int fd);
/**
 * Assigns a handler by the descriptor scheme:
 * EvrIrqFdHandlerThreadCreate(fd, handler), then EvrIrqFdHandled(fd), which
 * arms even when the thread start was refused.
 * @param fd the board's descriptor.
 * @param handler called with the 4 bytes read; may be null.
 */
EVR_API void EvrIrqFdAssignHandler(int fd, EvrIrqHandler handler);
/** The 4-byte value whose write to the descriptor re-arms the board's interrupt. */
#define EVR_IRQ_FD_REARM 1u
/**
 * Re-arms the descriptor scheme: writes the 4-byte value EVR_IRQ_FD_REARM (1)
 * to fd.
 * @param fd the board's descriptor.
 */
EVR_API void EvrIrqFdHandled(int fd);
/**
 * The result of the calling thread's last EvrIrqAssignHandler,
 * EvrIrqFdAssignHandler or EvrIrqFdHandlerThreadCreate.
 * @return 0 when it started its thread (which may have ended since), or
 *         why it started none: EAGAIN every delivery record in use, EBUSY
 *         (signal scheme) the open file has a signal-scheme handler already,
 *         or the system's errno (EBADF: fd not open).
 */
EVR_API int EvrIrqAssignResult(void);
/** What the delivery threads of a descriptor have met (see above). */
typedef struct EvrIrqDeliveryCounts {
  unsigned int lateServed;   /**< signal scheme: interrupts whose signal came as SIGIO, served late */
  unsigned int readFailures; /**< descriptor scheme: reads that returned no interrupt (EINTR aside) */
  int lastReadResult;        /**< the last such read's result */
  int lastReadErrno;         /**< its errno when that result is -1, else 0 */
} EvrIrqDeliveryCounts;
/**
 * The counts of the delivery threads that serve fd (summed over its
 * assignments), since they started.
 * @param fd the board's descriptor.
 * @param counts receives the counts; may be null.
 * @return 0, or -1 when no delivery thread serves fd.
 */
EVR_API int EvrIrqGetDeliveryCounts(int fd, EvrIrqDeliveryCounts *counts);
/**
 * Starts a thread "evrIrqHandler" for handler that waits for SIGIO directed
 * at the process (no descriptor, no record; it never ends); returns once it
 * waits.
 * @param handler called with SIGIO; may be null.
 */
EVR_API void EvrIrqHandlerThreadCreate(EvrIrqHandler handler);
/**
 * Starts a thread "evrIrqFdHandler" reading its own copy of fd, or refuses
 * when every record is in use (see above).
 * @param fd the board's descriptor.
 * @param handler called with the 4 bytes read; may be null.
 */
EVR_API void EvrIrqFdHandlerThreadCreate(int fd, EvrIrqHandler handler);
/**
 * Does nothing: interrupts keep coming to the handler.
 * @param vector not used.
 * @param handler not used.
 */
EVR_API void EvrIrqUnassignHandler(int vector, EvrIrqHandler handler);

/** @} */

/**
 * @defgroup evr_diag Diagnostic counters and dumps
 * None fails; the dumps print with printf to standard output and only read
 * the board.
 * @{
 */

#define EVR_DIAG_COUNTERS 32 /**< DiagCounter[0..31] */
/** EvrGetDiagCounter's answer for an index outside 0..31. */
#define EVR_DIAG_NOCOUNTER 0xFFFFFFFFu

/**
 * Starts or stops every diagnostic counter: writes 0xFFFFFFFF or 0 to
 * DiagCE.
 * @param pEr the board's window.
 * @param enable non-zero: all counters run; 0: all stop.
 * @return DiagCE read back (-1 when it reads all ones).
 */
EVR_API int EvrEnableDiagCounters(volatile KelErRegs *pEr, int enable);
/**
 * One read of DiagCE, the counters' enable word.
 * @param pEr the board's window.
 * @return the register value: 0xFFFFFFFF (-1) after EvrEnableDiagCounters
 *         enabled the counters, 0 after it disabled them.
 */
EVR_API int EvrGetDiagEnable(volatile KelErRegs *pEr);
/**
 * Writes 0xFFFFFFFF, then 0, to DiagReset: clears every counter.
 * @param pEr the board's window.
 */
EVR_API void EvrClearDiagCounters(volatile KelErRegs *pEr);
/**
 * Reads DiagCounter[idx].
 * @param pEr the board's window.
 * @param idx counter, 0..31.
 * @return the counter; for any other idx (a negative one included) nothing
 *         is read and the result is EVR_DIAG_NOCOUNTER, the library's -1 as
 *         unsigned. A counter can read that value too, so callers keep idx
 *         in range.
 */
EVR_API uint32_t EvrGetDiagCounter(volatile KelErRegs *pEr, int idx);
/**
 * One read of Status, whole (EVR_STATUS_ bits).
 * @param pEr the board's window.
 * @return the register value.
 */
EVR_API int EvrGetStatus(volatile KelErRegs *pEr);
/**
 * One read of Control, whole (EVR_CTRL_ bits).
 * @param pEr the board's window.
 * @return the register value: negative while the receiver is enabled.
 */
EVR_API int EvrGetControl(volatile KelErRegs *pEr);
/**
 * Prints Status, Control, IrqFlag and DataBufControl to standard output, one
 * line each, each register read once, with the mnemonics of its set bits,
 * each mnemonic followed by a space:
 *   "Status %08x " LEGVIO LOGSTOP;
 *   "Control %08x: " MSEN FWD TXLP RXLP DSDBUS MAPENA MAPSEL;
 *   "IRQ Flag %08x: " IRQEN DBUF PULSE EVENT HB FF VIO;
 *   "DataBufControl %08x".
 * @param pEr the board's window.
 */
EVR_API void EvrDumpStatus(volatile KelErRegs *pEr);
/**
 * Prints the words at 0x000..0x5FF to standard output as register values,
 * eight to a line: "%08x: " with the offset of the line, then "%08x " for
 * each word; 48 lines.
 * @param pEr the board's window.
 */
EVR_API void EvrDumpHex(volatile KelErRegs *pEr);

/** @} */

/**
 * @defgroup evr_iocsh IOC shell
 * The IOC shell commands are registered by the registrars that an IOC's
 * database definition names (drvKel.dbd): pvar_func_drvKelRegister
 * registers "evrEEPROMFixup" and "erapiDebugSet erapi debug level" (an
 * integer, stored as unsigned), pvar_func_evrEEPROMFixupRegister only
 * "evrEEPROMFixup", which this library does not support: it prints
 * "ERROR: command evrEEPROMFixupCall not supported in Linux." to the shell's
 * standard output and does nothing else.
 * @{
 */

/**
 * Debug level, set by the IOC shell command "erapiDebugSet"; 0 at load. The
 * library itself never reads it.
 */
EVR_API extern unsigned int erapiDebug;

/** @} */

/** @cond */
/* Layout checks: every offset and size of the window, at compile time. */
#if defined(__cplusplus)
#define EVR_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EVR_LAYOUT_CHECK(cond, name) _Static_assert(cond, #name)
#else
#define EVR_LAYOUT_CHECK(cond, name) typedef char evr_layout_check_##name[(cond) ? 1 : -1]
#endif
#define EVR_AT(field, off) EVR_LAYOUT_CHECK(offsetof(KelErRegs, field) == (off), field)

EVR_LAYOUT_CHECK(sizeof(PulseStruct) == 0x10, PulseStruct_size);
EVR_LAYOUT_CHECK(sizeof(CMLStruct) == 0x20, CMLStruct_size);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, TrigPos) == 0x10, CML_TrigPos);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, Control) == 0x12, CML_Control);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, HighPeriod) == 0x14, CML_HighPeriod);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, LowPeriod) == 0x16, CML_LowPeriod);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, SamplePos) == 0x18, CML_SamplePos);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, Resv0x1C) == 0x1C, CML_Resv0x1C);
EVR_LAYOUT_CHECK(sizeof(MapRamItemStruct) == 0x10, MapRamItemStruct_size);
EVR_LAYOUT_CHECK(sizeof(FIFOEvent) == 0x10, FIFOEvent_size);
EVR_LAYOUT_CHECK(sizeof(KelErRegs) == 0x40000, KelErRegs_size);
EVR_AT(Status, 0x000);
EVR_AT(Control, 0x004);
EVR_AT(IrqFlag, 0x008);
EVR_AT(IrqEnable, 0x00C);
EVR_AT(PulseIrqMap, 0x010);
EVR_AT(Resv0x0014, 0x014);
EVR_AT(Resv0x0018, 0x018);
EVR_AT(Resv0x001C, 0x01C);
EVR_AT(DataBufControl, 0x020);
EVR_AT(TxDataBufControl, 0x024);
EVR_AT(Resv0x0028, 0x028);
EVR_AT(FPGAVersion, 0x02C);
EVR_AT(Resv0x0030, 0x030);
EVR_AT(EvCntPresc, 0x040);
EVR_AT(EvCntControl, 0x044);
EVR_AT(Resv0x0048, 0x048);
EVR_AT(UsecDiv, 0x04C);
EVR_AT(ClockControl, 0x050);
EVR_AT(Resv0x0054, 0x054);
EVR_AT(SecondsShift, 0x05C);
EVR_AT(SecondsCounter, 0x060);
EVR_AT(TimestampEventCounter, 0x064);
EVR_AT(SecondsLatch, 0x068);
EVR_AT(TimestampLatch, 0x06C);
EVR_AT(FIFOSeconds, 0x070);
EVR_AT(FIFOTimestamp, 0x074);
EVR_AT(FIFOEvent, 0x078);
EVR_AT(LogStatus, 0x07C);
EVR_AT(FracDiv, 0x080);
EVR_AT(Resv0x0084, 0x084);
EVR_AT(RxInitPS, 0x088);
EVR_AT(Resv0x008C, 0x08C);
EVR_AT(GPIODir, 0x090);
EVR_AT(GPIOIn, 0x094);
EVR_AT(GPIOOut, 0x098);
EVR_AT(Resv0x009C, 0x09C);
EVR_AT(Prescaler, 0x100);
EVR_AT(PrescalerTrig, 0x140);
EVR_AT(DBusTrig, 0x180);
EVR_AT(Resv0x01A0, 0x1A0);
EVR_AT(Pulse, 0x200);
EVR_AT(FPOutMap, 0x400);
EVR_AT(UnivOutMap, 0x440);
EVR_AT(TBOutMap, 0x480);
EVR_AT(FPInMap, 0x500);
EVR_AT(UnivInMap, 0x540);
EVR_AT(FineDelay, 0x580);
EVR_AT(Resv0x05A0, 0x5A0);
EVR_AT(CML, 0x600);
EVR_AT(Resv0x0700, 0x700);
EVR_AT(Databuf, 0x800);
EVR_AT(DiagIn, 0x1000);
EVR_AT(DiagCE, 0x1004);
EVR_AT(DiagReset, 0x1008);
EVR_AT(Resv0x100C, 0x100C);
EVR_AT(DiagCounter, 0x1080);
EVR_AT(Resv0x1100, 0x1100);
EVR_AT(TxDatabuf, 0x1800);
EVR_AT(Log, 0x2000);
EVR_AT(MapRam, 0x4000);
EVR_AT(Resv0x6000, 0x6000);
EVR_AT(Resv0x8000, 0x8000);
EVR_AT(GTXMem, 0x20000);

#undef EVR_AT
/** @endcond */

#ifdef __cplusplus
}
#endif

#endif /* KEL_ERAPI_H */
