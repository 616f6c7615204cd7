#!/usr/bin/env bash
# Benchmarks against the simulated CP290, printed as a Markdown table:
#   compile  CPU time (user + sys) and peak memory of "kestrel /T" compiling a schedule
#            that fills all 128 event slots (nothing is sent but the contact request);
#   load     wall time of loading the same 128 events at the real timing
#            (KESTREL_DELAY_SCALE=1, about 2.5 minutes), set against the protocol's floor
#            for the frames sent: a 10 ms pause before every byte of each frame (16 sync
#            bytes, the content and the checksum) and 0.8 s of silence after each
#            acknowledgement (the sender's floor), plus the time the CP290's answers
#            take on the line at 600 baud and the contact request. The load passes when
#            it stays within 5% of that floor; both ratios are printed.
#   restore  a power-fail restore ("/R") of 60 modules against a CP290 that never reports a
#            direct command (cp290sim --no-report), at the real timing: the wall time of
#            the same load with "/R" less its time without, against 60 x the sender's floor
#            of one direct frame (22 bytes at 10 ms each and 0.8 s of silence). It passes
#            at a ratio of 1.2 or less.
#   update   "kestrel --update" at the real timing, each against a full load of the same
#            schedule in the same run: 128 events with none changed (no download: the
#            upload, the contact and the clock; passes at 0.15 or less), then 10 of them
#            changed (passes at 0.25 or less). Its schedule has no security events ("~"):
#            their minute is drawn anew on every run, so they would count as changed.
#   chart    CPU time (user + sys) of "kestrel --chart --days 31" of the same 128-event
#            schedule (31 compilations, the chart on standard output, no CP290): passes at
#            50 ms or less (the median of 5 runs); the same with --svg and --html is shown.
#   hub      kestreld: a full load of the 128 events through the hub against the same load
#            without it, in the same run, at the real timing (passes at 1.02 or less);
#            "kestrel --send A1 ON" through the hub (the median of 5) against the floor of
#            one direct frame: 22 bytes at 10 ms each, the acknowledgement (7 bytes at 600
#            baud), the CP290's 0.9 s before its report and the report (12 bytes); passes
#            at 1.1 or less; the hub's CPU over 30 s idle holding the line (passes at 0.1 %
#            of a core or less); its peak memory (VmHWM) after 10,000 reports of the
#            CP290's buttons (cp290sim at KESTREL_DELAY_SCALE=0.001) against its peak after
#            100 (passes within 1 MiB); and the storm table (tools/bench/storm_bench.py):
#            20 MQTT sets while the CP290's front buttons report (a press every 2 s, every
#            0.5 s, at random 0.5-3 s), each set carried out exactly once, the frames sent,
#            the set -> state times. With KESTREL_BENCH_BEFORE=DIR (the build directory of
#            another commit, its programs built) the table has that build's column beside
#            this one's. About 12 minutes.
#   mqtt     the hub's MQTT bridge against a mosquitto broker on a loopback port
#            (tools/bench/mqtt_bench.py): a `set` to the first byte of its direct frame on
#            the idle line, the median of 100 at the real timing (passes at 50 ms or less),
#            and 200 commands in a burst at KESTREL_DELAY_SCALE=0.05, all carried out in
#            order (about 3 minutes).
#   web      the hub's web page (tools/bench/web_bench.py), at the real timing: the page's
#            first byte and the page complete on loopback (its files, the session and the
#            first state of its event stream), median and max of 50, each at 100 ms or less;
#            a report of the CP290's buttons to an open page's event (from the report's last
#            byte on the line), median and max of 50 at 100 ms or less; a command from the
#            page to the first byte of its direct frame on the idle line, median of 50 at
#            50 ms or less; 50 pages open at once: the hub's memory flat (within 2 MiB over
#            30 s idle and 20 changes to all of them) and its idle CPU at 0.1 % or less.
#            About 2 minutes.
# usage: tools/bench.sh [BUILD_DIR] [all|compile|load|restore|update|chart|hub|mqtt|web]   (default build-package/, all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
build=$(realpath -m -- "${1:-$root/build-package}")
what=${2:-all}
case "$what" in
  all | compile | load | restore | update | chart | hub | mqtt | web) ;;
  *)
    echo "usage: tools/bench.sh [BUILD_DIR] [all|compile|load|restore|update|chart|hub|mqtt|web]" >&2
    exit 2
    ;;
esac
compile_runs=5
limit=1.05 # the load may take at most 5% more than the floor
restore_limit=1.2 # the restore against 60 x the floor of one direct frame
unchanged_limit=0.15 # an update of an unchanged schedule against a full load
changed_limit=0.25   # an update with 10 of 128 events changed against a full load
chart_limit=0.050    # seconds of CPU for a 31-day chart of the 128-event schedule

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" --target kestrel kestreld cp290sim >/dev/null
mkdir -p "$build/bench"
cc -O2 -Wall -Wextra -o "$build/bench/measure" "$root/tools/bench/measure.c"
measure=$build/bench/measure
kestrel=$build/driver/kestrel
cp290sim=$build/cp290sim/cp290sim
kestreld=$build/kestreld/kestreld

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-bench.XXXXXX")
sim=""
hub=""
socket=""
stop_hub() {
  if [ -n "$hub" ]; then
    kill "$hub" 2>/dev/null || true
    wait "$hub" 2>/dev/null || true
    hub=""
  fi
  socket=""
}
start_hub() {  # SCALE HOME: kestreld in front of the simulator's $device
  local scale=$1 home=$2
  socket=$work/hub.sock
  : >"$work/hub.err"
  KESTREL_HOME="$home" KESTREL_COM1="$device" KESTREL_SOCKET="$socket" \
    KESTREL_DELAY_SCALE="$scale" "$kestreld" --foreground </dev/null 2>"$work/hub.err" &
  hub=$!
  for _ in $(seq 1200); do
    grep -q "serving the CP290" "$work/hub.err" && return 0
    sleep 0.05
  done
  echo "kestreld did not start: $(cat "$work/hub.err")" >&2
  exit 1
}
stop_sim() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=""
  fi
}
trap 'stop_hub; stop_sim; rm -rf "$work"' EXIT

write_sim_settings >"$work/Kestrel.INI"

# 8 modules of 16 timed statements each: clock times in both forms, sun times with
# offsets, dim levels, security mode and the day-set forms; every one a weekly event.
# "write_schedule plain" writes "@" for the security mode's "~"; "write_schedule plain N"
# moves the clock time of the first N statements of form 1 (OFF @ h:mm PM DAILY) by a
# minute, N events changed.
write_schedule() {
  local m i h mm sec='~' changed=${2:-0} n=0
  [ "${1:-}" = plain ] && sec='@'
  local houses=(A B C D E F G H)
  for m in $(seq 0 7); do
    if [ "$m" -eq 5 ]; then
      echo "GARDEN $m:GARDEN LIGHTS $m *${houses[$m]}1..4&9"
    else
      echo "LAMP $m:LAMP IN ROOM $m #${houses[$m]}$((m + 1))"
    fi
    for i in $(seq 0 15); do
      h=$(((m + i) % 11 + 1))
      mm=$(((m * 7 + i * 3) % 60))
      if [ $((i % 8)) -eq 1 ] && [ "$n" -lt "$changed" ]; then
        mm=$(((mm + 1) % 60))
        n=$((n + 1))
      fi
      printf -v mm '%02d' "$mm"
      case $((i % 8)) in
        0) echo "ON @ $h:$mm AM WEEKDAYS" ;;
        1) echo "OFF @ $h:$mm PM DAILY" ;;
        2) echo "DIM $((10 + (m * 16 + i) % 80))% AT $(printf '%02d' $((h + 6)))$mm WEEKENDS" ;;
        3) echo "ON AT SUNSET - 0:$mm EVERYDAY" ;;
        4) echo "OFF $sec $h:$mm PM MON WED FRI" ;;
        5) echo "BRIGHT $((20 + i))% @ SUNRISE + $((i + 5)) SAT & SUN" ;;
        6) echo "FADE AT $(printf '%02d' $((h + 12)))$mm TUE,THU" ;;
        7) echo "ON $sec 11:$mm PM WEEKDAYS WEEKENDS" ;;
      esac
    done
  done
}
write_schedule >"$work/X10.PGM"

start_sim() {  # SCALE STATE LOG [OPTIONS...]
  local scale=$1 state=$2 log=$3
  shift 3
  : >"$work/sim.out"
  KESTREL_DELAY_SCALE=$scale "$cp290sim" --cold --state "$state" --log "$log" "$@" \
    >"$work/sim.out" 2>&1 </dev/null &
  sim=$!
  device=""
  for _ in $(seq 200); do
    device=$(head -n 1 "$work/sim.out")
    [ -n "$device" ] && return 0
    sleep 0.05
  done
  echo "cp290sim did not start: $(cat "$work/sim.out")" >&2
  exit 1
}

events=128 # the events each run of the schedule must leave in the CP290
run_kestrel() {  # SCALE OUT ARGS...: one measured run; the listing goes to $work/kestrel.out
  local scale=$1 out=$2
  shift 2
  if ! (cd "$work" && KESTREL_HOME="$work" KESTREL_COM1="$device" KESTREL_DELAY_SCALE="$scale" \
    KESTREL_SOCKET="${socket:-$work/no-hub.sock}" \
    "$measure" "$out" "$kestrel" "$@" >"$work/kestrel.out" 2>&1); then
    echo "kestrel $* failed (exit $(cut -d' ' -f1 "$out" 2>/dev/null)):" >&2
    tail -n 20 "$work/kestrel.out" >&2
    exit 1
  fi
  if ! grep -q "^$events Events used" "$work/kestrel.out"; then
    echo "kestrel $* did not load $events events:" >&2
    tail -n 20 "$work/kestrel.out" >&2
    exit 1
  fi
}

# MEASURED FLOOR LIMIT: prints the ratio and PASS or FAIL (ratio at most LIMIT); a FAIL
# makes the benchmark's exit code 1.
judge() {
  awk -v m="$1" -v f="$2" -v l="$3" 'BEGIN { r = m / f; printf "%.4f %s\n", r, (r <= l) ? "PASS" : "FAIL" }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rows=()
verdict=0

if [ "$what" = all ] || [ "$what" = compile ]; then
  start_sim 1 "$work/compile.state" "$work/compile.log"
  : >"$work/compile.runs"
  for _ in $(seq "$compile_runs"); do
    run_kestrel 1 "$work/run.txt" /T
    cat "$work/run.txt" >>"$work/compile.runs"
  done
  stop_sim
  if grep -q '^# download' "$work/compile.log"; then
    echo "kestrel /T sent timer events" >&2
    exit 1
  fi
  cpu=$(awk '{ printf "%.6f\n", $2 + $3 }' "$work/compile.runs" | median)
  user=$(awk '{ print $2 }' "$work/compile.runs" | median)
  sys=$(awk '{ print $3 }' "$work/compile.runs" | median)
  rss=$(awk '$4 > m { m = $4 } END { print m }' "$work/compile.runs")
  wall=$(awk '{ print $5 }' "$work/compile.runs" | median)
  rows+=("| compile 128 timed statements, /T (median of $compile_runs runs) | CPU user + sys | $(printf '%.1f ms' "$(awk -v v="$cpu" 'BEGIN { print v * 1000 }')") |")
  rows+=("| | user / sys | $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f ms / %.1f ms", u * 1000, s * 1000 }') |")
  rows+=("| | peak memory (max RSS, largest run) | $rss KiB |")
  rows+=("| | wall, contact with the CP290 included | $(printf '%.3f s' "$wall") |")
fi

if [ "$what" = all ] || [ "$what" = load ]; then
  echo "Loading 128 events at the real timing; this takes about 2.5 minutes." >&2
  start_sim 1 "$work/load.state" "$work/load.log"
  run_kestrel 1 "$work/load.txt"
  stop_sim
  if ! "$cp290sim" --state "$work/load.state" --show | grep -q '^128 of 128 slots used'; then
    echo "the simulator does not hold 128 events after the load" >&2
    exit 1
  fi
  measured=$(cut -d' ' -f5 "$work/load.txt")
  # Frames from the simulator's log, each with its bytes: 16 sync bytes, the content and
  # the checksum (base house code: 2 bytes, no checksum; clock: 4 + 1; download: 11 + 1;
  # contact request: 1).
  basehouse=$(grep -c '^# basehouse' "$work/load.log" || true)
  clock=$(grep -c '^# clock' "$work/load.log" || true)
  download=$(grep -c '^# download' "$work/load.log" || true)
  status=$(grep -c '^# status' "$work/load.log" || true)
  frames=$((basehouse + clock + download))
  # The sender's floor: the 10 ms pause before each byte sent, and the 0.8 s of silence
  # that ends each acknowledgement.
  floor=$(awk -v b="$basehouse" -v c="$clock" -v d="$download" \
    'BEGIN { printf "%.3f", b * (18 * 0.010 + 0.8) + c * (21 * 0.010 + 0.8) + d * (28 * 0.010 + 0.8) }')
  # The same with what the CP290 adds and no sender can avoid: each answer crosses the
  # line at 600 baud (a byte every 1/60 s) behind a run of 6 bytes of 0xFF (as in the
  # acknowledgement FF FF FF FF FF FF 01), so its status byte comes 6 byte times after
  # the frame; and the contact request (17 bytes sent; a reply of 6 + 6 bytes, ended by
  # 0.2 s of silence).
  line_floor=$(awk -v f="$floor" -v n="$frames" -v s="$status" \
    'BEGIN { printf "%.3f", f + n * 6 / 60 + s * (17 * 0.010 + 11 / 60 + 0.2) }')
  ratio=$(awk -v m="$measured" -v f="$floor" 'BEGIN { printf "%.4f", m / f }')
  read -r line_ratio result < <(judge "$measured" "$line_floor" "$limit")
  [ "$result" = PASS ] || verdict=1
  rows+=("| full load of 128 events, KESTREL_DELAY_SCALE=1 | wall, measured | $(printf '%.2f s' "$measured") |")
  rows+=("| | sender's floor: $frames frames ($basehouse base house, $clock clock, $download downloads), pauses + 0.8 s silence each | $floor s |")
  rows+=("| | measured / sender's floor | $ratio |")
  rows+=("| | floor with the CP290's answers at 600 baud and $status contact request(s) | $line_floor s |")
  rows+=("| | measured / floor with answers | $line_ratio |")
  rows+=("| | within 5% of the floor with answers | $result |")
fi

if [ "$what" = all ] || [ "$what" = restore ]; then
  # 60 modules in four groups, each unit restored by a direct command of its own; every
  # event is daily, so each has run within the last day whenever the benchmark runs.
  cat >"$work/restore.pgm" <<'PGM'
HALL:HALL LIGHTS #A1..16
ON @ 12:01 AM DAILY
YARD:YARD LIGHTS #B1..16
OFF @ 12:01 AM DAILY
DEN:DEN LAMPS #C1..16
DIM 50% @ 12:01 AM DAILY
SHOP:SHOP LIGHTS #D1..12
ON @ 12:01 AM DAILY
PGM
  echo "Restoring 60 modules at the real timing; this takes about 1.5 minutes." >&2
  events=4
  start_sim 1 "$work/restore.state" "$work/restore.log" --no-report
  run_kestrel 1 "$work/plain.txt" /F restore.pgm
  run_kestrel 1 "$work/restore.txt" /F restore.pgm /R
  stop_sim
  direct=$(grep -c '^# direct' "$work/restore.log" || true)
  if [ "$direct" -ne 60 ]; then
    echo "the restore sent $direct direct commands, not 60" >&2
    exit 1
  fi
  plain=$(cut -d' ' -f5 "$work/plain.txt")
  with_restore=$(cut -d' ' -f5 "$work/restore.txt")
  restore=$(awk -v a="$with_restore" -v b="$plain" 'BEGIN { printf "%.3f", a - b }')
  direct_floor=$(awk 'BEGIN { printf "%.3f", 60 * (22 * 0.010 + 0.8) }')
  read -r restore_ratio restore_result < <(judge "$restore" "$direct_floor" "$restore_limit")
  [ "$restore_result" = PASS ] || verdict=1
  rows+=("| restore of 60 modules, /R, a CP290 that never reports, KESTREL_DELAY_SCALE=1 | wall of the load with /R, less without ($(printf '%.2f s - %.2f s' "$with_restore" "$plain")) | $(printf '%.2f s' "$restore") |")
  rows+=("| | 60 x the sender's floor of one direct frame (22 bytes, 0.8 s silence) | $direct_floor s |")
  rows+=("| | restore / floor | $restore_ratio |")
  rows+=("| | at most $restore_limit | $restore_result |")
fi

if [ "$what" = all ] || [ "$what" = update ]; then
  # The log lines of kestrel's last session: from the last "device opened" on.
  last_session() { awk '/^# device opened/ { n = NR } { l[NR] = $0 } END { for (i = n; i <= NR; i++) print l[i] }' "$1"; }
  echo "Updating 128 events at the real timing; this takes about 3.5 minutes." >&2
  events=128
  write_schedule plain >"$work/update.pgm"
  write_schedule plain 10 >"$work/update10.pgm"
  start_sim 1 "$work/update.state" "$work/update.log"
  run_kestrel 1 "$work/full.txt" /F update.pgm
  run_kestrel 1 "$work/same.txt" --update /F update.pgm
  if ! grep -q '128 events kept, 0 loaded, 0 removed' "$work/kestrel.out"; then
    echo "the update of the unchanged schedule did not keep all 128 events:" >&2
    tail -n 5 "$work/kestrel.out" >&2
    exit 1
  fi
  if last_session "$work/update.log" | grep -q '^# \(download\|basehouse\)'; then
    echo "the update of the unchanged schedule sent a download or the base house code" >&2
    exit 1
  fi
  run_kestrel 1 "$work/ten.txt" --update /F update10.pgm
  if ! grep -q '118 events kept, 10 loaded, 10 removed' "$work/kestrel.out"; then
    echo "the update with 10 events changed did not load 10:" >&2
    tail -n 5 "$work/kestrel.out" >&2
    exit 1
  fi
  ten_downloads=$(last_session "$work/update.log" | grep -c '^# download' || true)
  stop_sim
  if [ "$ten_downloads" -ne 10 ]; then
    echo "the update with 10 events changed sent $ten_downloads downloads, not 10" >&2
    exit 1
  fi
  full=$(cut -d' ' -f5 "$work/full.txt")
  same=$(cut -d' ' -f5 "$work/same.txt")
  ten=$(cut -d' ' -f5 "$work/ten.txt")
  read -r same_ratio same_result < <(judge "$same" "$full" "$unchanged_limit")
  read -r ten_ratio ten_result < <(judge "$ten" "$full" "$changed_limit")
  [ "$same_result" = PASS ] || verdict=1
  [ "$ten_result" = PASS ] || verdict=1
  rows+=("| update of 128 events, KESTREL_DELAY_SCALE=1 | full load of the same schedule, wall | $(printf '%.2f s' "$full") |")
  rows+=("| | --update, nothing changed (no download), wall | $(printf '%.2f s' "$same") |")
  rows+=("| | unchanged / full load (at most $unchanged_limit) | $same_ratio $same_result |")
  rows+=("| | --update, 10 of 128 events changed (10 downloads), wall | $(printf '%.2f s' "$ten") |")
  rows+=("| | 10 changed / full load (at most $changed_limit) | $ten_ratio $ten_result |")
fi

if [ "$what" = all ] || [ "$what" = chart ]; then
  # chart_runs OUT ARGS...: the measure lines of $compile_runs runs of kestrel --chart.
  chart_runs() {
    local out=$1
    shift
    : >"$out"
    for _ in $(seq "$compile_runs"); do
      if ! (cd "$work" && KESTREL_HOME="$work" "$measure" "$work/run.txt" "$kestrel" --chart \
        --days 31 --at 2026-12-20 "$@" >"$work/chart.out" 2>&1) ||
        [ "$(cut -d' ' -f1 "$work/run.txt")" != 0 ]; then
        echo "kestrel --chart --days 31 $* failed:" >&2
        tail -n 20 "$work/chart.out" >&2
        exit 1
      fi
      if ! grep -q '^Chart of X10.PGM: 31 days from' "$work/chart.out" ||
        [ "$(grep -c '^LAMP\|^Lamp' "$work/chart.out")" -lt 31 ]; then
        echo "kestrel --chart --days 31 drew no chart:" >&2
        tail -n 20 "$work/chart.out" >&2
        exit 1
      fi
      cat "$work/run.txt" >>"$out"
    done
  }
  cpu_of() { awk '{ printf "%.6f\n", $2 + $3 }' "$1" | median; }
  chart_runs "$work/chart.runs"
  chart_cpu=$(cpu_of "$work/chart.runs")
  chart_runs "$work/chart_files.runs" --svg chart.svg --html chart.html
  [ -s "$work/chart.svg" ] && [ -s "$work/chart.html" ] || { echo "no chart.svg or chart.html" >&2; exit 1; }
  files_cpu=$(cpu_of "$work/chart_files.runs")
  read -r chart_ratio chart_result < <(judge "$chart_cpu" "$chart_limit" 1)
  [ "$chart_result" = PASS ] || verdict=1
  rows+=("| kestrel --chart --days 31 of the 128-event schedule (median of $compile_runs runs) | CPU user + sys | $(awk -v v="$chart_cpu" 'BEGIN { printf "%.1f ms", v * 1000 }') |")
  rows+=("| | at most 50 ms | $chart_result |")
  rows+=("| | the same with --svg and --html ($(stat -c %s "$work/chart.svg") bytes of SVG), CPU user + sys | $(awk -v v="$files_cpu" 'BEGIN { printf "%.1f ms", v * 1000 }') |")
fi

if [ "$what" = all ] || [ "$what" = hub ]; then
  echo "Loading 128 events twice at the real timing, once through kestreld; this takes about 5 minutes." >&2
  events=128
  start_sim 1 "$work/hub.state" "$work/hub.log"
  run_kestrel 1 "$work/direct.txt"
  start_hub 1 "$work"
  run_kestrel 1 "$work/relayed.txt"
  direct=$(cut -d' ' -f5 "$work/direct.txt")
  relayed=$(cut -d' ' -f5 "$work/relayed.txt")
  read -r relay_ratio relay_result < <(judge "$relayed" "$direct" 1.02)
  [ "$relay_result" = PASS ] || verdict=1
  rows+=("| full load of 128 events through kestreld, KESTREL_DELAY_SCALE=1 | wall through the hub / without it ($(printf '%.2f s / %.2f s' "$relayed" "$direct")) | $relay_ratio |")
  rows+=("| | at most 1.02 | $relay_result |")

  # kestrel --send A1 ON through the hub, against one direct frame's floor with its report.
  : >"$work/send.runs"
  for _ in 1 2 3 4 5; do
    if ! (cd "$work" && KESTREL_HOME="$work" KESTREL_COM1="$device" KESTREL_DELAY_SCALE=1 \
      KESTREL_SOCKET="$socket" "$measure" "$work/run.txt" "$kestrel" --send A1 ON \
      >"$work/send.out" 2>&1) || ! grep -q "^A1 .*On: sent$" "$work/send.out"; then
      echo "kestrel --send A1 ON failed:" >&2
      cat "$work/send.out" >&2
      exit 1
    fi
    cut -d' ' -f5 "$work/run.txt" >>"$work/send.runs"
  done
  send=$(median <"$work/send.runs")
  send_floor=$(awk 'BEGIN { printf "%.3f", 22 * 0.010 + 7 / 60 + 0.9 + 12 / 60 }')
  read -r send_ratio send_result < <(judge "$send" "$send_floor" 1.1)
  [ "$send_result" = PASS ] || verdict=1
  rows+=("| kestrel --send A1 ON through kestreld (median of 5), KESTREL_DELAY_SCALE=1 | wall | $(printf '%.3f s' "$send") |")
  rows+=("| | one direct frame's floor: 22 bytes at 10 ms, the acknowledgement, 0.9 s, the report | $send_floor s |")
  rows+=("| | send / floor, at most 1.1 | $send_ratio $send_result |")

  # The hub idle, holding the line: its CPU time over 30 s.
  ticks() { awk '{ print $14 + $15 }' "/proc/$hub/stat"; }
  sleep 2
  before=$(ticks)
  sleep 30
  after=$(ticks)
  idle=$(awk -v a="$after" -v b="$before" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.4f", (a - b) / hz / 30 * 100 }')
  read -r idle_ratio idle_result < <(judge "$idle" 0.1 1)
  [ "$idle_result" = PASS ] || verdict=1
  rows+=("| kestreld idle holding the line, 30 s | CPU, % of a core | $idle % |")
  rows+=("| | at most 0.1 % | $idle_result |")
  stop_hub
  stop_sim

  # Peak memory after 100 and after 10,000 reports of the CP290's buttons.
  mkdir -p "$work/reports"
  write_sim_settings >"$work/reports/Kestrel.INI"
  start_sim 0.001 "$work/reports.state" "$work/reports.log" --control "$work/control" \
    --report-delay 0
  start_hub 0.001 "$work/reports"
  logged() { [ -f "$work/reports/kestreld.log" ] && wc -l <"$work/reports/kestreld.log" || echo 0; }
  press() {  # N: N presses, waited for in the hub's log
    local want=$(($(logged) + $1))
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "press %c%d %s\n", 65 + i % 16, 1 + int(i / 16) % 16, (i % 2 ? "ON" : "OFF") }' >"$work/control"
    for _ in $(seq 6000); do
      [ "$(logged)" -ge "$want" ] && return 0
      sleep 0.05
    done
    echo "kestreld logged $(logged) of $want reports" >&2
    exit 1
  }
  peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$hub/status"; }
  press 100
  after100=$(peak)
  press 9900
  after10000=$(peak)
  growth=$((after10000 - after100))
  memory_result=PASS
  [ "$growth" -le 1024 ] || { memory_result=FAIL; verdict=1; }
  rows+=("| kestreld peak memory (VmHWM) after 100 and after 10,000 reports | $after100 KiB, $after10000 KiB | +$growth KiB |")
  rows+=("| | within 1 MiB | $memory_result |")
  stop_hub
  stop_sim
  storm_table=$(python3 "$root/tools/bench/storm_bench.py" ${KESTREL_BENCH_BEFORE:+"$KESTREL_BENCH_BEFORE"} "$build")
fi

if [ "$what" = all ] || [ "$what" = mqtt ]; then
  if mqtt_rows=$(python3 "$root/tools/bench/mqtt_bench.py" "$build"); then
    mqtt_result=PASS
  else
    mqtt_result=FAIL
    verdict=1
  fi
  while IFS= read -r row; do rows+=("$row"); done <<<"$mqtt_rows"
fi

if [ "$what" = all ] || [ "$what" = web ]; then
  if web_rows=$(python3 "$root/tools/bench/web_bench.py" "$build"); then
    web_result=PASS
  else
    web_result=FAIL
    verdict=1
  fi
  while IFS= read -r row; do rows+=("$row"); done <<<"$web_rows"
fi

echo
echo "| Benchmark | Measure | Value |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
if [ -n "${storm_table:-}" ]; then
  printf '%s\n\n' "$storm_table"
fi
if [ "$what" = all ] || [ "$what" = load ]; then
  echo "load: $result (measured / floor with the CP290's answers $line_ratio, limit $limit;" \
    "measured / sender's floor $ratio)"
fi
if [ "$what" = all ] || [ "$what" = restore ]; then
  echo "restore: $restore_result (restore / 60 x the floor of one direct frame $restore_ratio," \
    "limit $restore_limit)"
fi
if [ "$what" = all ] || [ "$what" = chart ]; then
  echo "chart: $chart_result (CPU $(awk -v v="$chart_cpu" 'BEGIN { printf "%.1f ms", v * 1000 }')," \
    "limit 50 ms)"
fi
if [ "$what" = all ] || [ "$what" = update ]; then
  echo "update: unchanged $same_result ($same_ratio of a full load, limit $unchanged_limit);" \
    "10 changed $ten_result ($ten_ratio, limit $changed_limit)"
fi
if [ "$what" = all ] || [ "$what" = hub ]; then
  echo "hub: load $relay_result ($relay_ratio, limit 1.02); send $send_result ($send_ratio," \
    "limit 1.1); idle $idle_result ($idle %, limit 0.1 %); memory $memory_result (+$growth KiB)"
fi
if [ "$what" = all ] || [ "$what" = mqtt ]; then
  echo "mqtt: $mqtt_result (median set-to-frame latency at most 50 ms; a burst of 200 all in order)"
fi
if [ "$what" = all ] || [ "$what" = web ]; then
  echo "web: $web_result (page load and report to page at most 100 ms, click to frame at most" \
    "50 ms, 50 pages with flat memory and idle CPU at most 0.1 %)"
fi
exit $verdict
