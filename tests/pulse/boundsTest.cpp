// Every index argument of the pulse, prescaler, map, input, CML and delay
// module operations: the last index in range reaches the last register of
// its table, the first one beyond it and -1 are refused before any access.
#include <climits>

#include "pulseTests.h"

using namespace kel::test;

namespace {

using IndexedOp = int (*)(volatile KelErRegs *, int);

// One indexed operation and the edge of its range. Operations that take more than an index are
// wrapped in lambdas which fix the other arguments; having no captures, these convert to the plain
// function pointer that op holds. For a new operation, lastOff must name the first register it
// touches, not the most important one: EvrSetPulseParams is listed with Width because it writes
// that word before Delay and Prescaler.
struct BoundRow {
  const char *name;
  IndexedOp op;
  int count;      // first index out of range
  size_t lastOff; // register reached first by index count - 1
};

// clang-format off
const BoundRow kBounds[] = {
    {"EvrSetPulseParams", [](volatile KelErRegs *p, int i) { return EvrSetPulseParams(p, i, 1, 2, 3); }, 32,
     KOFF(Pulse[31].Width)},
    {"EvrGetPulsePresc", EvrGetPulsePresc, 32, KOFF(Pulse[31].Prescaler)},
    {"EvrGetPulseDelay", EvrGetPulseDelay, 32, KOFF(Pulse[31].Delay)},
    {"EvrGetPulseWidth", EvrGetPulseWidth, 32, KOFF(Pulse[31].Width)},
    {"EvrGetPulseProperties", EvrGetPulseProperties, 32, KOFF(Pulse[31].Control)},
    {"EvrSetPulseProperties", [](volatile KelErRegs *p, int i) { return EvrSetPulseProperties(p, i, 1, 1, 1, 1, 1); },
     32, KOFF(Pulse[31].Control)},
    {"EvrSetPrescaler", [](volatile KelErRegs *p, int i) { return EvrSetPrescaler(p, i, 9); }, 16,
     KOFF(Prescaler[15])},
    {"EvrGetPrescaler", EvrGetPrescaler, 16, KOFF(Prescaler[15])},
    {"EvrSetPrescalerTrig", [](volatile KelErRegs *p, int i) { return EvrSetPrescalerTrig(p, i, 9); }, 16,
     KOFF(PrescalerTrig[15])},
    {"EvrSetDBusTrig", [](volatile KelErRegs *p, int i) { return EvrSetDBusTrig(p, i, 9); }, 8, KOFF(DBusTrig[7])},
    {"EvrGetPrescalerTrig", EvrGetPrescalerTrig, 16, KOFF(PrescalerTrig[15])},
    {"EvrGetDBusTrig", EvrGetDBusTrig, 8, KOFF(DBusTrig[7])},
    {"EvrSetFPOutMap", [](volatile KelErRegs *p, int i) { return EvrSetFPOutMap(p, i, 9); }, 16, KOFF(FPOutMap[15])},
    {"EvrGetFPOutMap", EvrGetFPOutMap, 16, KOFF(FPOutMap[15])},
    {"EvrSetUnivOutMap", [](volatile KelErRegs *p, int i) { return EvrSetUnivOutMap(p, i, 9); }, 32,
     KOFF(UnivOutMap[31])},
    {"EvrGetUnivOutMap", EvrGetUnivOutMap, 32, KOFF(UnivOutMap[31])},
    {"EvrSetTBOutMap", [](volatile KelErRegs *p, int i) { return EvrSetTBOutMap(p, i, 9); }, 64, KOFF(TBOutMap[63])},
    {"EvrGetTBOutMap", EvrGetTBOutMap, 64, KOFF(TBOutMap[63])},
    {"EvrSetExtEvent", [](volatile KelErRegs *p, int i) { return EvrSetExtEvent(p, i, 9, 1, 1); }, 16,
     KOFF(FPInMap[15])},
    {"EvrGetExtEventCode", EvrGetExtEventCode, 16, KOFF(FPInMap[15])},
    {"EvrGetFPInMap", EvrGetFPInMap, 16, KOFF(FPInMap[15])},
    {"EvrSetBackEvent", [](volatile KelErRegs *p, int i) { return EvrSetBackEvent(p, i, 9, 1, 1); }, 16,
     KOFF(FPInMap[15])},
    {"EvrSetBackDBus", [](volatile KelErRegs *p, int i) { return EvrSetBackDBus(p, i, 9); }, 16, KOFF(FPInMap[15])},
    {"EvrSetExtEdgeSensitivity", [](volatile KelErRegs *p, int i) { return EvrSetExtEdgeSensitivity(p, i, 1); }, 16,
     KOFF(FPInMap[15])},
    {"EvrSetExtLevelSensitivity", [](volatile KelErRegs *p, int i) { return EvrSetExtLevelSensitivity(p, i, 1); }, 16,
     KOFF(FPInMap[15])},
    {"EvrCMLEnable", [](volatile KelErRegs *p, int i) { return EvrCMLEnable(p, i, 1); }, 8, KOFF(CML[7].Control)},
    {"EvrSetCMLMode", [](volatile KelErRegs *p, int i) { return EvrSetCMLMode(p, i, 0x20); }, 8,
     KOFF(CML[7].Control)},
    {"EvrSetFineDelay", [](volatile KelErRegs *p, int i) { return EvrSetFineDelay(p, i, 9); }, 8, KOFF(FineDelay[7])},
    {"EvrGetCMLControl", EvrGetCMLControl, 8, KOFF(CML[7].Control)},
    {"EvrGetFineDelay", EvrGetFineDelay, 8, KOFF(FineDelay[7])},
    {"EvrUnivDlyEnable", [](volatile KelErRegs *p, int i) { return EvrUnivDlyEnable(p, i, 1); }, 3, KOFF(GPIODir)},
    {"EvrUnivDlySetDelay", [](volatile KelErRegs *p, int i) { return EvrUnivDlySetDelay(p, i, 1, 2); }, 3,
     KOFF(GPIOOut)},
};
// clang-format on

void PrintTo(const BoundRow &r, std::ostream *os) { *os << r.name; }

// Joins the simulated board of SimBoard, with its pEr, board and takeTrace, to one BoundRow per
// test, so that each operation runs and fails under its own name.
class BoundsTest : public SimBoard, public testing::WithParamInterface<BoundRow> {};

// Calls the operation once with its last good index and then with three bad ones, judging each
// call by the register accesses it left in the trace. For EvrGetPrescaler, count is 16: index 15
// must read Prescaler[15] first, while 16, -1 and INT_MIN must return -1 and leave no access.
TEST_P(BoundsTest, LastIndexReachesTheTableEndAndTheNextIsRefusedUntouched) {
  const BoundRow &r = GetParam();
  kelsim_fill_pattern(board);
  r.op(pEr, r.count - 1);
  const std::vector<Access> trace = takeTrace();
  // Stops the test here if nothing was accessed, since front() on an empty vector is undefined.
  ASSERT_FALSE(trace.empty());
  // Only the first access is compared, as some operations go on to further registers. The two
  // EvrUnivDly rows name GPIODir and GPIOOut, which all positions share, so for them this shows
  // that index 2 is accepted rather than where a table ends.
  EXPECT_EQ(trace.front().off, r.lastOff);
  // The index just past the end catches a bound that is off by one; the two negative ones catch a
  // check that tests only the upper limit.
  for (int bad : {r.count, -1, INT_MIN}) {
    EXPECT_EQ(r.op(pEr, bad), -1) << bad;
    // An empty trace rules out reads as well as writes. The comparison relies on the takeTrace
    // call above having already removed the accesses of the good index.
    EXPECT_EQ(takeTrace(), std::vector<Access>{}) << bad;
  }
}

// Makes one test of each row of kBounds, so an operation added to the table is tested without
// further code.
INSTANTIATE_TEST_SUITE_P(EveryIndexedOperation, BoundsTest, testing::ValuesIn(kBounds),
                         [](const testing::TestParamInfo<BoundRow> &info) {
                           // GoogleTest requires these suffixes to be unique and made of letters,
                           // digits and underscores, so a row's name must be a plain function
                           // name, used once in the table.
                           return std::string(info.param.name);
                         });

} // namespace
