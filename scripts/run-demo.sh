#!/usr/bin/env bash
# Shows quilconvert at work on the given files (or, with none, freshly generated samples: a photo
# with GPS data, a phone HEIC, a short video with sound and an audio clip). On a desktop (DISPLAY
# or WAYLAND_DISPLAY set) it opens the desktop app with them queued. Without a display, or when
# the app cannot open, it converts each to a few targets with the built quilconvert, inspects
# every input and output, and prints a table; those outputs go to <build dir>/demo/out. The given
# files themselves are only read.
#
# usage: scripts/run-demo.sh <build dir> [FILE...]
set -euo pipefail

build_dir=${1:-build}
shift || true
cli="$build_dir/quilconvert"
sample_maker="$build_dir/Tests/quil_sample_media"
demo_dir="$build_dir/demo"
out_dir="$demo_dir/out"

if [[ ! -x $cli ]]; then
    echo "run-demo: $cli is missing; build first (make build)" >&2
    exit 1
fi

inputs=("$@")
if ((${#inputs[@]} == 0)); then
    if [[ ! -x $sample_maker ]]; then
        echo "run-demo: $sample_maker is missing (it is built with the tests); pass FILES=... instead" >&2
        exit 1
    fi
    rm -rf "$demo_dir/samples"
    mkdir -p "$demo_dir/samples"
    mapfile -t inputs < <("$sample_maker" "$demo_dir/samples")
    if ((${#inputs[@]} == 0)); then
        echo "run-demo: $sample_maker made no sample files" >&2
        exit 1
    fi
fi
app="$build_dir/QuilConvertApp"
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -x $app ]]; then
    echo "Opening QuilConvert with ${#inputs[@]} file(s) queued; press Ctrl+R in it to convert them."
    status=0
    "$app" -- "${inputs[@]}" || status=$?
    if ((status == 0)); then
        exit 0
    fi
    echo "run-demo: the app could not open (exit status $status); converting in the terminal instead" >&2
fi

# Each run empties the output folder, so a given file inside it would be deleted before it is read.
out_real=$(realpath -m "$out_dir")
for input in "${inputs[@]}"; do
    if [[ $(realpath -m "$input") == "$out_real"/* ]]; then
        echo "run-demo: $input lies in $out_dir, which each run empties; copy it elsewhere first" >&2
        exit 1
    fi
done
rm -rf "$out_dir"
mkdir -p "$out_dir"

# The value of `key` in one line of quilconvert's JSON: strings without their quotes and escapes.
json_field() {
    local json=$1 key=$2 value
    if [[ $json =~ \"$key\":\"(([^\"\\]|\\.)*)\" ]]; then
        value=${BASH_REMATCH[1]}
        value=${value//\\\//\/}
        value=${value//\\\"/\"}
        printf '%s' "${value//\\\\/\\}"
    elif [[ $json =~ \"$key\":([^,\}]*) ]]; then
        printf '%s' "${BASH_REMATCH[1]}"
    fi
}

human_size() {
    LC_ALL=C awk -v b="$1" 'BEGIN {
        if (b >= 1048576) printf "%.1f MB", b / 1048576;
        else if (b >= 1024) printf "%.1f KB", b / 1024;
        else printf "%d B", b }'
}

row_format='%-16s %-26s %10s  %-22s %-14s %-9s %8s\n'
rule=$(printf '%.0s-' {1..112})

# A row for a step that failed, with quilconvert's message.
failed_row() {
    printf '%-16s failed: %s\n' "$1" "$2"
}

# One table row describing `path`, as quilconvert inspect sees it.
inspect_row() {
    local step=$1 path=$2 time=$3 json kind width height duration details codec meta
    json=$("$cli" inspect "$path" --json) || {
        failed_row "$step" "inspecting $(basename "$path"): $(json_field "$json" error)"
        return
    }
    kind=$(json_field "$json" kind)
    width=$(json_field "$json" width)
    height=$(json_field "$json" height)
    duration=$(json_field "$json" durationSeconds)
    details=$kind
    [[ -n $width && -n $height ]] && details+=" ${width}x${height}"
    [[ -n $duration ]] && details+=$(LC_ALL=C awk -v d="$duration" 'BEGIN { printf " %.1fs", d }')
    codec=$(json_field "$json" codec)
    meta=none
    [[ $(json_field "$json" hasExifOrGPS) == true ]] && meta=present
    printf "$row_format" "$step" "$(basename "$path")" \
        "$(human_size "$(json_field "$json" fileSizeBytes)")" "$details" "${codec:-?}" "$meta" "$time"
}

# The targets each kind of input is converted to.
targets_for() {
    case $1 in
    image) echo "jpg png heic" ;;
    video) echo "mp4 gif webm" ;;
    audio) echo "m4a mp3 wav" ;;
    esac
}

"$cli" --version
echo
printf "$row_format" "STEP" "FILE" "SIZE" "CONTENT" "CODEC" "METADATA" "TIME"
echo "$rule"

failures=0
for input in "${inputs[@]}"; do
    name=$(basename "$input")
    stem=${name%.*}
    if ! info=$("$cli" inspect "$input" --json); then
        failed_row "inspect $name" "$(json_field "$info" error)"
        failures=$((failures + 1))
        echo "$rule"
        continue
    fi
    inspect_row "input" "$input" ""
    kind=$(json_field "$info" kind)

    for target in $(targets_for "$kind"); do
        output="$out_dir/$stem-$target.$target"
        if result=$("$cli" convert "$input" --to "$target" --out "$output" --json); then
            inspect_row "convert -> $target" "$(json_field "$result" outputPath)" \
                "$(json_field "$result" elapsedMs) ms"
        else
            failed_row "convert -> $target" "$(json_field "$result" error)"
            failures=$((failures + 1))
        fi
    done

    if [[ $kind == image ]]; then
        extension=${name##*.}
        [[ $extension == "$name" ]] && extension=jpg
        output="$out_dir/$stem-clean.$extension"
        if result=$("$cli" strip-exif "$input" --out "$output" --json); then
            inspect_row "strip-exif" "$(json_field "$result" outputPath)" ""
        else
            failed_row "strip-exif" "$(json_field "$result" error)"
            failures=$((failures + 1))
        fi
    fi
    echo "$rule"
done

echo "Outputs are in $out_dir"
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
    echo "To open the desktop app instead, run 'make run' in a desktop session (DISPLAY or WAYLAND_DISPLAY set)."
fi
if ((failures > 0)); then
    echo "run-demo: $failures step(s) failed" >&2
    exit 1
fi
