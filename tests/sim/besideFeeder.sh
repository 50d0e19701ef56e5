#!/bin/bash
# besideFeeder.sh KELGEN PROGRAM PRELOAD - a sanitized program, with PRELOAD
# preloaded, on a board of the network that another program of the boards'
# file feeds.
set -u
gen=$1 prog=$2 preload=$3
dir=$(mktemp -d)
trap 'exec 3>&-; kill $genPid 2>/dev/null; wait; rm -rf "$dir"' EXIT
"$gen" "$dir/net" --rates '0x01@1000' --seconds 60 >/dev/null &
genPid=$!
for _ in $(seq 100); do
  [ -s "$dir/net" ] && break
  sleep 0.1
done
on() {
  LD_PRELOAD=$preload KELSIM_NETWORK=$dir/net KELSIM_SHARED=$dir/boards KELSIM_NODES=/dev/kel-sanitized0 \
    TSAN_OPTIONS=halt_on_error=1 "$prog" "$@"
}
exec 3> >(on feed >"$dir/feed.out")
for _ in $(seq 100); do
  grep -q feeding "$dir/feed.out" && break
  sleep 0.1
done
grep -q feeding "$dir/feed.out" || { echo "the feeding program did not start"; exit 1; }
on beside
