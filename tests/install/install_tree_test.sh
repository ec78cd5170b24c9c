#!/bin/sh
# Installs the test's build tree into a temporary DESTDIR and under a second
# prefix and checks each installed tree: the versioned library, the filters
# in the CUPS filter directory, and a C front end built only with the
# installed header and pkg-config file, which calls lld_get_lld_version.
# Usage: install_tree_test.sh <build dir> <frontend.c>
set -eu
build=$1
frontend=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zrl-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

serverbin=$(cups-config --serverbin)

# check_tree <root of the tree> <filter directory> <prefix inside the tree>
check_tree() {
  root=$1 filters=$2 prefix=$3
  for f in pstoZarnel pstoZarnelB rastertoZarnel rastertoZarnelB; do
    [ -x "$filters/$f" ] || fail "filter $filters/$f missing or not executable"
    mode=$(stat -c %a "$filters/$f")
    [ "$mode" = 755 ] || fail "filter $f has mode $mode"
  done
  real=$(find "$root" -name 'libscanlld.so.*.*.*' -type f)
  [ -n "$real" ] || fail "no versioned libscanlld.so in $root"
  libdir=$(dirname "$real")
  [ -L "$libdir/libscanlld.so" ] || fail "no development link libscanlld.so"
  [ -L "$libdir/libscanlld.so.1" ] || fail "no soname link libscanlld.so.1"
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libscanlld.so.1 ] || fail "soname is '$soname'"
  for h in lld.h ImgProcessParam.h ScanRecords.h tagDevice.h; do
    [ -f "$prefix/include/scanlld/$h" ] || fail "header $h not installed"
  done
  pcdir="$libdir/pkgconfig"
  [ -f "$pcdir/scanlld.pc" ] || fail "no scanlld.pc in $pcdir"
  cflags=$(PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir pkg-config --cflags scanlld)
  libs=$(PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir pkg-config --libs scanlld)
  version=$(PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir pkg-config --modversion scanlld)
  echo "pkg-config: $cflags | $libs | $version"
  [ "$version" = 1.0.84 ] || fail "pkg-config version $version"
  # The front end is built outside the source tree with nothing but the
  # installed tree's flags.
  mkdir -p "$work/fe"
  cp "$frontend" "$work/fe/frontend.c"
  # shellcheck disable=SC2086
  (cd "$work/fe" && cc -std=c11 -Wall -Wextra -Werror -pedantic $cflags frontend.c $libs -o frontend) \
    || fail "C front end does not build against the installed tree"
  # shellcheck disable=SC2086
  echo '#include <lld.h>' | c++ -std=c++17 -Wall -Werror -fsyntax-only $cflags -x c++ - \
    || fail "lld.h does not compile as C++"
  out=$(cd "$work/fe" && LD_LIBRARY_PATH=$libdir ./frontend) || fail "front end failed: $out"
  echo "$out"
  [ "$out" = "lld version 0x01000054" ] || fail "unexpected output '$out'"
  used=$(cd "$work/fe" && LD_LIBRARY_PATH=$libdir ldd ./frontend | sed -n 's/.*libscanlld.so.1 => \([^ ]*\).*/\1/p')
  [ "$(readlink -f "$used")" = "$(readlink -f "$real")" ] || fail "front end loads '$used', not the installed library"
  rm -rf "$work/fe"
}

echo "=== cmake --install with DESTDIR, prefix /usr"
DESTDIR="$work/dest" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
check_tree "$work/dest" "$work/dest$serverbin/filter" "$work/dest/usr"

echo "=== cmake --install --prefix"
cmake --install "$build" --prefix "$work/alt" >"$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "install --prefix"; }
case $serverbin in
  /usr/*) altfilters="$work/alt/${serverbin#/usr/}/filter" ;;
  *) altfilters="$serverbin/filter" ;;
esac
check_tree "$work/alt" "$altfilters" "$work/alt"
echo "PASS"
