// opListCheck.h - a caller's list of operations checked against erapiOps.h.
//
// KEL_EXPECT_OPS(LIST, kinds...) takes an X-macro list whose rows begin with
// the operation's name, X(name, ...), and expects it to name every operation
// of the given kinds once and no other: an operation that the list leaves
// out must be left out by its kind in erapiOps.h, where the reason stands.
#ifndef KEL_OPLISTCHECK_H
#define KEL_OPLISTCHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "erapiOps.h"

namespace kelops {

enum class Kind { Reg, Node, Irq };

struct Row {
  const char *name;
  Kind kind;
};

#define KEL_OP_ROW(name, kind, signature) {#name, Kind::kind},
inline constexpr Row rows[] = {EVR_OPS(KEL_OP_ROW)};
#undef KEL_OP_ROW

inline std::string joined(const std::vector<std::string> &names) {
  std::string s;
  for (const std::string &n : names)
    s += " " + n;
  return s;
}

inline void expectOps(const char *list, std::vector<std::string> names, std::initializer_list<Kind> kinds) {
  std::vector<std::string> expected;
  for (const Row &r : rows)
    if (std::find(kinds.begin(), kinds.end(), r.kind) != kinds.end())
      expected.push_back(r.name);
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  std::vector<std::string> missing, unknown, twice;
  std::set_difference(expected.begin(), expected.end(), names.begin(), names.end(),
                      std::back_inserter(missing));
  std::set_difference(names.begin(), names.end(), expected.begin(), expected.end(),
                      std::back_inserter(unknown));
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == names[i - 1])
      twice.push_back(names[i]);
  EXPECT_TRUE(missing.empty()) << list << " leaves out" << joined(missing);
  EXPECT_TRUE(unknown.empty()) << list
                               << " names operations not of its kinds in erapiOps.h:" << joined(unknown);
  EXPECT_TRUE(twice.empty()) << list << " names twice:" << joined(twice);
}

} // namespace kelops

#define KEL_OP_NAME(name, ...) #name,
#define KEL_EXPECT_OPS(LIST, ...) kelops::expectOps(#LIST, {LIST(KEL_OP_NAME)}, {__VA_ARGS__})

#endif
