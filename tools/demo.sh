#!/usr/bin/env bash
# The demo: a simulated CP290 on a pseudo-terminal, a fresh home directory, and kestrel
# loading the sample household schedule with its listing; then what the CP290 holds.
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
demo=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-demo.XXXXXX")
export KESTREL_HOME="$demo"
# The protocol's waits scaled down so the demo takes seconds, not minutes; set
# KESTREL_DELAY_SCALE=1 to watch the real timing.
export KESTREL_DELAY_SCALE=${KESTREL_DELAY_SCALE:-0.05}

cat >"$demo/Kestrel.INI" <<'INI'
[Kestrel]
PortAddress = 0
HouseCode = A
Latitude = 33.733333
Longitude = -118.250000
TimeZone = -8
DaylightSavingsTime = Yes
OverRideTime = True
SynchronizeTime = No
; the demo's house is at Los Angeles, whatever the computer's own zone
HouseZone = America/Los_Angeles
INI
cp "$root/examples/household.pgm" "$demo/X10.PGM"

"$build/cp290sim/cp290sim" --state "$demo/cp290.state" --log "$demo/powerline.log" \
  --cold >"$demo/sim.out" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$demo/sim.out" ] && break
  sleep 0.05
done
export KESTREL_COM1=$(head -n 1 "$demo/sim.out")

echo "== Simulated CP290 on $KESTREL_COM1; home directory $demo"
echo "== kestrel /E /M VACATION   (the schedule: examples/household.pgm; VACATION is a command word)"
echo
(cd "$demo" && "$build/driver/kestrel" /E /M VACATION </dev/null) || echo "(kestrel ended with exit code $?)"
echo
echo "== What the simulated CP290 now holds"
"$build/cp290sim/cp290sim" --state "$demo/cp290.state" --show
echo
echo "== Power-line traffic so far (the simulator's log)"
grep -v '^#' "$demo/powerline.log" || echo "(none yet: the events run at their times)"
echo
echo "Try more in $demo: edit X10.PGM, or KESTREL_HOME=$demo ./build/driver/kestrel --check /E"
