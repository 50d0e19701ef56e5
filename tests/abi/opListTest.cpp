// The one list of the operations (erapiOps.h) against erapi.h's declarations,
// and the benchmark's list against it. The list against the exported symbols
// and the header's order: checkOpList.sh.
#include <type_traits>

#include <gtest/gtest-spi.h>

#include "erapi.h"
#include "opList.h"
#include "opListCheck.h"

namespace {

using kelops::Kind;

template <class... A> struct Args {};
template <class R, class... A> Args<A...> argsOf(R (*)(A...));

// The signature classes of erapiOps.h.
namespace sig {
using Regs = volatile KelErRegs *;
using I0 = Args<Regs>;
using I1 = Args<Regs, int>;
using I2 = Args<Regs, int, int>;
using I3 = Args<Regs, int, int, int>;
using I4 = Args<Regs, int, int, int, int>;
using I5 = Args<Regs, int, int, int, int, int>;
using I6 = Args<Regs, int, int, int, int, int, int>;
using Fifo = Args<Regs, FIFOEvent *>;
using RxBuf = Args<Regs, char *, int>;
using TxBuf = Args<Regs, const char *, int>;
using RegsPathLen = Args<KelErRegs **, const char *, int>;
using RegsPath = Args<KelErRegs **, const char *>;
using FdLen = Args<int, int>;
using Fd = Args<int>;
using RegsFdHandler = Args<Regs, int, EvrIrqHandler>;
using FdHandler = Args<int, EvrIrqHandler>;
using Handler = Args<EvrIrqHandler>;
using IntHandler = Args<int, EvrIrqHandler>;
using FdCounts = Args<int, EvrIrqDeliveryCounts *>;
using Void = Args<>;
} // namespace sig

// Every row names an operation that erapi.h declares, with the arguments
// that its signature class says.
#define KEL_CHECK_SIGNATURE(name, kind, signature)                                                           \
  static_assert(std::is_same_v<decltype(argsOf(&name)), sig::signature>,                                     \
                #name ": erapi.h declares other arguments than erapiOps.h says");
EVR_OPS(KEL_CHECK_SIGNATURE)
#undef KEL_CHECK_SIGNATURE

TEST(OperationList, BenchmarkMeasuresEveryRegisterOperation) { KEL_EXPECT_OPS(KEL_BENCH_OPS, Kind::Reg); }

// The check itself: a list that leaves one out, or names one of another
// kind, fails.
TEST(OperationList, CheckFindsWhatAListLeavesOutOrAdds) {
#define KEL_SHORT_LIST(X) X(EvrOpen) X(EvrClose) X(EvrTgOpen) X(EvrTgClose) X(EvrOpenWindow)
  EXPECT_NONFATAL_FAILURE(KEL_EXPECT_OPS(KEL_SHORT_LIST, Kind::Node), "leaves out EvrCloseWindow");
#undef KEL_SHORT_LIST
#define KEL_LONG_LIST(X)                                                                                     \
  X(EvrOpen) X(EvrClose) X(EvrTgOpen) X(EvrTgClose) X(EvrOpenWindow) X(EvrCloseWindow) X(EvrIrqHandled)
  EXPECT_NONFATAL_FAILURE(KEL_EXPECT_OPS(KEL_LONG_LIST, Kind::Node),
                          "not of its kinds in erapiOps.h: EvrIrqHandled");
#undef KEL_LONG_LIST
}

} // namespace
