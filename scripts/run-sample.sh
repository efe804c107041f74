#!/usr/bin/env bash
# Sets up and builds the installer, lays out a sample medium and server installation under
# build/sample, and starts the installer on them: the desktop program setup when a display is
# there (it is started from the medium, as on a real CD, with the installation already opened
# in its directory list: press OK), otherwise setup-cli in the terminal. Afterwards the script
# shows what the update changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the two programs it may start: the tests and fuzz targets are scripts/test.sh's.
cmake --build build -j "$(nproc)" --target setup setup-cli
scripts/make-sample.sh build/sample

medium=$PWD/build/sample/medium
inst=$PWD/build/sample/installation
status=0
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
  cp build/src/gui/setup "$medium/setup"
  echo
  echo "Starting $medium/setup in $inst"
  (cd "$inst" && "$medium/setup") || status=$?
else
  echo
  echo "No display: running setup-cli --medium $medium $inst"
  build/src/cli/setup-cli --medium "$medium" --transcript build/sample/transcript.jsonl \
    "$inst" || status=$?
  echo "setup-cli ended with exit status $status" \
    "(0: installed, 1: refused, 2: cancelled, 3: failed)."
fi
sleep 1  # the follow-up programs run on their own; give them a moment to log their start
echo "--- $inst/Server.ini"
tr -d '\r' <"$inst/Server.ini"
echo "--- $inst/LOG/Historie"
tr -d '\r' <"$inst/LOG/Historie"
for log in "$inst/started.log" "$inst/Reports/started.log"; do
  if [[ -f $log ]]; then
    echo "--- follow-up programs started ($log)"
    cat "$log"
  fi
done
