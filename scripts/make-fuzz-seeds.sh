#!/usr/bin/env bash
# Tiny seed files for the fuzz targets (Tests/Fuzz/CMakeLists.txt), made with vips and ffmpeg:
#   scripts/make-fuzz-seeds.sh OUT [TILED_HEIC_TOOL]
# OUT/images: one small picture of each still format we read, with EXIF and a profile where the
# format keeps them, an animated WebP and GIF, a tiled and a YCbCr TIFF, a progressive JPEG;
# OUT/heif: HEIC and AVIF, and (given build-fuzz/Tests/Fuzz/fuzz_tiled_heic) grids of tiles;
# OUT/media: a fraction of a second of each container and sound format we read.
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh OUT [TILED_HEIC_TOOL]}
tool=${2:-}
mkdir -p "$out/images" "$out/heif" "$out/media"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 16x12 picture with some structure, and one with alpha.
vips black "$work/b.v" 16 12 --bands 3
vips linear "$work/b.v" "$work/rgb.v" "1 1 1" "40 120 200" --uchar
vips gaussnoise "$work/n.v" 16 12 --mean 128 --sigma 40
vips cast "$work/n.v" "$work/nu.v" uchar
vips bandjoin "$work/rgb.v $work/nu.v" "$work/rgba.v"
vips copy "$work/rgba.v" "$work/rgba2.v" --interpretation srgb
vips copy "$work/rgb.v" "$work/rgb2.v" --interpretation srgb

img=$out/images
vips jpegsave "$work/rgb2.v" "$img/plain.jpg" --Q 50
vips jpegsave "$work/rgb2.v" "$img/progressive.jpg" --Q 50 --interlace
vips jpegsave "$work/rgb2.v" "$img/restart.jpg" --Q 50 --restart-interval 1
vips pngsave "$work/rgba2.v" "$img/alpha.png"
vips pngsave "$work/rgb2.v" "$img/interlaced.png" --interlace
vips gifsave "$work/rgb2.v" "$img/still.gif"
vips webpsave "$work/rgba2.v" "$img/lossless.webp" --lossless
vips webpsave "$work/rgb2.v" "$img/lossy.webp" --Q 30
vips tiffsave "$work/rgb2.v" "$img/strips.tif"
vips tiffsave "$work/rgba2.v" "$img/tiled.tif" --tile --tile-width 16 --tile-height 16 --compression deflate
vips tiffsave "$work/rgb2.v" "$img/jpeg.tif" --compression jpeg --Q 40
vips tiffsave "$work/rgb2.v" "$img/pyramid.tif" --tile --pyramid --tile-width 16 --tile-height 16
# YCbCr without JPEG compression, subsampled as ffmpeg writes it.
ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 -pix_fmt yuv420p "$img/ycbcr.tif" || true
vips jp2ksave "$work/rgb2.v" "$img/plain.jp2" || true
# EXIF (an orientation, a camera, a GPS directory) in a JPEG, a PNG and a WebP.
/usr/bin/python3 - "$img" <<'PY'
import sys
from PIL import Image
exif = Image.Exif()
exif[0x0112] = 6
exif[0x010F] = "Maker"
exif[0x0110] = "Camera"
exif[0x8825] = {1: "N", 2: (1.0, 2.0, 3.0)}
picture = Image.new("RGB", (16, 12), (90, 30, 200))
for name in ("oriented.jpg", "exif.png", "exif.webp"):
    picture.save(f"{sys.argv[1]}/{name}", exif=exif.tobytes())
PY
# Animations: a few frames of 8x8.
ffmpeg -v error -y -f lavfi -i testsrc=size=8x8:rate=4 -frames:v 3 -loop 0 "$img/animated.gif"
ffmpeg -v error -y -f lavfi -i testsrc=size=8x8:rate=4 -frames:v 3 -c:v libwebp -loop 0 "$img/animated.webp" || true
ffmpeg -v error -y -f lavfi -i testsrc=size=8x8:rate=4 -frames:v 3 -plays 0 -f apng "$img/animated.png" || true
ffmpeg -v error -y -f lavfi -i testsrc=size=16x12 -frames:v 1 "$img/plain.bmp" || true

heif=$out/heif
vips heifsave "$work/rgb2.v" "$heif/plain.heic" --Q 30 || true
vips heifsave "$work/rgba2.v" "$heif/alpha.heic" --Q 30 || true
vips heifsave "$work/rgb2.v" "$heif/plain.avif" --compression av1 --Q 30 --effort 0 || true
cp "$heif"/* "$img"/ 2>/dev/null || true
if [[ -n "$tool" ]]; then
    # built with the sanitizers like the targets; what libvips keeps until exit is no finding
    ASAN_OPTIONS=detect_leaks=0 "$tool" "$heif"
fi

media=$out/media
src=(-f lavfi -i testsrc=size=16x16:rate=5 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.4)
ffmpeg -v error -y "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 16k "$media/clip.mp4"
ffmpeg -v error -y "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -b:a 16k -movflags +faststart "$media/faststart.mov"
ffmpeg -v error -y "${src[@]}" -c:v libvpx -c:a libopus -b:a 8k "$media/clip.webm" || true
ffmpeg -v error -y "${src[@]}" -c:v mpeg4 -c:a pcm_s16le "$media/clip.mkv"
ffmpeg -v error -y "${src[@]}" -c:v mjpeg -c:a pcm_u8 "$media/clip.avi"
ffmpeg -v error -y "${src[@]}" -c:v mpeg2video -c:a mp2 "$media/clip.ts"
ffmpeg -v error -y "${src[@]}" -c:v flv1 -c:a pcm_s16le -ar 11025 "$media/clip.flv" || true
snd=(-f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.3)
ffmpeg -v error -y "${snd[@]}" "$media/sound.wav"
ffmpeg -v error -y "${snd[@]}" -c:a pcm_s16be "$media/sound.aiff"
ffmpeg -v error -y "${snd[@]}" "$media/sound.caf"
ffmpeg -v error -y "${snd[@]}" "$media/sound.flac"
ffmpeg -v error -y "${snd[@]}" -c:a libmp3lame -b:a 8k "$media/sound.mp3"
ffmpeg -v error -y "${snd[@]}" -c:a libmp3lame -b:a 8k -write_xing 1 "$media/vbr.mp3" || true
ffmpeg -v error -y "${snd[@]}" -c:a libvorbis "$media/sound.ogg" || true
ffmpeg -v error -y "${snd[@]}" -c:a aac -b:a 8k "$media/sound.m4a"
ffmpeg -v error -y "${snd[@]}" -c:a wmav2 "$media/sound.wma" || true
ls -l "$out"/* | awk '{s+=$5} END {print "seeds:", NR, "files,", s, "bytes"}'
