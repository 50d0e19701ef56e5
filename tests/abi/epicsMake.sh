#!/usr/bin/env bash
# The module built with EPICS's own make in a copy of its tree: the library,
# its header and its database definition where other modules' RELEASE files
# find them, and the library the same to the outside as the CMake build's
# (exports, SONAME, needed libraries). Then a module that names it in its
# RELEASE file expands a database definition with drvKel.dbd and links a
# program with the library, which runs.
#   epicsMake.sh <source top> <EPICS Base> <host architecture> <CMake library>
set -uo pipefail
top=$1 base=$2 arch=$3 cmakeLib=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/scriptCheck.sh"
export EPICS_HOST_ARCH=$arch

# make in a module's top; its log on failure.
build() {
  make -C "$1" -j2 >"$work/make.log" 2>&1 || {
    tail -n 30 "$work/make.log"
    fail "make in $1 failed"
    finish "EPICS make"
  }
}

# The tree as a site checks it out: no products of an earlier make in the
# work tree, no site files.
mod=$work/drvKel
mkdir -p "$mod"
tar -C "$top" --exclude='O.*' --exclude=RELEASE.local --exclude=CONFIG_SITE.local -cf - \
  Makefile configure kelApp/Makefile kelApp/src | tar -C "$mod" -xf - || exit 1
echo "EPICS_BASE = $base" >"$mod/configure/RELEASE.local"
build "$mod"

lib=$mod/lib/$arch
[ -f "$lib/libdrvKel.so.1" ] || {
  fail "no lib/$arch/libdrvKel.so.1: $(ls "$lib")"
  finish "EPICS make"
}
[ "$(readlink "$lib/libdrvKel.so")" = libdrvKel.so.1 ] || fail "lib/$arch/libdrvKel.so is no link to libdrvKel.so.1"
cmp -s "$mod/include/erapi.h" "$top/kelApp/src/erapi.h" || fail "include/erapi.h is not the public header"
cmp -s "$mod/dbd/drvKel.dbd" "$top/kelApp/src/drvKel.dbd" || fail "dbd/drvKel.dbd is not the library's"
bash "$here/checkExports.sh" "$lib/libdrvKel.so.1" "$top/kelApp/src/erapi.h" || fail "the EPICS-make library's outside"

# What a program or an IOC sees of a library: SONAME, needed libraries and
# the exported symbols with their kinds.
outside() {
  readelf -d "$1" | sed -n 's/.*(\(SONAME\|NEEDED\)).*\[\(.*\)\]/\1 \2/p' | sort
  nm -D --defined-only "$1" | awk '{print $2, $3}' | sort
}
diff -u <(outside "$cmakeLib") <(outside "$lib/libdrvKel.so.1") >"$work/outside.diff" ||
  fail "the EPICS-make library differs from the CMake one: $(cat "$work/outside.diff")"

user=$work/user
mkdir -p "$user"
cp -r "$here/epicsConsumer/." "$user/"
cp -r "$mod/configure" "$user/"
rm -rf "$user/configure/O."*
printf 'DRVKEL = %s\nEPICS_BASE = %s\n' "$mod" "$base" >"$user/configure/RELEASE.local"
cp "$here/cxxHeader.cpp" "$user/src/"
build "$user"
grep -qx 'registrar(drvKelRegister)' "$user/dbd/kelConsumer.dbd" || fail "kelConsumer.dbd names no drvKelRegister"
out=$("$user/bin/$arch/kelConsumer") || fail "kelConsumer failed: $out"
readelf -d "$user/bin/$arch/kelConsumer" | grep -q 'NEEDED.*\[libdrvKel\.so\.1\]' || fail "kelConsumer does not need libdrvKel.so.1"

finish "EPICS make"
