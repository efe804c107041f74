#!/usr/bin/env bash
# Sets up and builds the installer, lays out a sample medium and installation under build/,
# and starts the installer on them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

echo "The core libraries are built; the programs setup and setup-cli are not there yet."
