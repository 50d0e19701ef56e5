// iocBoot.h - the tests' IOC: this test program is the IOC host. It loads
// the IOC's database definition (base, the library, the console and the
// device support), registers it, opens a fresh simulated board as "evr0"
// (kelOpen; kelTimeConfig at 1 MHz, the seconds counter in EPICS seconds),
// loads a database and runs iocInit, with its Channel Access server on the
// loopback address and ports of this process's own.
#ifndef KEL_TESTS_IOCBOOT_H
#define KEL_TESTS_IOCBOOT_H

namespace kel::test {

// Channel Access strictly on the loopback address, on ports of this
// process's own, so that tests running side by side do not meet.
void caOnLoopback();

class Ioc {
public:
  // Boots the IOC with the database at db (macros given), or with the
  // substitutions file at db when it ends in ".substitutions"; false with
  // the reason recorded as a test failure.
  bool boot(const char *db, const char *macros = "");
  int board() const { return board_; }

private:
  int board_ = -1;
};

} // namespace kel::test

#endif
