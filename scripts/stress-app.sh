#!/usr/bin/env bash
# Puts the desktop app under load the way a hurried user does, many times over: it starts with
# a batch of mixed media, several more launches at once hand their files over to it (the same
# files again while the batch runs), the batch starts (Ctrl+R), and the app is ended mid-batch
# with SIGTERM, which cancels what is running. Busy loops keep every core occupied meanwhile.
# Fails when an app process dies of a signal or exits with an error, when more than one app
# stays in charge, when a sanitizer reported anything, or when a hidden temporary file is left.
#
# usage: scripts/stress-app.sh <QuilConvertApp> <media folder> [rounds] [files per batch]
# <QuilConvertApp> is the launcher (build/QuilConvertApp); a copy of it must take its program along,
# in libexec/QuilConvertApp beside it.
# Without a display it runs itself on a private one (Xvfb and a window manager, through
# Tests/QuilConvertAppE2E/run-on-private-display.sh).
set -uo pipefail

app=${1:?usage: stress-app.sh <QuilConvertApp> <media folder> [rounds] [files per batch]}
media=${2:?media folder}
rounds=${3:-50}
count=${4:-200}
app=$(realpath "$app")
media=$(realpath "$media")
here=$(cd "$(dirname "$0")" && pwd)

if [[ -z ${QUIL_STRESS_ON_DISPLAY:-} ]]; then
    QUIL_STRESS_ON_DISPLAY=1 exec "$here/../Tests/QuilConvertAppE2E/run-on-private-display.sh" \
        bash "$here/stress-app.sh" "$app" "$media" "$rounds" "$count"
fi

# Lowest priority, so the machine's other work goes on; the app still has to share every core.
busy=()
for ((core = 0; core < $(nproc); core++)); do
    nice -n 19 bash -c 'while :; do :; done' &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

sources=()
for file in "$media"/*; do
    [[ -f $file ]] && sources+=("$file")
done
((${#sources[@]} > 0)) || { echo "stress-app: no files in $media" >&2; exit 1; }

failures=0
fail() {
    echo "stress-app: round $round: $*" >&2
    failures=$((failures + 1))
}

for ((round = 1; round <= rounds; round++)); do
    work=$(mktemp -d "${TMPDIR:-/tmp}/quil-stress-app.XXXXXX")
    mkdir -p "$work/home" "$work/runtime" "$work/media" "$work/reports"
    chmod 700 "$work/runtime"
    files=()
    for ((i = 0; i < count; i++)); do
        source=${sources[i % ${#sources[@]}]}
        copy="$work/media/$(printf %03d "$i")-$(basename "$source")"
        cp "$source" "$copy"
        files+=("$copy")
    done
    (
        export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
        export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
        export TSAN_OPTIONS="${TSAN_OPTIONS:-} log_path=$work/reports/tsan"
        export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0} log_path=$work/reports/asan"
        # Launches at once: one becomes the app, the others hand their files over to it.
        pids=()
        "$app" -- "${files[@]}" >"$work/launch-0.log" 2>&1 &
        pids+=($!)
        for ((k = 1; k <= 4; k++)); do
            "$app" -- "${files[@]:k*10:10}" >"$work/launch-$k.log" 2>&1 &
            pids+=($!)
        done
        window=""
        for _ in $(seq 1 600); do
            window=$(xdotool search --onlyvisible --classname QuilConvertApp 2>/dev/null | head -n 1)
            [[ -n $window ]] && break
            sleep 0.1
        done
        if [[ -n $window ]]; then
            xdotool windowactivate --sync "$window" >/dev/null 2>&1
            sleep 0.$((RANDOM % 10))
            xdotool key --clearmodifiers ctrl+r
            # The same files again while the batch runs.
            sleep 0.$((RANDOM % 10))
            "$app" -- "${files[@]:0:50}" >"$work/again.log" 2>&1
            echo "again=$?" >>"$work/statuses"
            sleep 0.$((RANDOM % 10))
        else
            echo "nowindow" >>"$work/statuses"
        fi
        # The launches that handed over have ended by now; exactly one app is left in charge.
        sleep 1
        running=()
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && running+=("$pid")
        done
        echo "running=${#running[@]}" >>"$work/statuses"
        for pid in "${running[@]}"; do
            kill -TERM "$pid" 2>/dev/null
        done
        # Quitting stops the batch first; a quit that never ends is a fault too.
        for _ in $(seq 1 1200); do
            alive=0
            for pid in "${running[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
            ((alive == 0)) && break
            sleep 0.1
        done
        if ((alive == 1)); then
            echo "hung=1" >>"$work/statuses"
            kill -KILL "${running[@]}" 2>/dev/null
        fi
        for pid in "${pids[@]}"; do
            wait "$pid"
            echo "launch=$?" >>"$work/statuses"
        done
    )
    while read -r line; do
        case $line in
        running=1 | nowindow) ;;
        running=*) fail "$line app processes in charge at once" ;;
        *=0) ;;
        *) fail "exit status ${line#*=} ($line); logs in $work" ;;
        esac
    done <"$work/statuses"
    grep -q '^nowindow' "$work/statuses" && fail "no window appeared; logs in $work"
    leftovers=$(find "$work/media" -name '.*' -type f | wc -l)
    ((leftovers > 0)) && fail "$leftovers hidden temporary file(s) left in $work/media"
    compgen -G "$work/reports/*" >/dev/null && fail "sanitizer reports in $work/reports"
    converted=$(find "$work/media" -type f | wc -l)
    echo "stress-app: round $round done, $((converted - count)) output(s); folder $work"
    if ((failures == 0)); then rm -rf "$work"; fi
done
echo "stress-app: $rounds round(s), $failures failure(s)"
((failures == 0))
