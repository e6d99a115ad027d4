#!/usr/bin/env bash
# The Windows programs end to end under Wine: tolmar.exe driven through its window by
# tolmar-drive.exe, against tolmar-sim.exe and the virtual panels of tolmar-panels (a Linux
# program) on pseudo-terminals linked into the Wine prefix as COM ports.
#
#   wine_e2e.sh --tolmar EXE --sim EXE --drive EXE --serial-check EXE --panels PATH
#
# The .exe files come from the cross build; PATH is the Linux tolmar-panels program.
#
# Everything runs in a scratch folder with its own X server (Xvfb) and its own WINEPREFIX, and
# is stopped at the end. Every wait blocks on a descriptor (a program's output, an answer of the
# driver) with a generous bound that only stops a hung run.
set -euo pipefail

BOUND=60         # seconds; a safety bound for every wait
PANEL_AP=3       # the panels sit on COM 2 to 9: Wine reports only COM1 to COM9 as existing
PANEL_RADIO=5
SILENT_PORTS=2,4

TOLMAR="" SIM="" DRIVE="" SERIAL_CHECK="" PANELS=""
while [ $# -gt 1 ]; do
    case "$1" in
        --tolmar) TOLMAR=$2 ;;
        --sim) SIM=$2 ;;
        --drive) DRIVE=$2 ;;
        --serial-check) SERIAL_CHECK=$2 ;;
        --panels) PANELS=$2 ;;
        *) break ;;
    esac
    shift 2
done
[ $# -eq 0 ] || { echo "usage: $0 --tolmar EXE --sim EXE --drive EXE --serial-check EXE --panels PATH" >&2; exit 2; }
for program in "$TOLMAR" "$SIM" "$DRIVE" "$SERIAL_CHECK" "$PANELS"; do
    [ -f "$program" ] || { echo "FAIL: '$program' not found (build the Windows and the Linux programs first)" >&2; exit 1; }
done
TOLMAR=$(realpath "$TOLMAR") SIM=$(realpath "$SIM") DRIVE=$(realpath "$DRIVE")
SERIAL_CHECK=$(realpath "$SERIAL_CHECK") PANELS=$(realpath "$PANELS")
for tool in wine wineboot wineserver Xvfb; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

T=$(mktemp -d "${TMPDIR:-/tmp}/tolmar-wine.XXXXXX")
WORK=$T/work
mkdir -p "$WORK"
failures=0
xvfb_pid=""
declare -A PID=()

cleanup() {
    local status=$?
    set +e
    [ -n "${DRIVE_IN:-}" ] && exec {DRIVE_IN}>&-
    [ -n "${SIM_IN:-}" ] && exec {SIM_IN}>&-
    [ -n "${PANELS_IN:-}" ] && exec {PANELS_IN}>&-
    for name in "${!PID[@]}"; do kill "${PID[$name]}" 2>/dev/null; done
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    for name in "${!PID[@]}"; do wait "${PID[$name]}" 2>/dev/null; done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    if [ "$status" -ne 0 ] || [ "${KEEP:-0}" = 1 ]; then
        echo "logs kept in $T"
    else
        rm -rf "$T"
    fi
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

pass() { echo "ok: $*"; }

# ---- Output logs, read from a mark on ----------------------------------------------------------
declare -A LOG=() MARK=()

mark() { MARK[$1]=$(wc -l <"${LOG[$1]}"); }

# expect NAME REGEX: waits until a line after NAME's mark matches; the mark moves past it.
expect() {
    local name=$1 regex=$2 line number fd tail_pid deadline remaining
    number=${MARK[$name]}
    exec {fd}< <(exec tail -n +"$((number + 1))" -F "${LOG[$name]}" 2>/dev/null)
    tail_pid=$!
    deadline=$((SECONDS + BOUND))
    while remaining=$((deadline - SECONDS)); [ "$remaining" -gt 0 ]; do
        IFS= read -r -t "$remaining" -u "$fd" line || break
        number=$((number + 1))
        if [[ $line =~ $regex ]]; then
            MARK[$name]=$number
            kill "$tail_pid" 2>/dev/null
            exec {fd}<&-
            return 0
        fi
    done
    kill "$tail_pid" 2>/dev/null
    exec {fd}<&-
    echo "  (no line matching '$regex' in ${LOG[$name]} within ${BOUND}s)"
    return 1
}

check_expect() {  # NAME REGEX WHAT
    if expect "$1" "$2"; then pass "$3"; else fail "$3"; fi
}

# ---- X server and Wine prefix --------------------------------------------------------------------
mkfifo "$T/xready"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$T/xready" >"$T/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t "$BOUND" display <"$T/xready" || true
[ -n "$display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
export WINEPREFIX=$T/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers in a fresh prefix

# One wine server for the whole run; its own messages go to a log of their own.
mkdir -p "$WINEPREFIX"
wineserver -p >"$T/wineserver.log" 2>&1 || { echo "FAIL: wineserver -p"; exit 1; }
timeout "$((2 * BOUND))" wineboot -i >"$T/wineboot.log" 2>&1 || { echo "FAIL: wineboot -i"; exit 1; }
# Only the virtual panels' links are COM ports here (not the prefix's default com1).
rm -f "$WINEPREFIX"/dosdevices/com*

winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# ---- The programs -------------------------------------------------------------------------------
# start_console NAME COMMAND...: runs a console program with a fifo on its input (its fd in
# NAME_IN) and its output in a log.
start_console() {
    local name=$1 var
    shift
    LOG[$name]=$T/$name.log
    : >"${LOG[$name]}"
    MARK[$name]=0
    mkfifo "$T/$name.in"
    (cd "$WORK" && exec "$@" <"$T/$name.in" >"${LOG[$name]}" 2>&1) &
    PID[$name]=$!
    var=${name^^}_IN
    local fd
    exec {fd}>"$T/$name.in"
    printf -v "$var" '%s' "$fd"
}

stop_console() {  # NAME: ends it with quit, then waits for it
    local name=$1 var
    var=${name^^}_IN
    echo quit >&"${!var}" || true
    eval "exec ${!var}>&-"
    printf -v "$var" '%s' ""
    wait "${PID[$name]}" 2>/dev/null || true
    unset "PID[$name]"
    rm -f "$T/$name.in"
}

start_sim() {  # options of tolmar-sim
    start_console sim wine "$SIM" "$@"
    expect sim "serving as" || { fail "tolmar-sim.exe did not start"; return 1; }
}

sim() { echo "$*" >&"$SIM_IN"; }
panel() { echo "$*" >&"$PANELS_IN"; }

# The driver answers each command with one line, read from a fifo of its own.
mkfifo "$T/drive.in" "$T/drive.out"
(cd "$WORK" && exec wine "$DRIVE" <"$T/drive.in" >"$T/drive.out" 2>"$T/drive.err") &
PID[drive]=$!
exec {DRIVE_IN}>"$T/drive.in"
exec {DRIVE_OUT}<"$T/drive.out"

drive() {  # COMMAND...: prints the answer without "ok "; fails on "fail ..."
    local answer
    echo "$*" >&"$DRIVE_IN"
    IFS= read -r -t "$BOUND" -u "$DRIVE_OUT" answer || { echo "driver gave no answer to: $*"; return 1; }
    answer=${answer%$'\r'}
    case "$answer" in
        "ok") echo ""; return 0 ;;
        "ok "*) echo "${answer#ok }"; return 0 ;;
        *) echo "$answer"; return 1 ;;
    esac
}

check_drive() {  # EXPECTED WHAT COMMAND...: the driver's answer must be EXPECTED
    local expected=$1 what=$2 got
    shift 2
    if got=$(drive "$@") && [ "$got" = "$expected" ]; then
        pass "$what"
    else
        fail "$what: expected '$expected', got '$got'"
    fi
}

start_tolmar() { drive start "$(winpath "$TOLMAR")" >/dev/null || fail "tolmar.exe did not start"; }

close_tolmar() { check_drive "exit 0" "tolmar.exe closes" close; }

ini_is() {  # TOP LEFT WHAT: tolmar.ini holds exactly these two records
    local expected
    expected=$(printf '" %s"\r\n" %s"\r\n' "$1" "$2" | od -An -c)
    if [ -f "$WORK/tolmar.ini" ] && [ "$(od -An -c <"$WORK/tolmar.ini")" = "$expected" ]; then
        pass "$3"
    else
        fail "$3: tolmar.ini is '$(od -An -c <"$WORK/tolmar.ini" 2>/dev/null | tr -s ' ')'"
    fi
}

# ---- 1. The caption without a server, and the settings file ----------------------------------
echo "== caption without a server; the settings file"
start_tolmar
check_drive "TOLMAR - Cannot link to FSUIPC or WideClient" "caption without a server" caption
check_drive "0x0000FF" "lamp pbAP red at start" lamp pbAP
close_tolmar
ini_is 100 100 "no settings file: closing writes top 100, left 100"

# "Hardware" starts ZirEdu.bat from the current folder; this one reports on a fifo.
printf '"1500"\r\n"3000"\r\n' >"$WORK/tolmar.ini"
printf 'echo started> hardware.fifo\r\n' >"$WORK/ZirEdu.bat"
mkfifo "$WORK/hardware.fifo"
exec {HARDWARE}<>"$WORK/hardware.fifo"
start_tolmar
check_drive "" "Hardware" click Hardware
if IFS= read -r -t "$BOUND" -u "$HARDWARE" line && [ "${line%$'\r'}" = started ]; then
    pass "Hardware starts ZirEdu.bat"
else
    fail "Hardware did not start ZirEdu.bat"
fi
exec {HARDWARE}<&-
close_tolmar
ini_is 1500 3000 "the window keeps the position read from the settings file"

# ---- 2. The caption with a server ------------------------------------------------------------
echo "== caption with a server"
caption_case() {  # EXPECTED_CAPTION SIM_OPTIONS...
    local expected=$1
    shift
    start_sim "$@" || return
    start_tolmar
    check_drive "$expected" "caption with tolmar-sim.exe $*" caption
    close_tolmar
    stop_console sim
}
caption_case "TOLMAR v1.5.0 - On FlightSim"
caption_case "TOLMAR v1.5.0 - On XPlane" --xplane
caption_case "TOLMAR - Incorrect version of FSUIPC, or not FSUIPC" --server-version 0x19980004
caption_case "TOLMAR - Maybe running on WideClient, but FS not running on Server, or wrong FSUIPC" \
    --fs98 --server-version 0x19980004

# A server that never answers: every send times out (last error 1460), so code 12 after about
# 23 seconds of retries.
start_sim
sim fault noanswer
start_tolmar
check_drive "TOLMAR - IPC sendmessage failed all retries" "caption when the server never answers" caption
close_tolmar
stop_console sim

# ---- 3. The panels ---------------------------------------------------------------------------
echo "== panels"
start_console panels "$PANELS" --ap "$PANEL_AP" --radio "$PANEL_RADIO" --silent "$SILENT_PORTS" \
    --ports-dir "$WINEPREFIX/dosdevices" --trace
expect panels "^ready " || { fail "tolmar-panels did not start"; exit 1; }

# The COM layer on its own, against the AP panel.
if (cd "$WORK" && timeout "$BOUND" wine "$SERIAL_CHECK" "$PANEL_AP") >"$T/serial-check.log" 2>&1; then
    pass "COM port layer against the AP panel"
else
    fail "COM port layer: $(grep -v '^$' "$T/serial-check.log" | tr '\n' ';')"
fi

start_sim
start_tolmar
check_drive "TOLMAR v1.5.0 - On FlightSim" "caption with the server" caption

# Ready the simulator's values before connecting, so that the first frames carry them.
sim set 0x07CC 2 49152      # heading 270
sim set 0x07BC 4 1          # autopilot master on
sim set 0x0350 2 0x1345     # NAV1 113.45
sim set 0x0330 2 16208      # QNH 1013

mark panels
connected_from=${MARK[panels]}
check_drive "" "Connect" click Connect
check_drive "COM $PANEL_AP" "Connect shows the AP panel's port" text txtStatus
check_drive "COM $PANEL_RADIO" "Connect shows the radio panel's port" text txtStatus1
# The radio probe finds the AP panel's port held and skips it: its identify code never
# reaches the AP panel's line.
if grep -q '^ap .*39383931383638340d' "${LOG[panels]}"; then
    fail "the radio panel's identify code reached the AP panel"
else
    pass "the port held by the AP link is not probed for the radio panel"
fi

# Simulator to panels.
check_expect panels "^ap state .*heading=270 .*lamps=master" "heading and master switch reach the AP panel"
MARK[panels]=$connected_from
check_expect panels "^radio state .*nav1=113\.45 .*qnh=1013" "NAV1 and QNH reach the radio panel"
check_drive "TOLMAR v1.5.0 - Connected" "caption while the panels run" caption

# Panels to simulator, once the start countdown is over (a change taken during the first five
# ticks after Connect is not written, by design): wait for the sixth frame of each cycle.
countdown_over=1
for _ in 1 2 3 4 5 6; do
    expect panels "^ap rx " && expect panels "^radio rx " || countdown_over=0
done
[ "$countdown_over" = 1 ] || fail "the panels did not receive six frames each"
mark sim
mark panels
panel ap heading 90
check_expect sim "write 0x07CC 2 = 0x4000 " "heading turned on the AP panel reaches 0x07CC"
check_expect panels "^ap state identified=1 pending=0 .*heading=90 " "the AP panel's change is acknowledged"
mark sim
mark panels
panel radio nav1 110.50
check_expect sim "write 0x0350 2 = 0x1050 " "NAV1 tuned on the radio panel reaches 0x0350"
check_expect panels "^radio state identified=1 pending=0 nav1=110\.50 " "the radio panel's change is acknowledged"

# And the simulator's changes while the cycles run (a panel change still unacknowledged would
# win over them, by design; both are acknowledged by now).
mark panels
sim set 0x07CC 2 32768      # heading 180
check_expect panels "^ap state .*heading=180 " "a heading changed in the simulator reaches the AP panel"
mark panels
sim set 0x0330 2 16000      # QNH 1000
check_expect panels "^radio state .*qnh=1000" "QNH changed in the simulator reaches the radio panel"

# The lamp shows frames taken. One tick may miss a late reply on a busy machine, so the lamp
# is read again after each of the next frames, three times at most.
mark panels
lamp_ok=0
for _ in 1 2 3; do
    lamp=$(drive lamp pbAP) || true
    case "$lamp" in 0x00FF00 | 0x00FFFF) lamp_ok=1; break ;; esac
    expect panels "^ap rx " || break
done
if [ "$lamp_ok" = 1 ]; then pass "lamp pbAP shows frames taken"; else fail "lamp pbAP is '$lamp' while the AP panel answers"; fi

# DisConnect releases both panels (the radio panel first; the panels' log may show them in
# either order, as they are read in one pass).
mark panels
released_from=${MARK[panels]}
check_drive "" "DisConnect" click DisConnect
check_expect panels "^radio released" "DisConnect sends the radio panel its release code"
MARK[panels]=$released_from
check_expect panels "^ap released" "DisConnect sends the AP panel its release code"
check_drive " " "DisConnect empties the AP status box" text txtStatus
check_drive " " "DisConnect empties the radio status box" text txtStatus1

# Closing writes the settings file: the position the window was given at start.
rm -f "$WORK/tolmar.ini"
close_tolmar
ini_is 1500 3000 "closing writes tolmar.ini"
stop_console sim
stop_console panels

echo "== $failures failure(s)"
[ "$failures" -eq 0 ]
