#!/usr/bin/env bash
# Builds TOLMAR and its tools and starts them together: tolmar-sim (the simulator's side of the
# link) and tolmar, whose window is then titled "TOLMAR v1.5.0 - On FlightSim".
# On a desktop the window simply opens; close it to end. Without a display it runs under Xvfb,
# saves a screenshot of the window and says where it is. See docs/running.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

repo=$(pwd)
sim_exe=$repo/build/tools/sim/tolmar-sim
tolmar_exe=$repo/build/platform/linux/tolmar
wait_window=$repo/build/tests/e2e/tolmar-wait-window
# tolmar keeps its settings file (tolmar.ini) in the directory it starts in.
run_dir=$repo/build/run
mkdir -p "$run_dir"
scratch=$(mktemp -d)
sim_pid='' tolmar_pid='' xvfb_pid=''

cleanup() {
    local pid
    for pid in $tolmar_pid $sim_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# The simulator first: tolmar opens the link once, at start-up. Its first line says it serves.
coproc SIM { exec "$sim_exe" --quiet 2>&1; }
sim_pid=$SIM_PID
if ! read -r -t 30 -u "${SIM[0]}" ready || [[ $ready != *"serving as"* ]]; then
    echo "tolmar-sim did not start: ${ready:-no answer}" >&2
    exit 1
fi
echo "$ready"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting tolmar; its settings file is $run_dir/tolmar.ini. Close the window to end."
    (cd "$run_dir" && exec "$tolmar_exe")
    exit 0
fi

# No display: a private X server on a free display number (Xvfb tells it once it accepts).
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! read -r -t 30 number <"$scratch/display"; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$number"

title="TOLMAR v1.5.0 - On FlightSim"
(cd "$run_dir" && exec "$tolmar_exe") >"$run_dir/tolmar.log" 2>&1 &
tolmar_pid=$!
if ! shown=$("$wait_window" "$title" 30); then
    echo "The window \"$title\" did not appear; tolmar said:" >&2
    cat "$run_dir/tolmar.log" >&2
    exit 1
fi
read -r window_id geometry <<<"$shown"
screenshot=$run_dir/tolmar-window.png
import -display "$DISPLAY" -window "$window_id" "$scratch/window.png"
# No window manager runs here to draw a title bar: draw one with the title the X server reports.
convert "$scratch/window.png" -background '#d8d8d8' -gravity north -splice 0x22 -fill black \
    -pointsize 13 -annotate +0+4 "$title" "$screenshot"
echo "tolmar is running on the virtual display $DISPLAY: window \"$title\", $geometry."
echo "Screenshot of the window: $screenshot"
echo "Settings file: $run_dir/tolmar.ini (written when the window closes)."

# Close it the way the operator would (the window closes, the settings are saved).
kill -TERM "$tolmar_pid"
wait "$tolmar_pid" || true
tolmar_pid=''
