// The IOC shell commands as an IOC gets them: its registration code finds
// the registrars through their pvar_func_ pointers and calls them, then the
// commands run in EPICS Base's own shell. Commands stay registered for the
// life of a process, so each case runs in a process of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "epicsHost.h"
#include "erapi.h"

using namespace kel::test;

namespace {

constexpr const char *kFixupLine = "ERROR: command evrEEPROMFixupCall not supported in Linux.\n";

// Calls the registrar that an IOC's database definition names.
void callRegistrar(const std::string &name) {
  using Registrar = void (*)(void);
  auto *pointer = static_cast<Registrar *>(dlsym(RTLD_DEFAULT, ("pvar_func_" + name).c_str()));
  ASSERT_NE(pointer, nullptr) << name;
  ASSERT_NE(*pointer, nullptr) << name;
  (*pointer)();
}

// What a command line prints on the shell's standard output.
std::string shellOutput(const char *line, int *result = nullptr) {
  testing::internal::CaptureStdout();
  const int r = iocshCmd(line);
  std::fflush(stdout);
  if (result != nullptr)
    *result = r;
  return testing::internal::GetCapturedStdout();
}

// The command names that "help" lists.
std::vector<std::string> helpNames() {
  std::istringstream lines(shellOutput("help"));
  std::string line;
  std::getline(lines, line); // "Type 'help <command>' ..."
  std::vector<std::string> names;
  for (std::string name; lines >> name;)
    names.push_back(name);
  return names;
}

bool lists(const std::vector<std::string> &names, const char *name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct DebugRow {
  const char *line;
  unsigned int level;
};

TEST(IocShell, DrvKelRegisterInstallsBothCommands) {
  inOwnProcess([] {
    callRegistrar("drvKelRegister");
    const std::vector<std::string> names = helpNames();
    EXPECT_TRUE(lists(names, "erapiDebugSet"));
    EXPECT_TRUE(lists(names, "evrEEPROMFixup"));
    EXPECT_EQ(shellOutput("help erapiDebugSet"), "erapiDebugSet 'erapi debug level'\n");
    EXPECT_EQ(erapiDebug, 0u) << "at load";
    const DebugRow rows[] = {
        {"erapiDebugSet 5", 5}, {"erapiDebugSet -1", 0xFFFFFFFF}, {"erapiDebugSet 0x10", 16}};
    for (const DebugRow &r : rows) {
      SCOPED_TRACE(r.line);
      int result = -1;
      EXPECT_EQ(shellOutput(r.line, &result), "");
      EXPECT_EQ(result, 0);
      EXPECT_EQ(erapiDebug, r.level);
    }
    // The shell never passes a null argument buffer; the command takes one.
    // The shell's own record of the command: its definition and the function
    // called with the parsed arguments (a look-up EPICS Base marks as old).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const iocshCmdDef *cmd = iocshFindCommand("erapiDebugSet");
#pragma GCC diagnostic pop
    ASSERT_NE(cmd, nullptr);
    ASSERT_STREQ(cmd->pFuncDef->name, "erapiDebugSet");
    EXPECT_EQ(cmd->pFuncDef->nargs, 1);
    cmd->func(nullptr);
    EXPECT_EQ(erapiDebug, 16u);
  });
}

// The message names the function, whatever the command is given, and goes to
// the shell's standard output, which a redirection takes to a file.
TEST(IocShell, EvrEEPROMFixupPrintsItsLineOnTheShellsOutput) {
  inOwnProcess([] {
    callRegistrar("drvKelRegister");
    int result = -1;
    EXPECT_EQ(shellOutput("evrEEPROMFixup", &result), kFixupLine);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shellOutput("evrEEPROMFixup 1 two"), kFixupLine);
    char path[] = "/tmp/kelFixupXXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    close(file);
    EXPECT_EQ(shellOutput(("evrEEPROMFixup > " + std::string(path)).c_str()), "");
    std::ifstream in(path);
    const std::string redirected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_EQ(redirected, kFixupLine);
    EXPECT_EQ(erapiDebug, 0u);
  });
}

TEST(IocShell, EvrEEPROMFixupRegisterAloneLeavesErapiDebugSetUnknown) {
  inOwnProcess([] {
    callRegistrar("evrEEPROMFixupRegister");
    const std::vector<std::string> names = helpNames();
    EXPECT_TRUE(lists(names, "evrEEPROMFixup"));
    EXPECT_FALSE(lists(names, "erapiDebugSet"));
    EXPECT_NE(iocshCmd("erapiDebugSet 5"), 0);
    EXPECT_EQ(erapiDebug, 0u);
    EXPECT_EQ(shellOutput("evrEEPROMFixup"), kFixupLine);
  });
}

} // namespace
