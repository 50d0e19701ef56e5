#!/usr/bin/env bash
# Prints the EPICS Base to build against: $EPICS_BASE when the site names its
# own, otherwise the one built from Debian's source package `epics-base` in a
# cache outside the work tree, fetched and built first when it is missing or
# incomplete. Progress goes to standard error, a line per step.
#
# The cache is ${KEL_CACHE:-${XDG_CACHE_HOME:-~/.cache}/drvKel}/base-<version>.
# EPICS Base records its own absolute path in what it builds, so it is built
# where it stays; the file .kel-complete, written last, marks it as whole. A
# fetch or build that fails leaves no such folder behind.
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
if [ -f "$base/.kel-complete" ] && [ "$(cat "$base/.kel-complete")" = "$version $(uname -m)" ]; then
  echo "$base"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/fetch.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# Until the marker is written, a failure removes the half-built tree.
trap 'rm -rf "$base"' ERR

# The machine's own Debian entries, as source entries, in a private apt
# configuration: the machine's apt state is not touched.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || fail "no $sources to take the Debian source entries from; set EPICS_BASE to an EPICS Base $version"
mkdir -p "$work/parts" "$work/lists/partial"
sed -E 's/^Types:.*/Types: deb-src/' "$sources" >"$work/parts/debian-src.sources"
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists")

say "fetching the source package epics-base $version"
(cd "$work" && "${apt[@]}" update && "${apt[@]}" source --download-only epics-base) >"$work/fetch.log" 2>&1 ||
  { tail -n 20 "$work/fetch.log" >&2; fail "fetching epics-base $version failed (see above)"; }
orig=$(ls "$work"/epics-base_"$version".orig.tar.* 2>/dev/null | head -n 1 || true)
[ -n "$orig" ] || fail "the source package epics-base $version has no .orig tarball (Debian may carry another version now: set EPICS_BASE to an EPICS Base $version)"

say "unpacking into $base"
rm -rf "$base"
mkdir -p "$base"
tar -xf "$orig" -C "$base" --strip-components=1 || fail "unpacking $orig failed"

jobs=$(nproc)
say "building with make -j$jobs (a few minutes on two cores; log: $cache/base-$version.log)"
if ! make -C "$base" -j"$jobs" >"$cache/base-$version.log" 2>&1; then
  tail -n 30 "$cache/base-$version.log" >&2
  rm -rf "$base"
  fail "building EPICS Base $version failed (log: $cache/base-$version.log)"
fi
echo "$version $(uname -m)" >"$base/.kel-complete"
trap - ERR
say "built: $base"
echo "$base"
