#!/bin/sh
# tracereport --jobs N on one file gives the outputs of one job, byte for
# byte: the text, the JSON and both exports (--perfetto, --otlp), at 2, 3,
# 8 and 15 jobs, with the default chunks and with chunks small enough that
# cuts fall inside records (down to one byte on the small traces). The
# traces: the golden demo trace, the page fixture, generated traces of both
# shapes (interleaved connections), the short one rewritten as two
# processes writing with long tags and times on lines of their own, the
# short one with time stamps and process lines, and a damaged file (cut
# records, NUL bytes, a line cut for its length, bytes that are no text, no
# last line break), which must give the same problems at every number of
# jobs. Then several files with --jobs, standard input with --jobs, and
# --state runs (one with --jobs, one after an append) against a plain read.
#   jobs_test.sh TRACEREPORT GENERATE FIXTURE_DIR WORK_DIR
set -eu
# (The paths may be relative to where it is started: the work is done in WORK_DIR.)
whole() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
tool=$(whole "$1")
generate=$(whole "$2")
fixtures=$(whole "$3")
dir=$4
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
cp "$fixtures/demo_session.trace" "$fixtures/page_fixture.trace" "$fixtures/text_lost.trace" .
"$generate" --short 2 short > /dev/null
"$generate" 2 long > /dev/null
rm -f ./*.log

# Two processes (1f4 and 2a8) on one file: tags of a process id and an
# address; every third time is written on a line of its own tag, behind the
# next line of the file (another writer's line came first). (Its lines end
# in LF alone, those of the generated traces in CR LF.)
awk '
  function tagOf(s) { return substr(s, 2, index(s, ")") - 2) }
  {
    sub(/\r$/, "")
    line = $0
    if (substr(line, 1, 1) == "(" && index(line, "):") > 0) {
      t = tagOf(line)
      long = sprintf("%s%08s", (length(t) % 2 == 0 ? "1f4" : "2a8"), t)
      gsub(/ /, "0", long)
      line = "(" long ")" substr(line, length(t) + 3)
    }
    if (pending != "" && pendingTag == long) { print pending; pending = "" }
    n = match(line, / \([0-9]+ MilliSeconds\)$/)
    if (n > 0 && pending == "" && ++times % 3 == 0) {
      print substr(line, 1, n - 1)
      pending = "(" long "):  " substr(line, n + 1); pendingTag = long
      next
    }
    print line
    if (pending != "" && pendingTag != long) { print pending; pending = "" }
  }
  END { if (pending != "") print pending }' short.trace > processes.trace

# Time stamps: a "^ AT" line behind every line that ends in a time, and
# the process behind each connect's database line.
awk '
  function tagOf(s) { return substr(s, 2, index(s, ")") - 2) }
  {
    sub(/\r$/, "")
    print
    if (substr($0, 1, 1) != "(") next
    t = tagOf($0)
    if (match($0, /\(([0-9]+) MilliSeconds\)$/)) {
      ms = substr($0, RSTART + 1, RLENGTH - 15) + 0
      s = ++stamps
      printf "(%s): ^ AT 2026-12-20T06:%02d:%02d.%03d+01:00 %d MicroSeconds\n", t, (s / 60000) % 60, (s / 1000) % 60, s % 1000, ms * 1000 + s % 7
    }
    if (index($0, "DATABASE=") > 0) printf "(%s): ^ PROCESS %d app%d.exe\n", t, 4000 + length(t) + NR % 5, NR % 3
  }' short.trace > stamped.trace

# Damage: a record cut short, a line with a NUL, a line cut for its length,
# bytes that are no text, a trace resumed inside a record, no last line break.
head -c 300017 short.trace > damaged.trace
printf 'abc\000def\n' >> damaged.trace
awk 'BEGIN { s = "(71cd58): SELECT "; for (i = 0; i < 3000; ++i) s = s "COLUMN" i ", "; print s }' >> damaged.trace
awk 'BEGIN { srand(7); for (i = 0; i < 3000; ++i) printf "%c", int(rand() * 255) + 1; printf "\n" }' >> damaged.trace
tail -c +500003 short.trace | head -c 200011 >> damaged.trace

# run NAME JOBS CHUNK ARGS...: the text, JSON and exports of ARGS as NAME.*.
run() {
  to=$1 threads=$2 bytes=$3; shift 3
  TRACEREPORT_CHUNK_BYTES=$bytes "$tool" --jobs "$threads" --json "$to.json" --perfetto "$to.perfetto" \
    --otlp "$to.otlp" "$@" > "$to.txt" || [ $? -eq 3 ]
}
# same NAME CHUNKS ARGS...: each output of ARGS with --jobs 2, 3, 8 and 15,
# at each chunk size of CHUNKS ("-" for the default), that of one job.
same() {
  name=$1 chunks=$2; shift 2
  run "$name.1" 1 "" "$@"
  for jobs in 2 3 8 15; do
    for chunk in $chunks; do
      [ "$chunk" = - ] && chunk=""
      run "$name.$jobs" "$jobs" "$chunk" "$@"
      for out in txt json perfetto otlp; do
        cmp "$name.1.$out" "$name.$jobs.$out" ||
          { echo "$name: the $out of --jobs $jobs (chunk ${chunk:-default}) differs"; exit 1; }
      done
      rm -f "$name.$jobs".*
    done
  done
  rm -f "$name.1.perfetto" "$name.1.otlp"  # (the exports are large: only the text and JSON stay)
}
small="- 1 7 61 4093"
large="- 61 4093"
same demo "$small" demo_session.trace
same page "$small" page_fixture.trace
same page932 "$small" --codepage 932 page_fixture.trace
same lost "$small" text_lost.trace
same short "$large" short.trace
same long "$large" long.trace
same processes "$large" processes.trace
same stamped "$large" stamped.trace
same damaged "- 1 61 4093" damaged.trace
same several "$large" short.trace demo_session.trace long.trace page_fixture.trace

# The traces rewritten are read as meant: two processes exactly (no time
# matched by guess, no tag shared), the stamps as stamps; the damage as
# problems of each kind made.
grep -q '"attribution":{"guessedTimes":0,' processes.1.json || { echo "processes: times matched by guess"; exit 1; }
grep -q '"sharedTags":\[\]' processes.1.json || { echo "processes: a tag shared"; exit 1; }
grep -q '"stampedRequests":[1-9]' stamped.1.json || { echo "stamped: no stamped request"; exit 1; }
for problem in "line not understood" "line cut" "bytes that are not text"; do
  grep -q "\"$problem\":[1-9]" damaged.1.json || { echo "damaged: no $problem counted"; exit 1; }
done

# Standard input, read in parts as a file is.
"$tool" --json stdin.1.json - < short.trace > /dev/null
"$tool" --jobs 8 --json stdin.8.json - < short.trace > /dev/null
cmp stdin.1.json stdin.8.json
cat short.trace | "$tool" --jobs 3 --json stdin.3.json - > /dev/null
cmp stdin.1.json stdin.3.json

# --state: the first run with --jobs, and the run after an append, give the
# JSON of one plain read of the whole.
head -c 1000003 processes.trace > grown.trace
"$tool" --jobs 8 --state grown.state --json grown.first.json grown.trace > /dev/null
"$tool" --json grown.plain.json grown.trace > /dev/null
cmp grown.plain.json grown.first.json
tail -c +1000004 processes.trace >> grown.trace
"$tool" --jobs 8 --state grown.state --json grown.next.json grown.trace > /dev/null
"$tool" --jobs 8 --json grown.whole.json grown.trace > /dev/null
cmp grown.whole.json grown.next.json

# The demo's JSON is still the reviewed one with jobs.
"$tool" --jobs 8 --json demo_session.json demo_session.trace > /dev/null
cmp demo_session.json "$fixtures/demo_session.golden.json"
echo "ok"
