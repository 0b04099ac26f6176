#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks the tree a desktop needs.
#
#   check-install-tree.sh BUILD_DIR
set -euo pipefail

build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
status=0
icons=()
for size in 16 22 24 32 48 64 128 256 512; do
    icons+=("share/icons/hicolor/${size}x${size}/apps/com.lumigrove.quilconvert.png")
done
for path in bin/QuilConvertApp libexec/QuilConvertApp bin/quilconvert libexec/quilconvert \
    share/applications/com.lumigrove.quilconvert.desktop \
    "${icons[@]}" share/icons/hicolor/scalable/apps/com.lumigrove.quilconvert.svg \
    share/quilconvert/release-log.jsonl; do
    if [[ ! -s $prefix/$path ]]; then
        echo "missing: $path" >&2
        status=1
    fi
done
if [[ -e $prefix/share/quilconvert/com.lumigrove.quilconvert.desktop ]]; then
    echo "the desktop entry belongs in share/applications only" >&2
    status=1
fi
# Each PNG is as large as the folder it sits in says.
for size in 16 22 24 32 48 64 128 256 512; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/com.lumigrove.quilconvert.png
    [[ -s $icon ]] || continue
    if [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
        echo "the ${size}-px icon is not a PNG" >&2
        status=1
    elif [[ $(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n') != $(printf '%08x%08x' "$size" "$size") ]]; then
        echo "the ${size}-px icon is not $size x $size" >&2
        status=1
    fi
done
svg=$prefix/share/icons/hicolor/scalable/apps/com.lumigrove.quilconvert.svg
if [[ -s $svg ]] && ! grep -q '<svg' "$svg"; then
    echo "the scalable icon is not an SVG" >&2
    status=1
fi
desktop-file-validate "$prefix/share/applications/com.lumigrove.quilconvert.desktop" || status=1
exit $status
