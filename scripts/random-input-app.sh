#!/usr/bin/env bash
# Hands the desktop app random input for a while, the way a careless hand does: clicks, right
# clicks, drags and wheel turns anywhere on its windows, and keys (Tab, Return, Escape, arrows,
# Ctrl+R, Delete, letters) in any order, with a batch of media loaded. When the app ends (a click
# on Quit does that) it is started again. Meant for a sanitizer build: fails when the app dies of
# a signal or exits with an error, or when a sanitizer reported anything.
#
# usage: scripts/random-input-app.sh <QuilConvertApp> <media folder> [seconds] [seed]
# Without a display it runs itself on a private one (Xvfb, a window manager and a tray, through
# Tests/QuilConvertAppE2E/run-on-private-display.sh). The seed makes the input repeatable.
set -uo pipefail

app=${1:?usage: random-input-app.sh <QuilConvertApp> <media folder> [seconds] [seed]}
media=${2:?media folder}
seconds=${3:-600}
seed=${4:-$RANDOM}
app=$(realpath "$app")
media=$(realpath "$media")
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${QUIL_RANDOM_INPUT_ON_DISPLAY:-} ]]; then
    QUIL_RANDOM_INPUT_ON_DISPLAY=1 exec "$here/../Tests/QuilConvertAppE2E/run-on-private-display.sh" \
        bash "$here/random-input-app.sh" "$app" "$media" "$seconds" "$seed"
fi

RANDOM=$seed
work=$(mktemp -d "${TMPDIR:-/tmp}/quil-random-input.XXXXXX")
mkdir -p "$work/home" "$work/runtime" "$work/media" "$work/reports"
chmod 700 "$work/runtime"
for file in "$media"/*; do
    [[ -f $file ]] && cp "$file" "$work/media/"
done
files=("$work/media"/*)

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0} log_path=$work/reports/asan"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1} log_path=$work/reports/ubsan"
# Every service address points at a closed local port: nothing random input opens reaches out.
export LUMIGROVE_FEEDBACK_BASE_URL=http://127.0.0.1:9 LUMIGROVE_API_URL=http://127.0.0.1:9
export LUMIGROVE_AI_MODELS_URL=http://127.0.0.1:9/m
# Links the app opens go nowhere.
export BROWSER=true

failures=0
launches=0
app_pid=""
start_app() {
    launches=$((launches + 1))
    "$app" -- "${files[@]}" >"$work/launch-$launches.log" 2>&1 &
    app_pid=$!
}
check_exit() {
    wait "$app_pid"
    local status=$?
    echo "random-input: launch $launches ended with status $status"
    if ((status != 0)); then
        echo "random-input: launch $launches failed (status $status); log $work/launch-$launches.log" >&2
        failures=$((failures + 1))
    fi
}

keys=(Tab Tab Tab shift+Tab Return space Escape Escape Up Down Left Right Home End Delete BackSpace
      ctrl+r ctrl+a ctrl+o ctrl+comma a z 1 F1 Page_Up Page_Down)
start_app
end=$((SECONDS + seconds))
actions=0
while ((SECONDS < end)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        check_exit
        start_app
        sleep 2
        continue
    fi
    # Any window of the app: the main one, a menu, a dialog or a panel it opened.
    mapfile -t windows < <(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null)
    if ((${#windows[@]} == 0)); then
        sleep 0.2
        continue
    fi
    window=${windows[RANDOM % ${#windows[@]}]}
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || continue
    ((WIDTH > 0 && HEIGHT > 0)) || continue
    x=$((X + RANDOM % WIDTH))
    y=$((Y + RANDOM % HEIGHT))
    case $((RANDOM % 10)) in
    0 | 1 | 2 | 3) xdotool mousemove "$x" "$y" click 1 ;;
    4) xdotool mousemove "$x" "$y" click 3 ;;
    5) xdotool mousemove "$x" "$y" click $((4 + RANDOM % 2)) click $((4 + RANDOM % 2)) ;;
    6) xdotool mousemove "$x" "$y" mousedown 1 mousemove $((X + RANDOM % WIDTH)) $((Y + RANDOM % HEIGHT)) mouseup 1 ;;
    7) xdotool mousemove "$x" "$y" click --repeat 2 1 ;;
    *) xdotool key --clearmodifiers "${keys[RANDOM % ${#keys[@]}]}" ;;
    esac
    actions=$((actions + 1))
    sleep 0.0$((RANDOM % 10))
done
if kill -0 "$app_pid" 2>/dev/null; then
    kill -TERM "$app_pid"
    # Quitting stops a running batch first; a quit that never ends is a fault too.
    for _ in $(seq 1 1200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "random-input: the app did not end after SIGTERM; its threads in $work/hung-stacks.txt" >&2
        failures=$((failures + 1))
        gdb -p "$app_pid" -batch -ex "thread apply all bt" >"$work/hung-stacks.txt" 2>&1
        kill -KILL "$app_pid"
    fi
fi
check_exit
if compgen -G "$work/reports/*" >/dev/null; then
    echo "random-input: sanitizer reports in $work/reports" >&2
    failures=$((failures + 1))
fi
echo "random-input: seed $seed, $actions actions, $launches launch(es), $failures failure(s); folder $work"
if ((failures == 0)); then rm -rf "$work"; fi
((failures == 0))
