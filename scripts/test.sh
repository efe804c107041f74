#!/usr/bin/env bash
# Sets up, builds and runs every test: a plain build and one under AddressSanitizer and
# UndefinedBehaviorSanitizer, after checking that the sources are formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== format check"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror

jobs=$(nproc)
for config in plain sanitize; do
  dir=build-test-$config
  sanitize=OFF
  [[ $config == sanitize ]] && sanitize=ON
  echo "== $config build"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=$sanitize >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $config tests"
  # Tests labelled "slow" run once, in the plain build.
  skip_slow=()
  [[ $config == sanitize ]] && skip_slow=(-LE slow)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${skip_slow[@]}"
done
