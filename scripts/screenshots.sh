#!/usr/bin/env bash
# Renders the gallery of views, and the running app's own screens, to PNG files for a person to
# look at (never compared by tests).
#
#   scripts/screenshots.sh [--tray] [--light-tray] [--language CODE] [folder] [-- page ...]
#
# The build folder comes from BUILD_DIR (default build); the pictures go to `folder` (default
# $BUILD_DIR/screenshots). The gallery runs on a private Xvfb display on the xcb platform, so menus
# and popups can be taken from the X screen; --tray also starts Debian's trayer there, for pages
# that show the tray icon, on a dark grey panel, or with --light-tray on a light grey one (the app's
# own tray too). --language runs the app (and the gallery) with LANGUAGE set
# to CODE (tr, ar, ...), as a desktop in that language would. Without page names every page is
# rendered.
set -euo pipefail

cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
tray=0
tray_tint=0x2e3440
language=""
output=""
pages=()
while [ $# -gt 0 ]; do
    case "$1" in
        --tray) tray=1 ;;
        --light-tray) tray=1; tray_tint=0xeceff4 ;;
        --language) shift; language="${1:-}" ;;
        --) shift; pages+=("$@"); break ;;
        -*) echo "usage: $0 [--tray] [--light-tray] [--language CODE] [folder] [-- page ...]" >&2; exit 2 ;;
        *) if [ -z "$output" ]; then output="$1"; else pages+=("$1"); fi ;;
    esac
    shift
done
output="${output:-$build_dir/screenshots}"

gallery="$build_dir/Tests/QuilGallery"
if [ ! -x "$gallery" ]; then
    echo "screenshots: $gallery is missing; run 'make build' first" >&2
    exit 1
fi
for tool in xvfb-run xauth; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$output"

# Runs inside the X session that xvfb-run made: optionally a tray, then the gallery.
session='
set -euo pipefail
if [ "$1" = 1 ]; then
    if [ -n "${QUIL_TRAY_TINT:-}" ]; then
        trayer --edge top --align right --widthtype pixel --width 160 --height 24 --transparent true \
            --tint "$QUIL_TRAY_TINT" --alpha 0 &
    else
        trayer --edge top --align right --widthtype request --height 24 --transparent false &
    fi
    tray_pid=$!
    trap "kill $tray_pid 2>/dev/null || true" EXIT
    sleep 0.5
fi
shift
"$@"
'
xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" \
    env QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 LANGUAGE="$language" QUIL_TRAY_TINT="$tray_tint" \
    bash -c "$session" session "$tray" "$gallery" --output "$output" "${pages[@]}"

# The app itself, run end to end on a display of its own with a tray, leaves app-main.png,
# app-inspector.png and app-tray.png (only when every page is asked for).
app_test="$build_dir/Tests/QuilConvertAppE2ETests"
if [ ${#pages[@]} -eq 0 ] && [ -x "$app_test" ]; then
    QUIL_SCREENSHOTS_DIR="$(realpath "$output")" QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 LANGUAGE="$language" \
        QUIL_TRAY_TINT="$tray_tint" \
        Tests/QuilConvertAppE2E/run-on-private-display.sh "$app_test" \
        --gtest_filter='QuilConvertAppEndToEnd.ConvertsFromTheKeyboard*'
fi
