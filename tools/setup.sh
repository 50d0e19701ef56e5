#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (only what is missing),
# gets EPICS Base (the site's own in EPICS_BASE, or one built once from
# Debian's source package: tools/epicsBase.sh) and names it to EPICS's make
# (configure/RELEASE.local), then configures and builds into build/. Used by
# the README's two commands. `--prepare` stops before the build: the test
# command starts its next build behind this one.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
          libzydis-dev libreadline-dev qemu-user g++-s390x-linux-gnu clang clang-tidy cppcheck
          libclang-rt-14-dev lld valgrind binutils doxygen gdb python3-pyepics gtkwave xvfb xauth x11-apps netpbm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

base=$(bash tools/epicsBase.sh)

# EPICS's make in this tree finds the same EPICS Base through
# configure/RELEASE.local; one that the site wrote itself is left alone.
release=configure/RELEASE.local
mark="# Written by tools/setup.sh: the EPICS Base that the set-up found or built."
if [ ! -f $release ] || [ "$(head -n 1 $release)" = "$mark" ]; then
  printf '%s\nEPICS_BASE = %s\n' "$mark" "$base" >$release
fi
[ "${1:-}" = "--prepare" ] && exit 0
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEPICS_BASE="$base" >/dev/null
cmake --build build -j"$jobs" >/dev/null
