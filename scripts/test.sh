#!/usr/bin/env bash
# Sets up, builds and runs every test, with compiler warnings as errors:
#  - after checking that the sources are formatted, a plain build and one under
#    AddressSanitizer and UndefinedBehaviorSanitizer (Debug), and the optimised Release build
#    that users make, each with the test suite (which also installs each build into a
#    scratch prefix and replays the fuzz targets' seeds);
#  - a medium made of the sample with the Release programs (scripts/test-medium.sh);
#  - the Ansible collection's rollout over installations on this machine with those programs, also
#    over an sshd of its own, and Ansible's own checks of the collection
#    (scripts/test-ansible.sh);
#  - when clang with libFuzzer is there, the fuzz targets, each run for a fixed number of
#    inputs grown from its seeds.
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
  # Tests labelled "slow" run once, in the plain build; the sanitize and Release builds run
  # every other test.
  skip_slow=()
  [[ $config != plain ]] && skip_slow=(-LE slow)
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${skip_slow[@]}"
done

echo "== medium"
scripts/test-medium.sh build-test-release

echo "== ansible"
scripts/test-ansible.sh build-test-release

fuzzer_probe='extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }'
if command -v clang++ >/dev/null &&
  clang++ -x c++ -fsanitize=fuzzer -o /dev/null - <<<"$fuzzer_probe" 2>/dev/null; then
  echo "== fuzz build"
  cmake -S . -B build-test-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DSETUP_FUZZ=ON -DSETUP_WERROR=ON >/dev/null
  cmake --build build-test-fuzz -j "$jobs" --target fuzz
  echo "== fuzz runs"
  ctest --test-dir build-test-fuzz -R '\.fuzz$' --output-on-failure
else
  echo "== SKIP fuzz targets: no clang with libFuzzer here"
fi
