#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and checks that both programs, the
# menu entry and its icon arrive where the desktop looks for them, and that the programs run.
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/setup-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect() {
  local test=$1 path=$2
  if ! test "$test" "$prefix/$path"; then
    echo "missing after install: $path" >&2
    failed=1
  fi
}
expect -x bin/setup
expect -x bin/setup-cli
expect -f share/applications/update-installer.desktop
expect -f share/icons/hicolor/scalable/apps/update-installer.svg
expect -f share/polkit-1/actions/com.quenda.update-installer.policy
((failed == 0)) || exit 1

desktop-file-validate "$prefix/share/applications/update-installer.desktop"
grep -qx 'Exec=setup' "$prefix/share/applications/update-installer.desktop"
grep -qx 'Icon=update-installer' "$prefix/share/applications/update-installer.desktop"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/update-installer.svg"
policy=$prefix/share/polkit-1/actions/com.quenda.update-installer.policy
xmllint --noout "$policy"
# pkexec finds the action by the program's path and its first argument.
grep -q '<annotate key="org.freedesktop.policykit.exec.path">/.*/bin/setup-cli</annotate>' "$policy"
grep -q '<annotate key="org.freedesktop.policykit.exec.argv1">--desktop-helper</annotate>' "$policy"

version=$("$prefix/bin/setup-cli" --version)
[[ $version == "setup-cli 2.9" ]] || { echo "installed setup-cli says: $version" >&2; exit 1; }
echo "installed into $prefix: setup, setup-cli, the menu entry, its icon and the polkit action"
