#!/usr/bin/env bash
# Tests a medium made by scripts/make-medium.sh from the sample (scripts/make-sample.sh) with
# the programs of BUILD_DIR:
#  - a medium that lacks a file of its table is refused (setup-cli --check);
#  - every library the programs and plugins resolve lies in the medium or the base system;
#  - the medium's setup-cli installs the sample installation;
#  - with Qt's libraries and plugins, and the system's copy of every library the medium
#    ships, hidden in a mount namespace: `setup-cli --info` runs, `setup` starts on the
#    offscreen platform (and on xcb under Xvfb), and every library they load comes from the
#    medium or the base system.
set -euo pipefail
build=$(cd "${1:?usage: test-medium.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/setup-medium-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The base system a Debian 12 desktop always has, written down here independently of
# make-medium.sh: glibc, libstdc++, X11 and xcb, fontconfig and freetype, OpenGL, and the
# libraries these themselves need.
is_base() {
  [[ $1 =~ ^(linux-vdso|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libresolv)\.so ||
     $1 =~ ^(libstdc\+\+|libgcc_s)\.so ||
     $1 =~ ^(libX[A-Za-z0-9-]*|libxcb[a-z0-9-]*|libSM|libICE)\.so ||
     $1 =~ ^(libfontconfig|libfreetype|libexpat|libpng16|libz|libbrotli(dec|common))\.so ||
     $1 =~ ^(libGL|libGLX|libGLdispatch|libEGL|libOpenGL)\.so ||
     $1 =~ ^(libbsd|libmd|libuuid)\.so ]]
}

# Fails unless every path given on standard input lies in the medium or is a base library.
check_origins() {
  local what=$1 path outside=()
  while read -r path; do
    [[ $path == "$medium"/* ]] && continue
    [[ $path == not-found/* ]] && { outside+=("${path#not-found/} (not found)"); continue; }
    is_base "$(basename "$path")" || outside+=("$path")
  done
  ((${#outside[@]} == 0)) || fail "$what uses from outside the medium: ${outside[*]}"
}

"$root/scripts/make-sample.sh" "$work/sample" >/dev/null
medium=$work/medium
SETUP_BUILD_DIR=$build "$root/scripts/make-medium.sh" "$work/sample/medium" "$medium" >/dev/null
libs=$medium/setup-libs
[[ -x $medium/setup && -x $medium/setup-cli && -f $medium/qt.conf ]] ||
  fail "the medium lacks its programs"
[[ -f $libs/libQt6Core.so.6 && -f $libs/plugins/platforms/libqxcb.so ]] ||
  fail "the medium lacks Qt or its xcb plugin"

echo "== a medium with a file missing is refused"
cp -a "$work/sample/medium" "$work/broken"
rm "$work/broken/MASKE.DAT"
status=0
SETUP_BUILD_DIR=$build "$root/scripts/make-medium.sh" "$work/broken" "$work/broken-medium" \
  >"$work/broken.log" 2>&1 || status=$?
((status == 1)) && grep -q "MASKE.DAT" "$work/broken.log" ||
  { cat "$work/broken.log" >&2; fail "make-medium.sh accepted a medium without MASKE.DAT"; }
[[ ! -e $work/broken-medium ]] || fail "make-medium.sh left the refused medium behind"
mkdir "$work/broken-empty"
SETUP_BUILD_DIR=$build "$root/scripts/make-medium.sh" "$work/broken" "$work/broken-empty" \
  >/dev/null 2>&1 && fail "make-medium.sh accepted a medium without MASKE.DAT"
[[ -d $work/broken-empty && -z $(ls -A "$work/broken-empty") ]] ||
  fail "make-medium.sh did not leave the empty folder it was given as it was"

echo "== libraries resolved (ldd)"
ldd "$medium/setup" "$medium/setup-cli" "$libs"/*.so* "$libs"/plugins/*/*.so |
  awk '/not found/ { print "not-found/" $1; next } / => \// { print $3 }' | sort -u |
  check_origins "ldd"

echo "== setup-cli from the medium installs the sample"
inst=$work/sample/installation
status=0
(cd "$inst" && "$medium/setup-cli" "$inst" </dev/null >"$work/install.log" 2>&1) || status=$?
((status == 0)) || { cat "$work/install.log" >&2; fail "setup-cli ended with exit status $status"; }
for pair in LIESMICH.TXT:LIESMICH.TXT PROG/KERN.DLL:PROG/KERN.DLL MASKE.DAT:FORMS/MASKE.DAT \
  DRUCK32.DLL:DRUCK.DLL ORAZUGR.DLL:32Bit/ZUGRIFF.DLL; do
  cmp -s "$medium/${pair%%:*}" "$inst/${pair#*:}" || fail "${pair#*:} is not the medium's ${pair%%:*}"
done
grep -q $'^Clientlevel=05\r$' "$inst/Server.ini" || fail "the client level was not counted up"

echo "== programs from the medium with Qt hidden"
# The system's copies of Qt and of every library the medium ships are replaced by /dev/null,
# and Qt's plugin folder by an empty one. They are mounted in one go: mount itself may need
# one of those libraries.
qt_libs=$(qmake6 -query QT_INSTALL_LIBS)
qt_plugins=$(qmake6 -query QT_INSTALL_PLUGINS)
fstab=$work/hide.fstab
echo "tmpfs $qt_plugins tmpfs ro 0 0" >"$fstab"
{
  for lib in "$qt_libs"/libQt6*.so*; do readlink -f "$lib"; done
  for lib in "$libs"/*.so*; do
    system_copy=$(ldconfig -p | awk -v n="$(basename "$lib")" '$1 == n && /x86-64/ { print $NF }')
    [[ -n $system_copy ]] && readlink -f $system_copy
  done
} | sort -u | while read -r hidden; do echo "/dev/null $hidden none bind 0 0"; done >>"$fstab"

cat >"$work/hidden.sh" <<'EOF'
# Runs in its own mount namespace: hides, then starts the programs; results go to files.
set -u
out=$1 medium=$2 inst=$3
mount -a -T "$out/hide.fstab" || exit 90
cd "$inst"
run() {
  local name=$1
  shift
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$out/ld-$name" "$@" </dev/null >"$out/$name.log" 2>&1
  echo $? >"$out/$name.status"
}
run info "$medium/setup-cli" --info
QT_QPA_PLATFORM=offscreen run offscreen timeout 8 "$medium/setup"
if [[ -n ${DISPLAY:-} ]]; then QT_QPA_PLATFORM=xcb run xcb timeout 8 "$medium/setup"; fi
EOF

namespace=()
if unshare --mount --propagation private true 2>/dev/null; then
  namespace=(unshare --mount --propagation private)
elif unshare --map-root-user --mount true 2>/dev/null; then
  namespace=(unshare --map-root-user --mount)
fi
if ((${#namespace[@]} == 0)); then
  echo "SKIP: hiding Qt needs a mount namespace (root, or unprivileged user namespaces);" \
    "the ldd check above still ran"
  exit 0
fi
with_display=()
if command -v xvfb-run >/dev/null; then
  with_display=(xvfb-run -a -s "-screen 0 1024x768x24")
else
  echo "SKIP: the xcb start needs xvfb-run; the offscreen start still runs"
fi
"${with_display[@]}" "${namespace[@]}" bash "$work/hidden.sh" "$work" "$medium" "$inst" ||
  fail "could not hide Qt (exit status $?)"

expect_status() {
  local name=$1 expected=$2 what=$3
  [[ -f $work/$name.status ]] || fail "$what did not run"
  local status
  status=$(<"$work/$name.status")
  if [[ $status != "$expected" ]]; then
    cat "$work/$name.log" >&2
    fail "$what: exit status $status, expected $expected"
  fi
  cat "$work"/ld-"$name".* | awk '/calling init:/ { print $NF }' | sort -u |
    check_origins "$what"
  echo "$what: started from the medium"
}
expect_status info 0 "setup-cli --info"
grep -q "Wartungsupdate Dezember" "$work/info.log" || fail "setup-cli --info did not show the update"
# setup waits in its main window until timeout ends it (124): it started.
expect_status offscreen 124 "setup on the offscreen platform"
if ((${#with_display[@]})); then expect_status xcb 124 "setup on xcb under Xvfb"; fi
echo "medium test passed"
