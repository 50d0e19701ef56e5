#!/usr/bin/env bash
# The install tree: `cmake --install` into a temporary prefix, then a tiny
# consumer built against it with pkg-config and with find_package(drvKel),
# each run on the simulated board. Neither names libCom: the package files
# carry the one the library was built against.
#   package.sh <build folder> <C compiler> <C flags> <linker flags>
set -uo pipefail
build=$1 cc=$2 cflags=$3 ldflags=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/scriptCheck.sh"

installTree "$build"

# The library with its SONAME links, the headers, the database definition.
[ "$(readlink "$lib/libdrvKel.so")" = libdrvKel.so.1 ] || fail "libdrvKel.so is no link to libdrvKel.so.1"
[ -f "$lib/libdrvKel.so.1" ] && [ -L "$lib/libdrvKel.so.1" ] || fail "libdrvKel.so.1 is no link to the library"
readelf -d "$lib/libdrvKel.so.1" | grep -q 'SONAME.*\[libdrvKel\.so\.1\]' || fail "the library's SONAME is not libdrvKel.so.1"
# The module's other libraries, of the same SONAME version as the driver library.
for name in kelBoard kelConsole devKel; do
  readelf -d "$lib/lib$name.so" 2>/dev/null | grep -q "SONAME.*\[lib$name\.so\.1\]" ||
    fail "lib$name.so is not installed with the SONAME lib$name.so.1"
done
# The templates and the operator screens.
for f in share/drvKel/db/kelBoard.db share/drvKel/op/bob/kelBoard.bob share/drvKel/op/bob/kelExample.bob; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for f in include/erapi.h include/kelsim.h share/drvKel/dbd/drvKel.dbd; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -f "$lib/libkelsim.so" ] || fail "libkelsim.so is not installed"
grep -qx 'registrar(drvKelRegister)' "$prefix/share/drvKel/dbd/drvKel.dbd" || fail "drvKel.dbd names no drvKelRegister"
# The templates' request files for the save-and-restore module, beside them.
for f in "$here"/../../kelDevApp/Db/*.req; do
  [ -f "$prefix/share/drvKel/db/${f##*/}" ] || fail "${f##*/} is not installed beside the templates"
done

# With pkg-config, the tree found where it was installed.
export PKG_CONFIG_PATH=$lib/pkgconfig
includedir=$(pkg-config --variable=includedir drvKel)
[ "$(cd "$includedir" && pwd)" = "$prefix/include" ] || fail "pkg-config's includedir is $includedir"
[ -f "$(pkg-config --variable=dbddir drvKel)/drvKel.dbd" ] || fail "pkg-config's dbddir holds no drvKel.dbd"
# shellcheck disable=SC2046,SC2086 # lists of words
$cc $cflags $(pkg-config --cflags drvKel) "$here/consumer/consumer.c" -o "$work/consumer-pc" $ldflags \
  $(pkg-config --libs drvKel) -Wl,-rpath,"$lib" || fail "the pkg-config build failed"

# With find_package(drvKel): the imported target drvKel::drvKel.
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/cmake.log" 2>&1 && cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
  fail "the find_package build failed: $(tail -n 20 "$work/cmake.log")"

for consumer in "$work/consumer-pc" "$work/cmake/consumer"; do
  [ -x "$consumer" ] || continue
  for needed in '[libdrvKel.so.1]' '[libCom.so.'; do
    readelf -d "$consumer" | grep NEEDED | grep -qF "$needed" || fail "$consumer does not need ${needed#[}"
  done
  out=$(LD_PRELOAD="$lib/libkelsim.so" KELSIM_NODES=/dev/kel-sim0 KELSIM_FORM_FACTOR=3 "$consumer" /dev/kel-sim0)
  [ "$out" = "$(printf 'form factor 3\nreceiver on\nreceiver off')" ] || fail "$consumer printed: $out"
done

finish "install tree"
