#!/usr/bin/env bash
# Tries the Debian package as a new user would on this machine: installs it with apt-get,
# then, as an unprivileged user in the dialout group, asks for help, the manual page and
# the version, and loads a small schedule into the installed simulator. It checks the
# system user kestrel that the package creates and the installed systemd units. Everything
# it installed or created (the package, purged, and what apt pulled in with it, man-db,
# the users) is removed again at the end. It changes system packages, so it is run by hand, as root:
#   tools/package_test.sh [PACKAGE.deb]     (default: build-package/kestrel_*.deb)
# Prints PASS or FAIL for each step; exits 1 when a step failed.
set -uo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/lib.sh"
if [ $# -ge 1 ]; then
  deb=$(realpath -- "$1")
else
  deb=$(find "$root/build-package" -maxdepth 1 -name 'kestrel_*.deb' -printf '%T@ %p\n' 2>/dev/null |
    sort -rn | head -n 1 | cut -d' ' -f2-)
fi
user=kestreltest
export DEBIAN_FRONTEND=noninteractive

failures=0
installed=()   # packages this run installed, removed again at the end
user_created=0
service_user_before=0
work=""
sim=""

pass() { echo "PASS  $1"; }
fail() {
  echo "FAIL  $1"
  [ $# -ge 2 ] && printf '%s\n' "$2" | head -n 30 | sed 's/^/      /'
  failures=$((failures + 1))
}

# The packages that "apt-get install ARGS" would newly install, from a dry run.
new_packages() {
  apt-get install -s -y "$@" </dev/null 2>/dev/null | sed -n 's/^Inst \([^ ]*\) .*/\1/p'
}

apt_install() {  # STEP ARGS...: installs, remembering what was new
  local step=$1; shift
  local new out
  new=$(new_packages "$@")
  if out=$(apt-get install -y -q "$@" </dev/null 2>&1); then
    pass "$step"
    [ -n "$new" ] && mapfile -t -O "${#installed[@]}" installed <<<"$new"
    return 0
  fi
  fail "$step" "$out"
  return 1
}

# Runs a command as the test user with a clean login-like environment; extra variables
# are given as NAME=VALUE before the command.
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- env "$@"
}

cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf -- "$work"
  if [ ${#installed[@]} -gt 0 ]; then
    local out
    if out=$(apt-get purge -y -q "${installed[@]}" </dev/null 2>&1) &&
       ! dpkg-query -W -f='${Status}' kestrel 2>/dev/null | grep -q "install ok installed" &&
       [ ! -e /usr/bin/kestrel ]; then
      pass "remove: apt-get purge ${installed[*]}"
    else
      fail "remove: apt-get purge ${installed[*]}" "$out"
    fi
    if [ "$service_user_before" -eq 0 ]; then
      if getent passwd kestrel >/dev/null || getent group kestrel >/dev/null; then
        fail "purge removes the system user kestrel" "$(getent passwd kestrel)"
      else
        pass "purge removes the system user kestrel"
      fi
    fi
  fi
  if [ "$user_created" -eq 1 ]; then
    if out=$(userdel --remove "$user" 2>&1); then
      pass "remove the user $user"
    else
      fail "remove the user $user" "$out"
    fi
  fi
  if [ "$failures" -eq 0 ]; then
    echo "package test: all steps passed"
  else
    echo "package test: $failures step(s) failed"
  fi
}

finish() {
  cleanup
  [ "$failures" -eq 0 ]
  exit $?
}

# --- Before anything is changed.
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  fail "package file" "no package found; build it first with ./run package"
  exit 1
fi
echo "== $deb"
if dpkg-query -W -f='${Status}' kestrel 2>/dev/null | grep -q "install ok installed"; then
  fail "kestrel is not installed yet" \
    "a kestrel package is installed already; this test would replace and then remove it"
  exit 1
fi
if [ -e /usr/bin/kestrel ]; then
  fail "no /usr/bin/kestrel yet" "/usr/bin/kestrel exists outside the package system"
  exit 1
fi

getent passwd kestrel >/dev/null && service_user_before=1

# --- Install.
apt_install "install: apt-get install $deb" "$deb" || finish
for program in kestrel retrace timetest clockshift cp290sim; do
  if [ ! -x "/usr/bin/$program" ]; then
    fail "installed /usr/bin/$program"
  fi
done
for page in /usr/share/man/man1/kestrel.1.gz /usr/share/man/man5/kestrel-schedule.5.gz; do
  [ -f "$page" ] || fail "installed $page" \
    "missing: is dpkg told to leave out manual pages (path-exclude in /etc/dpkg/dpkg.cfg.d)?"
done
# The system user of the service, and the units.
if entry=$(getent passwd kestrel) && [ "$(cut -d: -f6 <<<"$entry")" = /var/lib/kestrel ] &&
   id -nG kestrel | tr ' ' '\n' | grep -qx dialout && [ -d /var/lib/kestrel ] &&
   [ "$(stat -c %U /var/lib/kestrel)" = kestrel ]; then
  pass "system user kestrel, in group dialout, home /var/lib/kestrel"
else
  fail "system user kestrel, in group dialout, home /var/lib/kestrel" \
    "$(getent passwd kestrel; id kestrel 2>&1; ls -ld /var/lib/kestrel 2>&1)"
fi
# The bash completion: it loads and completes kestrel's long options.
completion=/usr/share/bash-completion/completions/kestrel
if out=$(bash -c ". $completion && COMP_WORDS=(kestrel --st) COMP_CWORD=1 && _kestrel &&
                 echo \"\${COMPREPLY[*]}\"" 2>&1) && [ "$out" = "--status" ]; then
  pass "bash completion $completion"
else
  fail "bash completion $completion" "$out"
fi
units=(/lib/systemd/system/kestrel-reload.service /lib/systemd/system/kestrel-reload.timer)
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP  systemd-analyze verify (systemd is not installed)"
elif out=$(systemd-analyze verify "${units[@]}" 2>&1); then
  pass "systemd-analyze verify ${units[*]}"
else
  fail "systemd-analyze verify ${units[*]}" "$out"
fi
if ! command -v man >/dev/null 2>&1; then
  apt_install "install man-db (was missing)" man-db
fi

# --- The user.
if id "$user" >/dev/null 2>&1; then
  if id -nG "$user" | tr ' ' '\n' | grep -qx dialout; then
    pass "user $user exists, in group dialout"
  else
    fail "user $user exists but is not in group dialout" "add it or remove the user first"
    finish
  fi
else
  if out=$(useradd --create-home --groups dialout --shell /bin/sh "$user" 2>&1); then
    user_created=1
    pass "create user $user in group dialout"
  else
    fail "create user $user in group dialout" "$out"
    finish
  fi
fi

# --- What a new user types first.
# (/bin may be a link to /usr/bin, and come first on the PATH.)
# shellcheck disable=SC2016 # expanded by the user's shell
if out=$(as_user sh -c 'readlink -f "$(command -v kestrel)"' 2>&1) && [ "$out" = /usr/bin/kestrel ]; then
  pass "kestrel is found on the PATH as /usr/bin/kestrel"
else
  fail "kestrel is found on the PATH as /usr/bin/kestrel" "$out"
fi

if out=$(as_user kestrel --help </dev/null 2>&1) && grep -q '^usage: kestrel' <<<"$out"; then
  pass "kestrel --help"
else
  fail "kestrel --help (exit 0 and a usage line)" "$out"
fi

if out=$(as_user MANPAGER=cat sh -c 'man kestrel | head -n 20' 2>&1) &&
   grep -q 'NAME' <<<"$out" && grep -q 'kestrel' <<<"$out"; then
  pass "man kestrel | head"
else
  fail "man kestrel | head" "$out"
fi
if out=$(as_user MANPAGER=cat sh -c 'man 5 kestrel-schedule | head -n 20' 2>&1) &&
   grep -q 'NAME' <<<"$out"; then
  pass "man 5 kestrel-schedule | head"
else
  fail "man 5 kestrel-schedule | head" "$out"
fi

# Every installed program passes its own executable check.
version=$(sed -n 's/^project(kestrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
for program in kestrel retrace timetest clockshift cp290sim; do
  if out=$(as_user "$program" --version </dev/null 2>&1) && [ "$out" = "$program $version" ]; then
    pass "$program --version"
  else
    fail "$program --version (\"$program $version\", not \"Internal Failure\")" "$out"
  fi
done

# --- A real run: the installed simulator on a pseudo-terminal, a small schedule.
if ! work=$(as_user mktemp -d /tmp/kestrel-package-test.XXXXXX); then
  fail "temporary directory for $user"
  work=""
  finish
fi
write_sim_settings | as_user sh -c "cat >'$work/Kestrel.INI'"
as_user sh -c "cat >'$work/X10.PGM'" <<'PGM'
HALL:UPSTAIRS HALL #B3
ON @ 7:30 PM WEEKDAYS
OFF @ 11:00 PM DAILY
PORCH:PORCH LIGHT *C5
DIM 40% @ 6:15 AM WEEKENDS
PGM

setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- \
  env KESTREL_DELAY_SCALE=0.05 \
  cp290sim --state "$work/cp290.state" --log "$work/cp290.log" --cold \
  >"$work/sim.out" 2>&1 </dev/null &
sim=$!
device=""
for _ in $(seq 100); do
  device=$(head -n 1 "$work/sim.out" 2>/dev/null)
  [ -n "$device" ] && break
  sleep 0.05
done
if [ -n "$device" ] && [ -c "$device" ]; then
  pass "cp290sim started on $device"
else
  fail "cp290sim started" "$(cat "$work/sim.out" 2>/dev/null)"
  finish
fi

out=$(cd "$work" && as_user KESTREL_HOME="$work" KESTREL_COM1="$device" KESTREL_DELAY_SCALE=0.05 \
  kestrel /E </dev/null 2>&1)
rc=$?
if [ $rc -eq 0 ] && grep -q '^3 Events used' <<<"$out"; then
  pass "kestrel /E loads the schedule (exit 0, 3 Events used)"
else
  fail "kestrel /E loads the schedule (exit $rc)" "$out"
fi

kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null
sim=""
show=$(as_user cp290sim --state "$work/cp290.state" --show 2>&1)
if grep -q '^3 of 128 slots used' <<<"$show" &&
   grep -Eq 'MTWTF--  19:30  B3 +On' <<<"$show" &&
   grep -Eq 'MTWTFSS  23:00  B3 +Off' <<<"$show" &&
   grep -Eq -- '-----SS  06:15  C5 +Dim' <<<"$show"; then
  pass "cp290sim --show holds the three events"
else
  fail "cp290sim --show holds the three events" "$show"
fi
if grep -q '^# basehouse A' "$work/cp290.log" && grep -q '^# clock ' "$work/cp290.log"; then
  pass "the simulator logged the base house code and the clock"
else
  fail "the simulator logged the base house code and the clock" "$(cat "$work/cp290.log")"
fi

finish
