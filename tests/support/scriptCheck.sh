# scriptCheck.sh - sourced by the tests written as shell scripts: a work
# folder removed at exit, failures counted, the install tree.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# Installs the build folder $1 into $work/prefix; sets prefix, and lib to
# the folder of the installed library.
installTree() {
  prefix=$work/prefix
  cmake --install "$1" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    exit 1
  }
  lib=$(dirname "$(find "$prefix" -name libdrvKel.so -print -quit)")
}

# Ends the test: what it checked, or the failures above.
finish() {
  [ $failed -eq 0 ] && echo "$1: as expected"
  exit $failed
}
