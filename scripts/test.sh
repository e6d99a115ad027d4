#!/usr/bin/env bash
# The whole test suite: installs what is missing, then builds and tests the Linux build, the
# sanitizer build and the Windows cross build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

echo "== Form (clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== Linux build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMAR_GUI=ON -DTOLMAR_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --label-exclude bench

echo "== Sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLMAR_SANITIZE=ON -DTOLMAR_GUI=OFF \
      -DTOLMAR_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" --label-exclude 'bench|e2e'

echo "== Windows build (mingw-w64) and its tests under Wine"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DTOLMAR_PANELS_EXE="$PWD/build/tools/panels/tolmar-panels"
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure --label-regex wine
