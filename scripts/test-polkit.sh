#!/usr/bin/env bash
# The desktop program as a desktop user starts it, with real pieces: a D-Bus system bus,
# polkitd, the helper's polkit action and a rule for a test user, and setup-autorun (the
# desktop program pressed through) run as that user under Xvfb and on a headless weston. The
# installation belongs to root, so the update runs in the helper, started through pkexec.
#   allowed (Xvfb, weston): the installation ends byte for byte as a root run of setup-cli
#     leaves it, and the helper's transcript equals that run's, event for event;
#   refused: nothing changes, and the refusal is shown.
# Everything it starts is stopped by its pid, and the rule, the action and the user are
# removed. Needs root; exits 77 (skipped) where the pieces cannot be had.
# Usage: test-polkit.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: test-polkit.sh BUILD_DIR}")
root=$(cd "$(dirname "$0")/.." && pwd)

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root to start polkitd, add a user and install a polkit rule"
polkitd=/usr/lib/polkit-1/polkitd
for program in pkexec dbus-daemon dbus-send Xvfb weston runuser useradd; do
  command -v "$program" >/dev/null || skip "$program is missing"
done
[[ -x $polkitd ]] || skip "$polkitd is missing"
[[ -u $(command -v pkexec) ]] || skip "pkexec is not setuid root"
setup_cli=$build/src/cli/setup-cli
autorun=$build/src/gui/setup-autorun
[[ -x $setup_cli && -x $autorun ]] || skip "build setup-cli and setup-autorun first"

user=setup-polkit-test
action=/usr/share/polkit-1/actions/com.quenda.update-installer.policy
rule=/etc/polkit-1/rules.d/49-setup-polkit-test.rules
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-polkit-XXXXXX")
chmod 755 "$work"
pids=()
made_user=0
own_bus=0
clean_up() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A rule or an action left behind would let this user act as root.
  rm -f "$rule" "$action"
  ((made_user == 0)) || userdel "$user" 2>/dev/null || true
  ((own_bus == 0)) || rm -f "$socket"
  rm -rf "$work"
}
trap clean_up EXIT

# --- The system bus and polkitd: ours where the machine has none.
has_owner() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
socket=/run/dbus/system_bus_socket
if ! has_owner org.freedesktop.DBus; then
  # A socket without a bus behind it is what a bus of an earlier run left.
  rm -f "$socket"
  mkdir -p /run/dbus
  dbus-daemon --system --nofork --nopidfile 2>/dev/null &
  pids+=($!)
  own_bus=1
  for _ in $(seq 50); do has_owner org.freedesktop.DBus && break; sleep 0.1; done
fi
has_owner org.freedesktop.DBus || skip "no system bus could be started"
if ! has_owner org.freedesktop.PolicyKit1; then
  "$polkitd" --no-debug &
  pids+=($!)
  for _ in $(seq 50); do has_owner org.freedesktop.PolicyKit1 && break; sleep 0.1; done
fi
has_owner org.freedesktop.PolicyKit1 || skip "polkitd did not start"

if ! id "$user" >/dev/null 2>&1; then
  useradd --no-create-home --no-user-group --shell /bin/sh "$user"
  made_user=1
fi
sed "s|@SETUP_CLI_PATH@|$setup_cli|" "$root/packaging/com.quenda.update-installer.policy.in" \
  >"$action"
give() {  # give YES|NO: what polkit answers the test user for the helper's action
  printf 'polkit.addRule(function(action, subject) {\n  if (action.id == "%s" && subject.user == "%s") return polkit.Result.%s;\n});\n' \
    com.quenda.update-installer.run "$user" "$1" >"$rule"
  sleep 1  # polkitd reads a changed rule when it notices it
}

out=$work/out
mkdir -m 1777 "$out"
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# The sample in $work/NAME, the same bytes each time: the installation root's, and the medium
# readable by all.
"$root/scripts/make-sample.sh" "$work/pristine" >/dev/null
chmod -R a+rX "$work/pristine"
sample() {
  cp -a "$work/pristine" "$work/$1"
}
# The installation's files with their digests, but for the logs of the sample's follow-up
# programs: they run side by side and append to one log at once, so its lines may interleave;
# the starts are compared as the transcripts' start events instead.
contents() {
  (cd "$1/installation" && find . -type f ! -name started.log -print0 | sort -z |
    xargs -0 sha256sum)
}

# --- The reference: a root run in one process.
sample reference
"$setup_cli" --transcript "$work/reference.jsonl" --medium "$work/reference/medium" \
  "$work/reference/installation" </dev/null >/dev/null 2>&1 || fail "the root run failed"
sed "s|$work/reference|@|g" "$work/reference.jsonl" >"$work/reference.events"

# Runs setup-autorun as the test user on the sample NAME, on the display given by the
# environment in "$@" (VAR=value ...).
run_as_user() {
  local name=$1
  shift
  sample "$name"
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@" \
    "$autorun" --transcript "$out/$name.jsonl" --screenshot "$out/$name-progress.png" \
    "$work/$name/medium" "$work/$name/installation" >"$out/$name.stdout" 2>"$out/$name.stderr"
}

check_allowed() {
  local name=$1 status=$2
  if ((status != 0)); then
    fail "$name: setup-autorun ended with $status: $(cat "$out/$name.stderr")"
    return
  fi
  diff <(contents "$work/reference") <(contents "$work/$name") >"$out/$name.diff" ||
    fail "$name: the installation differs from the root run's: $(cat "$out/$name.diff")"
  diff "$work/reference.events" <(sed "s|$work/$name|@|g" "$out/$name.jsonl") \
    >"$out/$name.events.diff" ||
    fail "$name: the helper's transcript differs from the root run's: $(head -20 "$out/$name.events.diff")"
  if [[ -s $out/$name-progress.png ]]; then
    mkdir -p "${SETUP_SCREENSHOTS:-$build/screenshots}"
    cp "$out/$name-progress.png" "${SETUP_SCREENSHOTS:-$build/screenshots}/"
    echo "$name: the progress window during the helper's run: ${SETUP_SCREENSHOTS:-$build/screenshots}/$name-progress.png"
  else
    fail "$name: no picture of the progress window was taken"
  fi
  echo "$name: updated through pkexec, as the root run: $(wc -l <"$out/$name.jsonl") events"
}

# --- Allowed, on Xvfb.
give YES
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || skip "Xvfb did not start"
display=:$(head -1 "$work/display")
status=0
run_as_user xvfb DISPLAY="$display" QT_QPA_PLATFORM=xcb || status=$?
check_allowed xvfb "$status"

# --- Allowed, on a headless weston.
runtime=$work/runtime
mkdir -m 700 "$runtime"
chown "$user" "$runtime"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --use-pixman --socket=wayland-setup --idle-time=0 \
  >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $runtime/wayland-setup ]] && break; sleep 0.1; done
if [[ -S $runtime/wayland-setup ]]; then
  status=0
  run_as_user weston XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-setup \
    QT_QPA_PLATFORM=wayland || status=$?
  check_allowed weston "$status"
else
  echo "SKIPPED (weston): it did not start: $(tail -3 "$work/weston.log")"
fi

# --- The user's program killed during the helper's run: the helper cancels as Abbrechen does.
# Its first file is 1 GiB (sparse on the medium), so the kill comes in the middle of its copy.
sample killed
truncate -s 1G "$work/killed/medium/GROSS.DAT"
{
  printf 'GROSS.DAT\r\n'
  cat "$work/pristine/medium/Update.tab"
} >"$work/killed/medium/Update.tab"
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb "$autorun" "$work/killed/medium" "$work/killed/installation" \
  >"$out/killed.stdout" 2>"$out/killed.stderr" &
user_pid=$!
pids+=("$user_pid")
helper_pid=
# Killed once the helper writes the large file.
for _ in $(seq 100); do
  helper_pid=$(pgrep -f -- "--desktop-helper --medium $work/killed/medium" | head -1) || true
  [[ -n $helper_pid ]] && compgen -G "$work/killed/installation/.GROSS.DAT~setuptmp~*" >/dev/null &&
    break
  sleep 0.1
done
if [[ -z $helper_pid ]]; then
  fail "killed: the helper never started: $(cat "$out/killed.stderr")"
else
  # The desktop program itself, not runuser, which would leave it running.
  pkill -KILL -u "$user" -f -- "setup-autorun $work/killed/medium" || true
  for _ in $(seq 100); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$helper_pid" 2>/dev/null; then
    fail "killed: the helper still runs after its user's program was killed"
    kill -KILL "$helper_pid" 2>/dev/null || true
  elif [[ -e $work/killed/installation/GROSS.DAT ]] ||
    compgen -G "$work/killed/installation/.GROSS.DAT~setuptmp~*" >/dev/null ||
    grep -q 'Clientlevel=05' "$work/killed/installation/Server.ini"; then
    fail "killed: the helper went on, or left its temporary file"
  else
    echo "killed: the helper cancelled when its user's program was killed; nothing was installed"
  fi
fi

# --- Refused: nothing changes, and the box says so.
give NO
sample refused
before=$(contents "$work/refused")
status=0
runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME=/nonexistent DISPLAY="$display" \
  QT_QPA_PLATFORM=xcb "$autorun" "$work/refused/medium" "$work/refused/installation" \
  >"$out/refused.stdout" 2>"$out/refused.stderr" || status=$?
((status == 1)) || fail "refused: setup-autorun ended with $status"
grep -q "Das Kennwort des Administrators wurde nicht angenommen" "$out/refused.stderr" ||
  fail "refused: no box said so: $(cat "$out/refused.stderr")"
[[ $(contents "$work/refused") == "$before" ]] || fail "refused: the installation changed"
((failed == 0)) && echo "refused: nothing changed, and the box said so"

exit "$failed"
