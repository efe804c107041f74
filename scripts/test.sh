#!/usr/bin/env bash
# Sets up, builds and runs every test, with compiler warnings as errors: a plain build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer (Debug), and the optimised Release build
# that users make, each with the whole test suite, after checking that the sources are formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== format check"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror

jobs=$(nproc)
for config in plain sanitize release; do
  dir=build-test-$config
  options=(-DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=OFF)
  [[ $config == sanitize ]] && options=(-DCMAKE_BUILD_TYPE=Debug -DSETUP_SANITIZE=ON)
  [[ $config == release ]] && options=(-DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF)
  echo "== $config build"
  cmake -S . -B "$dir" -G Ninja -DSETUP_WERROR=ON "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $config tests"
  # Tests labelled "slow" run once, in the plain build.
  skip_slow=()
  [[ $config == sanitize ]] && skip_slow=(-LE slow)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${skip_slow[@]}"
done
