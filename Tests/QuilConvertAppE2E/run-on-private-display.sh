#!/usr/bin/env bash
# Runs a program on an X display of its own with a window manager and a tray, as a desktop has
# them: Xvfb chooses a free display number and reports it (-displayfd), so tests running at the
# same time never race for one; openbox manages the windows (focus, stacking, sizes) and trayer
# gives the display a system tray in the theme's grey, or, when QUIL_TRAY_TINT names a colour
# (0xeceff4 a light panel, 0x2e3440 a dark one), a wider tray of that colour so the icon is seen
# on it. Everything started here ends with the program.
#
#   run-on-private-display.sh PROGRAM [ARGUMENT...]
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
tray_pid=""
cleanup() {
    [[ -n $tray_pid ]] && kill "$tray_pid" 2>/dev/null || true
    [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A server on another display that ends just as this one starts may take the number's socket
# file with it (it removes the file by name, and the new server has made its own there): the
# display is then unreachable, and a client finds nothing to open. So the display is reached once
# before anything runs on it, and a server nobody can reach is started again.
start_xvfb() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1400x900x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 400); do
        [[ -s $work/display ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
        sleep 0.05
    done
    [[ -s $work/display ]] || { echo "run-on-private-display: Xvfb reported no display" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
}
for attempt in 1 2 3 4 5; do
    start_xvfb
    xprop -root >/dev/null 2>&1 && break
    echo "run-on-private-display: display $DISPLAY could not be reached; starting another" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    [[ $attempt -lt 5 ]] || exit 1
done

# The window manager, with its own (empty) configuration folder so no user's settings apply.
XDG_CONFIG_HOME="$work/wm-config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.05
done

start_tray() {
    if [[ -n ${QUIL_TRAY_TINT:-} ]]; then
        trayer --edge top --align right --widthtype pixel --width 160 --height 24 --transparent true \
            --tint "$QUIL_TRAY_TINT" --alpha 0 >>"$work/trayer.log" 2>&1 &
    else
        trayer --edge top --align right --widthtype request --height 24 --transparent false \
            >>"$work/trayer.log" 2>&1 &
    fi
    tray_pid=$!
}
# A loaded machine can take many seconds to bring trayer up, or lose it while it starts: wait up
# to a minute, starting it again if it ended, and say so rather than run the tests without a tray.
start_tray
tray_ready=""
for _ in $(seq 1 1200); do
    if xdotool search --classname trayer >/dev/null 2>&1; then
        tray_ready=1
        break
    fi
    kill -0 "$tray_pid" 2>/dev/null || start_tray
    sleep 0.05
done
if [[ -z $tray_ready ]]; then
    echo "run-on-private-display: trayer did not come up:" >&2
    cat "$work/trayer.log" >&2
    exit 1
fi

status=0
"$@" || status=$?
if [[ $status -ne 0 ]]; then
    kill -0 "$tray_pid" 2>/dev/null || echo "run-on-private-display: trayer had ended" >&2
    [[ -s $work/trayer.log ]] && { echo "run-on-private-display: trayer said:" >&2; cat "$work/trayer.log" >&2; }
fi
exit "$status"
