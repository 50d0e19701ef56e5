// host.cpp - calling the registrars of the database definitions.
#include "host.h"

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <epicsExport.h>
#include <iocsh.h>
#include <libComRegister.h>

namespace kelshell {

namespace {

// Registers commands as an IOC does at start-up: libCom's own first, then those of each definition
// file in turn. Each line goes through registrarName, and callRegistrars looks up the pointer for
// that name in the process and calls through it at once, before reading on. An unreadable file or
// an unresolved name ends the run, and nothing undoes the registrars already called.
constexpr size_t kLineMax = 512;
constexpr size_t kSymbolMax = 160;

// The name inside "registrar(name)" of one database definition line, or
// false when the line holds no registrar statement.
bool registrarName(const char *line, char *name, size_t len) {
  while (isspace(static_cast<unsigned char>(*line)))
    ++line;
  static constexpr char kKeyword[] = "registrar";
  if (strncmp(line, kKeyword, sizeof kKeyword - 1) != 0)
    return false;
  const char *open = strchr(line, '(');
  const char *close = open ? strchr(open, ')') : nullptr;
  if (close == nullptr)
    return false;
  const char *first = open + 1;
  while (first < close && (isspace(static_cast<unsigned char>(*first)) || *first == '"'))
    ++first;
  const char *last = close;
  // Blanks and quotes go from both ends, so registrar( "abc" ) yields abc. The last > first test
  // stops the trimming at an empty name, which is refused below.
  while (last > first && (isspace(static_cast<unsigned char>(last[-1])) || last[-1] == '"'))
    --last;
  const size_t n = static_cast<size_t>(last - first);
  if (n == 0 || n >= len)
    return false;
  memcpy(name, first, n);
  name[n] = '\0';
  return true;
}

// An IOC's registration: for each registrar(name), the function that
// pvar_func_<name> of the program's libraries points to.
bool callRegistrars(const char *dbd) {
  FILE *f = fopen(dbd, "r");
  if (f == nullptr) {
    fprintf(stderr, "kelShell: cannot read %s: %s\n", dbd, strerror(errno));
    return false;
  }
  char line[kLineMax];
  bool ok = true;
  for (int lineNo = 1; ok && fgets(line, sizeof line, f); ++lineNo) {
    if (char *comment = strchr(line, '#'))
      *comment = '\0';
    // Holds at most 143 characters and the terminator. With the 10 of pvar_func_ that makes 154
    // bytes, so symbol below is never cut short.
    char name[kSymbolMax - 16];
    if (!registrarName(line, name, sizeof name)) {
      if (strspn(line, " \t\r\n") != strlen(line))
        fprintf(stderr, "kelShell: %s:%d: only registrar(...) lines are used; skipped: %s", dbd, lineNo,
                line);
      continue;
    }
    char symbol[kSymbolMax];
    snprintf(symbol, sizeof symbol, "pvar_func_%s", name);
    // dlsym gives the address of the pointer variable, not of the function, hence the two null
    // checks and the dereference in the call.
    const auto *registrar = static_cast<const REGISTRAR *>(dlsym(RTLD_DEFAULT, symbol));
    if (registrar == nullptr || *registrar == nullptr) {
      fprintf(stderr, "kelShell: %s:%d: registrar %s: no library has %s\n", dbd, lineNo, name, symbol);
      ok = false;
      break;
    }
    (*registrar)();
  }
  fclose(f);
  return ok;
}

} // namespace

bool startHost(const char *const *dbds) {
  libComRegister();
  for (const char *const *dbd = dbds; *dbd; ++dbd)
    if (!callRegistrars(*dbd))
      return false;
  return true;
}

} // namespace kelshell
