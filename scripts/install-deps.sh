#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing quilconvert needs.
# Idempotent: only packages that are missing are installed, so a warm machine does nothing.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config
    # foundation
    libfmt-dev nlohmann-json3-dev libicu-dev libssl-dev libglib2.0-dev shared-mime-info
    # images
    libvips-dev libvips-tools libheif-dev libimagequant-dev libcgif-dev liblcms2-dev libexif-dev
    libexiv2-dev libjpeg62-turbo-dev
    # image engines: camera raw, PDF pages and drawing, the fonts drawn text falls back on
    libraw-dev libcairo2-dev libpango1.0-dev fonts-urw-base35
    libopencv-dev libopencv-contrib-dev opencv-data python3-onnx
    # audio and video
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
    # keyring, text recognition, network
    libsecret-1-dev gnome-keyring dbus dbus-bin dbus-daemon libtesseract-dev libleptonica-dev tesseract-ocr-eng
    libcurl4-openssl-dev
    # desktop: Qt, its SVG writer (the scalable app icon) and its own texts in every language
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-svg-dev qt6-translations-l10n
    # fonts that draw every language the app offers (Thai, Devanagari, Arabic, Hebrew, CJK, ...)
    fonts-noto-core fonts-noto-cjk
    # symbols, and the X server, window manager and tray the gallery and the X11 tests run on
    fonts-material-design-icons-iconfont xvfb xauth trayer openbox x11-utils
    # feedback form: TIFF screenshots from the clipboard, the receipt's colour emoji
    qt6-image-formats-plugins fonts-noto-color-emoji
    # global hot keys (keysyms) and the keys their X11 tests type
    libxcb-keysyms1-dev xdotool
    # the desktop entry's check
    desktop-file-utils
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev locales libtiff-dev libcpp-httplib-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
