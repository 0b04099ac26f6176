#!/usr/bin/env python3
"""Convert small healthy media of every kind the command line takes to every output format, and
print a matrix of what happened.

Each input is made here with libvips (`vips`) and the `ffmpeg` program. An input the reference
decoders decode whole must convert: the output must decode whole too, with the input's size (or
the even size a 4:2:0 encoder needs) and about its length. A refusal must name what is wrong; no
run may hang (60 s each), crash, or leave a file under the final name when it fails.

  scripts/media-sweep.py [--cli build/quilconvert] [--work DIR]
                         [--only NAME,...] [--to FORMAT,...] [--interrupt] [--folder DIR]
                         [--max-dim N] [--keep-exif] [--quick-judge]

Cells: ok; refused (with the first words of the message); HANG, CRASH, LEFT (a file under the
final name after a failure), BAD (the output does not decode, or has the wrong size or length,
or lost what the source holds and the target takes: the sound of a clip, a picture's
transparency or frames, or its first picture looks turned or mirrored against the source as
ffmpeg or libvips show it; --quick-judge leaves these out),
UNCLEAR (a refusal in other words than one "Error: ..." line, or in a library's words).
--folder sweeps real files found in DIR instead, judged by what ffmpeg and libvips read of them:
one that neither reads whole need not convert, but must be refused clearly.
--interrupt instead sends SIGINT one second into a long conversion of each kind and checks that
the command line ends within 5 s and leaves nothing behind.
"""

import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TARGETS = ["jpg", "png", "heic", "tiff", "gif", "mp4H264", "mp4HEVC", "movProRes", "m4aAAC", "wav",
           "mkvFFmpeg", "webmFFmpeg", "mp3FFmpeg", "webpFFmpeg"]
EXTENSION = {"jpg": "jpg", "png": "png", "heic": "heic", "tiff": "tiff", "gif": "gif", "mp4H264": "mp4",
             "mp4HEVC": "mp4", "movProRes": "mov", "m4aAAC": "m4a", "wav": "wav", "mkvFFmpeg": "mkv",
             "webmFFmpeg": "webm", "mp3FFmpeg": "mp3", "webpFFmpeg": "webp"}
CLI_NAME = {"jpg": "jpg", "png": "png", "heic": "heic", "tiff": "tiff", "gif": "gif", "mp4H264": "h264",
            "mp4HEVC": "hevc", "movProRes": "prores", "m4aAAC": "m4a", "wav": "wav", "mkvFFmpeg": "mkv",
            "webmFFmpeg": "webm", "mp3FFmpeg": "mp3", "webpFFmpeg": "webp"}
IMAGE_TARGETS = {"jpg", "png", "heic", "tiff", "gif", "webpFFmpeg"}
VIDEO_TARGETS = {"gif", "mp4H264", "mp4HEVC", "movProRes", "m4aAAC", "wav", "mkvFFmpeg", "webmFFmpeg", "mp3FFmpeg"}
AUDIO_TARGETS = {"m4aAAC", "wav", "mp3FFmpeg"}
# a library's or the system's own words, which tell a user nothing of their file
UNCLEAR_WORDS = ["Output file #0", "does not contain any stream", "Image encoding failed", "Cannot attach",
                 "vips_", "VipsForeign", "Invalid argument", "Unknown error", "Operation not permitted",
                 "Error number", "std::", "basic_string", "what()", "(null)"]
STILL_OUTPUTS = {"jpg", "png", "heic", "tiff", "webpFFmpeg"}
SOUND_OUTPUTS = {"m4aAAC", "wav", "mp3FFmpeg"}


def run(arguments, **kwargs):
    return subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def must(arguments):
    result = run(arguments)
    if result.returncode != 0:
        raise RuntimeError(" ".join(arguments) + "\n" + result.stderr[-2000:])


def ffmpeg(*arguments):
    must(["ffmpeg", "-v", "error", "-y", *arguments])


def vips(*arguments):
    must(["vips", *arguments])


def with_orientation(jpeg, orientation, out):
    """Copies a JPEG, adding an EXIF block with only the orientation tag."""
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0)
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + entry + struct.pack(">I", 0)
    payload = b"Exif\x00\x00" + tiff
    segment = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    data = open(jpeg, "rb").read()
    open(out, "wb").write(data[:2] + segment + data[2:])


# name -> (kind, maker(path), expected (width, height) or None, expected seconds or None)
def inputs(folder):
    made = {}

    def image(name, size, maker):
        made[name] = ("image", maker, size, None)

    def clip(name, kind, seconds, size, maker):
        made[name] = (kind, maker, size, seconds)

    p = lambda name: os.path.join(folder, name)

    def noise(path, w, h, bands=3, fmt=None, interpretation=None, extra=()):
        base = p(".noise-%dx%dx%d.v" % (w, h, bands))
        vips("gaussnoise", base + ".g.v", str(w), str(h), "--mean", "128", "--sigma", "40")
        if bands > 1:
            vips("bandjoin", " ".join([base + ".g.v"] * bands), base)
        else:
            shutil.copy(base + ".g.v", base)
        vips("cast", base, base + ".c.v", fmt or "uchar")
        source = base + ".c.v"
        if interpretation:
            vips("copy", source, base + ".i.v", "--interpretation", interpretation)
            source = base + ".i.v"
        vips("copy", source, path + "".join(extra))

    for w, h in [(1, 1), (1, 2), (2, 1), (33, 17)]:
        for ext in ["png", "jpg"]:
            image("%dx%d.%s" % (w, h, ext), (w, h), lambda path, w=w, h=h: noise(path, w, h))
    image("rgb16.png", (37, 21), lambda path: noise(path, 37, 21, 3, "ushort", "rgb16"))
    image("grey16.png", (37, 21), lambda path: noise(path, 37, 21, 1, "ushort", "grey16"))
    image("grey.jpg", (37, 21), lambda path: noise(path, 37, 21, 1, None, "b-w"))
    image("greyalpha.png", (37, 21), lambda path: noise(path, 37, 21, 2, None, "b-w"))
    image("rgba.png", (37, 21), lambda path: noise(path, 37, 21, 4, None, "srgb"))
    image("cmyk.jpg", (37, 21), lambda path: noise(path, 37, 21, 4, None, "cmyk"))
    image("palette-alpha.png", (37, 21), lambda path: noise(path, 37, 21, 4, None, "srgb", ["[palette]"]))
    image("progressive.jpg", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[interlace]"]))
    for orientation in [2, 3, 5, 6, 7, 8]:
        def oriented(path, orientation=orientation):
            noise(path + ".plain.jpg", 37, 21)
            with_orientation(path + ".plain.jpg", orientation, path)
        upright = (21, 37) if orientation >= 5 else (37, 21)
        image("orient%d.jpg" % orientation, upright, oriented)

    def multipage(path):
        noise(path + ".tall.v", 37, 63)
        vips("tiffsave", path + ".tall.v", path, "--page-height", "21")
    image("multipage.tif", (37, 21), multipage)
    image("plain.tif", (37, 21), lambda path: noise(path, 37, 21))
    image("plain.bmp", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1", path))
    image("plain.jp2", (37, 21), lambda path: noise(path, 37, 21))
    image("plain.ico", (32, 32), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=32x32", "-frames:v", "1", path))
    image("plain.heic", (38, 22), lambda path: noise(path, 38, 22))
    image("odd.heic", (37, 21), lambda path: noise(path, 37, 21))
    image("1x1.heic", (1, 1), lambda path: noise(path, 1, 1))
    image("1x1.gif", (1, 1), lambda path: noise(path, 1, 1))
    image("one-frame.gif", (37, 21), lambda path: noise(path, 37, 21))
    image("animated.gif", (37, 21),
          lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21:r=10", "-frames:v", "8", path))
    image("1x1.webp", (1, 1), lambda path: noise(path, 1, 1))
    image("one-frame.webp", (37, 21), lambda path: noise(path, 37, 21))
    image("animated.webp", (37, 21),
          lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21:r=10", "-frames:v", "8", "-c:v", "libwebp_anim",
                              "-loop", "0", path))
    image("alpha.webp", (37, 21), lambda path: noise(path, 37, 21, 4, None, "srgb"))

    image("1x300.png", (1, 300), lambda path: noise(path, 1, 300))
    image("300x1.jpg", (300, 1), lambda path: noise(path, 300, 1))
    image("interlaced.png", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[interlace]"]))
    image("rgb16.tif", (37, 21), lambda path: noise(path, 37, 21, 3, "ushort", "rgb16"))
    image("float.tif", (37, 21), lambda path: noise(path, 37, 21, 3, "float", "scrgb"))
    image("bilevel.tif", (37, 21), lambda path: noise(path, 37, 21, 1, None, "b-w", ["[bitdepth=1]"]))
    image("cmyk.tif", (37, 21), lambda path: noise(path, 37, 21, 4, None, "cmyk"))
    image("lab.tif", (37, 21), lambda path: noise(path, 37, 21, 3, "float", "lab"))
    image("alpha.heic", (38, 22), lambda path: noise(path, 38, 22, 4, None, "srgb"))
    image("alpha.gif", (37, 21), lambda path: noise(path, 37, 21, 4, None, "srgb"))
    image("lossless.webp", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[lossless]"]))
    image("rgba.bmp", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1",
                                                    "-pix_fmt", "bgra", path))
    for name, pix in [("mono.bmp", "monob"), ("4bit.bmp", "rgb4_byte"), ("grey8.bmp", "gray"), ("rgb565.bmp", "rgb565le")]:
        image(name, (37, 21), lambda path, pix=pix: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1",
                                                          "-pix_fmt", pix, path))
    for orientation in [1, 4]:
        def oriented_more(path, orientation=orientation):
            noise(path + ".plain.jpg", 37, 21)
            with_orientation(path + ".plain.jpg", orientation, path)
        image("orient%d.jpg" % orientation, (37, 21), oriented_more)
    image("apng.png", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21:r=10", "-frames:v", "8",
                                                    "-f", "apng", "-plays", "0", path))
    image("palette.png", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[palette]"]))
    image("palette-trns.png", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21,format=rgba,colorkey=0x000000",
                                                            "-frames:v", "1", "-pix_fmt", "pal8", path))
    image("grey1.png", (37, 21), lambda path: noise(path, 37, 21, 1, None, "b-w", ["[bitdepth=1]"]))
    image("grey16alpha.png", (37, 21), lambda path: noise(path, 37, 21, 2, "ushort", "grey16"))
    image("rgba16.png", (37, 21), lambda path: noise(path, 37, 21, 4, "ushort", "rgb16"))
    image("rgba16.tif", (37, 21), lambda path: noise(path, 37, 21, 4, "ushort", "rgb16"))
    image("grey16.tif", (37, 21), lambda path: noise(path, 37, 21, 1, "ushort", "grey16"))
    image("cmyk-alpha.tif", (37, 21), lambda path: noise(path, 37, 21, 5, None, "cmyk"))
    image("lzw.tif", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[compression=lzw,predictor=horizontal]"]))
    image("tiled.tif", (300, 200), lambda path: noise(path, 300, 200, 3, None, None, ["[tile,tile-width=64,tile-height=64]"]))
    image("jpeg.tif", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[compression=jpeg]"]))
    image("pyramid.tif", (300, 200), lambda path: noise(path, 300, 200, 3, None, None, ["[tile,pyramid]"]))
    image("icc-p3.jpg", (37, 21), lambda path: (noise(path + ".v", 37, 21),
                                                vips("icc_transform", path + ".v", path, "p3", "--input-profile", "srgb")))
    image("icc-p3.png", (37, 21), lambda path: (noise(path + ".v", 37, 21),
                                                vips("icc_transform", path + ".v", path, "p3", "--input-profile", "srgb")))
    image("icc-cmyk.jpg", (37, 21), lambda path: (noise(path + ".v", 37, 21),
                                                  vips("icc_transform", path + ".v", path, "cmyk", "--input-profile", "srgb")))
    image("icc-p3.heic", (38, 22), lambda path: (noise(path + ".v", 38, 22),
                                                 vips("icc_transform", path + ".v", path, "p3", "--input-profile", "srgb")))
    image("ten-bit.heic", (38, 22), lambda path: noise(path, 38, 22, 3, "ushort", "rgb16", ["[bitdepth=10]"]))
    image("lossless.heic", (37, 21), lambda path: noise(path, 37, 21, 3, None, None, ["[lossless]"]))
    image("2x2.heic", (2, 2), lambda path: noise(path, 2, 2))
    image("avif.avif", (37, 21), lambda path: noise(path, 37, 21))
    image("16384x2.png", (16384, 2), lambda path: noise(path, 16384, 2))
    image("2x16384.jpg", (2, 16384), lambda path: noise(path, 2, 16384))
    # a photo's worth of detail rather than noise, which no encoder squeezes and which only tells
    # how loaded the machine is
    big = lambda path, pix="yuv420p": ffmpeg("-f", "lavfi", "-i", "testsrc2=s=7680x4320", "-frames:v", "1", "-pix_fmt", pix, path)
    image("8k.jpg", (7680, 4320), lambda path: big(path, "yuvj420p"))
    image("8k.png", (7680, 4320), lambda path: big(path, "rgb24"))
    image("8k-alpha.webp", (7680, 4320), lambda path: (big(path + ".png", "rgba"), vips("copy", path + ".png", path)))
    image("1x1.tif", (1, 1), lambda path: noise(path, 1, 1))
    image("1x1.bmp", (1, 1), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=1x1", "-frames:v", "1", path))
    image("1x1-alpha.png", (1, 1), lambda path: noise(path, 1, 1, 4, None, "srgb"))
    image("2x2.gif", (2, 2), lambda path: noise(path, 2, 2))
    image("1x1-anim.gif", (1, 1), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=1x1:r=10", "-frames:v", "4", path))
    image("1x1-anim.webp", (1, 1), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=1x1:r=10", "-frames:v", "4",
                                                       "-c:v", "libwebp_anim", "-loop", "0", path))
    image("animated-alpha.webp", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21:r=10,format=rgba,colorkey=0x000000",
                                                               "-frames:v", "8", "-c:v", "libwebp_anim", "-pix_fmt", "yuva420p", "-loop", "0", path))
    image("animated-alpha.gif", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21:r=10,format=rgba,colorkey=0x000000",
                                                              "-frames:v", "8", path))
    image("plain.jxl", (37, 21), lambda path: noise(path, 37, 21))
    image("plain.tga", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1", path))
    image("plain.ppm", (37, 21), lambda path: noise(path, 37, 21))
    image("plain.qoi", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1", path))
    for layout in ["yuv420p", "yuv444p"]:
        image("ycbcr-%s.tif" % layout[3:6], (38, 22), lambda path, layout=layout: ffmpeg(
            "-f", "lavfi", "-i", "testsrc=s=38x22", "-frames:v", "1", "-pix_fmt", layout, path))
    image("pal8.bmp", (37, 21), lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=37x21", "-frames:v", "1",
                                                    "-pix_fmt", "pal8", path))

    tone = lambda rate=44100, layout="stereo": ["-f", "lavfi", "-i", "sine=f=440:r=%d,aformat=channel_layouts=%s" % (rate, layout)]
    picture = lambda size="64x48", rate=10: ["-f", "lavfi", "-i", "testsrc=s=%s:r=%d" % (size, rate)]

    clip("plain.mp4", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path))
    clip("one-frame.mp4", "video", 0.1, (64, 48), lambda path: ffmpeg(*picture(), "-frames:v", "1", "-pix_fmt", "yuv420p", path))
    clip("2x2.mp4", "video", 1.0, (2, 2), lambda path: ffmpeg(*picture("2x2"), "-t", "1", "-pix_fmt", "yuv420p", path))
    clip("odd.mp4", "video", 1.0, (33, 17), lambda path: ffmpeg(*picture("33x17"), *tone(), "-t", "1", "-pix_fmt", "yuv444p", "-shortest", path))
    clip("odd.avi", "video", 1.0, (33, 17), lambda path: ffmpeg(*picture("33x17"), *tone(), "-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-shortest", path))
    clip("noaudio.mov", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), "-t", "1", "-pix_fmt", "yuv420p", path))
    clip("vfr.mkv", "video", 2.0, (64, 48), lambda path: ffmpeg(*picture(rate=30), *tone(), "-t", "2",
         "-vf", "select='not(mod(n\\,3))+not(mod(n\\,7))',setpts=N/TB/30*1.5", "-fps_mode", "vfr", "-pix_fmt", "yuv420p", "-shortest", path))

    def subtitled(path):
        srt = path + ".srt"
        open(srt, "w").write("1\n00:00:00,000 --> 00:00:00,800\nHello\n")
        font = path + ".ttf"
        open(font, "wb").write(b"\x00\x01\x00\x00" + b"\x00" * 60)
        ffmpeg(*picture(), *tone(), "-i", srt, "-t", "1", "-map", "0:v", "-map", "1:a", "-map", "2:s",
               "-pix_fmt", "yuv420p", "-c:s", "srt", "-attach", font, "-metadata:s:t", "mimetype=font/ttf", path)
    clip("subs-attach.mkv", "video", 1.0, (64, 48), subtitled)
    clip("vp9-opus.webm", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(48000), "-t", "1", "-c:v", "libvpx-vp9", "-c:a", "libopus", "-shortest", path))

    def edit_list(path):
        ffmpeg(*picture(), *tone(), "-t", "3", "-pix_fmt", "yuv420p", "-shortest", path + ".long.mp4")
        ffmpeg("-ss", "1.05", "-i", path + ".long.mp4", "-c", "copy", path)
    clip("editlist.mp4", "video", 1.95, (64, 48), edit_list)
    clip("plain.ts", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path))
    clip("plain.flv", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path))
    clip("plain.wmv", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-c:v", "wmv2", "-c:a", "wmav2", "-shortest", path))
    clip("plain.mpg", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-shortest", path))
    clip("plain.3gp", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(8000, "mono"), "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path))
    clip("six-channel.mp4", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(48000, "5.1"), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path))
    clip("six-channel.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(48000, "5.1"), "-t", "1", path))
    clip("8k-mono.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(8000, "mono"), "-t", "1", path))
    clip("96k.flac", "audio", 1.0, None, lambda path: ffmpeg(*tone(96000), "-t", "1", path))
    clip("96k.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(96000), "-t", "1", "-c:a", "pcm_s24le", path))
    clip("plain.m4a", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", path))
    clip("plain.mp3", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", path))
    clip("plain.ogg", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", "-c:a", "libvorbis", path))
    clip("plain.opus", "audio", 1.0, None, lambda path: ffmpeg(*tone(48000), "-t", "1", path))
    clip("plain.aiff", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", path))
    clip("plain.aac", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", path))
    clip("plain.wma", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", path))
    clip("plain.caf", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", "-c:a", "pcm_s16le", path))
    clip("ten-bit.mp4", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p10le", "-shortest", path))
    clip("hevc.mp4", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(), "-t", "1", "-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", "-shortest", path))
    clip("prores.mov", "video", 1.0, (64, 48), lambda path: ffmpeg(*picture(), *tone(48000), "-t", "1", "-c:v", "prores_ks", "-c:a", "pcm_s16le", "-shortest", path))
    def rotated(path):
        # ffmpeg 5.1 writes a display matrix only when it copies streams
        ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path + ".upright.mp4")
        ffmpeg("-i", path + ".upright.mp4", "-c", "copy", "-metadata:s:v", "rotate=90", path)
    clip("rotated.mp4", "video", 1.0, (48, 64), rotated)
    clip("wide.mp4", "video", 1.0, (400, 2), lambda path: ffmpeg(*picture("400x2"), "-t", "1", "-pix_fmt", "yuv420p", path))
    clip("late-audio.mkv", "video", 2.0, (64, 48), lambda path: ffmpeg(*picture(), "-itsoffset", "0.5", *tone(), "-t", "2", "-pix_fmt", "yuv420p", "-shortest", path))
    clip("eight-channel.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(48000, "7.1"), "-t", "1", path))
    clip("quad.flac", "audio", 1.0, None, lambda path: ffmpeg(*tone(48000, "quad"), "-t", "1", path))
    clip("float.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", "-c:a", "pcm_f32le", path))
    clip("u8.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(11025, "mono"), "-t", "1", "-c:a", "pcm_u8", path))
    clip("adpcm.wav", "audio", 1.0, None, lambda path: ffmpeg(*tone(22050, "mono"), "-t", "1", "-c:a", "adpcm_ms", path))
    clip("192k.flac", "audio", 1.0, None, lambda path: ffmpeg(*tone(192000), "-t", "1", path))
    clip("alac.m4a", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-t", "1", "-c:a", "alac", path))
    clip("cover.mp3", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-f", "lavfi", "-i", "testsrc=s=32x32", "-t", "1", "-frames:v", "1",
                                                          "-map", "0:a", "-map", "1:v", "-c:v", "mjpeg", "-disposition:v", "attached_pic", path))
    clip("short.wav", "audio", 0.01, None, lambda path: ffmpeg(*tone(), "-t", "0.01", path))
    # one sample, and none at all (a recorder stopped at once): the empty one has nothing to
    # convert and must be refused clearly, by every target, as a file with nothing to read
    one_sample = lambda *codec: (lambda path: ffmpeg(*tone(), "-af", "atrim=end_sample=1", *codec, path))
    clip("one-sample.wav", "audio", 1 / 44100, None, one_sample())
    clip("one-sample.flac", "audio", 1 / 44100, None, one_sample())
    clip("no-samples.wav", "unread", None, None, lambda path: ffmpeg(*tone(), "-t", "0", path))
    # a still picture as a one-frame video, as screen grabbers and slide exporters write it
    clip("still-png.mkv", "video", None, (37, 21), lambda path: ffmpeg(*picture("37x21"), "-frames:v", "1", "-c:v", "png", path))
    clip("still-h264.mkv", "video", None, (64, 48), lambda path: ffmpeg(*picture(), "-frames:v", "1", "-pix_fmt", "yuv420p", path))
    clip("odd-one-frame.mp4", "video", None, (33, 17), lambda path: ffmpeg(*picture("33x17"), "-frames:v", "1", "-pix_fmt", "yuv444p", path))

    # codecs and containers ffmpeg writes that the clips above do not reach
    def coded(name, seconds, size, *codec, audio=True, rate=44100, layout="stereo"):
        w, h = size
        sound = [*tone(rate, layout)] if audio else []
        clip(name, "video", seconds, size, lambda path: ffmpeg(*picture("%dx%d" % (w, h)), *sound, "-t", str(seconds),
                                                               *codec, *(["-shortest"] if audio else []), path))
    coded("mpeg2.ts", 1.0, (64, 48), "-c:v", "mpeg2video", "-c:a", "mp2")
    coded("mpeg2.m2ts", 1.0, (64, 48), "-c:v", "mpeg2video", "-c:a", "ac3", rate=48000)
    coded("interlaced.mpg", 1.0, (64, 48), "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "mp2")
    coded("interlaced.mp4", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-x264opts", "interlaced=1")
    coded("mpeg4.avi", 1.0, (64, 48), "-c:v", "mpeg4", "-c:a", "libmp3lame")
    coded("xvid.avi", 1.0, (64, 48), "-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "ac3", rate=48000)
    coded("vp8.webm", 1.0, (64, 48), "-c:v", "libvpx", "-c:a", "libvorbis")
    coded("vp8-alpha.webm", 1.0, (64, 48), "-vf", "format=yuva420p", "-c:v", "libvpx", "-auto-alt-ref", "0", "-c:a", "libopus", rate=48000)
    coded("vp9-alpha.webm", 1.0, (64, 48), "-vf", "format=yuva420p", "-c:v", "libvpx-vp9", "-c:a", "libopus", rate=48000)
    coded("av1.mkv", 1.0, (64, 48), "-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "libopus", rate=48000)
    coded("av1.mp4", 1.0, (64, 48), "-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "aac")
    coded("h264-422.mp4", 1.0, (64, 48), "-pix_fmt", "yuv422p")
    coded("h264-10-422.mkv", 1.0, (64, 48), "-pix_fmt", "yuv422p10le")
    coded("h264-444-10.mp4", 1.0, (64, 48), "-pix_fmt", "yuv444p10le")
    coded("h264-rgb.mkv", 1.0, (64, 48), "-c:v", "libx264rgb", audio=False)
    coded("hevc-10.mp4", 1.0, (64, 48), "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1")
    coded("hevc-444.mkv", 1.0, (64, 48), "-c:v", "libx265", "-pix_fmt", "yuv444p")
    coded("prores4444.mov", 1.0, (64, 48), "-vf", "format=yuva444p10le", "-c:v", "prores_ks", "-profile:v", "4444",
          "-c:a", "pcm_s24le", rate=48000)
    coded("mjpeg.mov", 1.0, (64, 48), "-c:v", "mjpeg", "-c:a", "pcm_s16le")
    coded("pcm-be.mov", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-c:a", "pcm_s24be", rate=48000)
    coded("ffv1.mkv", 1.0, (64, 48), "-c:v", "ffv1", "-c:a", "flac")
    coded("ffv1-16bit.mkv", 1.0, (64, 48), "-c:v", "ffv1", "-pix_fmt", "yuv444p16le", audio=False)
    coded("dnxhr.mov", 1.0, (256, 144), "-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le")
    coded("dnxhd.mxf", 1.0, (1280, 720), "-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p", "-r", "60000/1001",
          "-c:a", "pcm_s16le", rate=48000, layout="mono")
    coded("mono-audio.mp4", 1.0, (64, 48), "-pix_fmt", "yuv420p", rate=22050, layout="mono")
    coded("7.1-audio.mkv", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-c:a", "flac", rate=48000, layout="7.1")
    coded("1x1.mkv", 1.0, (1, 1), "-c:v", "ffv1", audio=False)
    coded("1x1-h264.mp4", 1.0, (1, 1), "-pix_fmt", "yuv444p", audio=False)
    coded("3x5.mp4", 1.0, (3, 5), "-pix_fmt", "yuv444p")
    coded("4097x3.mkv", 0.3, (4097, 3), "-c:v", "ffv1", audio=False)
    coded("one-frame-sound.mp4", 0.1, (64, 48), "-pix_fmt", "yuv420p")
    coded("vp9.mkv", 1.0, (64, 48), "-c:v", "libvpx-vp9", "-c:a", "libvorbis")
    coded("theora.ogv", 1.0, (64, 48), "-c:v", "libtheora", "-c:a", "libvorbis")
    # the same film under a sound's name, as older ones kept it
    coded("theora.ogg", 1.0, (64, 48), "-c:v", "libtheora", "-c:a", "libvorbis")
    for turn in [180, 270]:
        def turned(path, turn=turn):
            ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path + ".upright.mp4")
            ffmpeg("-i", path + ".upright.mp4", "-c", "copy", "-metadata:s:v", "rotate=%d" % turn, path)
        clip("rotated%d.mp4" % turn, "video", 1.0, (64, 48) if turn == 180 else (48, 64), turned)
    clip("rotated90.mov", "video", 1.0, (48, 64), lambda path: (
        ffmpeg(*picture(), *tone(), "-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-shortest", path + ".upright.mov"),
        ffmpeg("-i", path + ".upright.mov", "-c", "copy", "-metadata:s:v", "rotate=90", path)))
    clip("late-video.mkv", "video", 2.0, (64, 48), lambda path: ffmpeg("-itsoffset", "0.5", *picture(), *tone(), "-t", "2", "-pix_fmt", "yuv420p", "-shortest", path))

    def with_matrix(a, b, c, d):
        # a track header's matrix that mirrors the picture (a front camera's, an editor's flip),
        # which ffmpeg's writer cannot be asked for
        def make(path):
            ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path + ".upright.mp4")
            data = bytearray(open(path + ".upright.mp4", "rb").read())
            at = data.find(b"tkhd")
            while at >= 0:
                matrix = at + 4 + 4 + (32 if data[at + 4] == 1 else 20) + 16
                if struct.unpack(">I", data[matrix + 36:matrix + 40])[0]:  # the track with a width
                    data[matrix:matrix + 36] = struct.pack(">9i", a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0, 1 << 30)
                at = data.find(b"tkhd", at + 4)
            open(path, "wb").write(bytes(data))
        return make
    clip("mirrored.mp4", "video", 1.0, (64, 48), with_matrix(-1, 0, 0, 1))
    clip("upside-down-mirror.mp4", "video", 1.0, (64, 48), with_matrix(1, 0, 0, -1))
    clip("transposed.mp4", "video", 1.0, (48, 64), with_matrix(0, 1, 1, 0))
    clip("vfr.mp4", "video", 2.0, (64, 48), lambda path: ffmpeg(*picture(rate=30), *tone(), "-t", "2",
         "-vf", "select='not(mod(n\\,3))+not(mod(n\\,7))',setpts=N/TB/30*1.5", "-fps_mode", "vfr", "-pix_fmt", "yuv420p", "-shortest", path))

    def sound(name, seconds, *codec, rate=44100, layout="stereo"):
        clip(name, "audio", seconds, None, lambda path: ffmpeg(*tone(rate, layout), "-t", str(seconds), *codec, path))
    sound("s24.wav", 1.0, "-c:a", "pcm_s24le")
    sound("s32.wav", 1.0, "-c:a", "pcm_s32le")
    sound("f64.wav", 1.0, "-c:a", "pcm_f64le")
    sound("mono-192k.wav", 1.0, "-c:a", "pcm_s24le", rate=192000, layout="mono")
    sound("rf64.wav", 1.0, "-rf64", "always")
    sound("plain.ac3", 1.0, rate=48000)
    sound("5.1.ac3", 1.0, rate=48000, layout="5.1")
    sound("eac3.eac3", 1.0, rate=48000)
    sound("7.1.flac", 1.0, rate=48000, layout="7.1")
    sound("mono.mp3", 1.0, rate=22050, layout="mono")
    sound("8k.mp3", 1.0, rate=8000, layout="mono")
    sound("s24.flac", 1.0, "-sample_fmt", "s32", rate=96000)
    sound("mono.opus", 1.0, rate=48000, layout="mono")
    sound("5.1.opus", 1.0, "-mapping_family", "1", rate=48000, layout="5.1")
    sound("vorbis.webm", 1.0, "-c:a", "libvorbis")
    sound("opus.mka", 1.0, "-c:a", "libopus", rate=48000)
    sound("alac-24.m4a", 1.0, "-c:a", "alac", "-sample_fmt", "s32p", rate=96000)
    sound("pcm.mov", 1.0, "-c:a", "pcm_s16le")
    sound("aac-5.1.m4a", 1.0, rate=48000, layout="5.1")
    sound("mp2.mp2", 1.0)
    sound("s16be.aiff", 1.0, "-c:a", "pcm_s24be")
    sound("alaw.wav", 1.0, "-c:a", "pcm_alaw", rate=8000, layout="mono")

    def unseekable(path):
        # a writer that cannot seek back to its header leaves a placeholder just under 2 GiB
        ffmpeg(*tone(8000, "mono"), "-t", "1", path + ".whole.wav")
        data = bytearray(open(path + ".whole.wav", "rb").read())
        at = data.find(b"data") + 4
        data[at:at + 4] = struct.pack("<I", 0x7FFFF000)
        open(path, "wb").write(bytes(data))
    clip("unseekable.wav", "audio", 1.0, None, unseekable)
    sound("wavpack.wv", 1.0)
    # libvorbis trims the last packet of this length by more than it holds
    sound("trimmed-vorbis.ogg", 0.9, "-c:a", "libvorbis", rate=22050)
    clip("cover.m4a", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-f", "lavfi", "-i", "testsrc=s=32x32", "-t", "1", "-frames:v", "1",
                                                          "-map", "0:a", "-map", "1:v", "-c:v", "mjpeg", "-disposition:v", "attached_pic", path))
    clip("cover.flac", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-f", "lavfi", "-i", "testsrc=s=32x32", "-t", "1", "-frames:v", "1",
                                                           "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v", "attached_pic", path))
    clip("id3v24-cover.mp3", "audio", 1.0, None, lambda path: ffmpeg(*tone(), "-f", "lavfi", "-i", "testsrc=s=300x300", "-t", "1", "-frames:v", "1",
         "-map", "0:a", "-map", "1:v", "-c:v", "png", "-id3v2_version", "4", "-metadata", "title=Tune", "-disposition:v", "attached_pic", path))

    # tiny and strip sizes of every picture kind, still and animated
    lavfi_still = lambda w, h, *pix: (lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=%dx%d" % (w, h), "-frames:v", "1", *pix, path))
    animation = lambda w, h, *codec: (lambda path: ffmpeg("-f", "lavfi", "-i", "testsrc=s=%dx%d:r=10" % (w, h), "-frames:v", "4",
                                                          *codec, path))
    for w, h in [(1, 1), (1, 2), (2, 1), (3, 3), (1, 64), (64, 1)]:
        tag = "%dx%d" % (w, h)
        # (JPEG XL, Netpbm, Targa and QOI are refused as kinds not converted here, at any size)
        for ext in ["tif", "webp", "gif", "heic", "jp2", "avif", "png", "jpg"]:
            if "%s.%s" % (tag, ext) not in made:
                image("tiny-%s.%s" % (tag, ext), (w, h), lambda path, w=w, h=h: noise(path, w, h))
        image("tiny-%s.bmp" % tag, (w, h), lavfi_still(w, h))
        image("tiny-%s.ico" % tag, (w, h), lavfi_still(w, h))
        image("tiny-anim-%s.gif" % tag, (w, h), animation(w, h))
        image("tiny-anim-%s.webp" % tag, (w, h), animation(w, h, "-c:v", "libwebp_anim", "-loop", "0"))
        image("tiny-anim-%s.png" % tag, (w, h), animation(w, h, "-f", "apng", "-plays", "0"))
        coded("tiny-%s.mp4" % tag, 1.0, (w, h), "-pix_fmt", "yuv444p", audio=False)
        coded("tiny-%s.webm" % tag, 1.0, (w, h), "-c:v", "libvpx-vp9", "-pix_fmt", "yuv444p", audio=False)
        coded("tiny-%s.mov" % tag, 1.0, (w, h), "-c:v", "prores_ks", audio=False)

    # one frame, and frames that state no delay, as some editors write them
    image("one-frame.png", (37, 21), animation(37, 21, "-frames:v", "1", "-f", "apng", "-plays", "0"))
    image("one-frame-anim.webp", (37, 21), animation(37, 21, "-frames:v", "1", "-c:v", "libwebp_anim", "-loop", "0"))

    def zero_delays(maker, patch):
        def make(path):
            maker(path + ".timed")
            data = bytearray(open(path + ".timed", "rb").read())
            patch(data)
            open(path, "wb").write(bytes(data))
        return make

    def gif_no_delays(data):
        at = data.find(b"\x21\xf9\x04")
        while at >= 0:
            data[at + 4:at + 6] = b"\x00\x00"
            at = data.find(b"\x21\xf9\x04", at + 1)

    def webp_no_delays(data):
        at = data.find(b"ANMF")
        while at >= 0:
            data[at + 8 + 12:at + 8 + 15] = b"\x00\x00\x00"
            at = data.find(b"ANMF", at + 1)

    def apng_no_delays(data):
        import zlib
        at = data.find(b"fcTL")
        while at >= 0:
            data[at + 4 + 20:at + 4 + 22] = b"\x00\x00"
            data[at + 4 + 26:at + 4 + 30] = struct.pack(">I", zlib.crc32(bytes(data[at:at + 4 + 26])))
            at = data.find(b"fcTL", at + 1)
    image("no-delays.gif", (37, 21), zero_delays(animation(37, 21, "-f", "gif"), gif_no_delays))
    image("no-delays.webp", (37, 21), zero_delays(animation(37, 21, "-c:v", "libwebp_anim", "-loop", "0", "-f", "webp"), webp_no_delays))
    image("no-delays.png", (37, 21), zero_delays(animation(37, 21, "-f", "apng", "-plays", "0"), apng_no_delays))
    image("some-no-delays.gif", (37, 21), zero_delays(animation(37, 21, "-f", "gif"),
                                                      lambda data: data.__setitem__(slice(data.find(b"\x21\xf9\x04") + 4,
                                                                                          data.find(b"\x21\xf9\x04") + 6), b"\x00\x00")))

    # Matroska and WebM as other writers and live streams make them
    def mkvmerge(*arguments):
        must(["mkvmerge", "-q", *arguments])

    def remuxed(*options, source=None):
        def make(path):
            ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path + ".mp4")
            mkvmerge("-o", path, *options, path + ".mp4")
        return make
    clip("mkvmerge.mkv", "video", 1.0, (64, 48), remuxed())
    clip("no-cues.mkv", "video", 1.0, (64, 48), remuxed("--no-cues"))
    clip("no-lacing.mkv", "video", 1.0, (64, 48), remuxed("--disable-lacing"))
    clip("mp3-laced.mkv", "video", 1.0, (64, 48), lambda path: (
        ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-shortest", path + ".avi"),
        mkvmerge("-o", path, path + ".avi")))
    def streamed(*arguments):
        # written to a pipe, as a live encoder does: no cues, clusters of unknown length
        def make(path):
            with open(path, "wb") as out:
                if subprocess.run(["ffmpeg", "-v", "error", *arguments, "-"], stdout=out).returncode != 0:
                    raise RuntimeError("ffmpeg could not stream " + path)
        return make
    clip("webm-live.webm", "video", 1.0, (64, 48), streamed(*picture(), *tone(48000), "-t", "1", "-c:v", "libvpx-vp9",
                                                            "-deadline", "realtime", "-c:a", "libopus", "-shortest",
                                                            "-f", "webm", "-live", "1"))
    clip("unknown-sizes.mkv", "video", 1.0, (64, 48), streamed(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p",
                                                               "-shortest", "-f", "matroska", "-live", "1"))
    clip("split-clusters.mkv", "video", 1.0, (64, 48), remuxed("--cluster-length", "1"))
    # a clock of 0.1 ms and one of the sound's own samples; blocks in groups, not simple blocks
    clip("fine-clock.mkv", "video", 1.0, (64, 48), remuxed("--timestamp-scale", "100000"))
    clip("sample-clock.mkv", "video", 1.0, (64, 48), remuxed("--timestamp-scale", "-1"))
    clip("block-groups.mkv", "video", 1.0, (64, 48), remuxed("--engage", "no_simpleblocks"))

    def merged_extras(path):
        # cover art attached, subtitles, chapters, and a second picture and sound track
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x64", "-frames:v", "1", path + ".cover.jpg")
        open(path + ".srt", "w").write("1\n00:00:00,000 --> 00:00:00,800\nHello\n")
        open(path + ".chapters.txt", "w").write("CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\n"
                                                 "CHAPTER02=00:00:00.500\nCHAPTER02NAME=Two\n")
        ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path + ".one.mp4")
        ffmpeg(*picture("32x24"), *tone(48000, "mono"), "-t", "1", "-pix_fmt", "yuv420p", "-c:a", "libvorbis", "-shortest",
               path + ".two.mkv")
        mkvmerge("-o", path, "--attachment-mime-type", "image/jpeg", "--attachment-name", "cover.jpg",
                 "--attach-file", path + ".cover.jpg", "--chapters", path + ".chapters.txt",
                 path + ".one.mp4", path + ".two.mkv", path + ".srt")
    clip("merged-extras.mkv", "video", 1.0, (64, 48), merged_extras)

    def two_sounds(path):
        chapters = path + ".chapters"
        open(chapters, "w").write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n")
        ffmpeg(*picture(), *tone(), *tone(48000, "5.1"), "-i", chapters, "-t", "1", "-map", "0:v", "-map", "1:a", "-map", "2:a",
               "-map_chapters", "3", "-pix_fmt", "yuv420p", "-c:a:0", "libvorbis", "-c:a:1", "flac", "-shortest", path)
    clip("two-sounds-chapters.mkv", "video", 1.0, (64, 48), two_sounds)

    def ass_subtitled(path):
        ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path + ".plain.mkv")
        open(path + ".srt", "w").write("1\n00:00:00,000 --> 00:00:00,800\nHello\n")
        ffmpeg("-i", path + ".plain.mkv", "-i", path + ".srt", "-i", path + ".srt", "-map", "0", "-map", "1", "-map", "2",
               "-c", "copy", "-c:s:0", "ass", "-c:s:1", "srt", path)
    clip("two-subtitles.mkv", "video", 1.0, (64, 48), ass_subtitled)
    coded("vp9-10bit.webm", 1.0, (64, 48), "-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-c:a", "libopus", rate=48000)
    coded("hevc-10.mkv", 1.0, (64, 48), "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-c:a", "flac")
    coded("6ch-opus.webm", 1.0, (64, 48), "-c:v", "libvpx", "-c:a", "libopus", rate=48000, layout="5.1")
    coded("8ch-vorbis.mkv", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-c:a", "libvorbis", rate=48000, layout="7.1")

    def shifted(offset, *options):
        def make(path):
            ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path + ".plain.mkv")
            ffmpeg("-i", path + ".plain.mkv", "-c", "copy", *options, "-output_ts_offset", str(offset), path)
        return make
    # ten hours in; and a transport stream whose 33-bit clock wraps half a second in
    clip("ten-hours-in.mkv", "video", 1.0, (64, 48), shifted(36000))
    clip("ten-hours-in.mp4", "video", 1.0, (64, 48), shifted(36000))
    clip("clock-wraps.ts", "video", 1.0, (64, 48), shifted(2 ** 33 / 90000 - 0.5, "-muxdelay", "0", "-muxpreload", "0"))
    # the first 0.3 s stand before zero: kept or cut, either is the clip (0.7 s or 1 s)
    for ext in ["mkv", "mp4"]:
        clip("negative-start." + ext, "video", 0.85, (64, 48), lambda path, ext=ext: (
            ffmpeg(*picture(), *tone(), "-t", "1", "-pix_fmt", "yuv420p", "-shortest", path + ".plain." + ext),
            ffmpeg("-itsoffset", "-0.3", "-i", path + ".plain." + ext, "-c", "copy", "-avoid_negative_ts", "disabled", path)))

    def repeats_at_the_end(path):
        # a screen recorder's Theora: the still screen at the end is empty packets, each the frame
        # before again, which the last page's granule counts and ffmpeg's reader drops
        ffmpeg(*picture(), *tone(), "-t", "2", "-c:v", "libtheora", "-g", "10", "-c:a", "libvorbis", "-shortest", path + ".plain.ogv")
        data = bytearray(open(path + ".plain.ogv", "rb").read())
        pages, at = [], data.find(b"OggS")
        while 0 <= at < len(data):
            count = data[at + 26]
            pages.append(at)
            at += 27 + count + sum(data[at + 27:at + 27 + count])
        theora = [p for p in pages if data[p + 14:p + 18] == next(
            data[q + 14:q + 18] for q in pages if data[q + 27 + data[q + 26]:q + 34 + data[q + 26]] == b"\x80theora")]
        last, frames = theora[-1], 10
        count = data[last + 26]
        page = data[last:last + 27 + count + sum(data[last + 27:last + 27 + count])]
        page[6:14] = struct.pack("<q", struct.unpack("<q", page[6:14])[0] + frames)
        page[26] = count + frames
        page[27 + count:27 + count] = bytes(frames)
        page[22:26] = bytes(4)
        crc = 0
        for byte in bytes(page):
            crc ^= byte << 24
            for _ in range(8):
                crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        page[22:26] = struct.pack("<I", crc)
        end = last + 27 + count + sum(data[last + 27:last + 27 + count])
        open(path, "wb").write(bytes(data[:last] + page + data[end:]))
    clip("still-end.ogv", "video", 2.0, (64, 48), repeats_at_the_end)

    def held_to_the_end(path):
        # a slide show's last picture shown for two seconds: eleven frames, the last two seconds
        # after the tenth, cut before the last without re-encoding, so the tenth keeps that length
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:r=10", "-frames:v", "11", "-vf", "setpts='if(eq(N,10),PTS+2/TB,PTS)'",
               "-fps_mode", "passthrough", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", path + ".eleven.mp4")
        ffmpeg("-i", path + ".eleven.mp4", "-c", "copy", "-frames:v", "10", path)
    clip("held-to-the-end.mp4", "video", 3.0, (64, 48), held_to_the_end)
    # the same copied into Matroska: its last block carries only the track's frame length, the
    # header the held end (mkvmerge gives that block the track's frame length, and the file 1 s)
    clip("held-copied.mkv", "video", 3.0, (64, 48), lambda path: (
        held_to_the_end(path + ".mp4"), ffmpeg("-i", path + ".mp4", "-c", "copy", path)))
    clip("held-mkvmerge.mkv", "video", 1.0, (64, 48), lambda path: (
        held_to_the_end(path + ".mp4"), must(["mkvmerge", "-q", "-o", path, path + ".mp4"])))

    def untimed(path):
        # an MPEG-2 program stream whose video packets carry no time stamps: the PES flags say
        # none and the bytes that held them become stuffing
        ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-t", "0.8", "-c:v", "mpeg2video", "-f", "vob", path + ".timed.mpg")
        data = bytearray(open(path + ".timed.mpg", "rb").read())
        at = data.find(b"\x00\x00\x01\xe0")
        while at >= 0:
            if data[at + 6] & 0xC0 == 0x80:
                length = data[at + 8]
                data[at + 7] &= 0x3F
                data[at + 9:at + 9 + length] = b"\xff" * length
            at = data.find(b"\x00\x00\x01\xe0", at + 4)
        open(path, "wb").write(data)
    clip("untimed.mpg", "video", 0.8, (64, 48), untimed)

    # MP4 and MOV as streaming writers and editors leave them
    coded("fragmented.mp4", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov+default_base_moof")
    coded("cmaf.mp4", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-movflags", "cmaf+frag_keyframe+empty_moov+separate_moof", "-g", "5")
    coded("faststart.mov", 1.0, (64, 48), "-pix_fmt", "yuv420p", "-movflags", "faststart")
    clip("late-video.mp4", "video", 2.0, (64, 48), lambda path: ffmpeg("-itsoffset", "0.5", *picture(), *tone(), "-t", "2",
                                                                       "-pix_fmt", "yuv420p", "-shortest", path))
    clip("two-pictures.mov", "video", 1.0, (64, 48), lambda path: ffmpeg(
        *picture(), "-f", "lavfi", "-i", "testsrc2=s=32x24:r=10", *tone(), "-t", "1", "-map", "0:v", "-map", "1:v", "-map", "2:a",
        "-pix_fmt", "yuv420p", "-shortest", path))
    clip("two-pictures.mp4", "video", 1.0, (64, 48), lambda path: ffmpeg(
        *picture(), "-f", "lavfi", "-i", "testsrc2=s=32x24:r=10", *tone(), "-t", "1", "-map", "0:v", "-map", "1:v", "-map", "2:a",
        "-pix_fmt", "yuv420p", "-shortest", path))

    # sound at the ends of what players meet
    sound("8k.ogg", 1.0, "-c:a", "libvorbis", rate=8000, layout="mono")
    sound("8k.opus", 1.0, rate=8000, layout="mono")
    sound("8k.m4a", 1.0, rate=8000, layout="mono")
    sound("192k-6ch.flac", 1.0, rate=192000, layout="5.1")
    sound("f32-6ch.wav", 1.0, "-c:a", "pcm_f32le", rate=48000, layout="5.1")
    sound("f32.aiff", 1.0, "-c:a", "pcm_f32be")
    sound("f32.caf", 1.0, "-c:a", "pcm_f32le")
    sound("s32-mono.flac", 1.0, "-sample_fmt", "s32", rate=192000, layout="mono")
    return made


def probe(path):
    result = run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path])
    if result.returncode != 0:
        return None
    return json.loads(result.stdout)


def sound_span(path):
    """How long the first sound stream lasts by its packets (first time to the last packet's end),
    or None: an MPEG program stream states a sound's length only as an estimate."""
    result = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time",
                  "-of", "csv=p=0", path])
    times = []
    for line in result.stdout.split():
        fields = line.split(",")
        try:
            times.append((float(fields[0]), float(fields[1]) if len(fields) > 1 else 0.0))
        except ValueError:
            continue
    if not times:
        return None
    return max(t + d for t, d in times) - min(t for t, _ in times)


def decodes_whole(path):
    # frames passed through as they are: ffmpeg's own change to a constant rate would complain of
    # a GIF whose delays vary by a hundredth (0.08 s, 0.09 s) though every frame decodes
    result = run(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-fps_mode", "passthrough", "-f", "null", "-"])
    return result.returncode == 0 and not result.stderr.strip()


def image_size(path):
    result = run(["vipsheader", "-f", "width", path])
    height = run(["vipsheader", "-f", "height", path])
    if result.returncode != 0 or height.returncode != 0:
        return None
    return int(result.stdout), int(height.stdout)


def displayed(stream):
    """A picture stream's size as shown: pixels that are not square (a PAL DVD's 720x576 at 16:15)
    stand for a width of square ones."""
    width, height = int(stream.get("width", 0)), int(stream.get("height", 0))
    aspect = stream.get("sample_aspect_ratio", "1:1").split(":")
    if len(aspect) == 2 and aspect[0].isdigit() and aspect[1].isdigit() and int(aspect[0]) and int(aspect[1]):
        width = round(width * int(aspect[0]) / int(aspect[1]))
    return width, height


def found_inputs(folder, jobs=3):
    """The media files in `folder` as they are, each with what its decoders say of it: a still or
    animated picture where ffmpeg reads it as one and libvips opens it, else a clip or a sound by
    its streams; the size as shown (an EXIF orientation or a rotation applied) and the length."""
    from concurrent.futures import ThreadPoolExecutor
    names = [name for name in sorted(os.listdir(folder)) if os.path.isfile(os.path.join(folder, name))]
    with ThreadPoolExecutor(jobs) as pool:
        found = list(pool.map(lambda name: found_input(folder, name), names))
    return dict(zip(names, found))


def found_input(folder, name):
    """found_inputs' judgement of one file."""
    path = os.path.join(folder, name)
    info = probe(path) or {}
    streams = info.get("streams", [])
    video = [s for s in streams if s.get("codec_type") == "video" and not
             s.get("disposition", {}).get("attached_pic")]
    audio = [s for s in streams if s.get("codec_type") == "audio"]
    seconds = float(info.get("format", {}).get("duration", 0) or 0) or None
    container = info.get("format", {}).get("format_name", "")
    loader = run(["vipsheader", "-f", "vips-loader", path]).stdout.strip()
    pictures = (container.endswith("_pipe") or container in ("image2", "gif", "ico", "apng", "webp", "") or
                loader.startswith("heifload"))
    still = image_size(path) if pictures else None
    if still and not audio:
        turned = run(["vipsheader", "-f", "orientation", path]).stdout.strip()
        if turned in ("5", "6", "7", "8"):
            still = (still[1], still[0])
        verdict = ("image", None, still, None)
    elif video:
        size = displayed(video[0])
        turns = [d.get("rotation", 0) for d in video[0].get("side_data_list", []) if "rotation" in d]
        if turns and abs(int(turns[0])) % 180 == 90:
            size = (size[1], size[0])
        verdict = ("video", None, size if all(size) else None, seconds)
    elif audio:
        verdict = ("audio", None, None, seconds)
    else:
        verdict = ("image", None, None, None)
    kind = verdict[0]
    whole = (kind == "image" and run(["vips", "avg", path + "[fail]"]).returncode == 0) or decodes_whole(path)
    if not whole:
        # neither reference decoder reads it whole: a clear refusal is right, and no target
        # must take it
        verdict = ("unread",) + verdict[1:]
    return verdict


def small_grey(path, video=False):
    """A picture's first frame as shown (EXIF turn or display matrix applied), 16x16 bytes of the
    mean of its RGB, or None where it cannot be read."""
    if video:
        result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-vf", "scale=16:16,format=rgb24",
                                 "-f", "rawvideo", "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        rgb = result.stdout
        if result.returncode != 0 or len(rgb) != 768:
            return None
        return bytes((rgb[i] + rgb[i + 1] + rgb[i + 2]) // 3 for i in range(0, 768, 3))
    with tempfile.TemporaryDirectory(prefix="quil-look-") as folder:
        small = os.path.join(folder, "small.v")
        raw = os.path.join(folder, "grey.raw")
        # thumbnail applies an EXIF turn; white behind any transparency, as a viewer's page shows it
        if (run(["vips", "thumbnail", path, small, "16", "--height", "16", "--size", "force", "--export-profile", "srgb"]).returncode or
                run(["vips", "flatten", small, small + ".f.v", "--background", "255"]).returncode and
                run(["vips", "copy", small, small + ".f.v"]).returncode or
                run(["vips", "colourspace", small + ".f.v", small + ".s.v", "srgb"]).returncode or
                run(["vips", "extract_band", small + ".s.v", small + ".3.v", "0", "--n", "3"]).returncode or
                run(["vips", "bandmean", small + ".3.v", small + ".m.v"]).returncode or
                run(["vips", "cast", small + ".m.v", small + ".c.v", "uchar"]).returncode or
                run(["vips", "rawsave", small + ".c.v", raw]).returncode):
            return None
        data = open(raw, "rb").read()
        return data if len(data) == 256 else None


def turned_versions(grey):
    """The seven turns and mirrors of a 16x16 grey picture (itself left out)."""
    rows = [list(grey[16 * y:16 * y + 16]) for y in range(16)]
    shapes = []
    for _ in range(4):
        rows = [list(r) for r in zip(*rows[::-1])]
        shapes.append(rows)
        shapes.append([r[::-1] for r in rows])
    del shapes[6]
    return [bytes(v for r in shape for v in r) for shape in shapes]


def looks_turned(source, output, video_source, video_output):
    """Where the output's first picture matches a turn or mirror of the source's clearly better than
    the source as shown, what it looks like; else ""."""
    want = small_grey(source, video_source)
    got = small_grey(output, video_output)
    if want is None or got is None:
        return ""
    distance = lambda a, b: sum(abs(x - y) for x, y in zip(a, b)) / 256
    straight = distance(want, got)
    best = min(distance(v, got) for v in turned_versions(want))
    return "turned or mirrored (%.0f against %.0f)" % (straight, best) if straight > 1.5 * best + 6 else ""


def transparent(path):
    """Whether a picture's first frame has a pixel that is not opaque."""
    bands = run(["vipsheader", "-f", "bands", path]).stdout.strip()
    # printed as "((VipsInterpretation) VIPS_INTERPRETATION_CMYK)"
    colours = run(["vipsheader", "-f", "interpretation", path]).stdout.strip().rstrip(")").split("_")[-1].lower()
    if bands != {"cmyk": "5", "w": "2", "grey16": "2"}.get(colours, "4"):
        return False
    with tempfile.TemporaryDirectory(prefix="quil-alpha-") as folder:
        alpha = os.path.join(folder, "alpha.v")
        if run(["vips", "extract_band", path, alpha, str(int(bands) - 1)]).returncode:
            return False
        lowest = run(["vips", "min", alpha]).stdout.strip()
        top = 65535 if run(["vipsheader", "-f", "format", path]).stdout.strip() == "ushort" else 255
        try:
            return float(lowest) < top
        except ValueError:
            return False


def pages(path):
    found = run(["vipsheader", "-f", "n-pages", path]).stdout.strip()
    return int(found) if found.isdigit() else 1


def holds_sound(path):
    info = probe(path) or {}
    return any(s.get("codec_type") == "audio" for s in info.get("streams", []))


def lost_in_output(kind, target, source, output):
    """What the output lost of what the source holds and the target takes: its sound, its
    transparency, its frames, its orientation; "" when nothing."""
    if target in {"mp4H264", "mp4HEVC", "movProRes", "mkvFFmpeg", "webmFFmpeg"} and kind == "video":
        if holds_sound(source) and not holds_sound(output):
            return "sound lost"
    if kind != "image":
        if kind == "video" and target in {"mp4H264", "mp4HEVC", "movProRes", "mkvFFmpeg", "webmFFmpeg", "gif", "webpFFmpeg"}:
            return looks_turned(source, output, True, target not in {"gif", "webpFFmpeg"})
        return ""
    if target in {"png", "tiff", "heic", "gif", "webpFFmpeg"} and transparent(source) and not transparent(output):
        return "transparency lost"
    # (a picture's GIF holds its first frame, as every still target does)
    if target == "webpFFmpeg":
        wanted, got = pages(source), pages(output)
        if wanted > 1 and got != wanted:
            return "%d of %d frames" % (got, wanted)
    return looks_turned(source, output, False, False)


def judge(name, kind, size, seconds, target, output, own_sound=None, source=None):
    """Returns "" when the output is right, else what is wrong. `own_sound`: the length the
    source's sound lasts by its packets, which a sound output may last however short it is."""
    if target in STILL_OUTPUTS or (target == "gif" and kind == "image"):
        if run(["vips", "avg", output + "[fail]"]).returncode != 0:
            return "no decode"
        got = image_size(output)
        if size and (got is None or any(abs(g - w) > 1 for g, w in zip(got, size))):
            # an animated source keeps its frames stacked when the output holds pages
            return "size %s" % (got,)
        return lost_in_output(kind, target, source, output) if source else ""
    info = probe(output)
    if info is None or not decodes_whole(output):
        return "no decode"
    streams = info.get("streams", [])
    video = [s for s in streams if s.get("codec_type") == "video"]
    audio = [s for s in streams if s.get("codec_type") == "audio"]
    if target in SOUND_OUTPUTS:
        if not audio:
            return "no audio"
    elif target != "gif":
        if kind == "video" and not video:
            return "no video"
    if video and size and target not in SOUND_OUTPUTS:
        got = displayed(video[0])
        if target in {"mp4H264", "mp4HEVC", "movProRes"}:
            size = tuple(max(16, side) for side in size)  # these raise a side below 16 to 16
        turns = [d.get("rotation", 0) for d in video[0].get("side_data_list", []) if "rotation" in d]
        if turns and abs(int(turns[0])) % 180 == 90:
            got = (got[1], got[0])
        # a 4:2:0 encoder needs even sides, and a GIF of a tiny clip may keep 16 px
        if any(abs(g - w) > 2 for g, w in zip(got, size)) and not (max(size) < 16 and max(got) <= 16):
            return "size %s" % (got,)
    # a GIF takes at most the first 15 s of a longer clip
    lengths = [min(s, 15.0) if target == "gif" else s for s in seconds if s and s >= 0.5]
    if lengths and own_sound and target in SOUND_OUTPUTS:
        lengths.append(own_sound)
    if lengths:
        duration = float(info.get("format", {}).get("duration", 0) or 0)
        if all(abs(duration - s) > max(0.25, s * 0.15) for s in lengths):
            return "length %.2f" % duration
    return lost_in_output(kind, target, source, output) if source else ""


def interrupt_once(cli, source, target, folder, after):
    """Converts `source` to `target` into a fresh folder under `folder` and sends SIGINT after
    `after` seconds: how long it took to end ("HANG" past 5 s, None when it ended before the
    signal), its status and the files it left in its folder."""
    out_folder = tempfile.mkdtemp(prefix="quil-int-", dir=folder)
    try:
        output = os.path.join(out_folder, "out." + EXTENSION[target])
        child = subprocess.Popen([cli, "convert", source, "--to", CLI_NAME[target], "--out", output],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 # a shell starts background jobs with SIGINT ignored, and the
                                 # command line keeps an ignored signal ignored
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        time.sleep(after)
        if child.poll() is not None:
            return None, child.returncode, []
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            child.wait(timeout=5)
            took = "%.2f s" % (time.monotonic() - sent)
        except subprocess.TimeoutExpired:
            took = "HANG"
            child.kill()
            child.wait()
        return took, child.returncode, os.listdir(out_folder)
    finally:
        shutil.rmtree(out_folder)


def interrupts(cli, folder):
    """SIGINT one second into a long conversion of each kind; returns the number of faults."""
    long_clip = os.path.join(folder, "long.mp4")
    long_song = os.path.join(folder, "long.flac")
    big_photo = os.path.join(folder, "big.png")
    if not os.path.exists(long_clip):
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=1280x720:r=30", "-f", "lavfi", "-i", "sine=f=440", "-t", "60",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", long_clip)
    if not os.path.exists(long_song):
        ffmpeg("-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "3600", "-ac", "2", long_song)
    if not os.path.exists(big_photo):
        vips("gaussnoise", big_photo, "9000", "9000")
    cases = [(big_photo, t) for t in ["jpg", "png", "heic", "tiff", "gif", "webpFFmpeg"]]
    cases += [(long_clip, t) for t in sorted(VIDEO_TARGETS)]
    cases += [(long_song, t) for t in sorted(AUDIO_TARGETS)]
    faults = 0
    print("interrupt after 1 s".ljust(40) + "ends in   left behind")
    for source, target in cases:
        label = ("%s -> %s" % (os.path.basename(source), target)).ljust(40)
        took, status, left = interrupt_once(cli, source, target, folder, 1.0)
        if took is None:
            print(label + "finished before the signal")
            continue
        mark = took + ("" if status == 128 + signal.SIGINT or status == -signal.SIGINT else " (status %d)" % status)
        bad = took == "HANG" or left
        faults += bool(bad)
        print(label + mark.ljust(10) + " " + (", ".join(left) if left else "nothing") + (" FAULT" if bad else ""),
              flush=True)
    return faults


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--cli", default=os.path.join(root, "build/quilconvert"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default="")
    parser.add_argument("--to", default="")
    parser.add_argument("--interrupt", action="store_true")
    parser.add_argument("--folder", default=None, help="sweep the media files found here instead of made ones")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--max-dim", type=int, default=None, help="also pass --max-dim; sizes are judged by it")
    parser.add_argument("--applicable", action="store_true", help="skip targets the input's kind cannot feed")
    parser.add_argument("--verbose", action="store_true", help="print every refusal's message")
    parser.add_argument("--quick-judge", action="store_true",
                        help="judge outputs by size and length only, not by their sound, transparency, frames and turn")
    parser.add_argument("--keep-exif", action="store_true", help="also pass --keep-exif")
    arguments = parser.parse_args()

    work = arguments.work or tempfile.mkdtemp(prefix="quil-sweep-")
    sources = os.path.join(work, "in")
    outputs = os.path.join(work, "out")
    os.makedirs(sources, exist_ok=True)
    os.makedirs(outputs, exist_ok=True)
    if arguments.interrupt:
        return 1 if interrupts(arguments.cli, sources) else 0
    if arguments.folder:
        sources = os.path.abspath(arguments.folder)
        made = found_inputs(sources, arguments.jobs)
    else:
        made = inputs(sources)
    only = [n for n in arguments.only.split(",") if n]
    targets = [t for t in arguments.to.split(",") if t] or TARGETS
    jobs = []
    for name, (kind, maker, size, seconds) in made.items():
        if only and name not in only:
            continue
        path = os.path.join(sources, name)
        if not os.path.exists(path):
            try:
                maker(path)
            except RuntimeError as error:
                print(name.ljust(20) + "(not made: %s)" % str(error).splitlines()[-1][:60])
                continue
        info = probe(path) if kind == "video" else None
        sounds = [s for s in (info or {}).get("streams", []) if s.get("codec_type") == "audio"]
        silent = info is not None and not sounds
        pictures = [s for s in (info or {}).get("streams", []) if s.get("codec_type") == "video"]
        # a picture that starts late lasts, in a GIF, as long as it shows
        shown = [seconds] + ([seconds - float(pictures[0].get("start_time", 0) or 0)] if pictures and seconds else [])
        if sounds and seconds:
            # sound that starts late lasts, in a sound-only file, as long as it sounds
            late = float(sounds[0].get("start_time", 0) or 0)
            # (or as long as the file, where the container keeps where it starts; or as the sound
            # itself, where it ends before the picture)
            own = float(sounds[0].get("duration", 0) or 0)
            seconds = {"video": shown, "sound": [seconds, seconds - late] + ([own] if own > 0 else [])}
        else:
            seconds = {"video": shown, "sound": [seconds]}
        jobs.append((name, kind, size, seconds, path, silent, sound_span(path) if sounds else None))

    def cell(job, target):
        name, kind, size, seconds, path, silent, own_sound = job
        stem = os.path.splitext(name)[0].replace(".", "_") + "-" + os.path.splitext(name)[1][1:]
        output = os.path.join(outputs, stem + "." + target + "." + EXTENSION[target])
        if os.path.exists(output):
            os.remove(output)
        applies = (target in {"image": IMAGE_TARGETS, "video": VIDEO_TARGETS, "audio": AUDIO_TARGETS, "unread": set()}[kind]
                   or target in {"mkvFFmpeg", "webmFFmpeg", "mp3FFmpeg"} and kind in ("video", "audio"))
        applies = applies and not (silent and target in SOUND_OUTPUTS)
        # a file no reference decoder reads whole must still be refused clearly: tried on one
        # target of each kind
        if arguments.applicable and not applies and not (kind == "unread" and target in {"png", "mp4H264", "wav"}):
            return "-", ""
        started = time.monotonic()
        try:
            command = [arguments.cli, "convert", path, "--to", CLI_NAME[target], "--out", output]
            if arguments.max_dim:
                command += ["--max-dim", str(arguments.max_dim)]
            if arguments.keep_exif:
                command.append("--keep-exif")
            result = run(command, timeout=arguments.timeout)
        except subprocess.TimeoutExpired:
            return "HANG", "hangs"
        elapsed = time.monotonic() - started
        if result.returncode < 0 or result.returncode > 2:
            return "CRASH%d" % result.returncode, result.stderr.strip()[-300:]
        if result.returncode != 0:
            message = result.stderr.strip().replace("Error: ", "")[:300]
            if os.path.exists(output):
                return "LEFT", message
            text = result.stderr.strip()
            if not text.startswith("Error: ") or "\n" in text or any(w in text for w in UNCLEAR_WORDS):
                return "UNCLEAR", text[:300]
            return ("REFUSED" if applies else "refused"), message
        wanted = size
        if size and arguments.max_dim and max(size) > arguments.max_dim:
            scale = arguments.max_dim / max(size)
            wanted = (max(1, round(size[0] * scale)), max(1, round(size[1] * scale)))
        wrong = judge(name, kind, wanted, seconds["sound" if target in SOUND_OUTPUTS else "video"], target, output,
                      own_sound, None if arguments.quick_judge else path)
        if wrong:
            return "BAD", wrong
        return "ok", ("slow, %.1f s" % elapsed) if elapsed > 20 else ""

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(arguments.jobs) as pool:
        cells = {(job[0], target): pool.submit(cell, job, target) for job in jobs for target in targets}
        faults = 0
        print("input".ljust(20) + " ".join(t[:10].ljust(10) for t in targets))
        for job in jobs:
            row = []
            for target in targets:
                mark, note = cells[(job[0], target)].result()
                row.append(mark)
                faults += mark.isupper()
                if note and (mark != "refused" or arguments.verbose):
                    print("  %s -> %s: %s" % (job[0], target, note), file=sys.stderr, flush=True)
            print(job[0].ljust(20) + " ".join(c.ljust(10) for c in row), flush=True)
    print("faults: %d (work folder %s)" % (faults, work))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
