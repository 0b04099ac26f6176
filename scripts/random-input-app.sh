#!/usr/bin/env bash
# Hands the desktop app random input for a while, the way a careless hand does: clicks, right
# clicks, drags and wheel turns anywhere on its windows, and keys (Tab, Return, Escape, arrows,
# Ctrl+R, Delete, letters) in any order, with a batch of media loaded. Now and then it also
# drops 500 files at once on it (a second launch handing them over), switches the language
# through the File menu, clicks the toolbar's presets and language button in a burst, quits
# mid-batch (Ctrl+R, then Ctrl+Q, now and then with another launch handing files over while it
# quits), or closes the window and opens it again from another launch.
# When the app ends (a click on Quit does that) it is started again. Meant for a sanitizer build:
# fails when the app or a launch handing files over dies of a signal or exits with an error, or
# when a sanitizer reported anything.
#
# usage: scripts/random-input-app.sh <QuilConvertApp> <media folder> [seconds] [seed]
# <QuilConvertApp> is the launcher (build/QuilConvertApp); a copy of it must take its program along,
# in libexec/QuilConvertApp beside it.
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
# A drop of 500 files: links to the media under other names, in a folder of their own.
mkdir -p "$work/media/drop"
for ((i = 0; i < 500; i++)); do
    ln "${files[i % ${#files[@]}]}" "$work/media/drop/$i-$(basename "${files[i % ${#files[@]}]}")"
done
drop=("$work/media/drop"/*)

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

# Launches that hand files over (or only raise the window) while the app runs; each must end well.
helpers=()
helper() {
    "$app" -- "$@" >>"$work/helpers.log" 2>&1 &
    helpers+=($!)
}
check_helpers() {
    local pid status
    local -A ended=()
    # One that came while the app was between launches became the app itself: it is ended as the
    # app is, by SIGTERM, which quits it cleanly; one still starting, or still handing its files
    # over, may end by the signal itself (143).
    for pid in "${helpers[@]}"; do
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid"
            ended[$pid]=1
        fi
    done
    for pid in "${helpers[@]}"; do
        wait "$pid"
        status=$?
        if ((status != 0)) && ! ((status == 143 && ${ended[$pid]:-0})); then
            echo "random-input: a launch handing files over ended with status $status; log $work/helpers.log" >&2
            failures=$((failures + 1))
        fi
    done
    helpers=()
}
# The largest window of the app is its main one.
main_window() {
    local id best="" area=0
    for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
        if ((WIDTH * HEIGHT > area)); then
            area=$((WIDTH * HEIGHT))
            best=$id
        fi
    done
    echo "$best"
}

keys=(Tab Tab Tab shift+Tab Return space Escape Escape Up Down Left Right Home End Delete BackSpace
      ctrl+r ctrl+a ctrl+o ctrl+comma a z 1 F1 Page_Up Page_Down)
start_app
end=$((SECONDS + seconds))
actions=0
hidden_since=0
while ((SECONDS < end)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        check_exit
        check_helpers
        start_app
        sleep 2
        continue
    fi
    # Any window of the app: the main one, a menu, a dialog or a panel it opened.
    mapfile -t windows < <(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null)
    if ((${#windows[@]} == 0)); then
        # A click on the window's close button leaves only the tray icon: after a while another
        # launch opens the window again, as a hand on the tray or the launcher would.
        if ((hidden_since == 0)); then
            hidden_since=$SECONDS
        elif ((SECONDS - hidden_since >= 5)); then
            hidden_since=0
            helper
        fi
        sleep 0.2
        continue
    fi
    hidden_since=0
    window=${windows[RANDOM % ${#windows[@]}]}
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || continue
    ((WIDTH > 0 && HEIGHT > 0)) || continue
    x=$((X + RANDOM % WIDTH))
    y=$((Y + RANDOM % HEIGHT))
    case $((RANDOM % 16)) in
    0 | 1 | 2 | 3) xdotool mousemove "$x" "$y" click 1 ;;
    4) xdotool mousemove "$x" "$y" click 3 ;;
    5) xdotool mousemove "$x" "$y" click $((4 + RANDOM % 2)) click $((4 + RANDOM % 2)) ;;
    6) xdotool mousemove "$x" "$y" mousedown 1 mousemove $((X + RANDOM % WIDTH)) $((Y + RANDOM % HEIGHT)) mouseup 1 ;;
    7) xdotool mousemove "$x" "$y" click --repeat 2 1 ;;
    10) helper "${drop[@]}" ;;
    11)
        # File > Language > one of the languages, by keyboard from the menu bar's first title.
        main=$(main_window)
        if [[ -n $main ]] && eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"; then
            downs=()
            for ((d = RANDOM % 12; d > 0; d--)); do downs+=(Down); done
            xdotool mousemove $((X + 20)) $((Y + 10)) click 1 key Down Down Down Down Right "${downs[@]}" Return
        fi
        ;;
    12)
        # A burst of clicks over the toolbar and the preset strip.
        main=$(main_window)
        if [[ -n $main ]] && eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null)"; then
            for ((c = 0; c < 8; c++)); do
                xdotool mousemove $((X + RANDOM % WIDTH)) $((Y + 25 + RANDOM % 120)) click 1
            done
        fi
        ;;
    13)
        xdotool key --clearmodifiers ctrl+r sleep 0.$((RANDOM % 10)) key --clearmodifiers ctrl+q
        # Half the time another launch comes while the app is still quitting, handing files over.
        if ((RANDOM % 2)); then
            sleep 0.0$((RANDOM % 10))
            helper "${files[@]:0:1 + RANDOM % ${#files[@]}}"
        fi
        ;;
    14)
        main=$(main_window)
        if [[ -n $main ]]; then
            xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4 2>/dev/null
            sleep 0.$((RANDOM % 10))
            helper
        fi
        ;;
    *) xdotool key --clearmodifiers "${keys[RANDOM % ${#keys[@]}]}" ;;
    esac
    actions=$((actions + 1))
    sleep 0.0$((RANDOM % 10))
done
if kill -0 "$app_pid" 2>/dev/null; then
    # The quit tested here is that of a running app: it is sent once the app shows its window
    # (or a minute later). A launch still loading its libraries takes it as well (its launcher
    # holds the signal until the app can quit), but that is the end-to-end tests' case.
    for _ in $(seq 1 600); do
        [[ -n $(main_window) ]] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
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
check_helpers
if compgen -G "$work/reports/*" >/dev/null; then
    echo "random-input: sanitizer reports in $work/reports" >&2
    failures=$((failures + 1))
fi
echo "random-input: seed $seed, $actions actions, $launches launch(es), $failures failure(s); folder $work"
if ((failures == 0)); then rm -rf "$work"; fi
((failures == 0))
