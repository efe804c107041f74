#!/usr/bin/env bash
# How fast an update installs, next to rsync and cp. Not run by CI.
#
#   scripts/bench.sh [RUNS]      (default 5 runs of every tool on every medium)
#   NEIGHBOUR_MIB=N scripts/bench.sh [RUNS]   (the neighbour writes N MiB, default 3072)
#
# Builds Release in build-bench/, lays out Unix workstation media under build/bench/ (files of
# 1 KiB in one folder, the same with lower-case names on the medium, and 507 MiB in one big and
# many middle-sized files), then installs each medium RUNS times, each time into a fresh
# installation, with setup-cli, with the desktop program (setup-autorun: setup with OK pressed
# and every box answered by a driver, under Xvfb when it is there, else on Qt's offscreen
# platform; timed from OK to the end, as a user sees it; on 16,000 files also with its run in
# the helper, setup-cli --desktop-helper, as for an installation that needs the administrator),
# with `rsync -a -I --fsync`, with
# `cp -r`, and with `cp -r` followed by one sync of the file system (what writing the same bytes
# durably costs at the least). The tools on top of the run are measured beside it: the plan of
# an update into an empty installation (`setup-cli --plan`) and the check of a medium
# (`setup-cli --check`), also of the medium with lower-case names. The tools take turns, in an
# order that changes from run to run, so a busy machine slows them alike. Prints one table of
# medians, the peak memory of setup-cli in any of its modes, and the ratios we aim for.
#
# The whole update or none is measured on installed products too: the update with
# --all-or-nothing, and the same media with one more table line at the end that names a file
# missing from the medium, so that the run is cancelled at its last file, without the switch
# (what was copied stays) and with it (everything is put back).
#
# Two more kinds of rows: "beside a writer" installs while a neighbour (a dd that the script
# starts before and ends after each install) writes NEIGHBOUR_MIB MiB to the same file system,
# as a database or a backup job beside a live server would; and a table that names each of
# 1,000 files ten times in a row, against 10,000 distinct files.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
root=$PWD
bench=$root/build/bench

# Tools of our own measuring: rsync, GNU time, Xvfb.
missing=()
command -v rsync >/dev/null || missing+=(rsync)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v Xvfb >/dev/null || missing+=(xvfb)
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi

echo "Building Release in build-bench/ ..."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target setup-cli setup-autorun >/dev/null
cli=$root/build-bench/src/cli/setup-cli
autorun=$root/build-bench/src/gui/setup-autorun

# ---- media -------------------------------------------------------------------------------

# start_medium DIR: an empty Unix workstation medium; its files go to DIR/DATEN.
start_medium() {
  rm -rf "$1"
  mkdir -p "$1/DATEN"
  printf '[Info]\r\nRelease=5\r\nPatch=2\r\nDatum=5.10\r\nText=Messung\r\nTitel=Update\r\n' \
    >"$1/Patch.Ini"
  printf 'Unix=Ja\r\nKS=Nein\r\nOEM=Quenda\r\n' >>"$1/Patch.Ini"
  : >"$1/Update.tab"
}

# small_files DIR COUNT CASE [TIMES]: COUNT files of 1 KiB, named in capitals in the table and
# on disk in CASE (upper or lower); the table names each of them TIMES times in a row (default
# once), so that a name comes again while its last copy may still wait for the disk.
small_files() {
  local dir=$1 count=$2 case=$3 times=${4:-1} i t name disk kib
  start_medium "$dir"
  kib=$(head -c 768 /dev/urandom | base64 -w0)  # 1024 characters
  for ((i = 0; i < count; i++)); do
    printf -v name 'DATEI%05d.DAT' "$i"
    disk=$name
    [[ $case == lower ]] && disk=${name,,}
    printf '%s' "$kib" >"$dir/DATEN/$disk"
  done
  for ((i = 0; i < count; i++)); do
    for ((t = 0; t < times; t++)); do
      printf 'DATEN\\DATEI%05d.DAT\r\n' "$i"
    done
  done >"$dir/Update.tab"
}

# big_files DIR: one file of 256 MiB and 1,000 of 256 KiB.
big_files() {
  local dir=$1 i name
  start_medium "$dir"
  head -c $((256 << 20)) /dev/urandom >"$dir/DATEN/GROSS.DAT"
  printf 'DATEN\\GROSS.DAT\r\n' >>"$dir/Update.tab"
  for ((i = 0; i < 1000; i++)); do
    printf -v name 'TEIL%04d.DAT' "$i"
    head -c $((256 << 10)) /dev/urandom >"$dir/DATEN/$name"
    printf 'DATEN\\%s\r\n' "$name" >>"$dir/Update.tab"
  done
}

echo "Laying out the media in build/bench/ ..."
mkdir -p "$bench"
small_files "$bench/files-1000" 1000 upper
small_files "$bench/files-4000" 4000 upper
small_files "$bench/files-16000" 16000 upper
small_files "$bench/files-10000" 10000 upper
small_files "$bench/repeat-10000" 1000 upper 10
small_files "$bench/lower-4000" 4000 lower
big_files "$bench/big-507"
# cut DIR: DIR with a last table line naming a file that is not on the medium (its files are
# hard links to DIR's).
cut() {
  rm -rf "$1-cut"
  cp -al "$1" "$1-cut"
  rm "$1-cut/Update.tab"
  { cat "$1/Update.tab"; printf 'DATEN\\FEHLT.DAT\r\n'; } >"$1-cut/Update.tab"
}
cut "$bench/files-4000"
cut "$bench/big-507"

# ---- runs --------------------------------------------------------------------------------

xvfb_pid=
neighbour_pid=
neighbour_mib=${NEIGHBOUR_MIB:-3072}
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  [[ -n $neighbour_pid ]] && kill "$neighbour_pid" 2>/dev/null
  rm -rf "$bench/target" "$bench/neighbour"
}
trap cleanup EXIT

gui_platform=offscreen
if command -v Xvfb >/dev/null; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    gui_platform=xcb
    export DISPLAY=$display
  fi
fi

# start_neighbour / stop_neighbour: a program beside the installer that writes
# NEIGHBOUR_MIB MiB to the same file system, started before an install and ended after it.
start_neighbour() {
  dd if=/dev/zero of="$bench/neighbour" bs=1M count="$neighbour_mib" status=none &
  neighbour_pid=$!
  # Its writeback is under way when the install starts.
  sleep 0.5
}
stop_neighbour() {
  kill "$neighbour_pid" 2>/dev/null || true
  wait "$neighbour_pid" 2>/dev/null || true
  neighbour_pid=
  rm -f "$bench/neighbour"
  sync
}

# run TOOL MEDIUM: installs MEDIUM into a fresh installation with TOOL; sets `ms` and `kib` to
# its wall time and peak resident memory. The tools `update`, `backup` and `restore` work on an
# installation that holds every file of the medium already (an update of an installed
# product): setup-cli without and with --backup, and setup-cli --restore of such a backup
# (made before, not timed). A MEDIUM ending in "+writer" is installed while the neighbour
# writes.
run() {
  local tool=$1 medium=${2%+writer} target=$bench/target
  rm -rf "$target" "$bench/backup"
  mkdir -p "$target"
  touch "$target/zozazu.exe"
  case $tool in
    update | backup | restore | whole | cancel | cancel-whole) cp -r "$medium/DATEN" "$target/" ;;
  esac
  if [[ $tool == restore ]] &&
    ! "$cli" --medium "$medium" --backup "$bench/backup" "$target" >"$bench/out" 2>&1; then
    echo "the backup to restore failed on $medium:" >&2
    tail -5 "$bench/out" >&2
    exit 1
  fi
  sync
  local command=()
  # shellcheck disable=SC2016 # the inner shell expands $1 and $2
  local copy_and_sync='cp -r "$1/DATEN" "$2/" && sync -f "$2/DATEN"'
  case $tool in
    setup-cli) command=("$cli" --medium "$medium" "$target") ;;
    setup) command=(env "QT_QPA_PLATFORM=$gui_platform" "$autorun" "$medium" "$target") ;;
    setup-helper)
      command=(env "QT_QPA_PLATFORM=$gui_platform" "$autorun" --through-helper "$medium" "$target")
      ;;
    rsync) command=(rsync -a -I --fsync "$medium/DATEN" "$target/") ;;
    cp) command=(cp -r "$medium/DATEN" "$target/") ;;
    cp+sync) command=(sh -c "$copy_and_sync" - "$medium" "$target") ;;
    update) command=("$cli" --medium "$medium" "$target") ;;
    backup) command=("$cli" --medium "$medium" --backup "$bench/backup" "$target") ;;
    restore) command=("$cli" --restore "$bench/backup" "$target") ;;
    whole) command=("$cli" --medium "$medium" --all-or-nothing "$target") ;;
    cancel) command=("$cli" --medium "$medium" "$target") ;;
    cancel-whole) command=("$cli" --medium "$medium" --all-or-nothing "$target") ;;
    plan) command=("$cli" --plan --medium "$medium" "$target") ;;
    check) command=("$cli" --check --medium "$medium") ;;
  esac
  local start end
  [[ $2 == *+writer ]] && start_neighbour
  start=$(date +%s%N)
  local status=0
  (cd "$target" && /usr/bin/time -f %M -o "$bench/rss" "${command[@]}" </dev/null \
    >"$bench/out" 2>&1) || status=$?
  # A run cancelled at its missing last file ends with status 2.
  local wanted=0
  [[ $tool == cancel || $tool == cancel-whole ]] && wanted=2
  if ((status != wanted)); then
    echo "$tool failed on $medium (exit status $status):" >&2
    tail -5 "$bench/out" >&2
    exit 1
  fi
  end=$(date +%s%N)
  [[ $2 == *+writer ]] && stop_neighbour
  local files
  local expected
  expected=$(sort -u "$medium/Update.tab" | grep -c .)
  [[ $tool == cancel || $tool == cancel-whole ]] && expected=$(find "$medium/DATEN" -type f | wc -l)
  case $tool in
    # A plan changes nothing: it lists each file it would create.
    plan) files=$(grep -c ' create ' "$bench/out" || true) ;;
    # A check changes nothing; a medium in lower case has a warning for each file.
    check) files=$expected ;;
    *) files=$(find "$target/DATEN" -type f | wc -l) ;;
  esac
  if ((files != expected)); then
    echo "$tool installed $files of $expected files from $medium" >&2
    exit 1
  fi
  ms=$(((end - start) / 1000000))
  # The desktop program is timed from OK to the end, without the start of Qt and its windows.
  if [[ $tool == setup || $tool == setup-helper ]]; then
    ms=$(awk '/ s, [0-9]+ deliveries/ {printf "%d", $1 * 1000}' "$bench/out")
  fi
  kib=$(tail -1 "$bench/rss")
}

# BENCH_MEDIA="files-4000 big-507 ..." measures only those media (the ratios of the others then
# read "–").
read -ra media <<<"${BENCH_MEDIA:-files-1000 files-4000 files-16000 lower-4000 big-507
  files-1000+writer files-16000+writer files-10000 repeat-10000 files-4000-cut big-507-cut}"
declare -A tools_of=(
  [files-1000]="setup-cli setup rsync cp cp+sync"
  [files-4000]="setup-cli setup rsync cp cp+sync update backup restore whole plan check"
  [files-16000]="setup-cli setup setup-helper rsync cp cp+sync plan check restore"
  [lower-4000]="setup-cli check"
  [big-507]="setup-cli setup rsync cp cp+sync update backup restore whole"
  [files-1000+writer]="setup-cli rsync cp+sync"
  [files-16000+writer]="setup-cli rsync cp+sync"
  [files-10000]="setup-cli"
  [repeat-10000]="setup-cli"
  [files-4000-cut]="cancel cancel-whole"
  [big-507-cut]="cancel cancel-whole"
)
declare -A times rss
echo "Running every tool $runs times (GUI platform: $gui_platform) ..."
for ((r = 1; r <= runs; r++)); do
  for medium in "${media[@]}"; do
    # Each run starts with another tool, so that none always follows the same one (and the
    # clean-up of its installation).
    read -ra tools <<<"${tools_of[$medium]}"
    order=()
    for ((i = 0; i < ${#tools[@]}; i++)); do order+=("${tools[(i + r) % ${#tools[@]}]}"); done
    # An install that is not counted first takes what the clean-up of the previous medium
    # costs: a medium with a single tool would otherwise pay it every time.
    run "${order[0]}" "$bench/$medium"
    for tool in "${order[@]}"; do
      run "$tool" "$bench/$medium"
      times[$medium/$tool]+="$ms "
      case $tool in setup | setup-helper | rsync | cp | cp+sync) ;; *) rss[$medium]+="$kib " ;; esac
      printf '  run %d  %-12s %-10s %6d ms\n' "$r" "$medium" "$tool" "$ms"
    done
  done
done

# median VALUES...: the middle value (the lower of the two middle ones for an even count).
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
max() { printf '%s\n' "$@" | sort -n | tail -1; }
# sec MS: milliseconds as seconds with two decimals; "–" for nothing measured.
sec() { if [[ -z $1 ]]; then echo "–"; else awk -v ms="$1" 'BEGIN {printf "%.2f s", ms / 1000}'; fi; }
ratio() {
  if [[ -z $1 || -z $2 || $2 == 0 ]]; then echo "–"; else awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; fi
}
goal() {
  if [[ $1 == "–" ]]; then echo "not measured"; else awk -v r="$1" -v limit="$2" 'BEGIN {print (r <= limit ? "met" : "NOT met")}'; fi
}

declare -A med
for key in "${!times[@]}"; do
  # shellcheck disable=SC2086
  med[$key]=$(median ${times[$key]})
done

title() {
  case $1 in
    files-1000) echo "1,000 files of 1 KiB" ;;
    files-4000) echo "4,000 files of 1 KiB" ;;
    files-16000) echo "16,000 files of 1 KiB" ;;
    lower-4000) echo "4,000 files, lower-case names on the medium, upper-case in the table" ;;
    big-507) echo "507 MiB: one 256 MiB file and 1,000 of 256 KiB" ;;
    files-1000+writer) echo "1,000 files of 1 KiB beside a writer of $neighbour_mib MiB" ;;
    files-16000+writer) echo "16,000 files of 1 KiB beside a writer of $neighbour_mib MiB" ;;
    files-10000) echo "10,000 files of 1 KiB" ;;
    repeat-10000) echo "a table of 10,000 entries: 1,000 files of 1 KiB, each ten times in a row" ;;
    files-4000-cut) echo "4,000 files of 1 KiB, cancelled at the last line" ;;
    big-507-cut) echo "507 MiB, cancelled at the last line" ;;
  esac
}

echo
echo "Medians of $runs runs, $(date -u +%Y-%m-%d), $(nproc) cores" \
  "($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), " \
  "$(free -g | awk '/Mem:/ {print $2}') GiB, $(df -T "$bench" | awk 'NR == 2 {print $2}')," \
  "Linux $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg); setup on $gui_platform"
echo
echo "| work | setup-cli | setup | rsync -a -I --fsync | cp -r | cp -r, then sync |" \
  "setup-cli --plan | setup-cli --check | setup-cli peak memory |"
echo "|---|---|---|---|---|---|---|---|---|"
for medium in "${media[@]}"; do
  # shellcheck disable=SC2086
  peak=$(max ${rss[$medium]})
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s MiB |\n' "$(title "$medium")" \
    "$(sec "${med[$medium/setup-cli]:-}")" "$(sec "${med[$medium/setup]:-}")" \
    "$(sec "${med[$medium/rsync]:-}")" "$(sec "${med[$medium/cp]:-}")" \
    "$(sec "${med[$medium/cp+sync]:-}")" "$(sec "${med[$medium/plan]:-}")" \
    "$(sec "${med[$medium/check]:-}")" \
    "$(awk -v k="$peak" 'BEGIN {printf "%.1f", k / 1024}')"
done

per_file_1k=$(awk -v t="${med[files-1000/setup-cli]:-}" 'BEGIN {print t / 1000}')
per_file_16k=$(awk -v t="${med[files-16000/setup-cli]:-}" 'BEGIN {print t / 16000}')
echo
echo "| installed before | setup-cli | setup-cli --backup | setup-cli --restore |" \
  "setup-cli --all-or-nothing | cancelled at the last line | the same, put back |"
echo "|---|---|---|---|---|---|---|"
for medium in files-4000 big-507; do
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$(title "$medium")" \
    "$(sec "${med[$medium/update]:-}")" "$(sec "${med[$medium/backup]:-}")" \
    "$(sec "${med[$medium/restore]:-}")" "$(sec "${med[$medium/whole]:-}")" \
    "$(sec "${med[$medium-cut/cancel]:-}")" "$(sec "${med[$medium-cut/cancel-whole]:-}")"
done

echo
echo "| goal | ratio | limit | |"
echo "|---|---|---|---|"
check() {
  printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$(goal "$2" "$3")"
}
check "time per file, 16,000 files / 1,000 files" "$(ratio "$per_file_16k" "$per_file_1k")" 1.3
check "16,000 files: setup-cli / rsync" \
  "$(ratio "${med[files-16000/setup-cli]:-}" "${med[files-16000/rsync]:-}")" 0.35
check "beside a writer, 1,000 files: setup-cli / rsync" \
  "$(ratio "${med[files-1000+writer/setup-cli]:-}" "${med[files-1000+writer/rsync]:-}")" 1.0
check "beside a writer, 16,000 files: setup-cli / rsync" \
  "$(ratio "${med[files-16000+writer/setup-cli]:-}" "${med[files-16000+writer/rsync]:-}")" 1.0
check "each of 1,000 files ten times / 10,000 files" \
  "$(ratio "${med[repeat-10000/setup-cli]:-}" "${med[files-10000/setup-cli]:-}")" 1.5
check "lower-case medium / same case (4,000 files)" \
  "$(ratio "${med[lower-4000/setup-cli]:-}" "${med[files-4000/setup-cli]:-}")" 1.2
check "16,000 files: setup-cli --plan / setup-cli" \
  "$(ratio "${med[files-16000/plan]:-}" "${med[files-16000/setup-cli]:-}")" 0.25
check "setup-cli --plan: time per file, 16,000 files / 4,000 files" \
  "$(ratio "$(awk -v t="${med[files-16000/plan]:-}" 'BEGIN {print t / 16000}')" \
    "$(awk -v t="${med[files-4000/plan]:-}" 'BEGIN {print t / 4000}')")" 1.3
check "setup-cli --check: lower-case medium / same case (4,000 files)" \
  "$(ratio "${med[lower-4000/check]:-}" "${med[files-4000/check]:-}")" 1.2
check "507 MiB: setup-cli / rsync" \
  "$(ratio "${med[big-507/setup-cli]:-}" "${med[big-507/rsync]:-}")" 0.35
check "507 MiB: setup-cli / (cp -r, then sync)" \
  "$(ratio "${med[big-507/setup-cli]:-}" "${med[big-507/cp+sync]:-}")" 1.0
check "507 MiB: setup / setup-cli" \
  "$(ratio "${med[big-507/setup]:-}" "${med[big-507/setup-cli]:-}")" 1.25
check "16,000 files: setup with its run in the helper / setup alone" \
  "$(ratio "${med[files-16000/setup-helper]:-}" "${med[files-16000/setup]:-}")" 1.1
for medium in files-4000 big-507; do
  check "$(title "$medium"), all installed before: --backup / without" \
    "$(ratio "${med[$medium/backup]:-}" "${med[$medium/update]:-}")" \
    "$([[ $medium == big-507 ]] && echo 1.15 || echo 1.25)"
  check "$(title "$medium"), all installed before: --restore / the update" \
    "$(ratio "${med[$medium/restore]:-}" "${med[$medium/update]:-}")" 1.0
done
for medium in files-4000 big-507; do
  check "$(title "$medium"), all installed before: --all-or-nothing / without" \
    "$(ratio "${med[$medium/whole]:-}" "${med[$medium/update]:-}")" 1.15
  # What putting back costs: the cancelled run with the switch less the one without.
  check "$(title "$medium"), cancelled at the last line: the put-back / the run" \
    "$(ratio "$((${med[$medium-cut/cancel-whole]:-0} - ${med[$medium-cut/cancel]:-0}))" \
      "${med[$medium-cut/cancel]:-}")" 0.5
  check "$(title "$medium"): replacing every file / installing them fresh" \
    "$(ratio "${med[$medium/update]:-}" "${med[$medium/setup-cli]:-}")" 1.1
  check "$(title "$medium"): replacing every file / installing them fresh, --all-or-nothing" \
    "$(ratio "${med[$medium/whole]:-}" "${med[$medium/setup-cli]:-}")" 1.1
done
all_rss=$(printf '%s\n' "${rss[@]}" | tr ' ' '\n' | sort -n | tail -1)
check "peak memory of setup-cli, any mode / 20 MiB" "$(awk -v k="$all_rss" 'BEGIN {printf "%.2f", k / 20480}')" 1
echo
echo "For reference, 507 MiB: setup-cli / cp -r (which does not wait for the disk) =" \
  "$(ratio "${med[big-507/setup-cli]:-}" "${med[big-507/cp]:-}")"
