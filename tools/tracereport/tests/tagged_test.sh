#!/bin/sh
# The benchmark generator's two forms of one trace, of each shape: the
# older one (short tags, every time at the end of its line) and --tagged
# (a process id in each tag, connections interleaved, a time on a line of
# its own tag when another connection's line came first). The tagged file
# is of the form meant; its logs are those of the older one;
# the report reads it with no problem and no time matched by guess, to the
# same figures, connection by connection, as the older one; and --jobs and
# a --state run after an append of the same form give the plain read's
# JSON.
#   tagged_test.sh TRACEREPORT GENERATE WORK_DIR
set -eu
tool=$1
generate=$2
dir=$3
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

for shape in --short --long; do
  flag=$shape
  [ "$shape" = --long ] && flag=""
  # shellcheck disable=SC2086
  counts=$("$generate" $flag 1 plain)
  # shellcheck disable=SC2086
  tagged=$("$generate" $flag --tagged 1 tagged)
  [ "$counts" = "$tagged" ] || { echo "$shape: counts $tagged, not $counts as untagged"; exit 1; }
  cmp plain.postgresql.log tagged.postgresql.log
  cmp plain.slow.log tagged.slow.log

  # The form: every tag a process id of 3 digits and an 8-digit block; a
  # time on a line of its own right after a line of another tag (had none
  # come between, the time would be at the end of its request's line), and
  # not after a line of its own tag that has its time; both placements met.
  awk -v shape="$shape" '
    function fail(why) { printf "%s: line %d: %s\n", shape, NR, why; bad = 1; exit 1 }
    { sub(/\r$/, "") }
    substr($0, 1, 2) == "/*" { previous = ""; next }  # a banner
    substr($0, 1, 1) != "(" { next }  # a line that continues the one before
    {
      tag = substr($0, 2, index($0, ")") - 2)
      if (length(tag) != 11 || tag !~ /^[0-9a-f]+$/) fail("tag " tag)
      if ($0 ~ /^\([0-9a-f]+\):  \([0-9]+ MilliSeconds\)$/) {
        ++own
        if (previous == "" || previous == tag) fail("a time on a line of its own after no line of another tag")
        if (timed[tag]) fail("a time on a line of its own after its line with a time")
      } else if ($0 ~ / \([0-9]+ MilliSeconds\)$/) {
        ++atEnd
      }
      timed[tag] = $0 ~ /MilliSeconds\)$/
      previous = tag
    }
    END { if (!bad && (own == 0 || atEnd == 0)) { printf "%s: %d times on lines of their own, %d at the end\n", shape, own, atEnd; exit 1 } }
  ' tagged.trace

  "$tool" --json plain.json plain.trace > plain.txt
  "$tool" --json tagged.json tagged.trace > tagged.txt
  grep -q '"attribution":{"guessedTimes":0,"guessedFiles":\[\],"sharedTags":\[\]}' tagged.json ||
    { echo "$shape: times matched by guess or a tag shared"; exit 1; }
  grep -q "^input [0-9]* bytes, [0-9]* lines, 0 problems$" tagged.txt || { echo "$shape: problems"; exit 1; }
  grep -q "\"requests\":${counts#* }," tagged.json || { echo "$shape: not ${counts#* } requests"; exit 1; }
  # The same figures: a connection known by its block; places, sizes and
  # the example of a statement (the first of its calls, in another order
  # when connections interleave) aside.
  python3 - plain.json tagged.json "$shape" << 'EOF'
import json, re, sys

def same(x):
    if isinstance(x, dict):
        return {k: (int(v, 16) & 0xFFFFFFFF if k in ("tag", "connection") else same(v))
                for k, v in x.items() if k not in ("files", "bytes", "lines", "pid", "example")}
    if isinstance(x, list):
        return [same(v) for v in x]
    return re.sub(r"^(plain|tagged)\.trace:[0-9]+$", "a place", x) if isinstance(x, str) else x

plain, tagged = (same(json.load(open(name))) for name in sys.argv[1:3])
for key in plain:
    if plain[key] != tagged[key]:
        sys.exit("%s: the %s of the tagged trace differ from the untagged one's" % (sys.argv[3], key))
EOF
done

# --jobs (3: placed in file order; 4 and 8: its connections placed apart),
# and --state over a file that grows by a part of the same form.
for jobs in 3 4 8; do
  "$tool" --jobs $jobs --json tagged.$jobs.json tagged.trace > /dev/null
  cmp tagged.json tagged.$jobs.json
done
"$generate" --short --tagged --logs 1 1 grown > /dev/null
"$generate" --short --tagged --logs 1 1 more > /dev/null
"$tool" --state grown.state grown.trace > /dev/null
cat more.trace >> grown.trace
"$tool" --state grown.state --json grown.next.json grown.trace > /dev/null
"$tool" --json grown.whole.json grown.trace > /dev/null
cmp grown.whole.json grown.next.json
echo "ok"
