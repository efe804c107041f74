#!/usr/bin/env bash
# Lays out a ready update medium:
#
#   scripts/make-medium.sh SOURCE_DIR OUT_DIR
#
# OUT_DIR (new or empty) gets everything in SOURCE_DIR (Patch.Ini, Update.tab and the files of
# the update), the programs setup and setup-cli, and in setup-libs/ every library they need
# that a plain Debian 12 desktop lacks: the Qt 6 libraries and what they use, and Qt's xcb and
# offscreen platform plugins. The programs find the libraries through their run path
# ($ORIGIN/setup-libs), Qt finds the plugins through qt.conf beside the programs, so nothing
# has to be installed or set on the customer's machine.
#
# Outside the medium the programs may then use only the base system: glibc, libstdc++, X11
# and xcb, fontconfig and freetype, OpenGL, and the libraries these bring with them. The script
# checks that with ldd, and finally checks the medium with `setup-cli --check`.
#
# The programs come from the build directory $SETUP_BUILD_DIR (default build-medium), which is
# configured as a Release build when it does not exist yet and brought up to date.
set -euo pipefail

usage() {
  echo "usage: $0 SOURCE_DIR OUT_DIR" >&2
  exit 64
}
(($# == 2)) || usage
source_dir=$1
out_dir=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SETUP_BUILD_DIR:-$root/build-medium}

die() {
  echo "make-medium: $*" >&2
  exit 1
}

[[ -d $source_dir ]] || die "$source_dir is not a directory"
for name in Patch.Ini Update.tab; do
  [[ -n $(find "$source_dir" -maxdepth 1 -type f -iname "$name" -print -quit) ]] ||
    die "$source_dir holds no $name"
done
made_out_dir=1
if [[ -e $out_dir ]]; then
  [[ -d $out_dir && -z $(ls -A "$out_dir") ]] || die "$out_dir exists and is not empty"
  made_out_dir=0
fi
source_dir=$(cd "$source_dir" && pwd)
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

# A medium that is not finished, or that the check refuses, is not left for anyone to ship:
# OUT_DIR goes back to what it was (absent, or empty).
finished=0
stage=
clean_up() {
  [[ -n $stage ]] && rm -rf "$stage"
  if ((!finished)); then
    if ((made_out_dir)); then
      rm -rf "$out_dir"
    else
      find "$out_dir" -mindepth 1 -delete
    fi
  fi
}
trap clean_up EXIT
[[ $out_dir/ != "$source_dir"/* ]] || die "$out_dir lies inside $source_dir"

# --- The programs, stripped, as `cmake --install` gives them.
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target setup setup-cli
stage=$(mktemp -d "${TMPDIR:-/tmp}/setup-medium-XXXXXX")
cmake --install "$build" --prefix "$stage" --strip >/dev/null

# --- The update itself, then our programs beside it.
cp -a "$source_dir/." "$out_dir/"
for ours in setup setup-cli setup-libs qt.conf; do
  if [[ -e $out_dir/$ours ]]; then
    echo "make-medium: replacing $ours from $source_dir" >&2
    rm -rf "${out_dir:?}/$ours"
  fi
done
install -m 755 "$stage/bin/setup" "$stage/bin/setup-cli" "$out_dir/"
libs=$out_dir/setup-libs
plugin_source=$(qmake6 -query QT_INSTALL_PLUGINS)
mkdir -p "$libs/plugins/platforms" "$libs/plugins/xcbglintegrations"
cp "$plugin_source/platforms/libqxcb.so" "$plugin_source/platforms/libqoffscreen.so" \
  "$libs/plugins/platforms/"
cp "$plugin_source"/xcbglintegrations/*.so "$libs/plugins/xcbglintegrations/"

# The polkit action of the desktop program's helper, for the administrator to install (README,
# "On the desktop").
cp "$stage/share/polkit-1/actions/com.quenda.update-installer.policy" "$libs/"

# Relative paths in qt.conf are taken from the folder that holds it.
printf '[Paths]\nPrefix=setup-libs\nPlugins=plugins\n' >"$out_dir/qt.conf"

# --- The base system: libraries a Debian desktop always has, and everything they need.
is_named_base() {
  [[ $1 =~ ^(linux-vdso|ld-linux|libc|libm|libdl|libpthread|librt|libresolv|libutil)[.-] ||
     $1 =~ ^(libstdc\+\+|libgcc_s)\. ||
     $1 =~ ^(libX|libxcb|libSM\.|libICE\.) ||
     $1 =~ ^(libfontconfig|libfreetype)\. ||
     $1 =~ ^(libGL|libEGL\.|libOpenGL\.) ]]
}

# "NAME PATH" for each library that `ldd` resolves for the given files; PATH is "not-found"
# when it resolves nowhere.
resolved() {
  ldd "$@" 2>/dev/null | awk '
    / => not found/ { print $1, "not-found"; next }
    / => \// { print $1, $3; next }
    /^\t\// { n = split($1, p, "/"); print p[n], $1 }'
}

programs=("$out_dir/setup" "$out_dir/setup-cli")
plugins=("$libs"/plugins/*/*.so)
declare -A base=()
declare -A to_ship=()
while read -r name path; do
  [[ $path == not-found ]] && die "$name, needed by the programs, is not on this machine"
  if is_named_base "$name"; then
    base[$name]=$path
  else
    to_ship[$name]=$path
  fi
done < <(resolved "${programs[@]}" "${plugins[@]}" | sort -u)
# What the base libraries need belongs to the base system as well.
while read -r name path; do
  base[$name]=$path
  unset "to_ship[$name]"
done < <(resolved "${base[@]}" | sort -u)

for name in "${!to_ship[@]}"; do
  cp -L "${to_ship[$name]}" "$libs/$name"
  chmod 644 "$libs/$name"
  patchelf --set-rpath '$ORIGIN' "$libs/$name"
done
for plugin in "${plugins[@]}"; do
  patchelf --set-rpath '$ORIGIN/../..' "$plugin"
done
for program in "${programs[@]}"; do
  patchelf --set-rpath '$ORIGIN/setup-libs' "$program"
done

# --- Nothing outside the medium but the base system.
unset LD_LIBRARY_PATH
outside=()
while read -r name path; do
  if [[ $path == not-found ]]; then
    outside+=("$name (not found)")
  elif [[ $path != "$out_dir"/* && -z ${base[$name]:-} ]]; then
    outside+=("$name ($path)")
  fi
done < <(resolved "${programs[@]}" "${plugins[@]}" "$libs"/*.so* | sort -u)
((${#outside[@]} == 0)) || die "needed from outside the medium: ${outside[*]}"
echo "Medium: $out_dir (setup, setup-cli and ${#to_ship[@]} libraries in setup-libs)"

# --- The medium as the installer reads it: findings are shown, errors fail the script.
status=0
"$out_dir/setup-cli" --check || status=$?
case $status in
  0) finished=1 ;;
  1) die "setup-cli --check found errors in the medium; $out_dir was removed" ;;
  *) die "setup-cli --check ended with exit status $status; $out_dir was removed" ;;
esac
