// The IOC shell commands as an IOC gets them: its registration code finds
// the registrars through their pvar_func_ pointers and calls them, then the
// commands run in EPICS Base's own shell. Commands stay registered for the
// life of a process, so each case runs in a process of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "epicsHost.h"
#include "erapi.h"
#include <epicsExport.h>

using namespace kel::test;

// Named here so that the linker keeps the device support's library, whose
// registrar the test calls by its name.
extern "C" REGISTRAR pvar_func_devKelRegister;

namespace {

[[gnu::used]] const REGISTRAR *const kLinked[] = {&pvar_func_devKelRegister};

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

// The console explains every command that the module's registrars add to
// the shell (the device support's and the library's too), with as many
// arguments as the command takes.
TEST(IocShell, KelHelpExplainsEveryCommandOfTheModule) {
  inOwnProcess([] {
    const std::vector<std::string> before = helpNames();
    for (const char *registrar : {"drvKelRegister", "kelConsoleRegister", "devKelRegister"})
      callRegistrar(registrar);
    std::vector<std::string> added;
    for (const std::string &name : helpNames()) {
      if (lists(before, name.c_str()))
        continue;
      SCOPED_TRACE(name);
      int result = -1;
      const std::string help = shellOutput(("kelHelp " + name).c_str(), &result);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(help.substr(0, name.size()), name);
      EXPECT_EQ(help.find("Not registered"), std::string::npos) << help;
      const kelconsole::Command *cmd = kelconsole::findCommand(name.c_str());
      ASSERT_NE(cmd, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      const iocshCmdDef *def = iocshFindCommand(name.c_str());
#pragma GCC diagnostic pop
      ASSERT_NE(def, nullptr);
      // One of another registrar's takes as many words as its definition.
      if (cmd->run == nullptr) {
        std::istringstream args(cmd->args);
        const auto words = std::distance(std::istream_iterator<std::string>(args), {});
        EXPECT_EQ(words, def->pFuncDef->nargs) << cmd->args;
        EXPECT_EQ(cmd->minWords, def->pFuncDef->nargs);
        EXPECT_EQ(cmd->maxWords, def->pFuncDef->nargs);
      }
      added.push_back(name);
    }
    for (const char *name : {"kelTimeConfig", "erapiDebugSet", "evrEEPROMFixup", "kelOpen"})
      EXPECT_TRUE(lists(added, name)) << name;
  });
}

} // namespace
