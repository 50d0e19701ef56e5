#!/usr/bin/env bash
# The shared object exports exactly the API, has a SONAME, and needs only the
# C library: no libstdc++, no libCom.
set -euo pipefail
lib=$1 header=$2
fail=0
say() { printf '%s\n' "$*"; fail=1; }

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || say "needed libraries: $needed (only libc.so.6 expected)"
readelf -d "$lib" | grep -q '(SONAME).*\[libdrvKel\.so\.[0-9]*\]' || say "no SONAME libdrvKel.so.N"

expected=$( { grep -oE 'EVR_API[^;(]*[ *](Evr[A-Za-z0-9]+)\(' "$header" | grep -oE 'Evr[A-Za-z0-9]+\($' | tr -d '(';
              echo erapiDebug; echo pvar_func_drvKelRegister; echo pvar_func_evrEEPROMFixupRegister; } | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^_init$\|^_fini$' | sort -u)
extra=$(comm -13 <(echo "$expected") <(echo "$exported"))
missing=$(comm -23 <(echo "$expected") <(echo "$exported"))
[ -z "$extra" ] || say "exported but not API: $extra"
[ -z "$missing" ] || say "API but not exported: $missing"

cxx=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | grep -E '^_Z|__cxa_|__gxx_|_Unwind' | grep -v '^__cxa_finalize$' || true)
[ -z "$cxx" ] || say "C++ runtime symbols needed: $cxx"

[ $fail = 0 ] && echo "exports: $(echo "$exported" | wc -l) symbols, needed: $needed"
exit $fail
