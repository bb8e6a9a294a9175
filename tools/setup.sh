#!/bin/sh
# Installs what building, testing and the demo need, and only what is
# missing: the i386 architecture, the mingw-w64 cross compiler, Wine, CMake,
# GoogleTest's sources, the locale sources for code page 932, clang and
# libFuzzer for the sanitizer and fuzz build, clang-format for the format
# check, the 32-bit
# ODBC driver manager with the SQLite and PostgreSQL ODBC drivers and a
# PostgreSQL server (whose own cluster is never started here), and for the
# demo a virtual display with the tools that answer and picture its boxes
# (a test runs the demo, so testing needs them too).
# Chromium (headless) shows the trace report's page in a test and the demo;
# time measures the report's memory; Python 3 reads the report's exports
# in their test; the benchmark alone needs the log
# analyzers it is compared with.
#   tools/setup.sh          what building, testing and the demo need
#   tools/setup.sh demo     the same
#   tools/setup.sh bench    that, and what the benchmark needs
set -eu

packages="make cmake g++-mingw-w64-i686 mingw-w64-tools wine wine32:i386 wine64 googletest locales g++ clang chromium time python3"
packages="$packages libfuzzer-14-dev clang-format"
packages="$packages unixodbc:i386 libsqliteodbc:i386 postgresql odbc-postgresql:i386"
packages="$packages xvfb xdotool imagemagick"
if [ "${1:-}" = bench ]; then
  packages="$packages pgbadger percona-toolkit"
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "setup: these packages are missing and installing them needs root:$missing" >&2
    exit 1
  fi
else
  SUDO=""
fi

echo "setup: installing$missing"
case "$missing" in
  *i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $SUDO dpkg --add-architecture i386
    fi ;;
esac
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 $missing >/dev/null
