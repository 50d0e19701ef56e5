#!/usr/bin/env bash
# The library's private headers (every header of kelApp/src but erapi.h, the
# public one, and erapiOps.h, the list of operations that the benchmarks,
# the fuzzer and these checks take from a folder of its own) are included by
# no source outside kelApp/src.
set -euo pipefail
top=$1
cd "$top"
names=$(cd kelApp/src && ls -- *.h | grep -vxF -e erapi.h -e erapiOps.h)
private=$(echo "$names" | sed 's/\./\\./g' | paste -sd'|')
found=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($private)[\">]" \
  --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
  --exclude-dir=.git --exclude-dir='build*' . | grep -v '^\./kelApp/src/' || true)
if [ -n "$found" ]; then
  echo "private headers of kelApp/src included outside it:"
  echo "$found"
  exit 1
fi
echo "private headers, included only in kelApp/src:" $names
