#!/usr/bin/env bash
# Prints the EPICS Base to build against: $EPICS_BASE when the site names its
# own, otherwise the one built from Debian's source package `epics-base` in a
# cache outside the work tree, fetched and built first when it is missing or
# incomplete. Progress goes to standard error, a line per step.
#
# The cache is ${KEL_CACHE:-${XDG_CACHE_HOME:-~/.cache}/drvKel}/base-<version>.
# EPICS Base records its own absolute path in what it builds, so it is built
# where it stays; the file .kel-complete, written last, marks it as whole. A
# fetch or build that fails or is interrupted leaves no such folder behind,
# and set-ups running at once build it once (the others wait for it).
set -euo pipefail

version=7.0.3.1

say() { echo "epics-base: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

if [ -n "${EPICS_BASE:-}" ]; then
  [ -f "$EPICS_BASE/include/epicsVersion.h" ] || fail "EPICS_BASE=$EPICS_BASE holds no EPICS Base (no include/epicsVersion.h)"
  echo "$EPICS_BASE"
  exit 0
fi

cache=${KEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/drvKel}
base=$cache/base-$version
complete() { [ -f "$base/.kel-complete" ] && [ "$(cat "$base/.kel-complete")" = "$version $(uname -m)" ]; }
if complete; then
  echo "$base"
  exit 0
fi

mkdir -p "$cache"
exec 9>"$cache/base-$version.lock"
if ! flock -n 9; then
  say "another set-up is building $base: waiting for it"
  flock 9
fi
if complete; then
  echo "$base"
  exit 0
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
# Until the marker is written, any way out removes the half-built tree.
cleanup() {
  rm -rf "$work"
  complete || rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The machine's own Debian entries, as source entries, in a private apt
# configuration (sources, lists and caches): the machine's apt state is not
# touched.
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/parts/debian-src.sources"
elif grep -qE '^deb ' /etc/apt/sources.list 2>/dev/null; then
  sed -nE 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/parts/debian-src.list"
else
  fail "no Debian entries in /etc/apt to take the source entries from; set EPICS_BASE to an EPICS Base $version"
fi
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")

say "fetching the source package epics-base $version"
(cd "$work" && "${apt[@]}" update && "${apt[@]}" source --download-only epics-base) >"$work/fetch.log" 2>&1 ||
  {
    tail -n 20 "$work/fetch.log" >&2
    fail "fetching epics-base $version failed (see above)"
  }
orig=$(ls "$work"/epics-base_"$version".orig.tar.* 2>/dev/null | head -n 1 || true)
[ -n "$orig" ] || fail "the source package epics-base $version has no .orig tarball; set EPICS_BASE to an EPICS Base $version"

say "unpacking into $base"
rm -rf "$base"
mkdir -p "$base"
tar -xf "$orig" -C "$base" --strip-components=1 || fail "unpacking $orig failed"

jobs=$(nproc)
log=$cache/base-$version.log
say "building with make -j$jobs (a few minutes on two cores; log: $log)"
if ! make -C "$base" -j"$jobs" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  fail "building EPICS Base $version failed (log: $log)"
fi
echo "$version $(uname -m)" >"$base/.kel-complete"
say "built: $base"
echo "$base"
