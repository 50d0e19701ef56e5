// Fuzz target: a console command line, its words split at blanks and line
// ends (the shell's quotes are not taken: no word holds a blank), run on an
// open simulated board "evr0" as the shell runs a command (the count of
// words checked first, then the command's own checks). Any access the board
// model flags aborts, as does any crash.
//
// Left out: the commands that open and close boards (the board stays open
// for every input), and those whose time grows with an argument without
// bound (a sequence of ten million events, a file read whole: the code files
// have a target of their own).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.h"
#include "kelsim.h"
#include "simOps.h"

namespace {

constexpr const char *kNode = "/dev/kel-fuzz0";
constexpr const char *kLeftOut[] = {"kelOpen", "kelClose", "kelSimSequence", "kelSimEventFile"};
int board = -1;
int quiet = -1; // /dev/null, for the commands' own messages

// Runs the command of words[0] unless it is left out (fuzzed).
void runLine(std::vector<char *> &words, bool fuzzed) {
  const kelconsole::Command *cmd = kelconsole::findCommand(words[0]);
  // Help only: another registrar's command.
  if (cmd == nullptr || cmd->run == nullptr)
    return;
  for (const char *name : kLeftOut)
    if (fuzzed && strcmp(cmd->name, name) == 0)
      return;
  kelconsole::Call call(*cmd, static_cast<int>(words.size()), words.data());
  const int n = call.words();
  if (n >= cmd->minWords && (cmd->maxWords < 0 || n <= cmd->maxWords))
    cmd->run(call);
}

void openBoard() {
  // Standard output takes the commands' output; the fuzzer's own stays on
  // standard error, which the commands' messages leave alone.
  if (freopen("/dev/null", "w", stdout) == nullptr)
    abort();
  quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The simulated board's commands are there, as the shell registers them
  // when it finds the simulator.
  if (!kelconsole::simAvailable())
    abort();
  kelsim_reset();
  board = kelsim_add_node(kNode);
  char name[] = "kelOpen", evr[] = "evr0", node[32];
  snprintf(node, sizeof node, "%s", kNode);
  std::vector<char *> line = {name, evr, node};
  runLine(line, false);
  if (quiet < 0 || board < 0 || kelBoardFind("evr0") == nullptr)
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (openBoard(), true);
  (void)ready;
  kelsim_board_reset(board);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char *> words;
  for (char *p = text.data(); p < text.data() + size;) {
    const size_t n = strcspn(p, " \t\n");
    if (n > 0) {
      words.push_back(p);
      p[n] = '\0';
    }
    p += n + 1;
  }
  if (words.empty())
    return 0;
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(quiet, STDERR_FILENO);
  runLine(words, true);
  fflush(stdout);
  dup2(saved, STDERR_FILENO);
  close(saved);
  if (kelsim_violations() != 0) {
    kelsim_violation v;
    kelsim_violation_get(0, &v);
    fprintf(stderr, "board access flagged: kind %d at 0x%05x, width %u, %s, by %s\n", v.kind, v.off, v.width,
            v.write ? "write" : "read", words[0]);
    abort();
  }
  kelsim_trace_clear();
  return 0;
}
