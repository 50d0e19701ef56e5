#!/usr/bin/env bash
# erapiOps.h lists every operation that erapi.h declares, in the header's
# order, and every operation that the library exports.
set -euo pipefail
lib=$1 header=$2 list=$3
fail=0

listed=$(grep -oE '^ *X\(Evr[A-Za-z0-9]+,' "$list" | grep -oE 'Evr[A-Za-z0-9]+')
declared=$(grep -oE 'EVR_API[^;(]*[ *](Evr[A-Za-z0-9]+)\(' "$header" | grep -oE 'Evr[A-Za-z0-9]+\($' | tr -d '(')
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep '^Evr' | sort)

if [ "$listed" != "$declared" ]; then
  echo "erapiOps.h and erapi.h differ (< declared, > listed):"
  diff <(echo "$declared") <(echo "$listed") || true
  fail=1
fi
if [ "$(echo "$listed" | sort)" != "$exported" ]; then
  echo "erapiOps.h and the exported operations differ (< exported, > listed):"
  diff <(echo "$exported") <(echo "$listed" | sort) || true
  fail=1
fi
[ $fail = 0 ] && echo "operations: $(echo "$listed" | wc -l) listed, declared and exported"
exit $fail
