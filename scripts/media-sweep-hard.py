#!/usr/bin/env python3
"""The media sweep on what scripts/media-sweep.py leaves out: larger, realistic inputs (as phones,
cameras and editors write them, shortened in time but not in kind), damaged and crafted inputs,
and SIGINT during each long kind.

  scripts/media-sweep-hard.py --set large   [--cli build/quilconvert] [--work DIR] [--only NAME,...] [--to FORMAT,...]
  scripts/media-sweep-hard.py --set damaged [...]
  scripts/media-sweep-hard.py --set kinds   [...]
  scripts/media-sweep-hard.py --set mutated [--seed N] [--per-seed N] [--boundaries N] [--targets N] [--cap MB] [--jobs N] [...]
  scripts/media-sweep-hard.py --set midway  [--only SEED,...] [--to FORMAT,...] [--jobs N]
  scripts/media-sweep-hard.py --interrupt   [...]

large: every input must convert to every target its kind feeds (judged as media-sweep.py judges),
or be refused with a message; HANG, CRASH, LEFT, BAD and REFUSED (a refusal of what the kind
feeds) are faults.
damaged: an input the reference decoders (ffmpeg, libvips with fail on) decode without an error
must convert (REFUSED otherwise), unless it was made by cutting a file. Any other must be refused with "Error: ..." within 10 s (SLOW
otherwise), or convert whole; a run may never hang, crash or leave a file under the final name.
kinds: healthy inputs of every accepted kind the other sets leave out (odd frame rates and sizes,
M2TS, RF64, streamed and still-recording files, APNG, palette TIFF, ...) must convert as in large;
files cut short beside them must be refused in words that say so (SHORT when one converts).
mutated: small healthy inputs of every accepted kind, each changed as a fuzzer would (seeded:
--seed makes the same files again) and by hand where a header states a size, count or offset
(--boundaries N: N boxes or chunks of each, the file cut before and inside each, its size 0, one
past, far past the file's end and all ones, entry counts past the file, offsets back at the header);
each converted into --targets outputs of its kind (now and then one it does not feed) under an
address-space cap and a limit of 10x the healthy time (at least --floor s), a quarter of the runs
sent SIGTERM at a random moment. Faults: CRASH, HANG, MEM (a run that hit the cap), TERM-SLOW (over
2 s from SIGTERM to the end), LEFT (any file left in its own output folder after a failure), UNCLEAR
(not one "Error: ..." line, or a library's words), BAD (converted, but does not read back whole).
midway: clips and sounds of every container read (4 s long) damaged in the middle as a lost or
rewritten stretch of a disk leaves them (a range removed, zeroed, overwritten with earlier bytes or
stored twice, at 30, 50 and 70 %), each converted to every target its kind feeds, in process and
through ffmpeg alike. Targets that take the same streams must agree (DIFF: one path converts what
another refuses); a conversion that succeeds where ffmpeg, decoding those streams, gives up or falls
short of the length the file states is LAX; HANG, CRASH, LEFT and UNCLEAR as above.
interrupt: SIGINT a second into a long conversion of each kind; the command line must end within
5 s with status 130 and leave nothing behind.
Inputs are made in DIR/in (kept between runs: the large ones take minutes to make).
"""

import argparse
import importlib.util
import os
import random
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

_spec = importlib.util.spec_from_file_location("media_sweep", os.path.join(os.path.dirname(__file__), "media-sweep.py"))
sweep = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(sweep)
ffmpeg, vips, run = sweep.ffmpeg, sweep.vips, sweep.run

PICTURE_CLI = ["jpg", "png", "heic", "tiff", "gif", "webpFFmpeg"]
MEDIA_CLI = ["mp4H264", "mp4HEVC", "movProRes", "m4aAAC", "wav", "mkvFFmpeg", "webmFFmpeg", "mp3FFmpeg", "gif"]
SOUND_CLI = ["m4aAAC", "wav", "mkvFFmpeg", "webmFFmpeg", "mp3FFmpeg"]


def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload


def phone_jpeg(path, folder):
    """12 MP, as a phone writes it: EXIF (maker, model, orientation 6), a Display P3 profile and XMP."""
    noise = os.path.join(folder, ".phone-noise.v")
    vips("gaussnoise", noise + ".g.v", "4032", "3024", "--mean", "128", "--sigma", "30")
    vips("bandjoin", " ".join([noise + ".g.v"] * 3), noise + ".b.v")
    vips("cast", noise + ".b.v", noise, "uchar")
    vips("copy", noise, path + ".plain.jpg[Q=90,strip]")
    vips("black", noise + ".k.v", "8", "8", "--bands", "3")
    vips("icc_export", noise + ".k.v", path + ".p3.jpg", "--output-profile", "p3")
    tagged = open(path + ".p3.jpg", "rb").read()
    at = tagged.find(b"ICC_PROFILE\x00")
    icc = tagged[at:at - 2 + struct.unpack(">H", tagged[at - 2:at])[0]]
    make, model = b"Phonemaker\x00", b"Phone 12\x00\x00\x00"
    values = 8 + 2 + 3 * 12 + 4
    entries = [struct.pack(">HHII", 0x010F, 2, len(make), values),
               struct.pack(">HHII", 0x0110, 2, len(model), values + len(make)),
               struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)]
    exif = b"Exif\x00\x00MM\x00\x2a" + struct.pack(">IH", 8, 3) + b"".join(entries) + struct.pack(">I", 0) + make + model
    xmp = (b"http://ns.adobe.com/xap/1.0/\x00<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           b"xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           b"xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"/></rdf:RDF></x:xmpmeta>")
    data = open(path + ".plain.jpg", "rb").read()
    open(path, "wb").write(data[:2] + segment(0xE1, exif) + segment(0xE2, icc) + segment(0xE1, xmp) + data[2:])


def deep_picture(path, folder):
    """24 MP, 16 bits a sample."""
    noise = os.path.join(folder, ".deep-noise.v")
    vips("gaussnoise", noise + ".g.v", "6000", "4000", "--mean", "30000", "--sigma", "8000")
    vips("bandjoin", " ".join([noise + ".g.v"] * 3), noise + ".b.v")
    vips("cast", noise + ".b.v", noise + ".u.v", "ushort")
    vips("copy", noise + ".u.v", path + ("[compression=lzw]" if path.endswith(".tif") else ""),
         "--interpretation", "rgb16")


def large_inputs(folder):
    """name -> (kind, maker(path), (width, height) or None, seconds or None, targets)."""
    made = {}
    sine = lambda rate=48000, extra="": ["-f", "lavfi", "-i", "sine=f=440:r=%d%s" % (rate, extra)]
    picture = lambda size, rate: ["-f", "lavfi", "-i", "testsrc2=s=%s:r=%d" % (size, rate)]
    x264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]

    made["phone12mp.jpg"] = ("image", lambda p: phone_jpeg(p, folder), (3024, 4032), None, PICTURE_CLI)
    made["rgb16-24mp.png"] = ("image", lambda p: deep_picture(p, folder), (6000, 4000), None, PICTURE_CLI)
    made["rgb16-24mp.tif"] = ("image", lambda p: deep_picture(p, folder), (6000, 4000), None, PICTURE_CLI)
    made["1000-frames.gif"] = ("image", lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=16x16:r=50", "-frames:v", "1000", p),
                               (16, 16), None, PICTURE_CLI)

    def blended(path):
        # A translucent square moving over a transparent field: frames the encoder blends
        ffmpeg("-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:r=10,format=rgba[a];color=c=black@0:s=160x120:r=10,"
               "format=rgba[b];[b][a]overlay=x='t*40':y=20:format=auto,format=rgba",
               "-t", "2", "-c:v", "libwebp_anim", "-loop", "0", path)
    made["blended.webp"] = ("image", blended, (160, 120), None, PICTURE_CLI)

    made["long-gop-1080p.mp4"] = ("video", lambda p: ffmpeg(*picture("1920x1080", 30), *sine(), "-t", "10", *x264,
                                                            "-g", "250", "-bf", "3", "-c:a", "aac", "-shortest", p),
                                  (1920, 1080), 10.0, MEDIA_CLI)
    made["hevc-10bit.mp4"] = ("video", lambda p: ffmpeg(*picture("1920x1080", 30), *sine(), "-t", "3", "-c:v", "libx265",
                                                        "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                                                        "-c:a", "aac", "-shortest", p),
                              (1920, 1080), 3.0, MEDIA_CLI)
    made["4k60.mp4"] = ("video", lambda p: ffmpeg(*picture("3840x2160", 60), *sine(), "-t", "2", *x264[:2], "ultrafast",
                                                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p),
                        (3840, 2160), 2.0, MEDIA_CLI)

    def several_tracks(path):
        chapters = path + ".chapters"
        open(chapters, "w").write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Two\n")
        ffmpeg(*picture("640x360", 25), *sine(), *sine(44100), *sine(48000, ",aformat=channel_layouts=5.1"),
               "-i", chapters, "-t", "3", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a",
               "-map_chapters", "4", *x264, "-c:a:0", "libvorbis", "-c:a:1", "aac", "-c:a:2", "libopus",
               "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra", "-shortest", path)
    made["three-tracks-chapters.mkv"] = ("video", several_tracks, (640, 360), 3.0, MEDIA_CLI)
    made["vp9-alpha.webm"] = ("video", lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x240:r=25,format=rgba,"
                                                        "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X'", "-t", "2",
                                                        "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p",
                                                        "-deadline", "realtime", "-cpu-used", "8", p),
                              (320, 240), 2.0, MEDIA_CLI)

    def turned_with_timecode(path):
        ffmpeg(*picture("640x360", 25), *sine(44100), "-t", "2", *x264, "-c:a", "aac", "-shortest", path + ".upright.mp4")
        ffmpeg("-i", path + ".upright.mp4", "-map", "0:v", "-map", "0:a", "-c", "copy", "-metadata:s:v", "rotate=270",
               "-timecode", "01:00:00:00", path)
    made["turned-timecode.mp4"] = ("video", turned_with_timecode, (360, 640), 2.0, MEDIA_CLI)
    made["pcm24.mov"] = ("video", lambda p: ffmpeg(*picture("640x360", 25), *sine(), "-t", "2", *x264, "-c:a", "pcm_s24le",
                                                   "-shortest", p), (640, 360), 2.0, MEDIA_CLI)
    made["192k-24bit.wav"] = ("audio", lambda p: ffmpeg(*sine(192000, ",aformat=channel_layouts=stereo"), "-t", "5",
                                                        "-c:a", "pcm_s24le", p), None, 5.0, SOUND_CLI)
    made["3h-quiet.mp3"] = ("audio", lambda p: ffmpeg("-f", "lavfi", "-i", "anoisesrc=a=0.001:r=22050:c=pink", "-t", "10800",
                                                      "-c:a", "libmp3lame", "-b:a", "32k", p), None, 10800.0, SOUND_CLI)
    made["sound-outlasts-picture.mp4"] = ("video", lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", *sine(44100),
                                                                    "-t", "3", *x264, "-c:a", "aac", p), (320, 240), 3.0, MEDIA_CLI)
    made["picture-outlasts-sound.mp4"] = ("video", lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=3",
                                                                    "-f", "lavfi", "-i", "sine=f=440:d=1", *x264, "-c:a", "aac", p),
                                          (320, 240), 3.0, MEDIA_CLI)
    return made


def patched(source, path, offset, value, fmt="<I"):
    """A copy of `source` with the number at `offset` replaced by `value`."""
    data = bytearray(open(source, "rb").read())
    data[offset:offset + struct.calcsize(fmt)] = struct.pack(fmt, value)
    open(path, "wb").write(bytes(data))


def cut(source, path, share):
    data = open(source, "rb").read()
    open(path, "wb").write(data[:len(data) * share // 100])


def kinds_inputs(folder):
    """Healthy inputs of every accepted kind the other sweeps leave out, and files cut short beside
    the healthy ones that look like them. name -> (kind, maker(path), size, seconds, targets, cut)."""
    made = {}
    tone = lambda rate=44100, seconds=4: ["-f", "lavfi", "-i", "sine=f=440:r=%d:d=%s" % (rate, seconds)]
    picture = lambda size="64x48", rate="10", seconds=2: ["-f", "lavfi", "-i", "testsrc=s=%s:r=%s:d=%s" % (size, rate, seconds)]
    x264 = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"]
    h = lambda name: os.path.join(folder, ".healthy-" + name)

    def image(name, size, maker):
        made[name] = ("image", maker, size, None, PICTURE_CLI, False)

    def media(name, kind, size, seconds, maker, is_cut=False, silent=False):
        feeds = set() if is_cut else set(MEDIA_CLI if kind == "video" else SOUND_CLI)
        made[name] = (kind, maker, size, seconds, feeds - (sweep.SOUND_OUTPUTS if silent else set()), is_cut)

    def noise(path, w, h_, bands=3, fmt="uchar", interpretation="srgb", suffix=""):
        base = path + ".n.v"
        vips("gaussnoise", base + ".g.v", str(w), str(h_), "--mean", "128", "--sigma", "40")
        vips("bandjoin", " ".join([base + ".g.v"] * bands), base + ".b.v") if bands > 1 else shutil.copy(base + ".g.v", base + ".b.v")
        vips("cast", base + ".b.v", base + ".c.v", fmt)
        vips("copy", base + ".c.v", base, "--interpretation", interpretation)
        vips("copy", base, path + suffix)

    image("3x3.png", (3, 3), lambda p: noise(p, 3, 3))
    image("3x3.jpeg", (3, 3), lambda p: noise(p, 3, 3))
    image("8191x3.png", (8191, 3), lambda p: noise(p, 8191, 3))
    image("3x8191.tiff", (3, 8191), lambda p: noise(p, 3, 8191))
    image("palette.tif", (37, 21), lambda p: ffmpeg(*picture("37x21", 1, 1), "-frames:v", "1", "-pix_fmt", "pal8", p))
    image("grey16-alpha.png", (37, 21), lambda p: noise(p, 37, 21, 2, "ushort", "grey16"))
    image("animated.png", (37, 21), lambda p: ffmpeg(*picture("37x21"), "-frames:v", "8", "-plays", "0", "-f", "apng", p))
    image("plain.heif", (38, 22), lambda p: noise(p, 38, 22, suffix="[compression=hevc]"))
    image("cmyk-adobe.jpg", (37, 21), lambda p: noise(p, 37, 21, 4, "uchar", "cmyk"))

    media("23.976.mp4", "video", (64, 48), 2.0,
          lambda p: ffmpeg(*picture(rate="24000/1001"), *tone(seconds=2), *x264, "-c:a", "aac", "-shortest", p))
    def phone_vfr(path):
        # 29.97 with frames that drift as a phone writes them
        ffmpeg(*picture(rate="30000/1001", seconds=3), *tone(48000, 3), "-vf", "setpts='N/(30000/1001)/TB+0.004*sin(N)'",
               "-fps_mode", "vfr", *x264, "-c:a", "aac", "-video_track_timescale", "600", "-shortest", path)
    media("phone-vfr.mov", "video", (64, 48), 3.0, phone_vfr)
    media("1x1.mp4", "video", (1, 1), 2.0, lambda p: ffmpeg(*picture("1x1"), "-c:v", "libx264", "-pix_fmt", "yuv444p", p), silent=True)
    media("3x3.mkv", "video", (3, 3), 2.0, lambda p: ffmpeg(*picture("3x3"), "-c:v", "libx264", "-pix_fmt", "yuv444p", p), silent=True)
    media("8191x4.mkv", "video", (8191, 4), 1.0,
          lambda p: ffmpeg(*picture("8191x4", seconds=1), "-c:v", "ffv1", p), silent=True)
    media("odd-width.avi", "video", (65, 49), 2.0,
          lambda p: ffmpeg(*picture("65x49"), *tone(seconds=2), "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", p))
    media("plain.m2ts", "video", (64, 48), 2.0,
          lambda p: ffmpeg(*picture(), *tone(48000, 2), *x264, "-c:a", "ac3", "-shortest", "-f", "mpegts", "-mpegts_m2ts_mode", "1", p))
    media("plain.mts", "video", (64, 48), 2.0,
          lambda p: ffmpeg(*picture(), *tone(48000, 2), *x264, "-c:a", "ac3", "-shortest", "-f", "mpegts", "-mpegts_m2ts_mode", "1", p))
    media("plain.m4v", "video", (64, 48), 2.0, lambda p: ffmpeg(*picture(), *tone(seconds=2), *x264, "-c:a", "aac", "-shortest", "-f", "ipod", p))
    media("plain.mpeg", "video", (64, 48), 2.0, lambda p: ffmpeg(*picture(rate="25"), *tone(seconds=2), "-c:v", "mpeg1video", "-c:a", "mp2", "-shortest", p))
    media("h263.3gp", "video", (176, 144), 2.0,
          lambda p: ffmpeg(*picture("176x144"), *tone(8000, 2), "-c:v", "h263", "-ac", "1", "-c:a", "aac", "-shortest", p))
    media("vp8-vorbis.webm", "video", (64, 48), 2.0,
          lambda p: ffmpeg(*picture(), *tone(seconds=2), "-c:v", "libvpx", "-c:a", "libvorbis", "-shortest", p))
    media("live.mkv", "video", (64, 48), 2.0, lambda p: ffmpeg(*picture(), *tone(seconds=2), *x264, "-shortest", "-seekable", "0", p))
    # an .ogg is taken as sound: its picture stays behind
    made["theora-vorbis.ogg"] = ("audio", lambda p: ffmpeg(*picture(), *tone(seconds=2), "-c:v", "libtheora", "-c:a", "libvorbis",
                                                           "-shortest", p), None, 2.0, SOUND_CLI, False)
    media("plain.aif", "audio", None, 4.0, lambda p: ffmpeg(*tone(), "-f", "aiff", p))
    media("24bit-extensible.wav", "audio", None, 4.0, lambda p: ffmpeg(*tone(48000), "-ac", "6", "-c:a", "pcm_s24le", p))
    media("rf64.wav", "audio", None, 4.0, lambda p: ffmpeg(*tone(), "-rf64", "always", p))
    media("list-after-data.wav", "audio", None, 4.0, lambda p: ffmpeg(*tone(), "-metadata", "title=Song", "-write_peak", "off", p))
    media("streamed.flac", "audio", None, 4.0, lambda p: ffmpeg(*tone(), "-seekable", "0", p))
    media("mono.opus", "audio", None, 4.0, lambda p: ffmpeg(*tone(48000), "-c:a", "libopus", p))
    media("alac.caf", "audio", None, 4.0, lambda p: ffmpeg(*tone(), "-c:a", "alac", p))

    def song_wav(path):
        if not os.path.exists(h("song.wav")):
            ffmpeg(*tone(), h("song.wav"))
        return h("song.wav")

    def data_offset(path):
        return open(path, "rb").read().find(b"data") + 4

    media("recording-size-0.wav", "audio", None, 4.0, lambda p: patched(song_wav(p), p, data_offset(song_wav(p)), 0))
    media("recording-size-max.wav", "audio", None, 4.0,
          lambda p: patched(song_wav(p), p, data_offset(song_wav(p)), 0xFFFFFFFF))
    media("riff-pad-byte.wav", "audio", None, 4.0,
          lambda p: patched(song_wav(p), p, 4, struct.unpack("<I", open(song_wav(p), "rb").read()[4:8])[0] + 1))

    def wrong_count(path):
        ffmpeg(*tone(), "-c:a", "libmp3lame", h("song.mp3"))
        data = open(h("song.mp3"), "rb").read()
        at = max(data.find(b"Info"), data.find(b"Xing"))
        patched(h("song.mp3"), path, at + 8, struct.unpack(">I", data[at + 8:at + 12])[0] * 2, ">I")
    media("wrong-frame-count.mp3", "audio", None, 4.0, wrong_count)

    # cut short: refused with words that say so, on every path
    for name, args in [("wav", []), ("flac", []), ("caf", ["-c:a", "pcm_s16le"]), ("aiff", []), ("mp3", [])]:
        def cut_song(path, name=name, args=args, share=50):
            ffmpeg(*tone(seconds=10), *args, h("whole." + name))
            cut(h("whole." + name), path, share)
        media("cut-50." + name, "audio", None, None, cut_song, True)
    media("cut-95.flac", "audio", None, None,
          lambda p: (ffmpeg(*tone(seconds=10), h("long.flac")), cut(h("long.flac"), p, 95)), True)
    for name, args in [("mkv", x264), ("webm", ["-c:v", "libvpx-vp9", "-deadline", "realtime"])]:
        def cut_clip(path, name=name, args=args):
            ffmpeg(*picture(seconds=4), *tone(seconds=4), *args, "-shortest", h("clip." + name))
            cut(h("clip." + name), path, 50)
        media("cut-50." + name, "video", None, None, cut_clip, True)
    return made


def sweep_kinds(arguments, sources, outputs):
    made = kinds_inputs(sources)
    rows = []
    for name, (kind, maker, size, seconds, feeds, is_cut) in made.items():
        if arguments.only and name not in arguments.only:
            continue
        path = os.path.join(sources, name)
        if not os.path.exists(path):
            try:
                maker(path)
            except BaseException:
                # ffmpeg leaves an empty file behind when it fails
                if os.path.exists(path):
                    os.remove(path)
                raise
        rows.append((name, kind, size, seconds, feeds, is_cut, path))
    targets = arguments.to or sweep.TARGETS

    def cell(row, target):
        name, kind, size, seconds, feeds, is_cut, path = row
        # a cut file must say so wherever its kind could have fed the target
        says_cut = not is_cut or target not in (MEDIA_CLI if kind == "video" else SOUND_CLI)
        failed, output, elapsed = attempt(arguments, outputs, name, path, target, feeds,
                                          lambda message: not says_cut and "cut short" not in message)
        if failed:
            return failed
        if is_cut:
            return "SHORT", "a file cut short converted"
        wrong = sweep.judge(name, kind, size, [seconds] if seconds else [], target, output)
        return ("BAD", wrong) if wrong else ("ok", "%.0f s" % elapsed if elapsed > 20 else "")

    return matrix(rows, targets, cell, arguments.jobs)


def damaged_inputs(folder):
    """Makes the damaged and crafted inputs in `folder`; returns their names."""
    healthy = os.path.join(folder, ".healthy")
    os.makedirs(healthy, exist_ok=True)
    h = lambda name: os.path.join(healthy, name)
    d = lambda name: os.path.join(folder, name)
    vips("gaussnoise", h("n.v"), "300", "200")
    vips("bandjoin", " ".join([h("n.v")] * 3), h("n3.v"))
    vips("cast", h("n3.v"), h("n3c.v"), "uchar")
    for extension in ["jpg", "png", "tif", "webp", "heic", "gif", "jp2", "bmp"]:
        vips("copy", h("n3c.v"), h("whole." + extension))
    vips("copy", h("n3c.v"), h("progressive.jpg[interlace]"))
    # libvips writes no icons: an icon holding one BMP picture, as ffmpeg writes it, and the same
    # file as a cursor (type 2), which libvips' reader takes for a Targa picture
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1", "-c:v", "bmp", "-pix_fmt", "bgra", h("whole.ico"))
    icon = bytearray(open(h("whole.ico"), "rb").read())
    icon[2] = 2
    open(h("whole.cur"), "wb").write(icon)
    clip = ["-f", "lavfi", "-i", "testsrc=s=320x240:r=25", "-f", "lavfi", "-i", "sine=f=440", "-t", "4"]
    x264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest"]
    ffmpeg(*clip, *x264, h("whole.mp4"))
    ffmpeg(*clip, *x264, h("whole.mkv"))
    ffmpeg(*clip, *x264, "-c:a", "pcm_s16le", h("whole.mov"))
    ffmpeg(*clip, "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-shortest", h("whole.webm"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:r=10", "-frames:v", "30", h("animated.gif"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=64x48:r=10", "-frames:v", "30", "-c:v", "libwebp_anim", "-loop", "0",
           h("animated.webp"))
    for extension, extra in [("wav", []), ("mp3", []), ("m4a", []), ("flac", []), ("ogg", ["-c:a", "libvorbis"])]:
        ffmpeg("-f", "lavfi", "-i", "sine=f=440", "-t", "4", *extra, h("whole." + extension))
    names = []

    def write(name, data):
        open(d(name), "wb").write(data)
        names.append(name)

    for name in sorted(os.listdir(healthy)):
        if name.endswith(".v"):
            continue
        data = open(h(name), "rb").read()
        write("cut-16-bytes-" + name, data[:16])
        for share in [5, 50, 95]:
            write("cut-%02d-%s" % (share, name), data[:max(1, len(data) * share // 100)])

    def png_chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    def png_of(width, height):
        return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                png_chunk(b"IDAT", zlib.compress(b"\x00" * 64)) + png_chunk(b"IEND", b""))
    write("says-100000x100000.png", png_of(100000, 100000))
    write("says-2147483647x1.png", png_of(2 ** 31 - 1, 1))

    vips("copy", h("n3c.v"), h("plain.tif"))
    tiff = open(h("plain.tif"), "rb").read()
    order = "<" if tiff[:2] == b"II" else ">"
    first = struct.unpack(order + "I", tiff[4:8])[0]
    count = struct.unpack(order + "H", tiff[first:first + 2])[0]
    huge = bytearray(tiff)
    for i in range(count):
        at = first + 2 + i * 12
        if struct.unpack(order + "H", huge[at:at + 2])[0] in (256, 257, 278):
            huge[at + 2:at + 12] = struct.pack(order + "HII", 4, 1, 1000000)
    write("says-1000000x1000000.tif", bytes(huge))
    looped = bytearray(tiff)
    after = first + 2 + count * 12
    looped[after:after + 4] = struct.pack(order + "I", first)  # the next directory is this one again
    write("directory-loop.tif", bytes(looped))

    def gif(frames, delay):
        out = b"GIF89a" + struct.pack("<HH", 1, 1) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
        frame = (b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00" + b"\x2c" + struct.pack("<HHHH", 0, 0, 1, 1) +
                 b"\x00" + b"\x02\x02\x44\x01\x00")
        return out + frame * frames + b"\x3b"
    write("200000-frames.gif", gif(200000, 0))
    write("zero-delay.gif", gif(50, 0))
    ffmpeg("-f", "lavfi", "-i", "testsrc=s=8x8:r=100", "-frames:v", "20000", "-c:v", "libwebp_anim", "-loop", "0",
           "-lossless", "1", d("20000-frames.webp"))
    names.append("20000-frames.webp")

    jpeg = open(h("whole.jpg"), "rb").read()
    scan = jpeg.find(b"\xff\xda")
    middle = (scan + len(jpeg)) // 2
    table = jpeg.find(b"\xff\xdb")
    frame = jpeg.find(b"\xff\xc0")
    write("quantisation-length-broken.jpg", jpeg[:table + 2] + b"\xff\xff" + jpeg[table + 4:])
    write("size-zero.jpg", jpeg[:frame + 5] + b"\x00" * 4 + jpeg[frame + 9:])
    write("end-marker-mid-scan.jpg", jpeg[:middle] + b"\xff\xd9" + jpeg[middle + 2:])
    write("table-marker-mid-scan.jpg", jpeg[:middle] + b"\xff\xc4" + jpeg[middle + 2:])

    movie = open(h("whole.mp4"), "rb").read()

    def restated(data, value):
        out = bytearray(data)
        for box, offset in [(b"mvhd", 20), (b"mdhd", 20), (b"tkhd", 24)]:
            at = out.find(box)
            while at >= 0:
                out[at + offset:at + offset + 4] = value
                at = out.find(box, at + 4)
        return bytes(out)
    write("moov-says-24-days.mp4", restated(movie, b"\x7f\xff\xff\xff"))
    write("moov-says-nothing.mp4", restated(movie, b"\x00\x00\x00\x00"))
    rng = random.Random(7)
    matroska = open(h("whole.mkv"), "rb").read()
    for size in [16, 256, 4096]:
        at = len(matroska) // 2
        write("cluster-hit-%d.mkv" % size, matroska[:at] + bytes(rng.randrange(256) for _ in range(size)) +
              matroska[at + size:])
    at = len(movie) // 2
    write("media-data-hit.mp4", movie[:at] + bytes(rng.randrange(256) for _ in range(2048)) + movie[at + 2048:])
    for name in ["empty.jpg", "empty.mp4", "empty.wav"]:
        write(name, b"")
    write("noise.mp4", bytes(rng.randrange(256) for _ in range(100000)))
    write("words.png", b"not a picture\n" * 20)
    os.makedirs(d("folder.jpg"), exist_ok=True)
    names.append("folder.jpg")
    os.makedirs(d("folder.mp4"), exist_ok=True)
    names.append("folder.mp4")
    return names


def reference_decodes(path):
    """Whether the reference decoders decode `path` whole without an error."""
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        return False
    if os.path.splitext(path)[1].lower() in {".jpg", ".png", ".tif", ".webp", ".heic", ".gif", ".jp2", ".bmp", ".ico",
                                             ".cur"}:
        if run(["vips", "avg", path + "[fail]"]).returncode == 0:
            return True
    return sweep.decodes_whole(path)


def convert(cli, source, target, output, timeout):
    if os.path.exists(output):
        os.remove(output)
    started = time.monotonic()
    try:
        result = run([cli, "convert", source, "--to", sweep.CLI_NAME[target], "--out", output], timeout=timeout)
    except subprocess.TimeoutExpired:
        return "HANG", "", time.monotonic() - started
    return result.returncode, (result.stdout + result.stderr).strip(), time.monotonic() - started


def attempt(arguments, outputs, name, path, target, feeds, unclear=lambda message: False):
    """One cell's conversion: its verdict where it did not succeed (else None), its output, its time."""
    # two targets write .mp4: each its own file, or one judges the other's
    output = os.path.join(outputs, name.replace(".", "_") + "-" + target + "." + sweep.EXTENSION[target])
    status, message, elapsed = convert(arguments.cli, path, target, output, arguments.timeout)
    if status == "HANG":
        return ("HANG", ""), output, elapsed
    if status < 0 or status > 2:
        return ("CRASH%d" % status, message[-300:]), output, elapsed
    if status != 0:
        if os.path.exists(output):
            return ("LEFT", message), output, elapsed
        if unclear(message):
            return ("UNCLEAR", message), output, elapsed
        return ("REFUSED" if target in feeds else "refused", message), output, elapsed
    return None, output, elapsed


def sweep_large(arguments, sources, outputs):
    made = large_inputs(sources)
    rows = []
    for name, (kind, maker, size, seconds, feeds) in made.items():
        if arguments.only and name not in arguments.only:
            continue
        path = os.path.join(sources, name)
        if not os.path.exists(path):
            print("making %s" % name, file=sys.stderr, flush=True)
            maker(path)
        rows.append((name, kind, size, seconds, feeds, path))
    targets = arguments.to or sweep.TARGETS

    def cell(row, target):
        name, kind, size, seconds, feeds, path = row
        failed, output, elapsed = attempt(arguments, outputs, name, path, target, feeds)
        if failed:
            return failed
        lengths = [seconds] if seconds else []
        if kind == "video" and target in sweep.SOUND_OUTPUTS and name == "picture-outlasts-sound.mp4":
            lengths = [1.0]
        wrong = sweep.judge(name, kind, size, lengths, target, output)
        return ("BAD", wrong) if wrong else ("ok", "%.0f s" % elapsed if elapsed > 20 else "")

    return matrix(rows, targets, cell, arguments.jobs)


def sweep_damaged(arguments, sources, outputs):
    names = damaged_inputs(sources)
    if arguments.only:
        names = [n for n in names if n in arguments.only]
    targets = arguments.to or ["jpg", "png", "webpFFmpeg", "mp4H264", "mkvFFmpeg", "wav", "mp3FFmpeg", "gif"]
    with ThreadPoolExecutor(arguments.jobs) as pool:
        # a cut file is damaged whatever ffmpeg says: it decodes what is there without a word
        # (an MP3 cut in half whose header states its length among them)
        rows = list(zip(names, pool.map(lambda name: not name.startswith("cut-") and
                                        reference_decodes(os.path.join(sources, name)), names)))

    def cell(row, target):
        name, whole = row
        output = os.path.join(outputs, name.replace(".", "_") + "-" + target + "." + sweep.EXTENSION[target])
        status, message, elapsed = convert(arguments.cli, os.path.join(sources, name), target, output, arguments.timeout)
        if status == "HANG":
            return "HANG", ""
        if status < 0 or status > 2:
            return "CRASH%d" % status, message[-300:]
        if status != 0:
            if os.path.exists(output):
                return "LEFT", message
            if not message.startswith("Error: "):
                return "UNCLEAR", message
            if elapsed > 10:
                return "SLOW", "%.0f s: %s" % (elapsed, message)
            # a refusal of a whole file counts only where its kind could feed the target
            kind_mismatch = message.startswith("Error: Cannot convert") or "does not contain" in message
            return ("REFUSED" if whole and not kind_mismatch else "refused"), message
        return "ok", ""

    return matrix(rows, targets, cell, arguments.jobs)


def matrix(rows, targets, cell, jobs):
    faults = 0
    with ThreadPoolExecutor(jobs) as pool:
        cells = {(row[0], target): pool.submit(cell, row, target) for row in rows for target in targets}
        print("input".ljust(32) + " ".join(t[:10].ljust(10) for t in targets))
        for row in rows:
            marks = []
            for target in targets:
                mark, note = cells[(row[0], target)].result()
                marks.append(mark)
                faults += mark.isupper()
                if note and (mark != "refused" or arguments_verbose):
                    print("  %s -> %s: %s" % (row[0], target, note[:300]), file=sys.stderr, flush=True)
            print(row[0][:31].ljust(32) + " ".join(m.ljust(10) for m in marks), flush=True)
    return faults


def interrupts(arguments, sources):
    made = large_inputs(sources)
    cases = [("rgb16-24mp.tif", t) for t in PICTURE_CLI] + [("phone12mp.jpg", "heic")]
    cases += [("1000-frames.gif", "webpFFmpeg")]
    cases += [("4k60.mp4", t) for t in MEDIA_CLI] + [("hevc-10bit.mp4", "movProRes")]
    cases += [("3h-quiet.mp3", t) for t in SOUND_CLI]
    # long files of the kinds whose stated length is read apart from libav's
    quiet = lambda rate: ["-f", "lavfi", "-i", "anoisesrc=a=0.001:r=%d:c=pink" % rate, "-t", "3600"]
    made["1h-8k.wav"] = ("audio", lambda p: ffmpeg(*quiet(8000), p))
    made["1h.flac"] = ("audio", lambda p: ffmpeg(*quiet(22050), p))
    made["1h.caf"] = ("audio", lambda p: ffmpeg(*quiet(8000), "-c:a", "pcm_s16le", p))
    made["10min.m2ts"] = ("video", lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=320x240:r=25", "-t", "600", "-c:v", "libx264",
                                                     "-preset", "ultrafast", "-f", "mpegts", "-mpegts_m2ts_mode", "1", p))
    cases += [(name, t) for name in ["1h-8k.wav", "1h.flac", "1h.caf"] for t in SOUND_CLI]
    cases += [("10min.m2ts", t) for t in ["gif", "mp4H264", "webpFFmpeg", "mkvFFmpeg"]]
    faults = 0
    print(("SIGINT after %g s" % arguments.after).ljust(44) + "ends in   status left behind")
    for name, target in cases:
        if arguments.only and name not in arguments.only:
            continue
        source = os.path.join(sources, name)
        if not os.path.exists(source):
            made[name][1](source)
        took, status, left = sweep.interrupt_once(arguments.cli, source, target, sources, arguments.after)
        label = "%s -> %s" % (name, target)
        if took is None:
            print(label.ljust(44) + "finished before the signal")
            continue
        bad = took == "HANG" or bool(left) or status != 130
        faults += bad
        print(label.ljust(44) + took.ljust(10) + str(status).ljust(7) + (", ".join(left) or "nothing") +
              (" FAULT" if bad else ""), flush=True)
    return faults


def dng_of(path, width, height):
    """A linear-raw DNG as a camera writes one: a small preview first, the picture in a sub-directory."""
    def ifd(entries, start, extra):
        # entries: (tag, type, count, payload bytes); payloads over 4 bytes go after the directory
        size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 10: 8, 11: 4}
        body = struct.pack("<H", len(entries))
        tail = b""
        data_at = start + 2 + 12 * len(entries) + 4
        for tag, kind, count, payload in sorted(entries):
            if len(payload) <= 4:
                body += struct.pack("<HHI", tag, kind, count) + payload.ljust(4, b"\x00")
            else:
                body += struct.pack("<HHII", tag, kind, count, data_at + len(tail))
                tail += payload + b"\x00" * (len(payload) % 2)
            assert size[kind] * count == len(payload)
        return body + struct.pack("<I", 0) + tail
    short = lambda v: struct.pack("<H", v)
    long_ = lambda v: struct.pack("<I", v)
    floats = lambda *v: b"".join(struct.pack("<ii", int(x * 10000), 10000) for x in v)
    preview = bytes([128]) * (16 * 12 * 3)
    picture = b"".join(struct.pack("<HHH", (x * 65535) // width, (y * 65535) // height, 30000)
                       for y in range(height) for x in range(width))
    first, preview_at = 8, 4096
    picture_at = preview_at + len(preview)
    sub_at = 2048
    common = lambda w, h, bits, photometric, at, length: [
        (256, 4, 1, long_(w)), (257, 4, 1, long_(h)), (258, 3, 3, short(bits) * 3), (259, 3, 1, short(1)),
        (262, 3, 1, short(photometric)), (273, 4, 1, long_(at)), (277, 3, 1, short(3)), (278, 4, 1, long_(h)),
        (279, 4, 1, long_(length)), (284, 3, 1, short(1))]
    main = common(16, 12, 8, 2, preview_at, len(preview)) + [
        (254, 4, 1, long_(1)), (271, 2, 8, b"QuilCam\x00"), (272, 2, 3, b"Q1\x00"), (274, 3, 1, short(1)),
        (330, 4, 1, long_(sub_at)), (50706, 1, 4, bytes([1, 4, 0, 0])), (50707, 1, 4, bytes([1, 1, 0, 0])),
        (50708, 2, 11, b"QuilCam Q1\x00"),
        (50721, 10, 9, floats(3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108, 0.0415560, 0.0556434,
                              -0.2040259, 1.0572252)),
        (50728, 5, 3, b"".join(struct.pack("<II", 1, 1) for _ in range(3))), (50778, 3, 1, short(21))]
    sub = common(width, height, 16, 34892, picture_at, len(picture)) + [(254, 4, 1, long_(0))]
    out = bytearray(b"II*\x00" + struct.pack("<I", first))
    out += ifd(main, first, 0)
    assert len(out) <= sub_at
    out += b"\x00" * (sub_at - len(out)) + ifd(sub, sub_at, 0)
    assert len(out) <= preview_at
    out += b"\x00" * (preview_at - len(out)) + preview + picture
    open(path, "wb").write(bytes(out))


MUTATION_SEEDS = {
    # name -> (maker(path), targets it feeds)
    "seed.jpg": (lambda p: vips("copy", p + ".v", p), PICTURE_CLI),
    "seed.png": (lambda p: vips("copy", p + ".v", p), PICTURE_CLI),
    "seed.tif": (lambda p: vips("copy", p + ".v", p), PICTURE_CLI),
    "seed.heic": (lambda p: vips("copy", p + ".v", p + "[compression=hevc]"), PICTURE_CLI),
    "seed.webp": (lambda p: vips("copy", p + ".v", p), PICTURE_CLI),
    "seed.bmp": (lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=48x32", "-frames:v", "1", p), PICTURE_CLI),
    "seed.gif": (lambda p: ffmpeg("-f", "lavfi", "-i", "testsrc=s=48x32:r=10", "-frames:v", "6", p), PICTURE_CLI),
    "seed.dng": (lambda p: dng_of(p, 48, 32), PICTURE_CLI),
    "seed.mp4": (lambda p: ffmpeg(*CLIP, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                  "-shortest", p), MEDIA_CLI),
    "seed.mov": (lambda p: ffmpeg(*CLIP, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                                  "pcm_s16le", "-shortest", p), MEDIA_CLI),
    "seed.mkv": (lambda p: ffmpeg(*CLIP, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", p),
                 MEDIA_CLI),
    "seed.webm": (lambda p: ffmpeg(*CLIP, "-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libvorbis", "-shortest", p),
                  MEDIA_CLI),
    "seed.avi": (lambda p: ffmpeg(*CLIP, "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", p), MEDIA_CLI),
    "seed.wav": (lambda p: ffmpeg(*TONE, p), SOUND_CLI),
    "seed.flac": (lambda p: ffmpeg(*TONE, p), SOUND_CLI),
    "seed.mp3": (lambda p: ffmpeg(*TONE, "-c:a", "libmp3lame", p), SOUND_CLI),
    "seed.m4a": (lambda p: ffmpeg(*TONE, "-c:a", "aac", p), SOUND_CLI),
    "seed.ogg": (lambda p: ffmpeg(*TONE, "-c:a", "libvorbis", p), SOUND_CLI),
    "seed.aiff": (lambda p: ffmpeg(*TONE, "-c:a", "pcm_s16be", p), SOUND_CLI),
}
CLIP = ["-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-f", "lavfi", "-i", "sine=f=440:r=22050:d=1"]
TONE = ["-f", "lavfi", "-i", "sine=f=440:r=22050:d=1"]


def structured_mutations(name, data):
    """Crafted changes to what a kind's header says: (label, bytes)."""
    out = []
    kind = os.path.splitext(name)[1]

    def put(at, value, fmt):
        if at < 0 or at + struct.calcsize(fmt) > len(data):
            return None
        changed = bytearray(data)
        changed[at:at + struct.calcsize(fmt)] = struct.pack(fmt, value)
        return bytes(changed)

    def add(label, changed):
        if changed is not None:
            out.append((label, changed))

    if kind == ".png":
        for w, h in [(65535, 65535), (0, 0), (2 ** 31 - 1, 1), (1, 2 ** 31 - 1)]:
            ihdr = bytearray(data[16:29])
            ihdr[0:8] = struct.pack(">II", w, h)
            changed = data[:16] + bytes(ihdr) + struct.pack(">I", zlib.crc32(b"IHDR" + bytes(ihdr)) & 0xFFFFFFFF) + data[33:]
            add("ihdr-%dx%d" % (w, h), changed)
        idat = data.find(b"IDAT") - 4
        add("idat-length-huge", put(idat, 0x7FFFFFFF, ">I"))
        add("idat-twice", data[:idat] + data[idat:data.find(b"IEND") - 4] * 2 + data[data.find(b"IEND") - 4:])
    if kind == ".gif":
        for w, h in [(65535, 65535), (0, 0), (1, 1)]:
            add("screen-%dx%d" % (w, h), put(6, w, "<H") and put(6, w, "<H")[:8] + struct.pack("<H", h) + data[10:])
        frame = data.find(b"\x2c", 13 + 3 * (2 ** ((data[10] & 7) + 1)) if data[10] & 0x80 else 13)
        add("frame-65535-wide", put(frame + 5, 65535, "<H"))
        add("frame-at-65000", put(frame + 1, 65000, "<H"))
        add("no-trailer-loop", data[:-1] + data[frame:-1] * 3)
    if kind in (".tif", ".dng"):
        order = "<" if data[:2] == b"II" else ">"
        first = struct.unpack(order + "I", data[4:8])[0]
        count = struct.unpack(order + "H", data[first:first + 2])[0]
        add("ifd-points-to-itself", put(first + 2 + count * 12, first, order + "I"))
        add("first-ifd-at-end", put(4, len(data) - 2, order + "I"))
        add("first-ifd-huge", put(4, 0xFFFFFFF0, order + "I"))
        add("ifd-count-65535", put(first, 65535, order + "H"))
        for i in range(count):
            at = first + 2 + i * 12
            tag, kind_, n = struct.unpack(order + "HHI", data[at:at + 8])
            if tag in (256, 257, 273, 277, 278, 279, 258, 330):
                for value in (0, 0xFFFFFFFF, 0x10000):
                    changed = put(at + 2, 4, order + "H")
                    changed = changed[:at + 4] + struct.pack(order + "II", 1, value) + changed[at + 12:]
                    add("tag%d-%x" % (tag, value), changed)
                add("tag%d-count-huge" % tag, put(at + 4, 0x3FFFFFFF, order + "I"))
    if kind in (".mp4", ".mov", ".m4a", ".heic"):
        for box in [b"stsz", b"stsc", b"stts", b"stco", b"ctts", b"stss", b"elst", b"iloc", b"ipma", b"hvcC", b"ispe"]:
            at = data.find(box)
            if at < 0:
                continue
            add("%s-entries-2^31" % box.decode(), put(at + 8 + (8 if box == b"stsz" else 0), 0x80000000, ">I"))
            add("%s-entries-0" % box.decode(), put(at + 8 + (8 if box == b"stsz" else 0), 0, ">I"))
            add("%s-size-huge" % box.decode(), put(at - 4, 0x7FFFFFFF, ">I"))
            add("%s-size-0" % box.decode(), put(at - 4, 0, ">I"))
            add("%s-size-1" % box.decode(), put(at - 4, 1, ">I"))
        if data.find(b"ispe") >= 0:
            at = data.find(b"ispe")
            add("ispe-65535", put(at + 8, 65535, ">I") and put(at + 8, 65535, ">I")[:at + 12] + struct.pack(">I", 65535) + data[at + 16:])
        for box in [b"mvhd", b"mdhd", b"tkhd"]:
            at = data.find(box)
            if at >= 0:
                add("%s-timescale-0" % box.decode(), put(at + 16, 0, ">I"))
        moov = data.find(b"moov")
        if moov >= 0:
            add("moov-twice", data + data[moov - 4:moov - 4 + struct.unpack(">I", data[moov - 4:moov])[0]])
    if kind == ".wav":
        add("channels-65535", put(22, 65535, "<H"))
        add("channels-0", put(22, 0, "<H"))
        add("rate-0", put(24, 0, "<I"))
        add("rate-4294967295", put(24, 0xFFFFFFFF, "<I"))
        add("byte-rate-0", put(28, 0, "<I"))
        add("block-align-0", put(32, 0, "<H"))
        add("bits-0", put(34, 0, "<H"))
        add("bits-65535", put(34, 65535, "<H"))
        add("fmt-size-huge", put(16, 0xFFFFFFF0, "<I"))
    if kind == ".flac":
        add("streaminfo-rate-0", data[:18] + bytes([0, 0, data[20] & 0x0F]) + data[21:])
        add("streaminfo-block-0", put(8, 0, ">H"))
        add("streaminfo-samples-huge", data[:21] + b"\xff\xff\xff\xff" + data[25:])
        add("metadata-length-huge", data[:5] + b"\xff\xff\xff" + data[8:])
    if kind in (".mkv", ".webm"):
        for element in [b"\x1a\x45\xdf\xa3", b"\x18\x53\x80\x67", b"\x16\x54\xae\x6b", b"\x1f\x43\xb6\x75", b"\xae"]:
            at = data.find(element)
            if at >= 0:
                e = at + len(element)
                add("ebml-%s-size-unknown" % element.hex(), data[:e] + b"\x01\xff\xff\xff\xff\xff\xff\xff" + data[e + 8:])
                add("ebml-%s-size-huge" % element.hex(), data[:e] + b"\x01\x00\x00\x7f\xff\xff\xff\xff" + data[e + 8:])
        for element, label in [(b"\xb0", "width"), (b"\xba", "height"), (b"\x9f", "channels"), (b"\xb5", "rate")]:
            at = data.find(element + b"\x82")
            if at >= 0:
                add("track-%s-65535" % label, data[:at + 2] + b"\xff\xff" + data[at + 4:])
                add("track-%s-0" % label, data[:at + 2] + b"\x00\x00" + data[at + 4:])
    if kind == ".avi":
        for at, label in [(data.find(b"avih") + 8 + 16, "frames"), (data.find(b"avih") + 8 + 32, "width"),
                          (data.find(b"strh") + 8 + 20, "scale"), (data.find(b"strh") + 8 + 32, "length")]:
            add("avi-%s-huge" % label, put(at, 0xFFFFFFFF, "<I"))
            add("avi-%s-0" % label, put(at, 0, "<I"))
        idx = data.find(b"idx1")
        add("idx1-size-huge", put(idx + 4, 0xFFFFFFF0, "<I"))
    if kind == ".jpg":
        frame = data.find(b"\xff\xc0")
        add("sof-65535x65535", put(frame + 5, 65535, ">H") and put(frame + 5, 65535, ">H")[:frame + 7] + b"\xff\xff" + data[frame + 9:])
        add("sof-components-255", data[:frame + 9] + b"\xff" + data[frame + 10:])
        add("dqt-twice", data[:data.find(b"\xff\xdb")] + data[data.find(b"\xff\xdb"):frame] * 2 + data[frame:])
    if kind == ".bmp":
        add("bmp-width-huge", put(18, 0x7FFFFFFF, "<i"))
        add("bmp-height-huge", put(22, -0x7FFFFFFF, "<i"))
        add("bmp-offset-huge", put(10, 0xFFFFFFF0, "<I"))
        add("bmp-bits-0", put(28, 0, "<H"))
    if kind == ".webp":
        add("riff-size-huge", put(4, 0xFFFFFFF0, "<I"))
        add("chunk-size-huge", put(16, 0xFFFFFFF0, "<I"))
        add("vp8-size-16383", put(26, 16383, "<H"))
    if kind in (".mp3", ".ogg"):
        add("id3-size-huge", b"ID3\x04\x00\x00\x7f\x7f\x7f\x7f" + data)
    return out


ISO_CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta", b"mvex", b"moof", b"traf",
                  b"iprp", b"ipco", b"meta", b"ilst", b"grpl", b"sinf", b"schi"}
# full boxes whose body starts with an entry count after version and flags
ISO_COUNTED = {b"stts", b"stsc", b"stco", b"co64", b"ctts", b"stss", b"elst", b"dref", b"stsd", b"sdtp", b"stsz",
               b"iinf", b"ipma", b"iref"}


def iso_structures(data, start=0, end=None, depth=0):
    """(start, end, size field at, size format, kind) of every box, in file order, nested ones after
    their parent; a box that cannot be read ends the walk of its level."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end and depth < 8:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1 and at + 16 <= end:
            size, header = struct.unpack(">Q", data[at + 8:at + 16])[0], 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            break
        yield at, at + size, at, ">I", kind
        body = at + header + (4 if kind == b"meta" else 0)
        if kind in ISO_CONTAINERS:
            yield from iso_structures(data, body, at + size, depth + 1)
        at += size


def riff_structures(data, order="<", start=12, end=None, depth=0):
    """The same for RIFF (WAV, AVI, WebP) and, with order ">", IFF (AIFF) chunks; LIST chunks are
    walked into."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end and depth < 4:
        kind, size = struct.unpack(order[0] + "4sI", data[at:at + 8])
        if at + 8 + size > end:
            break
        yield at, at + 8 + size, at + 4, order[0] + "I", kind
        if kind == b"LIST" and size >= 4:
            yield from riff_structures(data, order, at + 12, at + 8 + size, depth + 1)
        at += 8 + size + (size & 1)


def png_structures(data):
    at = 8
    while at + 12 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if at + 12 + size > len(data):
            break
        yield at, at + 12 + size, at, ">I", kind
        at += 12 + size


def jpeg_structures(data):
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        size = struct.unpack(">H", data[at + 2:at + 4])[0]
        yield at, at + 2 + size, at + 2, ">H", bytes([0xFF, marker])
        if marker == 0xDA:  # the scan's data follows; its end is the picture's
            break
        at += 2 + size


def flac_structures(data):
    at = 4
    while at + 4 <= len(data):
        header = data[at]
        size = int.from_bytes(data[at + 1:at + 4], "big")
        yield at, at + 4 + size, None, None, b"blk%d" % (header & 0x7F)
        at += 4 + size
        if header & 0x80:
            break


def ogg_structures(data):
    at = data.find(b"OggS")
    while 0 <= at and at + 27 <= len(data):
        count = data[at + 26]
        body = sum(data[at + 27:at + 27 + count])
        yield at, at + 27 + count + body, None, None, b"OggS"
        at = data.find(b"OggS", at + 27 + count + body)


def ebml_number(data, at):
    first = data[at]
    length = 1
    while length <= 8 and not first & (0x80 >> (length - 1)):
        length += 1
    return length, int.from_bytes(data[at:at + length], "big") & ((1 << (7 * length)) - 1)


EBML_MASTERS = {0x18538067, 0x1F43B675, 0x1654AE6B, 0xAE, 0x114D9B74, 0x1549A966, 0x1C53BB6B, 0x1254C367, 0xA0}


def ebml_structures(data, start=0, end=None, depth=0):
    end = len(data) if end is None else end
    at = start
    while at + 2 <= end and depth < 4 and data[at]:
        id_length, _ = ebml_number(data, at)
        element = int.from_bytes(data[at:at + id_length], "big")
        if at + id_length >= end or not data[at + id_length]:
            break
        size_length, size = ebml_number(data, at + id_length)
        body = at + id_length + size_length
        unknown = size == (1 << (7 * size_length)) - 1
        stop = end if unknown else body + size
        if stop > end:
            break
        yield at, stop, None, None, element.to_bytes(id_length, "big")
        if element in EBML_MASTERS:
            yield from ebml_structures(data, body, stop, depth + 1)
        at = stop


def boundary_mutations(name, data, most):
    """What a file of kind `name` becomes cut short at the start of each box or chunk (and inside its
    header), with each one's stated size 0, one past its end, far past the file's end and every bit
    set, with counts of entries far past what the file holds, offsets that point back at the header
    and a tiny file stating a huge picture: (label, bytes). At most `most` boxes of each file are
    changed, spread over it."""
    kind = os.path.splitext(name)[1]
    if kind in (".mp4", ".mov", ".m4a", ".heic", ".avif"):
        structures = list(iso_structures(data))
    elif kind in (".wav", ".avi", ".webp"):
        structures = list(riff_structures(data))
    elif kind == ".aiff":
        structures = list(riff_structures(data, ">"))
    elif kind == ".png":
        structures = list(png_structures(data))
    elif kind == ".jpg":
        structures = list(jpeg_structures(data))
    elif kind == ".flac":
        structures = list(flac_structures(data))
    elif kind == ".ogg":
        structures = list(ogg_structures(data))
    elif kind in (".mkv", ".webm"):
        structures = list(ebml_structures(data))
    else:
        structures = []
    if len(structures) > most:
        structures = [structures[i * len(structures) // most] for i in range(most)]
    out = []

    def sized(at, fmt, value):
        changed = bytearray(data)
        changed[at:at + struct.calcsize(fmt)] = struct.pack(fmt, value & ((1 << (8 * struct.calcsize(fmt))) - 1))
        return bytes(changed)
    for index, (start, end, size_at, fmt, what) in enumerate(structures):
        label = "%s%d" % (what.hex() if not what.isalnum() else what.decode("latin-1").strip(), index)
        if start > 0:
            out.append(("cut-before-" + label, data[:start]))
        out.append(("cut-in-head-of-" + label, data[:start + 6]))
        if end - start > 16:
            out.append(("cut-in-" + label, data[:(start + end) // 2]))
        if size_at is None:
            continue
        full = (1 << (8 * struct.calcsize(fmt))) - 1
        stated = struct.unpack(fmt, data[size_at:size_at + struct.calcsize(fmt)])[0]
        for value, why in [(0, "0"), (stated + 1, "one-past"), (stated + 8 * len(data), "past-file"), (full, "all-set")]:
            out.append(("%s-size-%s" % (label, why), sized(size_at, fmt, value)))
        if kind in (".mp4", ".mov", ".m4a", ".heic", ".avif") and what in ISO_COUNTED and start + 16 <= len(data):
            count_at = start + 12 + (8 if what == b"stsz" else 0)
            out.append(("%s-count-past-file" % label, sized(count_at, ">I", len(data))))
            out.append(("%s-count-all-set" % label, sized(count_at, ">I", 0xFFFFFFFF)))
            if what in (b"stco", b"co64") and start + 20 <= len(data):
                # the first chunk's data said to lie in the header, then at the box itself
                out.append(("%s-points-at-start" % label, sized(start + 16, ">I" if what == b"stco" else ">Q", 0)))
                out.append(("%s-points-at-itself" % label, sized(start + 16, ">I" if what == b"stco" else ">Q", start)))
    if kind == ".webp" and data[12:16] == b"VP8X":
        out.append(("vp8x-canvas-2^24", data[:24] + b"\xff" * 6 + data[30:]))
    if kind in (".tif", ".dng"):
        order = "<" if data[:2] == b"II" else ">"
        first = struct.unpack(order + "I", data[4:8])[0]
        count = struct.unpack(order + "H", data[first:first + 2])[0] if first + 2 <= len(data) else 0
        for i in range(min(count, most)):
            at = first + 2 + i * 12
            if at + 12 > len(data):
                break
            tag, type_, n = struct.unpack(order + "HHI", data[at:at + 8])
            # the entry's values said to lie at the file's start, in the directory itself, and far past the end
            for value, why in [(0, "start"), (first, "directory"), (len(data) * 8, "past-file")]:
                changed = bytearray(data)
                changed[at + 4:at + 12] = struct.pack(order + "II", max(n, 64), value)
                out.append(("tag%d-%d-values-at-%s" % (tag, max(n, 64), why), bytes(changed)))
        out.append(("cut-in-first-directory", data[:first + 2 + count * 6]))
        out.append(("cut-before-first-directory", data[:first]))
    return out


def random_mutation(rng, data):
    """One of the blind changes a fuzzer makes: (label, bytes)."""
    data = bytearray(data)
    size = len(data)
    how = rng.choice(["flip", "flip", "zeros", "ones", "number", "number", "cut", "repeat", "splice"])
    # most faults sit in the headers: aim there half the time
    spot = lambda: rng.randrange(min(size, 512)) if rng.random() < 0.5 else rng.randrange(size)
    if how == "flip":
        count = rng.choice([1, 2, 8, 64])
        for _ in range(count):
            at = spot()
            data[at] ^= 1 << rng.randrange(8)
        return "flip%d" % count, bytes(data)
    if how in ("zeros", "ones"):
        at, length = spot(), rng.choice([2, 4, 16, 256, 4096])
        data[at:at + length] = (b"\x00" if how == "zeros" else b"\xff") * len(data[at:at + length])
        return "%s%d@%d" % (how, length, at), bytes(data)
    if how == "number":
        at = spot()
        width, value = rng.choice([(2, 0), (2, 0xFFFF), (4, 0), (4, 0xFFFFFFFF), (4, 0x7FFFFFFF), (4, 0x80000000), (2, 1)])
        order = rng.choice("<>")
        fmt = order + ("H" if width == 2 else "I")
        data[at:at + width] = struct.pack(fmt, value)[:len(data[at:at + width])]
        return "number%x@%d" % (value, at), bytes(data)
    if how == "cut":
        at = rng.randrange(1, size)
        return "cut@%d" % at, bytes(data[:at])
    if how == "repeat":
        at = rng.randrange(size)
        length = rng.choice([16, 256, 4096])
        return "repeat%d@%d" % (length, at), bytes(data[:at + length] + data[at:])
    at, there = rng.randrange(size), rng.randrange(size)
    length = rng.choice([16, 256, 4096])
    data[at:at + length] = data[there:there + length]
    return "splice%d@%d" % (length, at), bytes(data)


def mutated_inputs(folder, seed, per_seed, boundaries=0):
    """Makes the healthy seeds and their mutations in `folder`; returns (name, seed name) pairs."""
    healthy = os.path.join(folder, ".healthy")
    os.makedirs(healthy, exist_ok=True)
    base = os.path.join(healthy, "noise.v")
    if not os.path.exists(base):
        vips("gaussnoise", base + ".g.v", "48", "32", "--mean", "128", "--sigma", "40")
        vips("bandjoin", " ".join([base + ".g.v"] * 3), base + ".b.v")
        vips("cast", base + ".b.v", base, "uchar")
    made = []
    rng = random.Random(seed)
    for seed_name, (maker, _) in MUTATION_SEEDS.items():
        source = os.path.join(healthy, seed_name)
        if not os.path.exists(source):
            shutil.copy(base, source + ".v")
            maker(source)
        data = open(source, "rb").read()
        stem, extension = os.path.splitext(seed_name)
        cases = structured_mutations(seed_name, data) + boundary_mutations(seed_name, data, boundaries)
        cases += [random_mutation(rng, data) for _ in range(per_seed)]
        for index, (label, changed) in enumerate(cases):
            name = "%s-%03d-%s%s" % (extension[1:], index, label.replace("@", "at"), extension)
            open(os.path.join(folder, name), "wb").write(changed)
            made.append((name, seed_name))
    return made


UNCLEAR_WORDS = sweep.UNCLEAR_WORDS


def mutated_run(cli, source, target, output, timeout, cap_bytes, terminate_after, extra=()):
    """One conversion under a memory cap, with SIGTERM after `terminate_after` seconds when given:
    (status or "HANG", words, seconds, peak resident bytes, seconds from SIGTERM to the end or None)."""
    import resource

    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (cap_bytes, cap_bytes))
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    started = time.monotonic()
    child = subprocess.Popen([cli, "convert", source, "--to", sweep.CLI_NAME[target], "--out", output, *extra], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, preexec_fn=limits)
    words, ended, sent = [], None, None
    import threading
    reader = threading.Thread(target=lambda: words.append(child.stdout.read()))
    reader.start()
    deadline = started + timeout
    status = None
    while True:
        pid, raw, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            child.returncode = -os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else os.WEXITSTATUS(raw)
            status, ended = child.returncode, time.monotonic()
            break
        now = time.monotonic()
        # os.kill, not Popen.send_signal/kill: those poll first, and a poll that reaps a child
        # ending just then leaves the wait4 here without a child ("No child processes") and
        # without its resource usage. The pid stays ours until wait4 reaps it.
        if terminate_after is not None and sent is None and now - started >= terminate_after:
            os.kill(child.pid, signal.SIGTERM)
            sent = now
        if now > deadline or (sent is not None and now - sent > 10):
            os.kill(child.pid, signal.SIGKILL)
            pid, raw, usage = os.wait4(child.pid, 0)
            child.returncode = -signal.SIGKILL
            status = "HANG"
            break
        time.sleep(0.02)
    reader.join()
    text = words[0].decode("utf-8", "replace").strip() if words else ""
    return (status, text, (ended or time.monotonic()) - started, usage.ru_maxrss * 1024,
            (ended - sent) if sent is not None and ended else None)


def sweep_mutated(arguments, sources, outputs):
    import collections
    cases = mutated_inputs(sources, arguments.seed, arguments.per_seed, arguments.boundaries)
    if arguments.only:
        cases = [c for c in cases if c[0] in arguments.only or c[1] in arguments.only]
    rng = random.Random(arguments.seed + 1)
    cap = arguments.cap << 20
    # the healthy time of each seed to each target sets how long a mutation of it may take
    def healthy(pair):
        seed_name, target = pair
        output = os.path.join(outputs, "healthy-" + seed_name.replace(".", "_") + "-" + target + "." + sweep.EXTENSION[target])
        status, _, took, _, _ = mutated_run(arguments.cli, os.path.join(sources, ".healthy", seed_name), target, output,
                                            arguments.timeout, cap, None)
        if os.path.exists(output):
            os.remove(output)
        return took
    pairs = [(s, t) for s, (_, feeds) in MUTATION_SEEDS.items() for t in dict.fromkeys(feeds + ["webpFFmpeg", "jpg"])]
    with ThreadPoolExecutor(arguments.jobs) as pool:
        healthy_time = dict(zip(pairs, pool.map(healthy, pairs)))
    jobs = []
    for name, seed_name in cases:
        feeds = MUTATION_SEEDS[seed_name][1]
        # a few of the targets its kind feeds, and now and then one it does not
        targets = rng.sample(feeds, min(arguments.targets, len(feeds)))
        if rng.random() < 0.1:
            targets.append(rng.choice(["jpg", "webpFFmpeg"]))
        for target in dict.fromkeys(targets):
            base = healthy_time[(seed_name, target)]
            terminate = rng.uniform(0.1, max(0.2, base)) if rng.random() < arguments.term_share else None
            jobs.append((name, seed_name, target, max(arguments.floor, 10 * base), terminate))

    def one(job):
        name, seed_name, target, timeout, terminate = job
        folder = os.path.join(outputs, name.replace(".", "_") + "-" + target)
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, "out." + sweep.EXTENSION[target])
        status, text, took, peak, stop = mutated_run(arguments.cli, os.path.join(sources, name), target, output, timeout, cap,
                                                     terminate)
        left = os.listdir(folder)
        verdict, note = "ok", ""
        if status == "HANG":
            verdict, note = ("TERM-HANG" if terminate is not None and took > terminate else "HANG"), "%.0f s" % took
        elif status == -signal.SIGTERM and stop is not None:
            # signalled before it set up its own handling (still loading): the default action is
            # a sound end as long as it was prompt and left nothing
            verdict, note = ("TERM-SLOW", "%.2f s" % stop) if stop > 2.0 else ("LEFT", ", ".join(left)) if left else ("terminated", "")
        elif status < 0:
            verdict, note = "CRASH%d" % -status, text[-400:]
        elif "bad_alloc" in text or "Cannot allocate memory" in text or "out of memory" in text.lower():
            verdict, note = "MEM", text[-300:]
        elif peak > cap:
            verdict, note = "MEM", "%d MB" % (peak >> 20)
        elif stop is not None and status != 0:
            if stop > 2.0:
                verdict, note = "TERM-SLOW", "%.2f s" % stop
            elif left:
                verdict, note = "LEFT", ", ".join(left)
            else:
                verdict = "terminated"
        elif status != 0:
            if left:
                verdict, note = "LEFT", ", ".join(left) + ": " + text
            elif not text.startswith("Error: ") or any(w in text for w in UNCLEAR_WORDS) or "\n" in text.strip():
                verdict, note = "UNCLEAR", text
            else:
                verdict, note = "refused", text
        else:
            stray = [f for f in left if f != os.path.basename(output)]
            feeds = MUTATION_SEEDS[seed_name][1]
            kind = "image" if feeds is PICTURE_CLI else "video" if feeds is MEDIA_CLI else "audio"
            wrong = "" if stray else sweep.judge(name, kind, None, [], target, output)
            if stray:
                verdict, note = "LEFT", ", ".join(stray)
            elif wrong:
                verdict, note = "BAD", wrong
        if not verdict[0].isupper():
            shutil.rmtree(folder, ignore_errors=True)
        return name, target, verdict, note, took, peak, terminate

    tally = collections.Counter()
    refusals = collections.Counter()
    faults = 0
    peak_rss = 0
    with ThreadPoolExecutor(arguments.jobs) as pool:
        for name, target, verdict, note, took, peak, terminate in pool.map(one, jobs):
            tally[verdict] += 1
            peak_rss = max(peak_rss, peak)
            if verdict == "refused":
                refusals[note[:90]] += 1
            if verdict[0].isupper():
                faults += 1
                print("%-10s %s -> %s%s: %s" % (verdict, name, target,
                                                " (SIGTERM at %.2f s)" % terminate if terminate else "", note[:400]),
                      flush=True)
    print("\ncases: %d   %s   peak resident %d MB (cap %d MB address space)" %
          (len(jobs), "  ".join("%s %d" % kv for kv in sorted(tally.items())), peak_rss >> 20, arguments.cap))
    if arguments.verbose:
        for words, count in refusals.most_common():
            print("%6d  %s" % (count, words))
    return faults


arguments_verbose = False


CLIP4 = ["-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=f=440:r=44100:d=4"]
TONE4 = ["-f", "lavfi", "-i", "sine=f=440:r=44100:d=4"]
H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
MIDWAY_SEEDS = {
    # name -> ffmpeg's arguments; MP4s with their index first (a stretch lost in the middle leaves
    # it readable) and last (the index then lies past what the sample tables point at)
    "clip.mp4": CLIP4 + H264 + ["-c:a", "aac", "-shortest", "-movflags", "+faststart"],
    "index-last.mp4": CLIP4 + H264 + ["-c:a", "aac", "-shortest"],
    "clip.mov": CLIP4 + H264 + ["-c:a", "pcm_s16le", "-shortest", "-movflags", "+faststart"],
    "clip.mkv": CLIP4 + H264 + ["-c:a", "libvorbis", "-shortest"],
    "clip.webm": CLIP4 + ["-c:v", "libvpx", "-deadline", "realtime", "-c:a", "libopus", "-shortest"],
    "clip.avi": CLIP4 + ["-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest"],
    "clip.gif": ["-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=4"],
    "tone.wav": TONE4,
    "tone.mp3": TONE4 + ["-c:a", "libmp3lame"],
    "tone.m4a": TONE4 + ["-c:a", "aac", "-movflags", "+faststart"],
    "tone.flac": TONE4,
    "tone.ogg": TONE4 + ["-c:a", "libvorbis"],
}
# targets that take the same streams of a source, which must agree on its damage
MIDWAY_CLASSES = {"sound": ["m4aAAC", "wav", "mp3FFmpeg"], "both": ["mp4H264", "mkvFFmpeg", "webmFFmpeg"],
                  "picture": ["gif", "webpFFmpeg"]}


def midway_damage(data):
    """A stretch in the middle lost or rewritten: (label, bytes)."""
    out = []
    for share in (30, 50, 70):
        at = len(data) * share // 100
        for size in (len(data) // 16, len(data) // 64, 512):
            out.append(("removed%d-at%d" % (size, share), data[:at] + data[at + size:]))
            out.append(("zeroed%d-at%d" % (size, share), data[:at] + b"\0" * size + data[at + size:]))
            out.append(("overwritten%d-at%d" % (size, share), data[:at] + data[at // 3:at // 3 + size] + data[at + size:]))
            out.append(("twice%d-at%d" % (size, share), data[:at] + data[at - size:at] + data[at:]))
    return out


def reference_reads(path, streams):
    """Whether ffmpeg decodes the `streams` ("a", "v" or "av") of `path` without giving up and as far
    as the file states it lasts (MediaDifferentialTests' judgement)."""
    maps = [a for kind in streams for a in ("-map", "0:%s?" % kind)]
    result = run(["ffmpeg", "-nostdin", "-hide_banner", "-v", "info", "-i", path, *maps, "-f", "null", "-"])
    if result.returncode != 0:
        return False
    said = result.stderr

    def clock(key):
        at = said.rfind(key)
        if at < 0:
            return None
        parts = said[at + len(key):].split(" ")[0].split(":")
        try:
            return int(parts[0]) * 3600 + int(parts[1]) * 60 + float(parts[2])
        except (ValueError, IndexError):
            return None
    stated, reached = clock("Duration: "), clock("time=")
    return stated is None or (reached is not None and reached >= stated * 0.98 - 0.5)


def sweep_midway(arguments, sources, outputs):
    import collections
    rows = []
    for seed, making in MIDWAY_SEEDS.items():
        if arguments.only and seed not in arguments.only:
            continue
        healthy = os.path.join(sources, "seed-" + seed)
        if not os.path.exists(healthy):
            ffmpeg(*making, healthy)
        data = open(healthy, "rb").read()
        stem, extension = os.path.splitext(seed)
        feeds = (SOUND_CLI if stem == "tone" else ["gif", "webpFFmpeg"] if extension == ".gif"
                 else MEDIA_CLI + ["webpFFmpeg"])
        for label, changed in [("whole", data)] + midway_damage(data):
            name = "%s-%s%s" % (stem, label, extension)
            open(os.path.join(sources, name), "wb").write(changed)
            rows.append((name, [t for t in feeds if not arguments.to or t in arguments.to]))

    def one(job):
        name, target = job
        folder = os.path.join(outputs, name.replace(".", "_") + "-" + target)
        os.makedirs(folder, exist_ok=True)
        output = os.path.join(folder, "out." + sweep.EXTENSION[target])
        status, text, took = convert(arguments.cli, os.path.join(sources, name), target, output, arguments.timeout)
        left = [f for f in os.listdir(folder) if status != 0 or f != "out." + sweep.EXTENSION[target]]
        shutil.rmtree(folder, ignore_errors=True)
        if status == "HANG":
            return name, target, "HANG", ""
        if status < 0 or status > 2:
            return name, target, "CRASH%d" % status, text[-300:]
        if left:
            return name, target, "LEFT", ", ".join(left)
        if status != 0:
            unclear = not text.startswith("Error: ") or any(w in text for w in UNCLEAR_WORDS) or "\n" in text.strip()
            return name, target, "UNCLEAR" if unclear else "refused", text
        return name, target, "ok", ""

    jobs = [(name, target) for name, targets in rows for target in targets]
    with ThreadPoolExecutor(arguments.jobs) as pool:
        verdicts = collections.defaultdict(dict)
        for name, target, verdict, note in pool.map(one, jobs):
            verdicts[name][target] = (verdict, note)
        names = [name for name, _ in rows]
        reads = dict(zip([(n, k) for n in names for k in ("a", "v", "av")],
                         pool.map(lambda nk: reference_reads(os.path.join(sources, nk[0]), nk[1]),
                                  [(n, k) for n in names for k in ("a", "v", "av")])))
    tally = collections.Counter()
    faults = 0
    for name in names:
        cells = verdicts[name]
        marks = []
        for target, (verdict, note) in cells.items():
            streams = "a" if target in sweep.SOUND_OUTPUTS else "v" if target in ("gif", "webpFFmpeg") else "av"
            if verdict == "ok" and not reads[(name, streams)] and "-whole" not in name:
                verdict, note = "LAX", "ffmpeg does not read its %s whole" % streams
            marks.append((target, verdict, note))
        for group, targets in MIDWAY_CLASSES.items():
            got = {t: v for t, v, _ in marks if t in targets and v in ("ok", "LAX", "refused")}
            if len({v == "refused" for v in got.values()}) > 1:
                marks.append((group, "DIFF", " ".join("%s=%s" % kv for kv in got.items())))
        for target, verdict, note in marks:
            tally[verdict] += 1
            if verdict[0].isupper():
                faults += 1
                print("%-8s %s -> %s: %s" % (verdict, name, target, note[:300]), flush=True)
            elif arguments_verbose and note:
                print("%-8s %s -> %s: %s" % (verdict, name, target, note[:300]), flush=True)
    kinds = collections.Counter(os.path.splitext(n)[1] + (" clip" if n.startswith("clip") else "") for n in names)
    print("\ninputs: %s   conversions: %d   %s" % (" ".join("%s %d" % kv for kv in sorted(kinds.items())), len(jobs),
                                                   "  ".join("%s %d" % kv for kv in sorted(tally.items()))))
    return faults


def main():
    global arguments_verbose
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--cli", default=os.path.join(root, "build/quilconvert"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--set", choices=["large", "damaged", "kinds", "mutated", "midway"], default="large")
    parser.add_argument("--only", default="")
    parser.add_argument("--to", default="")
    parser.add_argument("--interrupt", action="store_true")
    # on a loaded machine the program may still be loading its libraries a second in, before it
    # can take a signal: the kernel's default action ends it then (status -2)
    parser.add_argument("--after", type=float, default=1.0, help="seconds before SIGINT with --interrupt")
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--seed", type=int, default=1, help="with --set mutated: the mutations' seed")
    parser.add_argument("--per-seed", type=int, default=60, help="with --set mutated: blind mutations per healthy input")
    parser.add_argument("--boundaries", type=int, default=12,
                        help="with --set mutated: boxes or chunks of each healthy input cut before and sized anew")
    parser.add_argument("--targets", type=int, default=3, help="with --set mutated: outputs per mutated input")
    parser.add_argument("--cap", type=int, default=4096, help="with --set mutated: address space cap in MB")
    parser.add_argument("--floor", type=float, default=20, help="with --set mutated: the least time before a HANG")
    parser.add_argument("--term-share", type=float, default=0.25, help="with --set mutated: share of runs sent SIGTERM")
    parser.add_argument("--verbose", action="store_true", help="print every refusal's message")
    arguments = parser.parse_args()
    arguments.only = [n for n in arguments.only.split(",") if n]
    arguments.to = [t for t in arguments.to.split(",") if t]
    arguments_verbose = arguments.verbose
    work = arguments.work or tempfile.mkdtemp(prefix="quil-sweep-hard-")
    sources = os.path.join(work, "in-" + ("large" if arguments.interrupt else arguments.set))
    outputs = os.path.join(work, "out-" + arguments.set)
    os.makedirs(sources, exist_ok=True)
    os.makedirs(outputs, exist_ok=True)
    if arguments.interrupt:
        faults = interrupts(arguments, sources)
    elif arguments.set == "large":
        faults = sweep_large(arguments, sources, outputs)
    elif arguments.set == "kinds":
        faults = sweep_kinds(arguments, sources, outputs)
    elif arguments.set == "mutated":
        faults = sweep_mutated(arguments, sources, outputs)
    elif arguments.set == "midway":
        if arguments.timeout == 600:
            arguments.timeout = 120
        faults = sweep_midway(arguments, sources, outputs)
    else:
        if arguments.timeout == 600:
            arguments.timeout = 60
        faults = sweep_damaged(arguments, sources, outputs)
    print("faults: %d (work folder %s)" % (faults, work))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
