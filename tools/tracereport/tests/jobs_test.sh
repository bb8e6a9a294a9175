#!/bin/sh
# tracereport --jobs N on one file gives the outputs of one job, byte for
# byte: the text, the JSON and both exports (--perfetto, --otlp), at 2, 3,
# 8 and 15 jobs, with the default chunks and with chunks small enough that
# cuts fall inside records (down to one byte on the small traces). The
# traces: the golden demo trace, the page fixture, generated traces of both
# shapes (interleaved connections), the short one with time stamps and
# process lines, and a damaged file (cut records, NUL bytes, a line cut for
# its length, bytes that are no text, no last line break), which must give
# the same problems at every number of jobs; each of them also rewritten
# with long tags, read exactly, as several processes write them (times on
# lines of their own where another writer came between). Then small traces
# built here of what a file read exactly holds across its connections:
# banners waiting for their connects, shutdowns, times and lines of no
# connection, a tag two processes share, a tag connecting again, long and
# short tags in one file. Then several files with --jobs, standard input
# with --jobs, and --state runs (one with --jobs, one after an append)
# against a plain read.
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

# longTags IN OUT [COPIES [lf]]: IN as the driver writes it with long tags
# (a process id in front of the block address as 8 digits), read exactly.
# With one copy the tags met go to processes 1f4 and 2a8 in turn; with
# COPIES, that many processes (1f4, 2a8, 3e8, ...) each write all of IN at
# once: its calls (lines up to a time that the next line does not
# continue) are taken in turn, each copy two calls behind the one before.
# Then, at every second place where a tag's lines give way to another
# writer's, the last time among the first tag's lines (with what followed
# it of that tag) goes behind the other's first call, the time on a line
# of its own tag: the other wrote while the call ran. Lines keep their
# breaks (with "lf" each ends in LF alone); a last line without one stays
# so. The bytes go through as they are (NUL and bytes that are no text).
longTags() {
  if [ -n "$(tail -c 1 "$1")" ]; then ended=0; else ended=1; fi
  LC_ALL=C awk -v copies="${3:-1}" -v lf="${4:-}" -v ended=$ended '
    # A line ending in a time that is not all of it.
    function timed(s) { return s ~ / \([0-9]+ MilliSeconds\)$/ && s !~ /(MilliSeconds\)|\): *) \([0-9]+ MilliSeconds\)$/ }
    function tagged(s) { return match(s, /^\([0-9A-Fa-f]+\):/) && RLENGTH <= 19 }
    # An empty line or a banner line: no tag owns it.
    function other(s) { return s == "" || substr(s, 1, 2) == "/*" }
    # A line out; its line break goes out in front of the next one.
    function emit(s, e) { printf "%s%s", brk, s; brk = e }
    function flushMoved(  j) {
      for (j = 1; j <= moving; ++j) emit(moved[j], movedEol[j])
      moving = 0
    }
    {
      br[NR] = sub(/\r$/, "") && lf == "" ? "\r\n" : "\n"
      text[NR] = $0
    }
    END {
      if (!ended && NR > 1) br[NR] = br[NR - 1]
      split("1f4 2a8 3e8 4b0 5dc", pids, " ")
      calls = 0; from = 1
      for (i = 1; i <= NR; ++i)
        if (i == NR || (timed(text[i]) && (tagged(text[i + 1]) || other(text[i + 1])))) {
          first[++calls] = from; last[calls] = i; from = i + 1
        }
      # The lines in the order written, each with its long tag and its
      # owner (the tag of the last tagged line, for a line without one).
      m = 0; owner = ""
      for (r = 0; r < calls + 2 * copies; ++r)
        for (c = 0; c < copies; ++c) {
          k = r - 2 * c + 1
          if (k < 1 || k > calls) continue
          for (i = first[k]; i <= last[k]; ++i) {
            s = text[i]
            if (tagged(s)) {
              t = substr(s, 2, RLENGTH - 3)
              if (length(t) <= 8) {
                if (!((c, t) in long))
                  long[c, t] = pids[(copies > 1 ? c : tags++ % 2) + 1] substr("00000000", 1, 8 - length(t)) t
                s = "(" long[c, t] ")" substr(s, RLENGTH)
                t = long[c, t]
              }
              owner = t
            } else if (other(s)) {
              owner = ""
            }
            line[++m] = s; eol[m] = br[i]; own[m] = owner
          }
        }
      # Runs of lines of one owner. The time moved out of a run goes out
      # behind the first time of the next run that a tagged line follows
      # (else at its end).
      moving = 0; moves = 0
      for (a = 1; a <= m; a = b) {
        for (b = a + 1; b <= m && own[b] == own[a]; ++b) {}
        p = 0
        if (own[a] != "" && b <= m && own[b] != "")
          for (i = a; i < b; ++i) if (timed(line[i])) p = i
        if (p > 0 && ++moves % 2 != 0) p = 0
        placed = moving == 0
        for (i = a; i < b && !(p > 0 && i > p); ++i) {
          if (i == p) {
            n = match(line[i], / \([0-9]+ MilliSeconds\)$/)
            emit(substr(line[i], 1, n - 1), eol[i])
          } else {
            emit(line[i], eol[i])
          }
          if (!placed && timed(line[i]) && (i == p || (i + 1 < b && tagged(line[i + 1])))) {
            flushMoved(); placed = 1
          }
        }
        if (!placed) flushMoved()
        if (p > 0) {
          moving = 1; moved[1] = "(" own[p] "):  " substr(line[p], n + 1); movedEol[1] = eol[p]
          for (i = p + 1; i < b; ++i) { moved[++moving] = line[i]; movedEol[moving] = eol[i] }
        }
      }
      flushMoved()
      if (ended) printf "%s", brk
    }' "$1" > "$2"
}

# The short trace as two processes with long tags (its lines in LF alone,
# those of the generated traces end in CR LF).
longTags short.trace processes.trace 1 lf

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

# Each of them with long tags; the traces of one connection as several
# processes writing the same session at once.
longTags demo_session.trace demo-pids.trace 3
longTags page_fixture.trace page-pids.trace 3
longTags text_lost.trace lost-pids.trace 2
longTags long.trace long-pids.trace
longTags stamped.trace stamped-pids.trace
longTags damaged.trace damaged-pids.trace

# trace FILE: FILE from lines "WHO TEXT" on standard input, as the driver
# writes them (CR LF, no break behind the last): WHO a tag by its letter,
# "." a line without a tag, "=" a banner of the time TEXT; "N*WHO" makes N
# such lines, "#" in TEXT their number. a and b are one block address in
# processes 1f4 and 2a8; c another block of 1f4; d, e and f blocks of 3e8,
# 4b0 and 5dc; s, t and u tags of 6 digits.
trace() {
  awk '
    BEGIN {
      split("a 1f40071cd58 b 2a80071cd58 c 1f40071dd58 d 3e80071ed58 e 4b00071fd58 f 5dc00720d58 s 71cd58 t 71dd58 u 71ed58", w, " ")
      for (i = 1; i in w; i += 2) tag[w[i]] = w[i + 1]
      rule = "/*---------------------------------------------------*/"
      pad = "                 "
    }
    function out(s) { printf "%s%s", brk, s; brk = "\r\n" }
    {
      who = $1; text = substr($0, length($1) + 2); n = 1
      if (match(who, /^[0-9]+\*/)) { n = substr(who, 1, RLENGTH - 1) + 0; who = substr(who, RLENGTH + 1) }
      for (i = 1; i <= n; ++i) {
        s = text; gsub(/#/, i, s)
        if (who == "=") { out(""); out(rule); out("/*" pad s pad "*/"); out(rule) }
        else if (who == ".") out(s)
        else if (who in tag) out("(" tag[who] "): " s)
        else { print "trace: no writer " who > "/dev/stderr"; exit 1 }
      }
    }' > "$1"
}

# Banners of four processes, three of them between the records of a
# connection already open (one between a record and its time), each
# claimed by its process's connect more than 256 lines later; the last
# banner's connection never comes.
trace sessions.trace <<'END'
= 12/20/2026  05:00
d CONNECT TO TRACE ORA:
d USERID=dora
d DATABASE=sales (3 MilliSeconds)
d PREPARE:
d SELECT ID FROM ORDERS WHERE REGION = 'NORTH'
= 12/20/2026  05:01
d  (2 MilliSeconds)
d EXECUTE: (1 MilliSeconds)
= 12/20/2026  05:02
d FETCH NEXT:
= 12/20/2026  05:03
d  (4 MilliSeconds)
d 	ID=1
300*d FETCH NEXT: (0 MilliSeconds)
a CONNECT TO TRACE ORA:
a USERID=ann
a DATABASE=sales
d FETCH NEXT: (1 MilliSeconds)
a  (5 MilliSeconds)
b CONNECT TO TRACE ORA:
b USERID=bob
b DATABASE=sales (6 MilliSeconds)
a PREPARE:
a SELECT NAME FROM USERS (1 MilliSeconds)
e CONNECT TO TRACE ORA:
e USERID=eve
e DATABASE=sales (7 MilliSeconds)
= 12/20/2026  05:04
b EXECUTE: (1 MilliSeconds)
e EXECUTE: (2 MilliSeconds)
20*d FETCH NEXT: (1 MilliSeconds)
END

# Shutdowns while another connection writes on: one with its time; two a
# few lines apart, their times behind another's line; one whose time
# comes 100 lines later (past the 64 lines a shutdown waits for its time
# when its connection had none).
trace shutdowns.trace <<'END'
a CONNECT TO TRACE ORA:
a DATABASE=sales (1 MilliSeconds)
c CONNECT TO TRACE ORA:
c DATABASE=sales (1 MilliSeconds)
d CONNECT TO TRACE ORA:
d DATABASE=sales (1 MilliSeconds)
e CONNECT TO TRACE ORA:
e DATABASE=sales (1 MilliSeconds)
f CONNECT TO TRACE ORA:
f DATABASE=sales (1 MilliSeconds)
a DISCONNECT: (1 MilliSeconds)
a SHUTDOWN DATABASE INTERFACE: (2 MilliSeconds)
70*d FETCH NEXT: (1 MilliSeconds)
c DISCONNECT: (1 MilliSeconds)
c SHUTDOWN DATABASE INTERFACE:
e SHUTDOWN DATABASE INTERFACE:
d FETCH NEXT: (1 MilliSeconds)
c  (5 MilliSeconds)
e  (6 MilliSeconds)
f EXECUTE: (3 MilliSeconds)
f SHUTDOWN DATABASE INTERFACE:
100*d FETCH NEXT: (1 MilliSeconds)
f  (700 MilliSeconds)
d EXECUTE: (1 MilliSeconds)
END

# Times of no connection: on a tag never seen, and on the tag of a
# connection traced without times after its shutdown ended it. Lines
# without a tag right behind a record that came after another
# connection's line: a statement over three lines, error messages (one
# after its time on a line of its own), and one that continues nothing.
trace orphans.trace <<'END'
c CONNECT TO TRACE ORA:
c DATABASE=sales (1 MilliSeconds)
a CONNECT TO TRACE ORA:
a DATABASE=sales (1 MilliSeconds)
d CONNECT TO TRACE ORA:
d DATABASE=sales
c EXECUTE: (1 MilliSeconds)
a PREPARE:
a SELECT ID, NAME
. FROM CUSTOMERS
. WHERE REGION = 'NORTH' (3 MilliSeconds)
c FETCH NEXT: (1 MilliSeconds)
e  (9 MilliSeconds)
a PREPARE:
a SELECT * FROM ARCHIVE
c FETCH NEXT: (1 MilliSeconds)
a  (4 MilliSeconds)
a 
.  Error -1 (rc 942) : ORA-00942: table or view does not exist
c FETCH NEXT: (1 MilliSeconds)
. ORPHANED TEXT
a PREPARE:
a SELECT NAME
. FROM ITEMS
c FETCH NEXT: (1 MilliSeconds)
a  (5 MilliSeconds)
c EXECUTE: (1 MilliSeconds)
a 
.  Error -1 (rc 904) : ORA-00904: invalid identifier
d SHUTDOWN DATABASE INTERFACE:
70*c FETCH NEXT: (1 MilliSeconds)
d  (11 MilliSeconds)
a EXECUTE: (2 MilliSeconds)
END

# One long tag written by two processes at once: a connect while the
# tag's prepare has no time, their times later on lines of the tag; a
# time of no connection, then, is one of the shared tag's; one of the two
# disconnects and the other writes on.
trace shared.trace <<'END'
a CONNECT TO TRACE ORA:
a USERID=ann
a DATABASE=sales (3 MilliSeconds)
c CONNECT TO TRACE ORA:
c DATABASE=sales (1 MilliSeconds)
a PREPARE:
a SELECT 1 FROM T1
a CONNECT TO TRACE ORA:
a USERID=bob
a DATABASE=sales
c EXECUTE: (1 MilliSeconds)
a  (2 MilliSeconds)
a  (5 MilliSeconds)
a EXECUTE:
a PREPARE:
a SELECT 2 FROM T2
c FETCH NEXT: (1 MilliSeconds)
a  (7 MilliSeconds)
e  (9 MilliSeconds)
a  (8 MilliSeconds)
a DISCONNECT: (1 MilliSeconds)
c FETCH NEXT: (1 MilliSeconds)
a EXECUTE: (2 MilliSeconds)
END

# One tag connecting again: after a disconnect, right after a shutdown,
# and after its shutdown ended it; connections whose connect came before
# the file began, one at its start and one late.
trace reconnect.trace <<'END'
c FETCH NEXT: (1 MilliSeconds)
c 	ID=5
a CONNECT TO TRACE ORA:
a USERID=ann
a DATABASE=sales (3 MilliSeconds)
c FETCH NEXT: (1 MilliSeconds)
a DISCONNECT: (1 MilliSeconds)
a CONNECT TO TRACE ORA:
a USERID=bob
c FETCH NEXT: (1 MilliSeconds)
a DATABASE=hr (2 MilliSeconds)
a SHUTDOWN DATABASE INTERFACE: (1 MilliSeconds)
c FETCH NEXT: (1 MilliSeconds)
a CONNECT TO TRACE ORA:
a USERID=cleo
a DATABASE=hr (2 MilliSeconds)
a EXECUTE: (4 MilliSeconds)
a SHUTDOWN DATABASE INTERFACE: (1 MilliSeconds)
70*c FETCH NEXT: (1 MilliSeconds)
d EXECUTE: (6 MilliSeconds)
a CONNECT TO TRACE ORA:
a USERID=dan
a DATABASE=hr (2 MilliSeconds)
d FETCH NEXT: (1 MilliSeconds)
a EXECUTE: (4 MilliSeconds)
END

# A long tag first, then tags of 6 digits read exactly too (their times
# on lines of their own) ...
trace longfirst.trace <<'END'
a CONNECT TO TRACE ORA:
a DATABASE=sales (3 MilliSeconds)
s CONNECT TO TRACE ORA:
s DATABASE=sales
a EXECUTE: (1 MilliSeconds)
s  (2 MilliSeconds)
t CONNECT TO TRACE ORA:
t DATABASE=hr (4 MilliSeconds)
s PREPARE:
s SELECT ID FROM ORDERS
t EXECUTE: (5 MilliSeconds)
s  (6 MilliSeconds)
s EXECUTE: (7 MilliSeconds)
t FETCH NEXT: (1 MilliSeconds)
END
# ... and the reverse: tags of 6 digits as an older driver writes them
# (a time at the end of whatever line came last: one matched by guess),
# then a long tag, from which on the file is read exactly.
trace shortfirst.trace <<'END'
s CONNECT TO TRACE ORA:
s DATABASE=sales (3 MilliSeconds)
t CONNECT TO TRACE ORA:
t DATABASE=hr (4 MilliSeconds)
s PREPARE:
s SELECT ID FROM ORDERS
t EXECUTE: (5 MilliSeconds) (7 MilliSeconds)
s EXECUTE: (6 MilliSeconds)
t FETCH NEXT: (1 MilliSeconds)
a CONNECT TO TRACE ORA:
a DATABASE=sales
s FETCH NEXT: (1 MilliSeconds)
a  (2 MilliSeconds)
t FETCH NEXT:
a EXECUTE: (3 MilliSeconds)
t  (1 MilliSeconds)
END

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
same demo-pids "$small" demo-pids.trace
same page "$small" page_fixture.trace
same page-pids "$small" page-pids.trace
same page932 "$small" --codepage 932 page_fixture.trace
same page932-pids "$small" --codepage 932 page-pids.trace
same lost "$small" text_lost.trace
same lost-pids "$small" lost-pids.trace
same short "$large" short.trace
same processes "$large" processes.trace
same long "$large" long.trace
same long-pids "$large" long-pids.trace
same stamped "$large" stamped.trace
same stamped-pids "$large" stamped-pids.trace
same damaged "- 1 61 4093" damaged.trace
same damaged-pids "- 1 61 4093" damaged-pids.trace
same several "$large" short.trace demo_session.trace long.trace page_fixture.trace
same several-pids "$large" processes.trace demo-pids.trace long-pids.trace page-pids.trace
for built in sessions shutdowns orphans shared reconnect longfirst shortfirst; do
  same $built "$small" $built.trace
done

# fail TEXT: the test fails, saying TEXT.
fail() { echo "$1"; exit 1; }
# holds NAME TEXT...: the one-job JSON of NAME holds each TEXT.
holds() {
  name=$1; shift
  for text; do grep -qF -- "$text" "$name.1.json" || fail "$name: the JSON does not hold $text"; done
}
# totals NAME [TIMES]: the counts of the one-job JSON's totals, TIMES over.
totals() {
  grep -o '"totals":{[^}]*}' "$1.1.json" | tr ',{}' '\n\n\n' |
    awk -F: -v k="${2:-1}" '$1 ~ /^"(sessions|connections|openConnections|requests|databaseMs|errors|endOfRows)"$/ { printf "%s:%d ", $1, $2 * k }'
}
# connections NAME: the connections of the one-job JSON, each as its tag,
# session, user and state, "guessed" when its times are not all exact,
# "shared" when two processes wrote its tag; "; " between them.
connections() {
  grep -o '{"tag":"[^"]*","session":[^}]*}' "$1.1.json" | awk '
    function field(name) {
      if (!match($0, "\"" name "\":(\"[^\"]*\"|[a-z0-9]+)")) return "?"
      return substr($0, RSTART + length(name) + 3, RLENGTH - length(name) - 3)
    }
    {
      s = field("tag") " " field("session") " " field("user") " " field("state")
      if (field("exact") != "true") s = s " guessed"
      if (field("sharedTag") == "true") s = s " shared"
      printf "%s%s", sep, s; sep = "; "
    }' | tr -d '"'
}
# tells NAME CONNECTIONS: the connections of NAME are CONNECTIONS.
tells() {
  [ "$(connections "$1")" = "$2" ] || fail "$1: the connections are $(connections "$1"), not $2"
}

# The traces rewritten are read as meant: exactly, the times moved still
# each its request's, so that the totals are those of the trace before
# (as many times over as processes wrote it); the stamps as stamps; the
# damage as problems of each kind made, with long tags too.
for rewritten in demo:demo-pids:3 page:page-pids:3 page932:page932-pids:3 lost:lost-pids:2 \
  short:processes:1 long:long-pids:1 stamped:stamped-pids:1; do
  before=${rewritten%%:*} copies=${rewritten##*:}
  after=${rewritten#*:}; after=${after%:*}
  [ "$(totals $after)" = "$(totals $before $copies)" ] ||
    fail "$after: the totals $(totals $after), not those of $before $copies times over: $(totals $before $copies)"
  holds $after '"attribution":{"guessedTimes":0,' '"sharedTags":[]'
done
for rewritten in processes demo-pids page-pids lost-pids long-pids stamped-pids damaged-pids; do
  grep -aq '^([0-9a-f]\{1,8\}):' $rewritten.trace && fail "$rewritten: a tag of 8 digits or fewer"
  grep -aq '^([0-9a-f]\{9,\}):  ([0-9]* MilliSeconds)' $rewritten.trace || fail "$rewritten: no time on a line of its own"
done
grep -q '"stampedRequests":[1-9]' stamped.1.json || fail "stamped: no stamped request"
for problem in "line not understood" "line cut" "bytes that are not text"; do
  grep -q "\"$problem\":[1-9]" damaged.1.json || fail "damaged: no $problem counted"
  grep -q "\"$problem\":[1-9]" damaged-pids.1.json || fail "damaged-pids: no $problem counted"
done

# The cases built above do what each is built for.
holds sessions '"sessions":5,"connections":4,'
tells sessions "3e80071ed58 2026-12-20 05:00 dora open; 1f40071cd58 2026-12-20 05:01 ann open; \
2a80071cd58 2026-12-20 05:02 bob open; 4b00071fd58 2026-12-20 05:03 eve open"
tells shutdowns "1f40071cd58 null  closed; 1f40071dd58 null  closed; 3e80071ed58 null  open; \
4b00071fd58 null  closed; 5dc00720d58 null  closed"
holds shutdowns '"kind":"SHUTDOWN DATABASE INTERFACE","requests":4,"totalMs":713,' '"places":[]'
holds orphans '"line not understood":3,' \
  '"place":"orphans.trace:13","excerpt":" (9 MilliSeconds)"' \
  '"place":"orphans.trace:21","excerpt":"ORPHANED TEXT"' \
  '"place":"orphans.trace:101","excerpt":" (11 MilliSeconds)"' \
  '"fingerprint":"select id, name from customers where region = ?"' \
  '"rc":942,"message":"ORA-00942: table or view does not exist"' \
  '"rc":904,"message":"ORA-00904: invalid identifier"'
tells shared "1f40071cd58 null bob closed guessed shared; 1f40071dd58 null  open"
holds shared '"sharedTags":["1f40071cd58"]' '"one tag in two processes":1,' \
  '"kind":"(time of a request not told apart)","requests":0,"totalMs":9,'
tells reconnect "1f40071dd58 null  open; 1f40071cd58 null ann closed; 1f40071cd58 null bob closed; \
1f40071cd58 null cleo closed; 3e80071ed58 null  open; 1f40071cd58 null dan open"
tells longfirst "1f40071cd58 null  open; 71cd58 null  open; 71dd58 null  open"
holds longfirst '"attribution":{"guessedTimes":0,'
tells shortfirst "71cd58 null  open guessed; 71dd58 null  open; 1f40071cd58 null  open"
holds shortfirst '"attribution":{"guessedTimes":1,"guessedFiles":["shortfirst.trace"],"sharedTags":[]}'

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
