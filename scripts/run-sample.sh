#!/usr/bin/env bash
# Sets up and builds the installer, lays out a sample medium and server installation under
# build/sample, and runs the update on them with setup-cli. Questions are answered on the
# terminal; afterwards the script shows what the update changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
scripts/make-sample.sh build/sample

inst=build/sample/installation
echo
echo "Running: setup-cli --medium build/sample/medium $inst"
status=0
build/src/cli/setup-cli --medium build/sample/medium --transcript build/sample/transcript.jsonl \
  "$inst" || status=$?
sleep 1  # the follow-up programs run on their own; give them a moment to log their start
echo
echo "setup-cli ended with exit status $status (0: installed, 1: refused, 2: cancelled, 3: failed)."
echo "--- $inst/Server.ini"
tr -d '\r' <"$inst/Server.ini"
echo "--- $inst/LOG/Historie"
tr -d '\r' <"$inst/LOG/Historie"
for log in "$inst/started.log" "$inst/Reports/started.log"; do
  [[ -f $log ]] && { echo "--- follow-up programs started ($log)"; cat "$log"; }
done
echo "--- the transcript of the run: build/sample/transcript.jsonl"
