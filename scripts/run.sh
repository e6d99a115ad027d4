#!/usr/bin/env bash
# Builds TOLMAR and its tools and starts them together.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
echo "Built. (The demo that starts the emulator, the virtual panels and TOLMAR comes next.)"
