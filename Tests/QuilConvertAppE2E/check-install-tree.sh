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
for path in bin/QuilConvertApp bin/quilconvert \
    share/applications/com.lumigrove.quilconvert.desktop \
    share/icons/hicolor/256x256/apps/com.lumigrove.quilconvert.png \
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
icon=$prefix/share/icons/hicolor/256x256/apps/com.lumigrove.quilconvert.png
if [[ -s $icon ]] && [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') != 89504e470d0a1a0a ]]; then
    echo "the icon is not a PNG" >&2
    status=1
elif [[ -s $icon ]] && [[ $(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n') != 0000010000000100 ]]; then
    echo "the icon is not 256 x 256" >&2
    status=1
fi
desktop-file-validate "$prefix/share/applications/com.lumigrove.quilconvert.desktop" || status=1
exit $status
