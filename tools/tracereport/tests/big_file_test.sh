#!/bin/sh
# A trace file beyond 4 GiB, sparse: a session, 4.2 GiB of NUL bytes (what a
# disk can leave after a crash), then another session. The report must read
# it to the end without a crash, count both sessions whole and the damage
# (the NUL bytes, left out as one line), and keep its memory small.
#   big_file_test.sh TRACEREPORT WORK_DIR PEAK_LIMIT_KB
set -eu
tool=$1
dir=$2
limit=$3
mkdir -p "$dir"
file="$dir/sparse.trace"
rm -f "$file"

rule='/*---------------------------------------------------*/'
session() {  # tag: a banner and a connection of 4 requests
  printf '\r\n%s\r\n%s\r\n%s' "$rule" '/*                 12/20/2026  05:06                 */' "$rule"
  printf '\r\n(%s): CONNECT TO TRACE X:\r\n(%s): USERID=ann (3 MilliSeconds)' "$1" "$1"
  printf '\r\n(%s): PREPARE:\r\n(%s): SELECT a FROM t WHERE b = 1 (5 MilliSeconds)' "$1" "$1"
  printf '\r\n(%s): COMMIT: (7 MilliSeconds)' "$1"
  printf '\r\n(%s): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)' "$1"
}
session a1 > "$file"
printf '\r\n' >> "$file"
truncate -s 4500M "$file"
session b2 >> "$file"
size=$(stat -c %s "$file")
[ "$size" -gt 4294967296 ] || { echo "the file is not beyond 4 GiB ($size bytes)"; exit 1; }

out="$dir/sparse.out"
/usr/bin/time -f '%M' -o "$dir/sparse.peak" timeout 900 "$tool" "$file" > "$out"
peak=$(tail -n 1 "$dir/sparse.peak")
cat "$out" | head -n 3
echo "peak memory: $peak KB (limit $limit KB)"
rm -f "$file"
grep -q '^tracereport: 1 file, 2 sessions, 2 connections (0 open), 8 requests, 1 distinct statement$' "$out"
grep -q "^database time 30 ms, 0 errors" "$out"
grep -q "input $size bytes" "$out"
grep -Eq '^ +1  bytes that are not text$' "$out"
[ "$peak" -le "$limit" ] || { echo "peak memory $peak KB is above $limit KB"; exit 1; }
echo "ok"
