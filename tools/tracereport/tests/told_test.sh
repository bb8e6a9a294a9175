#!/bin/sh
# What a user of the built tool is told: the figures of a PostgreSQL
# session's errors in the exports and the error groups, inputs given twice,
# outputs to standard output, filters that match nothing, file messages with
# their reason, options that need another one. Each run's exit code,
# standard output and standard error are checked for what they must say.
#   told_test.sh TRACEREPORT WORK_DIR [RUNNER]   (RUNNER: the build's wine-run, for the .exe)
set -eu
. "$(dirname "$0")/checks.sh"

# A PostgreSQL session through ODBC: the SQLSTATE leads each message.
session() {
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n/*                 12/20/2026  07:00                 */'
  printf '\r\n/*---------------------------------------------------*/'
  printf '\r\n(a1): CONNECT TO TRACE ODBC:\r\n(a1): USERID=ann\r\n(a1): DATABASE=orders'
  printf "\r\n(a1): DBPARM=ConnectString='DRIVER={PostgreSQL ANSI};Database=sales' (0 MilliSeconds)"
}
{
  session
  printf '\r\n(a1): PREPARE:\r\n(a1): SELECT * FROM archive (0 MilliSeconds)'
  printf '\r\n(a1): \r\n Error -1 (rc 1) : 42P01 ERROR: relation "archive" does not exist; No query has been executed with that handle'
  printf '\r\n(a1): PREPARE:\r\n(a1): DELETE FROM secrets (0 MilliSeconds)'
  printf '\r\n(a1): \r\n Error -1 (rc 1) : 42501 ERROR: permission denied for table secrets'
  printf '\r\n(a1): PREPARE:\r\n(a1): INSERT INTO orders (id) VALUES (11) (0 MilliSeconds)'
  printf '\r\n(a1): \r\n Error -1 (rc 1) : 23505 ERROR: duplicate key value violates unique constraint "orders_pkey"; Key (id)=(11) already exists.'
  printf '\r\n(a1): DISCONNECT: (0 MilliSeconds)\r\n(a1): SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)\r\n'
} > pg.trace

# The exports give the SQLSTATE as the database's code.
run otlp --otlp pg.otlp pg.trace
expect otlp 0
for state in 42P01 42501 23505; do
  for key in db.response.status_code error.type; do
    grep -qF "\"key\":\"$key\",\"value\":{\"stringValue\":\"$state\"}" pg.otlp \
      || { echo "FAIL otlp: no $key $state"; failed=1; }
  done
done

# An error group keeps its SQLSTATE, all digits or not; its values go.
run groups pg.trace
expect groups 0 out ': 42P01 ERROR: relation "archive" does not exist' \
  out ': 42501 ERROR: permission denied for table secrets' \
  out ': 23505 ERROR: duplicate key value violates unique constraint "orders_pkey"; Key (id)=(?) already exists.'
absent groups out ': ? ERROR'

# A comparison with itself, and a time series of one interval.
run baseline --json base.json pg.trace
run compared --baseline base.json --interval 1d pg.trace
expect compared 0 out '3 with too few calls, 0 within the thresholds' \
  out '(3 statements with identical figures)' out '(1 interval;'
absent compared out 'calls, 0 the same'
absent compared out 'with the same figures'

# --since: the message lists every form it accepts, and each of them is accepted.
run since --since 12/20/2026 pg.trace
expect since 2 err "--since '12/20/2026' is not a time; accepted: "
for form in 'YYYY' 'YYYY-MM' 'YYYY-MM-DD' 'YYYY-MM-DD hh:mm' 'YYYY-MM-DD hh:mm:ss' 'YYYY-MM-DDThh:mm' \
  'YYYY-MM-DDThh:mm:ss' 'Z' '+hh:mm' '-hh:mm'; do
  expect since 2 err "$form"
done
for time in 2026 2026-12 2026-12-20 '2026-12-20 07:00' '2026-12-20 07:00:00' 2026-12-20T07:00 2026-12-20T07:00:00 \
  2026-12-20T07:00Z '2026-12-20 07:00+01:00' 2026-12-20T07:00:00-02:30; do
  run since-form --since "$time" pg.trace
  expect since-form 0
done

# An option that does nothing without another one is refused, saying what it needs.
while read -r option needs value; do
  run needs $option $value pg.trace
  expect needs 2 err "$option needs $needs ("
done << 'TABLE'
--regress-ratio --baseline 2
--min-calls --baseline 3
--min-ms --baseline 50
--otlp-text --otlp
TABLE
run needs-met --baseline base.json --regress-ratio 2 --min-calls 3 --min-ms 50 --otlp pg2.otlp --otlp-text pg.trace
expect needs-met 0

# --help says what --otlp and --otlp-text do: up to 100 spans a line, only db.query.text changed.
run help --help
expect help 0 out 'a span per request,' out 'up to 100 spans a line' \
  out '--otlp-text        with --otlp: db.query.text is the statement'"'"'s text'
absent help out 'a request a line'
{
  session
  i=0
  while [ $i -lt 150 ]; do
    printf '\r\n(a1): EXECUTE:\r\n(a1): SELECT %d (0 MilliSeconds)' $i
    i=$((i + 1))
  done
  printf '\r\n(a1): DISCONNECT: (0 MilliSeconds)\r\n'
} > many.trace
run lines --otlp many.otlp --otlp-text many.trace
expect lines 0
spans=$(head -n 1 many.otlp | grep -o '"spanId"' | wc -l)
[ "$spans" -eq 100 ] && [ "$(wc -l < many.otlp)" -eq 2 ] || { echo "FAIL lines: $spans spans on the first line"; failed=1; }
grep -q '"name":"EXECUTE sales"' many.otlp && grep -q '"stringValue":"SELECT 7"' many.otlp \
  || { echo "FAIL lines: --otlp-text changed more than db.query.text"; failed=1; }
grep -q '"key":"db.operation.name","value":{"stringValue":"CONNECT"}' many.otlp \
  || { echo "FAIL lines: db.operation.name of the connect is not CONNECT"; failed=1; }

# A file that cannot be read or written: said with the reason.
mkdir -p folder
while IFS='|' read -r want args said; do
  run files $args
  expect files $want err "$said"
done << 'TABLE'
2|--baseline nosuch.json pg.trace|cannot read the baseline nosuch.json: no such file
2|--baseline folder pg.trace|cannot read the baseline folder: it is a folder
2|--state folder pg.trace|cannot read the state folder: it is a folder
2|--merge nosuch.json|cannot read the state nosuch.json: no such file
1|nosuch.trace|cannot read nosuch.trace: no such file
1|--json nofolder/out.json pg.trace|cannot write nofolder/out.json: no such folder
1|--json folder pg.trace|cannot write folder: it is a folder
1|--html folder pg.trace|cannot write folder: it is a folder
1|--otlp nofolder/out.jsonl pg.trace|cannot write nofolder/out.jsonl: no such folder
1|--perfetto folder pg.trace|cannot write folder: it is a folder
1|--state nofolder/st.json pg.trace|cannot write the state nofolder/st.json (as nofolder/st.json.new): no such folder
TABLE

# Filters that let no connection pass: exit 5, said with the values there are.
{
  session
  printf '\r\n(a1): DISCONNECT: (0 MilliSeconds)'
  printf '\r\n(b2): CONNECT TO ORACLE:\r\n(b2): USERID=bob\r\n(b2): DATABASE=stock (0 MilliSeconds)'
  printf '\r\n(b2): DISCONNECT: (0 MilliSeconds)\r\n'
} > two.trace
while IFS='|' read -r want args said; do
  run filter $args
  expect filter $want err "$said"
done << 'TABLE'
5|--connection 123abc two.trace|no connection passed --connection 123abc (the inputs have tags: a1, b2)
5|--user nosuchuser two.trace|no connection passed --user nosuchuser (the inputs have users: ann, bob)
5|--dbms informix two.trace|no connection passed --dbms informix (the inputs have DBMS: TRACE ODBC (PostgreSQL ANSI), ORACLE)
5|--since 2027-01-01 --until 2027-02 two.trace|no connection passed --since 2027-01-01 --until 2027-02 (the inputs have session times: 2026-12-20 07:00)
5|--user ann --dbms oracle two.trace|no connection passed --dbms oracle --user ann (the inputs have DBMS: TRACE ODBC (PostgreSQL ANSI), ORACLE; users: ann, bob)
TABLE
run filter --user BOB two.trace
expect filter 0
absent filter err 'no connection passed'
run help --help
expect help 0 out '5 report written, empty: --connection, --dbms, --user, --since or --until let no connection pass'

# "-" as an output is standard output, byte for byte as its file; no text report then.
for output in --json --html --perfetto --otlp; do
  run dash "$output" - pg.trace
  expect dash 0
  run dash-file "$output" dash-export pg.trace
  cmp -s dash.out dash-export || { echo "FAIL dash: $output - differs from $output FILE"; failed=1; }
  absent dash out 'rank   total ms  share'
done
[ ! -e ./- ] || { echo "FAIL dash: a file named - was written"; failed=1; }
run dash --json - --html dash.html pg.trace
expect dash 0 out '"format":"tracereport/1"'
grep -q '<html' dash.html || { echo "FAIL dash: no page beside --json -"; failed=1; }
while IFS='|' read -r args said; do
  run dash $args
  expect dash 2 err "$said"
done << 'TABLE'
--json - --html - pg.trace|--json - and --html - both name standard output: one output at most goes there
--perfetto - --otlp - pg.trace|--perfetto - and --otlp - both name standard output
--state - pg.trace|--state needs a file
TABLE

# An input given twice counts once: a trace is read once (said), a state twice refused.
run once --json once.json pg.trace
cp once.json once-alone.json
run once --json once.json pg.trace ./pg.trace
expect once 0 err 'tracereport: ./pg.trace is pg.trace given again (one file): read once'
cmp -s once.json once-alone.json || { echo "FAIL once: pg.trace ./pg.trace counted twice"; failed=1; }
run once --state st.json pg.trace
cp st.json st-copy.json
run once --state st-two.json two.trace
while IFS='|' read -r args said; do
  run merge $args
  expect merge 2 err "$said"
done << 'TABLE'
--merge st.json st.json|the state st.json is given twice (also as st.json): its figures would count twice
--merge st.json ./st.json|the state ./st.json is given twice (also as st.json)
--merge st.json st-copy.json|the states st.json and st-copy.json both hold the input pg.trace read to the same mark (byte
TABLE
run merge --merge st.json st-two.json
expect merge 0 out '2 files, 2 sessions, 3 connections'

# A trace cut short: the cut is a problem at the last line, and a statement
# cut in its text is no statement of its own. Each cut of pg.trace, at the
# text given, with the problems and distinct statements the report says.
while IFS='|' read -r cut said; do
  awk -v cut="$cut" 'BEGIN { RS = "\001" } { i = index($0, cut); printf "%s", substr($0, 1, i + length(cut) - 1) }' \
    pg.trace > cut.trace
  run cut cut.trace
  expect cut 0 out "$said"
done << 'TABLE'
SELECT * FROM arch|1 connection (1 open), 2 requests, 0 distinct statements
SELECT * FROM archive (0 Milli|1 connection (1 open), 2 requests, 0 distinct statements
DELETE FROM secrets (0 MilliSeconds)|1 connection (1 open), 3 requests, 2 distinct statements
TABLE
awk 'BEGIN { RS = "\001" } { printf "%s", substr($0, 1, index($0, "FROM arch") + 8) }' pg.trace > cut.trace
run cutplace cut.trace
expect cutplace 0 out '1 problem' out 'cut.trace:9: record cut short: PREPARE'
printf '\r\n(a1): PREPARE:\r\n(a1): SELECT 1 (0 MilliSeconds)\r\n(a1): DESCRIBE: (0 MilliSeconds)' > described.trace
while IFS='|' read -r tail said; do
  { session; cat described.trace; printf "$tail"; } > cut.trace
  run cut cut.trace
  expect cut 0 out "$said"
done << 'TABLE'
\r\n(a1): name=id,dsntype=int4,len=4,type=LONG,qvt=5,dbt=4,ct=0,p|1 problem
\r\n(a1): name=id,dsntype=int4,len=4,type=LONG,qvt=5,dbt=4,ct=0,prec=10,scale=0|0 problems
\r\n(a1): ^ AT 2027-01-04T13:45:42.9|1 problem
\r\n(a1): ^ 1 Col|1 problem
\r\n(a1): ^ 1 Columns |0 problems
\r\n(a1|1 problem
\r\n(a1): GET NUMBER OF COLUMNS SELECTED: (1|1 problem
TABLE

[ $failed -eq 0 ] && echo ok
exit $failed
