#!/usr/bin/env bash
# Takes screenshots of the desktop program under Xvfb (a real X server without a screen):
# the main window as it opens, and the progress window with the main window during a copy.
# The pictures are written to build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target setup-screenshots
scripts/make-sample.sh build/screenshots/sample >/dev/null
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  build/src/gui/setup-screenshots build/screenshots/sample/medium \
  build/screenshots/sample/installation build/screenshots
