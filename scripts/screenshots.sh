#!/usr/bin/env bash
# Takes screenshots of the desktop program under Xvfb (a real X server without a screen), with
# the fonts of a Debian desktop: the main window as it opens, and the progress window with the
# main window during a copy, and for the whole update or none the message after Abbrechen and
# the main window on an installation whose last update was interrupted. The pictures are
# written to build/screenshots/.
#   scripts/screenshots.sh            take the pictures
#   scripts/screenshots.sh --docs     also copy the four that README shows to docs/
set -euo pipefail
cd "$(dirname "$0")/.."

docs=false
case "${1-}" in
  --docs) docs=true ;;
  "") ;;
  *) echo "Usage: scripts/screenshots.sh [--docs]" >&2; exit 64 ;;
esac

scripts/install-deps.sh
# The build keeps the type it was configured with; a new one gets the default.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target setup-screenshots
# The sample lies at a short fixed path, so the pictures do not depend on where the sources are.
sample=/tmp/setup-screenshots
scripts/make-sample.sh "$sample" >/dev/null
# The same update once more, as the whole update or none.
whole=/tmp/setup-screenshots-whole
scripts/make-sample.sh "$whole" >/dev/null
printf 'AllesOderNichts=Ja\r\n' >>"$whole/medium/Patch.Ini"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  build/src/gui/setup-screenshots "$sample/medium" "$sample/installation" build/screenshots \
  "$whole/medium" "$whole/installation"
rm -rf "$sample" "$whole"

if $docs; then
  mkdir -p docs
  cp build/screenshots/main-window.png build/screenshots/progress-window.png \
    build/screenshots/put-back-message.png build/screenshots/main-window-interrupted.png docs/
  echo "copied main-window.png, progress-window.png, put-back-message.png and" \
    "main-window-interrupted.png to docs/"
fi
