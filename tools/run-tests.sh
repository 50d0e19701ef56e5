#!/usr/bin/env bash
# Set-up, build, and the whole test suite; ends in one pass or fail line.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! bash tools/setup.sh; then
  echo "TESTS FAILED: set-up or build failed"
  exit 1
fi
log=$(mktemp)
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 600) 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
rm -f "$log"
total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
failed=$(echo "$summary" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
if [ -z "$summary" ]; then
  echo "TESTS FAILED: no test ran"
  exit 1
fi
echo "tests: $((total - failed)) passed, $failed failed"
if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
  echo "TESTS FAILED"
  exit 1
fi
echo "TESTS PASSED"
