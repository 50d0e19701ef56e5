#!/usr/bin/env bash
# The module built the EPICS way: a copy of the source tree built with
# EPICS make against the same EPICS Base (the library, the console, the
# example IOC into its own bin/, lib/, dbd/, the templates and their request
# files into db/), then that IOC booted by its st.cmd on the simulated board
# as boot.sh checks it; each library of the module with the SONAME of the
# CMake build's, the operator screens in op/bob, the simulated board (its
# library, headers and gdb helper). Skipped (77) in a tree
# without the module's configure/.
#   epicsMake.sh <source folder> <EPICS Base> <libkelsim.so> <CA port> <CMake's libraries>...
set -uo pipefail
src=$1 base=$2 sim=$3 port=$4
shift 4
. "$(dirname "$0")/../support/scriptCheck.sh"

[ -f "$src/configure/CONFIG" ] || {
  echo "no configure/ in $src: the module is not built with EPICS make here"
  exit 77
}
top=$work/module
mkdir -p "$top"
(cd "$src" && git ls-files -co --exclude-standard -z | tar -c --null -T -) | tar -x -C "$top" ||
  { echo "cannot copy $src"; exit 1; }
echo "EPICS_BASE = $base" >"$top/configure/RELEASE.local"
make -C "$top" -j2 >"$work/make.log" 2>&1 || { tail -n 30 "$work/make.log"; exit 1; }
# The templates' request files for the save-and-restore module, beside them.
for f in "$src"/kelDevApp/Db/*.req; do
  [ -f "$top/db/${f##*/}" ] || fail "${f##*/} is not installed into db/"
done
soname() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
for cmakeLib in "$@"; do
  name=$(soname "$cmakeLib")
  [ -n "$name" ] || fail "$cmakeLib has no SONAME"
  epicsLib=$top/lib/${EPICS_HOST_ARCH:-linux-x86_64}/${name%%.so.*}.so
  [ "$(soname "$epicsLib")" = "$name" ] || fail "${epicsLib##*/}: SONAME '$(soname "$epicsLib")', CMake's $name"
done
for screen in "$src"/kelDevApp/op/bob/*.bob; do
  cmp -s "$screen" "$top/op/bob/${screen##*/}" || fail "op/bob/${screen##*/} is not installed"
done
# The simulated board built the EPICS way, with the CMake build's exports and
# its headers and gdb helper installed; the IOC boots on it.
arch=${EPICS_HOST_ARCH:-linux-x86_64}
# (the C API and the interposed calls; not the C++ library's instantiations)
exports() { nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ && $3 !~ /^_Z/ { print $3 }' | sort; }
[ -f "$top/lib/$arch/libkelsim.so" ] || fail "libkelsim.so is not built into lib/$arch"
[ "$(exports "$top/lib/$arch/libkelsim.so")" = "$(exports "$sim")" ] ||
  fail "the EPICS-built libkelsim.so exports other symbols than CMake's"
for h in "$src"/kelSimApp/src/kelsim*.h; do
  cmp -s "$h" "$top/include/${h##*/}" || fail "include/${h##*/} is not installed"
done
[ -f "$top/bin/$arch/kelsim-gdb.py" ] || fail "bin/$arch/kelsim-gdb.py is not installed"
sim=$top/lib/$arch/libkelsim.so
bash "$(dirname "$0")/boot.sh" "$top/bin/$arch/kelIoc" "$sim" \
  "$top/iocBoot/iockel/st.cmd" "$top/iocBoot/iockel" "$port" || fail "the IOC built by EPICS make"
finish "EPICS make"
