#!/usr/bin/env bash
# The simulator's feed of the environment's sequence, in a process of its
# own: 60000 events at 200 kHz reach the board while the program drains it,
# every one fed and accounted for; and a rate beyond the link (one code a
# tick) is said to be so, in one line.
#
#   feed.sh <feedDrain>
set -uo pipefail
drain=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
node=/dev/kel-feed0
status=0

codes=60000
awk -v n=$codes 'BEGIN { for (i = 0; i < n; ++i) print 1 }' >"$dir/codes.txt"
KELSIM_NODES=$node KELSIM_EVENTS=$dir/codes.txt KELSIM_EVENT_RATE=200000 "$drain" $node list $codes \
  >"$dir/out" 2>"$dir/err"
result=$?
cat "$dir/out"
# A machine that refuses the feed real-time priority says so in a line of
# its own.
unprivileged='^kelsim: the event sequence: no real-time priority'
if [ $result -ne 0 ] || grep -v -e '^kelsim: board 0: the feed cannot keep' -e "$unprivileged" "$dir/err" | grep -q .; then
  echo "200 kHz: failed"
  cat "$dir/err"
  status=1
fi

rates=$(for c in $(seq 1 16); do printf '%d@1e6,' "$c"; done)
KELSIM_NODES=$node KELSIM_RATES=${rates%,} "$drain" $node told >"$dir/out" 2>"$dir/err"
result=$?
cat "$dir/out"
told='^kelsim: board 0: the feed cannot keep 16000000 events per second \(the link carries one code a tick, 1000000 a second\); its events arrive ever later$'
if [ $result -ne 0 ] || [ "$(grep -cE "$told" "$dir/err")" -ne 1 ] ||
  [ "$(grep -cv "$unprivileged" "$dir/err")" -ne 1 ]; then
  echo "16 MHz: not told in one line"
  cat "$dir/err"
  status=1
fi
exit $status
