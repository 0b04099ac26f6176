#!/usr/bin/env bash
# Runs many command-line conversions at once over a folder of mixed media (images, video, audio;
# native and ffmpeg-child targets) and interrupts some of them mid-run, with SIGTERM or SIGINT
# (a Ctrl+C) at a random moment of their first second. Fails when a run dies of anything but the
# interruption it was sent, when a sanitizer reported anything, or when a hidden temporary file or
# a half-written output is left behind.
#
# usage: scripts/stress-cli.sh <quilconvert> <media folder> [parallel runs] [rounds]
# Each round writes into a fresh folder under $TMPDIR. Sanitizer reports land in that folder
# when the build has one (TSAN_OPTIONS/ASAN_OPTIONS get a log_path there).
set -uo pipefail

cli=${1:?usage: stress-cli.sh <quilconvert> <media folder> [parallel runs] [rounds]}
media=${2:?media folder}
parallel=${3:-6}
rounds=${4:-1}
cli=$(realpath "$cli")

targets_for() {
    case "${1,,}" in
    *.jpg | *.jpeg | *.png | *.tif | *.tiff | *.heic | *.gif) echo "png jpg webp heic" ;;
    *.webp) echo "png jpg" ;;
    *.mp4 | *.mov | *.mkv | *.webm) echo "mp4 mkv webm gif m4a" ;;
    *.wav | *.mp3 | *.flac | *.m4a) echo "m4a wav mp3" ;;
    *) echo "png" ;;
    esac
}

failures=0
for ((round = 1; round <= rounds; round++)); do
    work=$(mktemp -d "${TMPDIR:-/tmp}/quil-stress-cli.XXXXXX")
    mkdir -p "$work/out" "$work/reports"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-} log_path=$work/reports/tsan"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0} log_path=$work/reports/asan"
    : >"$work/runs"
    n=0
    for input in "$media"/*; do
        [[ -f $input ]] || continue
        for target in $(targets_for "$input"); do
            n=$((n + 1))
            # Every fifth run is interrupted, after a random 1 to 999 ms; every other one of those
            # with SIGINT. The start of a run (the signal handlers not yet in place) is hit too.
            interrupt=0
            signal=TERM
            if ((n % 5 == 0)); then interrupt=$((1 + RANDOM % 999)); fi
            if ((n % 10 == 0)); then signal=INT; fi
            printf '%s\t%s\t%s\t%s\t%s\n' "$input" "$target" "$work/out/$n-$(basename "${input%.*}").$target" "$interrupt" "$signal" >>"$work/runs"
        done
    done
    # One line per run: exit status, whether it was interrupted, the command.
    export cli
    tr '\n' '\0' <"$work/runs" | xargs -0 -P "$parallel" -I{} bash -c '
        IFS=$'"'"'\t'"'"' read -r input target output interrupt signal <<<"$1"
        if ((interrupt > 0)); then
            timeout --preserve-status -s "$signal" "$(printf "0.%03d" "$interrupt")" "$cli" convert "$input" --to "$target" --out "$output" --json >/dev/null 2>&1
        else
            "$cli" convert "$input" --to "$target" --out "$output" --json >/dev/null 2>&1
        fi
        printf "%s\t%s\t%s\t%s %s\n" "$?" "$interrupt" "$signal" "$input" "$target"
    ' _ {} >"$work/statuses"

    # 0 converted, 1 refused (a broken input), 143 or 130 interrupted by the SIGTERM or SIGINT
    # it was sent.
    while IFS=$'\t' read -r status interrupt signal what; do
        if [[ $status == 0 || $status == 1 ]]; then continue; fi
        if [[ $interrupt != 0 && $status == 143 && $signal == TERM ]]; then continue; fi
        if [[ $interrupt != 0 && $status == 130 && $signal == INT ]]; then continue; fi
        sent=""
        if [[ $interrupt != 0 ]]; then sent=" (SIG$signal sent after $interrupt ms)"; fi
        echo "stress-cli: round $round: exit status $status for $what$sent" >&2
        failures=$((failures + 1))
    done <"$work/statuses"
    leftovers=$(find "$work/out" -name '.*' -type f | wc -l)
    if ((leftovers > 0)); then
        echo "stress-cli: round $round: $leftovers hidden temporary file(s) left in $work/out" >&2
        failures=$((failures + 1))
    fi
    if compgen -G "$work/reports/*" >/dev/null; then
        echo "stress-cli: round $round: sanitizer reports in $work/reports" >&2
        failures=$((failures + 1))
    fi
    echo "stress-cli: round $round: $(wc -l <"$work/statuses") runs, $(awk -F'\t' '$1==0' "$work/statuses" | wc -l) converted, folder $work"
done
((failures == 0))
