#!/usr/bin/env bash
# Builds TOLMAR and its tools and starts them together: tolmar-sim (the simulator's side of the
# link), tolmar-panels (the AP and radio panels on pseudo-terminals) and tolmar, which connects
# to both panels. On a desktop the window opens and the panels take the terminal. Without a
# display it runs under Xvfb, moves values both ways, prints what the panels and the simulator
# saw, saves a screenshot of the window and says where it is. See docs/running.md.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMAR_GUI=ON -DTOLMAR_TESTS=ON
cmake --build build -j "$(nproc)"

repo=$(pwd)
sim_exe=$repo/build/tools/sim/tolmar-sim
panels_exe=$repo/build/tools/panels/tolmar-panels
tolmar_exe=$repo/build/platform/linux/tolmar
wait_window=$repo/build/tests/e2e/tolmar-wait-window
# tolmar keeps its settings file (tolmar.ini) in the directory it starts in.
run_dir=$repo/build/run
mkdir -p "$run_dir"
scratch=$(mktemp -d)
sim_pid='' panels_pid='' tolmar_pid='' xvfb_pid=''

cleanup() {
    local pid
    for pid in $tolmar_pid $panels_pid $sim_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# The demo's own COM ports: the virtual panels link them into a private ports folder, so that a
# real ports folder of this user is neither used nor changed.
export XDG_CONFIG_HOME=$scratch/config
ports_dir=$XDG_CONFIG_HOME/tolmar/ports
title="TOLMAR v1.5.0 - On FlightSim"

# Waits (at most $3 seconds) until the file $1 has a line containing $2.
wait_line() {
    grep -q -m1 -F -- "$2" < <(timeout "${3:-20}" tail -n +1 -F "$1" 2>/dev/null)
}

# "Connect" is at 60, 60 twips, 855 x 315: its middle is 32, 14 pixels into the window.
click_connect() {
    xdotool mousemove --sync --window "$1" 32 14 click 1
}

# The simulator first: tolmar opens the link once, at start-up. Its first line says it serves.
sim_log=$run_dir/tolmar-sim.log
mkfifo "$scratch/sim-in"
"$sim_exe" <"$scratch/sim-in" >"$sim_log" 2>&1 &
sim_pid=$!
exec 4>"$scratch/sim-in"
if ! wait_line "$sim_log" "serving as" 30; then
    echo "tolmar-sim did not start:" >&2
    cat "$sim_log" >&2
    exit 1
fi
head -n 1 "$sim_log"
sim() { echo "$*" >&4; }
# Some autopilot and radio settings to start from.
sim set 0x07CC 2 0x4000     # heading 90
sim set 0x07D4 4 119862221  # altitude 6000 ft
sim set 0x07E2 2 250
sim set 0x0350 2 0x1345   # NAV1 113.45
sim set 0x0352 2 0x1005   # NAV2 110.05
sim set 0x034C 2 0x0234   # ADF1 234
sim set 0x02D4 2 0x0345   # ADF2 345
sim set 0x0330 2 16208    # QNH 1013

if [ -n "${DISPLAY:-}" ]; then
    # A desktop: the panels take this terminal; a moment later TOLMAR opens its window and is
    # connected to them.
    (
        sleep 1
        cd "$run_dir"
        "$tolmar_exe" >"$run_dir/tolmar.log" 2>&1 &
        read -r window_id _ < <("$wait_window" "$title" 30) || exit 0
        click_connect "$window_id"
        wait
    ) &
    tolmar_pid=$!
    echo "TOLMAR starts and connects to the virtual panels below; the simulator's trace is in"
    echo "$sim_log. Try 'ap heading 270' or 'radio nav1 110.50'; 'quit' ends the demo."
    "$panels_exe" --ap 3 --radio 5 --silent 2,4 --ports-dir "$ports_dir" || true
    pkill -TERM -f "^$tolmar_exe\$" 2>/dev/null || true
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

panels_log=$run_dir/tolmar-panels.log
mkfifo "$scratch/panels-in"
"$panels_exe" --ap 3 --radio 5 --silent 2,4 --ports-dir "$ports_dir" --trace \
    <"$scratch/panels-in" >"$panels_log" 2>&1 &
panels_pid=$!
exec 5>"$scratch/panels-in"
panel() { echo "$*" >&5; }
if ! wait_line "$panels_log" "ready" 30; then
    echo "tolmar-panels did not start:" >&2
    cat "$panels_log" >&2
    exit 1
fi

(cd "$run_dir" && exec "$tolmar_exe") >"$run_dir/tolmar.log" 2>&1 &
tolmar_pid=$!
if ! shown=$("$wait_window" "$title" 30); then
    echo "The window \"$title\" did not appear; tolmar said:" >&2
    cat "$run_dir/tolmar.log" >&2
    exit 1
fi
read -r window_id geometry <<<"$shown"
echo "tolmar is running on the virtual display $DISPLAY: window \"$title\", $geometry."

step() { printf '\n== %s\n' "$*"; }
# Shows the panels' lines and the simulator's writes that came since the step began.
show_since() {
    local panels_from=$1 sim_from=$2
    { tail -n +"$panels_from" "$panels_log" | grep -E ' (state|identified)' || true; } |
        sed 's/^/  panel: /'
    { tail -n +"$sim_from" "$sim_log" | grep -E '^ *write ' | grep -v 0x330A || true; } |
        sed 's/^ */  sim:   /'
}
mark() { echo "$(($(wc -l <"$panels_log") + 1)) $(($(wc -l <"$sim_log") + 1))"; }

step "Connect: TOLMAR finds the AP panel on COM 3 and the radio panel on COM 5"
at=$(mark)
click_connect "$window_id"
wait_line "$panels_log" "ap identified" 30 && wait_line "$panels_log" "radio identified" 30 ||
    { echo "the panels were not found; see $panels_log" >&2; exit 1; }
sleep 3 # the start countdown: five ticks
show_since $at

step "In the simulator: heading 270, NAV1 117.95, QNH 1020; the panels follow"
at=$(mark)
sim set 0x07CC 2 0xC000
sim set 0x0350 2 0x1795
sim set 0x0330 2 16320
wait_line "$panels_log" "heading=270" 10 && wait_line "$panels_log" "nav1=117.95" 10 || true
show_since $at

step "On the panels: heading 45, autopilot master on, NAV2 110.50; TOLMAR writes them"
at=$(mark)
panel ap heading 45
panel ap toggle master
panel radio nav2 110.50
wait_line "$sim_log" "write 0x07CC 2 = 0x2000" 10 && wait_line "$sim_log" "write 0x0352 2 = 0x1050" 10 ||
    true
sleep 1
show_since $at

screenshot=$run_dir/tolmar-window.png
import -display "$DISPLAY" -window "$window_id" "$scratch/window.png"
# No window manager runs here to draw a title bar: draw one with the title the X server reports.
caption=$(xprop -display "$DISPLAY" -id "$window_id" WM_NAME | sed -n 's/^WM_NAME([A-Z_]*) = "\(.*\)"$/\1/p')
convert "$scratch/window.png" -background '#d8d8d8' -gravity north -splice 0x22 -fill black \
    -pointsize 13 -annotate +0+4 "${caption:-$title}" "$screenshot"

step "Done"
echo "Screenshot of the window: $screenshot"
echo "The whole exchange: $sim_log (simulator trace) and $panels_log (panel frames)."
echo "Settings file: $run_dir/tolmar.ini (written when the window closes)."

# Close it the way the operator would (the window closes, the settings are saved).
kill -TERM "$tolmar_pid"
wait "$tolmar_pid" || true
tolmar_pid=''
