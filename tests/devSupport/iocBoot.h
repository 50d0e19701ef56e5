// iocBoot.h - the tests' IOC: this test program is the IOC host. It loads
// the IOC's database definition (base, the library, the console and the
// device support), registers it, opens fresh simulated boards as "evr0",
// "evr1", ... (kelOpen; evr0's time base by kelTimeConfig at 1 MHz, the
// seconds counter in EPICS seconds; the others keep the default),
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
  // substitutions file at db when it ends in ".substitutions", on boards
  // boards; false with the reason recorded as a test failure.
  bool boot(const char *db, const char *macros = "", int boards = 1);
  // The simulated board of evr<n>.
  int board(int n = 0) const { return boards_[n]; }
  // Boot on the boards as the boot before left them (boards shared through
  // KELSIM_SHARED), not on fresh ones.
  bool keepBoards = false;

private:
  static constexpr int kMaxBoards = 2;
  int boards_[kMaxBoards] = {-1, -1};
};

} // namespace kel::test

#endif
