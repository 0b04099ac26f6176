#!/usr/bin/env python3
"""Crafted still pictures and animations, as an attacker or a broken camera makes them, through the
command line: headers stating huge or empty sizes, decompression bombs in pixels and in text
chunks, TIFF directories that loop, overlap or point past the end, millions of tiles, GIF, APNG and
animated WebP of 10^5 frames or frames beyond the screen, LZW codes past the table, HEIC grids of
10^4 tiles or with tiles missing, progressive JPEGs of 10^4 scans, wrong restart markers, EXIF that
loops or holds 10^5 entries, orientations 0 and 9, and 50 MB of XMP; TIFFs of 10^6 directories,
1x1 tiles, unknown or old-style JPEG compression; PNGs of 10^6 chunks; JPEGs of huge restart
intervals, 65 MB of APP markers, thousands of ICC chunks and broken Huffman tables; GIF LZW codes
filling the table; animated WebP of huge frames; BMP and ICO stating huge sizes or RLE skips; a
DNG cut short. Containers beside them: MP4
with atoms nested 10^5 deep or stating 2^64 bytes, sample tables of 10^8 entries and edit lists of
10^6; MKV with huge EBML sizes, 10^6 clusters and lacing bombs; Ogg of endless pages; WAV and AIFF
with absurd channel counts or rates; FLAC whose stream information lies; MP3 behind a 100 MB ID3
tag or made of an endless run of free-format frames; AVI whose index loops. Each goes to a
picture, a video and a sound target.

  scripts/media-sweep-crafted.py [--cli build/quilconvert] [--work DIR] [--only NAME,...] [--to FORMAT,...]
                                 [--term-after S] [--cap MB] [--timeout S] [--jobs N] [--keep-exif]

Each input goes to a few targets (keeping its metadata with --keep-exif) twice: once left alone,
once sent SIGTERM --term-after seconds in. Beside each it prints what the reference decoders do
(vips copy, ffmpeg to null): a file both refuse must be refused in words, and one that vips decodes
whole must convert unless our own documented limits (268 megapixels, the target's largest side)
forbid it. Faults: CRASH, HANG, SLOW (longer than 10x a healthy picture's time, at least --floor s),
TERM-SLOW (over 2 s from SIGTERM to the end), MEM (over the address-space cap, or a peak resident
size past --peak MB), LEFT (anything left beside the output after a failure or a stop), UNCLEAR (not
one "Error: ..." line, or a library's words) and REFUSED (the decoder of its route reads it whole:
libvips, and ffmpeg too for an animated GIF to WebP; and nothing of ours forbids it). Under a small
--cap (4096 for a 4 GB machine) a picture whose WebP decoding or GIF encoding cannot fit is refused
as "Not enough memory: ...", which is by design; a crash or a hidden file left there is not. """

import argparse
import importlib.util
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

_spec = importlib.util.spec_from_file_location("media_sweep_hard", os.path.join(os.path.dirname(__file__),
                                                                                 "media-sweep-hard.py"))
hard = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(hard)
sweep, vips, ffmpeg, run = hard.sweep, hard.vips, hard.ffmpeg, hard.run

STILL = ["jpg", "png", "webpFFmpeg", "gif"]
MOVING = ["gif", "webpFFmpeg", "mp4H264", "png"]
CLIP = ["gif", "mp4H264", "mkvFFmpeg", "wav", "mp3FFmpeg"]
SOUND = ["wav", "m4aAAC", "mp3FFmpeg", "mp4H264"]
MEDIA_EXTENSIONS = (".mp4", ".mov", ".mkv", ".ogg", ".wav", ".aiff", ".flac", ".mp3", ".avi")


# ----------------------------------------------------------------------------------------- PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_header(width, height, depth=8, colour=2):
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))


def zeros_deflated(size):
    """`size` zero bytes, deflated, without holding them."""
    packer = zlib.compressobj(9)
    block = b"\x00" * (1 << 22)
    out = []
    left = size
    while left:
        step = min(left, len(block))
        out.append(packer.compress(block[:step]))
        left -= step
    out.append(packer.flush())
    return b"".join(out)


def png_rows(width, height, bytes_per_pixel=3, fill=0x80):
    """A whole picture's IDAT for a plain 8-bit picture."""
    packer = zlib.compressobj(9)
    row = b"\x00" + bytes([fill]) * (width * bytes_per_pixel)
    out = [packer.compress(row * min(height, 4096)) for _ in range(height // 4096)]
    out.append(packer.compress(row * (height % 4096)))
    out.append(packer.flush())
    return png_chunk(b"IDAT", b"".join(out))


def small_png(extra=b""):
    return png_header(64, 64) + extra + png_rows(64, 64) + png_chunk(b"IEND", b"")


def apng(frames, canvas=(1, 1), frame=(1, 1), offset=(0, 0)):
    width, height = canvas
    out = png_header(width, height, 8, 6) + png_chunk(b"acTL", struct.pack(">II", frames, 0))
    pixels = zlib.compress(b"".join(b"\x00" + b"\xff\x00\x00\xff" * width for _ in range(height)))
    sequence = 0
    out += png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 0, 100, 0, 0))
    out += png_chunk(b"IDAT", pixels)
    sequence += 1
    tiny = zlib.compress(b"".join(b"\x00" + b"\x00\xff\x00\xff" * frame[0] for _ in range(frame[1])))
    for _ in range(frames - 1):
        out += png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, frame[0], frame[1], offset[0], offset[1], 0, 100, 0, 0))
        out += png_chunk(b"fdAT", struct.pack(">I", sequence + 1) + tiny)
        sequence += 2
    return out + png_chunk(b"IEND", b"")


# ----------------------------------------------------------------------------------------- GIF

def lzw_bits(codes, width):
    """Packs `codes` of a fixed `width` the way GIF does (least significant bit first) into sub-blocks."""
    value, bits, out = 0, 0, bytearray()
    for code in codes:
        value |= code << bits
        bits += width
        while bits >= 8:
            out.append(value & 0xFF)
            value >>= 8
            bits -= 8
    if bits:
        out.append(value & 0xFF)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255))
    return blocks + b"\x00"


def gif(screen, frames, delay=10, frame=(0, 0, 1, 1), codes=None):
    out = b"GIF89a" + struct.pack("<HH", *screen) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    pixels = frame[2] * frame[3]
    # minimum code size 2: clear 4, end 5; a literal per pixel with a clear before the table grows past 3 bits
    data = codes if codes is not None else [c for i in range(pixels) for c in ([4, 1] if i % 2 == 0 else [1])] + [5]
    body = (b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00" + b"\x2c" + struct.pack("<HHHH", *frame) +
            b"\x00" + b"\x02" + lzw_bits(data, 3))
    return out + body * frames + b"\x3b"


# ---------------------------------------------------------------------------------------- TIFF

def tiff(entries, blobs=b"", next_ifd=0, extra_ifds=()):
    """A little-endian TIFF: the header, `blobs` at offset 8, then one directory of `entries`
    [(tag, type, count, value)], where value is an int (fits in 4 bytes), a list of ints or bytes.
    Offsets in values may use the names "blobs" (8) and "ifd" (the directory's own offset)."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 7: 1, 13: 4, 16: 8}
    formats = {1: "B", 2: "B", 3: "H", 4: "I", 7: "B", 13: "I", 16: "Q"}
    at = 8 + len(blobs)
    at += at & 1
    ifd = at
    tail = bytearray()
    tail_at = ifd + 2 + 12 * len(entries) + 4
    table = bytearray(struct.pack("<H", len(entries)))
    for tag, kind, count, value in sorted(entries, key=lambda e: e[0]):
        if isinstance(value, str):
            value = {"ifd": ifd, "blobs": 8}[value]
        if isinstance(value, int):
            raw = struct.pack("<" + formats[kind], value)
        elif isinstance(value, bytes):
            raw = value
        else:
            raw = struct.pack("<%d%s" % (len(value), formats[kind]), *value)
        if len(raw) <= 4:
            table += struct.pack("<HHI", tag, kind, count) + raw.ljust(4, b"\x00")
        else:
            table += struct.pack("<HHII", tag, kind, count, tail_at + len(tail))
            tail += raw + (b"\x00" if len(raw) & 1 else b"")
    if isinstance(next_ifd, str):
        next_ifd = {"ifd": ifd, "inside": ifd + 6}[next_ifd]
    table += struct.pack("<I", next_ifd)
    head = b"II*\x00" + struct.pack("<I", ifd) + blobs + (b"\x00" if len(blobs) & 1 else b"")
    return head + bytes(table) + bytes(tail)


def grey_tiff(width, height, extra=(), data=None, bits=8, offset="blobs", count=None, next_ifd=0):
    data = data if data is not None else b"\x80" * 64
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, offset), (277, 3, 1, 1), (278, 4, 1, height),
               (279, 4, 1, len(data) if count is None else count)]
    entries += list(extra)
    wanted = {e[0] for e in extra}
    entries = [e for e in entries if e[0] not in wanted or e in extra]
    return tiff(entries, data, next_ifd)


def tiled_tiff(width, height, tile, tile_data_bytes):
    """A grey TIFF of `tile`-sided tiles, every tile pointing at the same bytes."""
    across, down = -(-width // tile), -(-height // tile)
    count = across * down
    data = b"\x80" * tile_data_bytes
    entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (277, 3, 1, 1), (322, 3, 1, tile), (323, 3, 1, tile),
               (324, 4, count, [8] * count), (325, 4, count, [tile_data_bytes] * count)]
    return tiff(entries, data)


def exif_tiff(entries_per_ifd, loop=None):
    """EXIF's TIFF body: directories of `entries_per_ifd` orientation tags each, chained; `loop`
    "self" makes IFD0's next directory itself, "exif" its EXIF pointer point back at it."""
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for index, count in enumerate(entries_per_ifd):
        at = len(out)
        entries = [struct.pack("<HHIHH", 0x0112, 3, 1, 1, 0)] * count
        if loop == "exif" and index == 0:
            entries[-1] = struct.pack("<HHII", 0x8769, 4, 1, 8)
        following = at + 2 + 12 * count + 4
        last = index == len(entries_per_ifd) - 1
        next_at = 8 if loop == "self" and last else 0 if last else following
        out += struct.pack("<H", count) + b"".join(entries) + struct.pack("<I", next_at)
    return bytes(out)


def jpeg_with_exif(jpeg, body):
    payload = b"Exif\x00\x00" + body
    return jpeg[:2] + hard.segment(0xE1, payload) + jpeg[2:]


# ---------------------------------------------------------------------------------------- JPEG

def jpeg_segments(data):
    """(marker, start, end) of every segment up to the first scan's data, then the rest as one."""
    at, out = 2, []
    while at < len(data):
        marker = data[at + 1]
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        out.append((marker, at, at + 2 + length))
        at += 2 + length
        if marker == 0xDA:
            break
    return out, at


def progressive_scans(data):
    """The scans of a progressive JPEG: the bytes before the first, each SOS with its data, the end."""
    _, first = jpeg_segments(data)
    sos = data.rfind(b"\xff\xda", 0, first)
    scans, at = [], sos
    while True:
        # a scan runs to the next marker that is not a stuffed 0xFF00 or a restart
        scan = at + 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
        while not (data[scan] == 0xFF and data[scan + 1] not in (0x00,) and not 0xD0 <= data[scan + 1] <= 0xD7):
            scan += 1
        scans.append(data[at:scan])
        if data[scan + 1] == 0xDA:
            at = scan
            continue
        # tables between scans (a new Huffman table) belong to the next scan
        if data[scan + 1] == 0xD9:
            return data[:sos], scans, data[scan:]
        length = struct.unpack(">H", data[scan + 2:scan + 4])[0]
        nxt = scan + 2 + length
        scans[-1] += data[scan:nxt]
        at = nxt
        while data[at + 1] != 0xDA:
            at += 2 + struct.unpack(">H", data[at + 2:at + 4])[0]
            scans[-1] += data[nxt:at]
            nxt = at


def sof_sized(jpeg, width, height):
    out = bytearray(jpeg)
    for marker in (0xC0, 0xC1, 0xC2):
        at = out.find(bytes([0xFF, marker]))
        if at > 0:
            out[at + 5:at + 9] = struct.pack(">HH", height, width)
            return bytes(out)
    raise RuntimeError("no frame header")


# ---------------------------------------------------------------------------------------- WebP

def riff_chunks(data):
    at, out = 12, []
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((kind, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def riff(chunks):
    body = b"WEBP" + b"".join(k + struct.pack("<I", len(v)) + v + (b"\x00" if len(v) & 1 else b"") for k, v in chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def vp8x(flags, width, height):
    return (b"VP8X", struct.pack("<I", flags) + struct.pack("<I", width - 1)[:3] + struct.pack("<I", height - 1)[:3])


def anmf(frame, x, y, width, height, duration):
    header = (struct.pack("<I", x // 2)[:3] + struct.pack("<I", y // 2)[:3] + struct.pack("<I", width - 1)[:3] +
              struct.pack("<I", height - 1)[:3] + struct.pack("<I", duration)[:3] + b"\x00")
    return (b"ANMF", header + frame)


# ---------------------------------------------------------------------------------------- HEIF

def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, at, at + size
        at += size


def box(kind, payload, full=None):
    if full is not None:
        payload = struct.pack(">I", full) + payload
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def heic_tile(folder):
    """The hvcC property and the coded bytes of a 64x64 HEIC that libheif wrote."""
    path = os.path.join(folder, ".tile.heic")
    vips("black", path + ".v", "64", "64", "--bands", "3")
    vips("linear", path + ".v", path + ".g.v", "1", "128")
    vips("cast", path + ".g.v", path + ".c.v", "uchar")
    vips("copy", path + ".c.v", path + "[Q=30]")
    data = open(path, "rb").read()
    meta = next((s, e) for k, s, e in boxes(data) if k == b"meta")
    hvcc = None
    extents = None
    for kind, s, e in boxes(data, meta[0] + 12, meta[1]):
        if kind == b"iprp":
            for k2, s2, e2 in boxes(data, s + 8, e):
                if k2 == b"ipco":
                    for k3, s3, e3 in boxes(data, s2 + 8, e2):
                        if k3 == b"hvcC" and hvcc is None:
                            hvcc = data[s3:e3]
        if kind == b"iloc":
            version = data[s + 8]
            sizes = data[s + 12]
            offset_size, length_size, base_size = sizes >> 4, sizes & 15, data[s + 13] >> 4
            count_at = s + 14
            count = struct.unpack(">H", data[count_at:count_at + 2])[0]
            at = count_at + 2
            assert version in (0, 1) and count >= 1
            at += 2 + (2 if version == 1 else 0) + 2
            base = int.from_bytes(data[at:at + base_size], "big")
            at += base_size
            extent_count = struct.unpack(">H", data[at:at + 2])[0]
            at += 2
            extents = []
            for _ in range(extent_count):
                offset = int.from_bytes(data[at:at + offset_size], "big")
                length = int.from_bytes(data[at + offset_size:at + offset_size + length_size], "big")
                extents.append((base + offset, length))
                at += offset_size + length_size
    coded = b"".join(data[o:o + n] for o, n in extents)
    return hvcc, coded


def heic_grid(hvcc, coded, across, down, tile=64, missing=0, stated=None, loop=False):
    """A HEIC whose primary item is a grid of across x down tiles of one coded picture; the last
    `missing` tiles are named in the grid but have no item; with `loop` the last tile is the grid
    itself."""
    tiles = across * down
    grid_id = 1
    tile_ids = list(range(2, 2 + tiles))
    if loop:
        tile_ids[-1] = grid_id
    present = [i for i in tile_ids[:tiles - missing] if i != grid_id]
    width, height = stated or (across * tile, down * tile)
    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    hdlr = box(b"hdlr", b"\x00" * 4 + b"pict" + b"\x00" * 12 + b"\x00", full=0)
    pitm = box(b"pitm", struct.pack(">I", grid_id), full=1 << 24)
    infes = [box(b"infe", struct.pack(">IH", grid_id, 0) + b"grid" + b"\x00", full=3 << 24)]
    infes += [box(b"infe", struct.pack(">IH", i, 0) + b"hvc1" + b"\x00", full=(3 << 24) | 1) for i in present]
    iinf = box(b"iinf", struct.pack(">I", len(infes)) + b"".join(infes), full=1 << 24)
    dimg = struct.pack(">I", 8 + 4 + 4 + 4 * tiles) + b"dimg" + struct.pack(">IH", grid_id, tiles) + b"".join(
        struct.pack(">I", i) for i in tile_ids)
    iref = box(b"iref", dimg[:4] + dimg[4:], full=1 << 24)
    grid_payload = struct.pack(">BBBBII", 0, 1, down - 1, across - 1, width, height)
    ispe_grid = box(b"ispe", struct.pack(">II", width, height), full=0)
    ispe_tile = box(b"ispe", struct.pack(">II", tile, tile), full=0)
    ipco = box(b"ipco", hvcc + ispe_tile + ispe_grid)
    entries = [struct.pack(">IB", grid_id, 1) + bytes([3])]
    entries += [struct.pack(">IB", i, 2) + bytes([0x81, 2]) for i in present]
    ipma = box(b"ipma", struct.pack(">I", len(entries)) + b"".join(entries), full=1 << 24)
    iprp = box(b"iprp", ipco + ipma)

    def meta_with(base):
        locations = [(grid_id, base, len(grid_payload))]
        locations += [(i, base + len(grid_payload), len(coded)) for i in present]
        body = bytes([0x44, 0x00]) + struct.pack(">I", len(locations))
        body += b"".join(struct.pack(">IHHHII", i, 0, 0, 1, o, n) for i, o, n in locations)
        iloc = box(b"iloc", body, full=2 << 24)
        return box(b"meta", hdlr + pitm + iloc + iinf + iref + iprp, full=0)
    size = len(ftyp) + len(meta_with(0)) + 8
    return ftyp + meta_with(size) + box(b"mdat", grid_payload + coded)


# ---------------------------------------------------------------------------------------- inputs

def crafted_inputs(folder):
    """name -> (bytes or a maker of the file, targets, why it is here)."""
    made = {}
    p = lambda name: os.path.join(folder, name)

    def put(name, data, targets, note):
        made[name] = (data, targets, note)

    def lazy(name, making, targets, note):
        """Like put, for bytes that take a while to make: made only when the file is missing."""
        made[name] = (lambda path: open(path, "wb").write(making()), targets, note)

    noise = p(".noise.v")
    if not os.path.exists(noise):
        vips("gaussnoise", noise + ".g.v", "300", "200")
        vips("bandjoin", " ".join([noise + ".g.v"] * 3), noise + ".b.v")
        vips("cast", noise + ".b.v", noise, "uchar")
    healthy = {}
    for extension, options in [("jpg", ""), ("png", ""), ("webp", ""), ("gif", ""), ("tif", ""),
                               ("progressive.jpg", "[interlace]"), ("restart.jpg", "")]:
        path = p(".healthy." + extension)
        if not os.path.exists(path):
            vips("copy", noise, path + options)
        healthy[extension] = open(path, "rb").read()
    put("healthy.jpg", healthy["jpg"], STILL, "the time a healthy 300x200 picture takes")
    put("healthy.gif", healthy["gif"], STILL, "")

    # sizes a header states
    put("png-says-65535x65535.png", png_header(65535, 65535) + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) +
        png_chunk(b"IEND", b""), STILL, "")
    put("png-says-0x0.png", png_header(0, 0) + png_chunk(b"IDAT", zlib.compress(b"\0")) + png_chunk(b"IEND", b""), STILL, "")
    lazy("png-1x1000000.png", lambda: png_header(1, 1000000, 8, 0) + png_rows(1, 1000000, 1) + png_chunk(b"IEND", b""), STILL,
        "a healthy 1 MP picture a million rows tall")
    put("gif-says-65535x65535.gif", gif((65535, 65535), 1), STILL, "")
    put("gif-says-0x0.gif", gif((0, 0), 1), STILL, "")
    put("gif-1x1.gif", gif((1, 1), 1), STILL, "once waited forever on its way to WebP")
    put("tiff-says-65535x65535.tif", grey_tiff(65535, 65535), STILL, "")
    put("tiff-says-0x0.tif", grey_tiff(0, 0), STILL, "")
    put("tiff-1bit-100000x100000.tif", grey_tiff(100000, 100000, bits=1), STILL, "")
    webp_chunks = riff_chunks(healthy["webp"])
    vp8 = [c for c in webp_chunks if c[0] == b"VP8 "][0]
    put("webp-canvas-says-16383x16383.webp", riff([vp8x(0, 16383, 16383), vp8]), STILL, "canvas unlike its picture")
    put("jpeg-says-65535x65535.jpg", sof_sized(healthy["jpg"], 65535, 65535), STILL, "")
    put("jpeg-says-1x65535.jpg", sof_sized(healthy["jpg"], 1, 65535), STILL, "")
    put("jpeg-says-0x0.jpg", sof_sized(healthy["jpg"], 0, 0), STILL, "")

    # bombs
    bomb = lambda: zeros_deflated(1 << 30)
    lazy("png-ztxt-1GB.png", lambda: small_png(png_chunk(b"zTXt", b"Comment\x00\x00" + bomb())), STILL, "")
    lazy("png-iccp-1GB.png", lambda: small_png(png_chunk(b"iCCP", b"icc\x00\x00" + bomb())), STILL, "")
    lazy("png-zeros-15000x15000.png", lambda: png_header(15000, 15000) + png_rows(15000, 15000, 3, 0) + png_chunk(b"IEND", b""),
        ["jpg", "png"], "225 MP in 300 kB: under the limit, so it must convert")
    lazy("png-says-60000x60000-1MB.png", lambda: png_header(60000, 60000) + png_chunk(b"IDAT", zeros_deflated(1 << 28)) +
        png_chunk(b"IEND", b""), STILL, "")
    xmp = lambda: (b"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           b"<rdf:Description>" + b"A" * (50 << 20) + b"</rdf:Description></rdf:RDF></x:xmpmeta>")
    lazy("png-xmp-50MB.png", lambda: small_png(png_chunk(b"iTXt", b"XML:com.adobe.xmp\x00\x00\x00\x00\x00" + xmp())), STILL, "")
    lazy("tiff-xmp-50MB.tif", lambda: grey_tiff(8, 8, extra=[(700, 7, len(xmp()), xmp())]), STILL, "")
    lazy("webp-xmp-50MB.webp", lambda: riff([vp8x(0x04, 300, 200), vp8, (b"XMP ", xmp())]), STILL, "")

    # TIFF structure
    put("tiff-ifd-loop.tif", grey_tiff(8, 8, next_ifd="ifd"), STILL, "")
    put("tiff-ifd-overlap.tif", grey_tiff(8, 8, next_ifd="inside"), STILL, "the next directory starts inside this one")
    put("tiff-strip-past-end.tif", grey_tiff(64, 64, data=b"\x80" * 16, offset=1 << 30, count=4096), STILL, "")
    put("tiff-strip-count-past-end.tif", grey_tiff(64, 64, data=b"\x80" * 16, count=1 << 30), STILL, "")
    put("tiff-subifd-loop.tif", grey_tiff(8, 8, extra=[(330, 4, 1, "ifd")]), STILL, "")
    put("tiff-exif-loop.tif", grey_tiff(8, 8, extra=[(34665, 4, 1, "ifd")]), STILL, "")
    put("tiff-16M-tiles-stated.tif", tiff([(256, 4, 1, 65535), (257, 4, 1, 65535), (258, 3, 1, 8), (259, 3, 1, 1),
                                           (262, 3, 1, 1), (277, 3, 1, 1), (322, 3, 1, 16), (323, 3, 1, 16),
                                           (324, 4, 4096 * 4096, 8), (325, 4, 4096 * 4096, 8)], b"\x80" * 8), STILL,
        "16 million tiles stated, their tables past the end")
    put("tiff-1M-tiles.tif", lambda path: open(path, "wb").write(tiled_tiff(16000, 16000, 16, 256)), ["jpg", "png"],
        "256 MP of one 16x16 tile a million times: whole, so it must convert")

    # EXIF
    jpeg = healthy["jpg"]
    put("exif-ifd-loop.jpg", jpeg_with_exif(jpeg, exif_tiff([2], loop="self")), STILL, "")
    put("exif-pointer-loop.jpg", jpeg_with_exif(jpeg, exif_tiff([2], loop="exif")), STILL, "")
    for orientation in (0, 9, 65535):
        body = b"MM\x00\x2a" + struct.pack(">IH", 8, 1) + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0" * 4
        put("exif-orientation-%d.jpg" % orientation, jpeg_with_exif(jpeg, body), STILL, "")
    lazy("exif-100000-entries.png", lambda: small_png(png_chunk(b"eXIf", exif_tiff([65535, 34465]))), STILL, "")
    put("exif-100000-entries.tif", lambda path: open(path, "wb").write(
        grey_tiff(8, 8, extra=[(34665, 4, 1, 8 + 64)], data=b"\x80" * 64 + exif_tiff([65535, 34465])[8:])), STILL, "")

    # JPEG scans and restarts
    head, scans, end = progressive_scans(healthy["progressive.jpg"])
    least = min(scans, key=len)
    put("jpeg-10000-scans.jpg", head + b"".join(scans) + least * 10000 + end, STILL, "its smallest scan again 10^4 times")

    def big_progressive(path):
        scratch = p(".big-progressive")
        vips("gaussnoise", scratch + ".g.v", "2000", "2000")
        vips("cast", scratch + ".g.v", scratch + ".c.v", "uchar")
        vips("copy", scratch + ".c.v", scratch + ".jpg[interlace]")
        head, scans, end = progressive_scans(open(scratch + ".jpg", "rb").read())
        least = min(scans, key=len)
        open(path, "wb").write(head + b"".join(scans) + least * min(10000, (64 << 20) // len(least)) + end)
    put("jpeg-2000x2000-many-scans.jpg", big_progressive, ["jpg", "png"], "")

    def restarts(path):
        vips("copy", noise, p(".restarts.jpg") + "[restart-interval=1]")
        data = bytearray(open(p(".restarts.jpg"), "rb").read())
        at = data.find(b"\xff\xda")
        while True:
            at = data.find(b"\xff", at + 2)
            if at < 0 or data[at + 1] == 0xD9:
                break
            if 0xD0 <= data[at + 1] <= 0xD7:
                data[at + 1] = 0xD0 + (data[at + 1] - 0xD0 + 3) % 8
        open(path, "wb").write(bytes(data))
    put("jpeg-restarts-wrong.jpg", restarts, STILL, "")

    # GIF animations
    lazy("gif-65535-frames-zero-delay.gif", lambda: gif((1, 1), 65535, delay=0), MOVING, "")
    put("gif-frame-outside-screen.gif", gif((16, 16), 3, frame=(1000, 1000, 1, 1)), MOVING, "")
    put("gif-frame-larger-than-screen.gif", gif((16, 16), 3, frame=(0, 0, 64, 64)), MOVING, "")
    put("gif-lzw-code-past-table.gif", gif((4, 4), 2, frame=(0, 0, 4, 4), codes=[4, 1, 7, 7, 7, 5]), MOVING, "")
    put("gif-lzw-no-end.gif", gif((64, 64), 2, frame=(0, 0, 64, 64), codes=[4, 1, 1, 1]), MOVING, "")

    # animated WebP and APNG
    def webp_frames(path, count, offset=(0, 0), canvas=None):
        base = p(".anim-1x1.webp")
        if not os.path.exists(base):
            ffmpeg("-f", "lavfi", "-i", "testsrc=s=2x2:r=10", "-frames:v", "2", "-c:v", "libwebp_anim",
                   "-lossless", "1", "-loop", "0", base)
        chunks = riff_chunks(open(base, "rb").read())
        frame = [v for k, v in chunks if k == b"ANMF"][0]
        width = 1 + int.from_bytes(frame[6:9], "little")
        height = 1 + int.from_bytes(frame[9:12], "little")
        anmfs = [anmf(frame[16:], offset[0], offset[1], width, height, 0)] * count
        canvas = canvas or (width, height)
        others = [c for c in chunks if c[0] not in (b"ANMF", b"VP8X")]
        open(path, "wb").write(riff([vp8x(0x02 | 0x10, *canvas)] + others + anmfs))
    put("webp-100000-frames.webp", lambda path: webp_frames(path, 100000), MOVING, "")
    put("webp-frame-outside-canvas.webp", lambda path: webp_frames(path, 3, offset=(1000, 1000)), MOVING, "")
    put("webp-anim-says-16383x16383.webp", lambda path: webp_frames(path, 3, canvas=(16383, 16383)), MOVING, "")
    lazy("apng-100000-frames.png", lambda: apng(100000), MOVING, "")
    put("apng-frame-outside-canvas.png", apng(3, canvas=(16, 16), frame=(4, 4), offset=(1000, 1000)), MOVING, "")

    # HEIC grids
    def grid(path, across, down, missing=0, stated=None, loop=False):
        hvcc, coded = heic_tile(folder)
        open(path, "wb").write(heic_grid(hvcc, coded, across, down, missing=missing, stated=stated, loop=loop))
    put("heic-grid-2x2.heic", lambda path: grid(path, 2, 2), STILL, "a healthy grid, to show the crafting is sound")
    put("heic-grid-10000-tiles.heic", lambda path: grid(path, 100, 100), STILL, "6400x6400 of 10^4 tiles")
    put("heic-grid-tiles-missing.heic", lambda path: grid(path, 4, 4, missing=5), STILL, "")
    put("heic-grid-says-65535x65535.heic", lambda path: grid(path, 2, 2, stated=(65535, 65535)), STILL, "")
    put("heic-grid-holds-itself.heic", lambda path: grid(path, 2, 2, loop=True), STILL, "its last tile is the grid")
    put("heic-grid-255x255-tiles.heic", lambda path: grid(path, 255, 255), STILL,
        "65025 tiles, 16320x16320")
    more_pictures(folder, put, lazy, healthy, noise)
    container_inputs(folder, put, lazy)
    return made


def tiff_chain(count):
    """An 8x8 grey TIFF whose first directory is followed by `count` - 1 more of one entry each."""
    first = grey_tiff(8, 8, next_ifd=0)
    out = bytearray(first)
    # the first directory's next-directory offset is the last 4 bytes before its (empty) tail
    link = len(first) - 4
    for _ in range(count - 1):
        at = len(out)
        out[link:link + 4] = struct.pack("<I", at)
        out += struct.pack("<H", 1) + struct.pack("<HHII", 254, 4, 1, 1) + struct.pack("<I", 0)
        link = len(out) - 4
    return bytes(out)


def lzw_table_full():
    """A 4096x2048 GIF whose codes, after one literal, are each the code about to be made (the
    longest string the table can hold each time) until the table is full, then 4095 on and on."""
    codes = [4, 1] + list(range(6, 4096)) + [4095] * 100 + [5]
    value, bits, out, width, made = 0, 0, bytearray(), 3, 6
    for index, code in enumerate(codes):
        value |= code << bits
        bits += width
        while bits >= 8:
            out.append(value & 0xFF)
            value >>= 8
            bits -= 8
        if index >= 2 and made < 4096:
            made += 1
            if made == (1 << width) and width < 12:
                width += 1
    if bits:
        out.append(value & 0xFF)
    blocks = b"".join(bytes([len(out[i:i + 255])]) + bytes(out[i:i + 255]) for i in range(0, len(out), 255)) + b"\x00"
    head = b"GIF89a" + struct.pack("<HH", 4096, 2048) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff"
    return head + b"\x2c" + struct.pack("<HHHH", 0, 0, 4096, 2048) + b"\x00\x02" + blocks + b"\x3b"


def bmp(width, height, bits=24, compression=0, pixels=b"", palette=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835,
                         len(palette) // 4, 0)
    offset = 14 + len(header) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + palette + pixels


def more_pictures(folder, put, lazy, healthy, noise):
    """Pictures whose headers, tables and chunk counts are crafted to cost time or memory."""
    p = lambda name: os.path.join(folder, name)

    # TIFF
    lazy("tiff-1000000-ifds.tif", lambda: tiff_chain(1000000), STILL, "10^6 directories chained")
    put("tiff-1x1-tiles-60000x60000.tif", tiff([(256, 4, 1, 60000), (257, 4, 1, 60000), (258, 3, 1, 8), (259, 3, 1, 1),
                                                (262, 3, 1, 1), (277, 3, 1, 1), (322, 3, 1, 1), (323, 3, 1, 1),
                                                (324, 4, 60000 * 60000, 8), (325, 4, 60000 * 60000, 8)], b"\x80" * 8),
        STILL, "")
    put("tiff-16x16-tiles-16000x16000-stated.tif", tiff([(256, 4, 1, 16000), (257, 4, 1, 16000), (258, 3, 1, 8),
                                                         (259, 3, 1, 1), (262, 3, 1, 1), (277, 3, 1, 1),
                                                         (322, 3, 1, 16), (323, 3, 1, 16),
                                                         (324, 4, 1000000, 8), (325, 4, 1000000, 8)], b"\x80" * 8),
        STILL, "256 MP under the limit, its tile tables past the end")
    put("tiff-compression-12345.tif", grey_tiff(64, 64, extra=[(259, 3, 1, 12345)]), STILL, "")
    put("tiff-jpeg-broken-tables.tif", grey_tiff(64, 64, extra=[(259, 3, 1, 7), (347, 7, 20, b"\xff\xd8\xff\xc4\x00\x10" + b"\xff" * 14)],
                                                  data=b"\xff\xd8\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" + b"\x55" * 200 + b"\xff\xd9"),
        STILL, "JPEG-in-TIFF whose Huffman tables count past 256 codes")
    put("tiff-old-jpeg.tif", grey_tiff(64, 64, extra=[(259, 3, 1, 6), (513, 4, 1, 8), (514, 4, 1, 1 << 30)],
                                       data=b"\xff\xd8" + b"\x00" * 62), STILL, "old-style JPEG, its stream stated as 1 GB")
    put("tiff-strip-1GB-30000x30000.tif", grey_tiff(30000, 30000, count=900000000), STILL,
        "one strip of 900 MB stated, 64 bytes there")
    put("tiff-rows-per-strip-1.tif", grey_tiff(20000, 13000, extra=[(278, 4, 1, 1)]), STILL,
        "13000 strips stated, one table entry")

    # PNG
    def many_chunks(kind, count, before=True):
        chunk = png_chunk(kind, b"k\x00v")
        return lambda: png_header(64, 64) + chunk * count + png_rows(64, 64) + png_chunk(b"IEND", b"")
    lazy("png-1000000-text-chunks.png", many_chunks(b"tEXt", 1000000), STILL, "")
    lazy("png-1000000-unknown-chunks.png", many_chunks(b"quIl", 1000000), STILL, "")

    def split_idat(count):
        rows = zlib.compress(b"".join(b"\x00" + b"\x80" * 192 for _ in range(64)))
        empty = png_chunk(b"IDAT", b"")
        return png_header(64, 64) + empty * count + png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b"")
    lazy("png-1000000-empty-idat.png", lambda: split_idat(1000000), STILL, "")
    lazy("png-idat-bytewise.png", lambda: png_header(300, 200) + b"".join(
        png_chunk(b"IDAT", bytes([b])) for b in zlib.compress(b"".join(
            b"\x00" + bytes((x * 7 + y * 3) & 0xFF for x in range(900)) for y in range(200)), 1)) + png_chunk(b"IEND", b""),
        STILL, "its stream split into one-byte IDAT chunks")
    lazy("apng-100000-frames-16x16.png", lambda: apng(100000, canvas=(16, 16), frame=(16, 16)), MOVING, "")

    # JPEG
    jpeg = healthy["jpg"]
    segments, _ = jpeg_segments(jpeg)

    def with_segment(marker, payload, copies=1):
        return lambda: jpeg[:2] + hard.segment(marker, payload) * copies + jpeg[2:]
    put("jpeg-restart-interval-65535.jpg", jpeg[:2] + hard.segment(0xDD, struct.pack(">H", 65535)) + jpeg[2:], STILL, "")
    lazy("jpeg-1000-app-markers-64k.jpg", with_segment(0xEF, b"\x00" * 65533, 1000), STILL, "65 MB of APP15")
    icc = lambda n, of: b"ICC_PROFILE\x00" + bytes([n, of]) + b"\x5a" * 65500
    lazy("jpeg-255-icc-chunks.jpg", lambda: jpeg[:2] + b"".join(hard.segment(0xE2, icc(n, 255)) for n in range(1, 256)) + jpeg[2:],
         STILL, "16 MB of ICC profile that is no profile")
    lazy("jpeg-10000-icc-chunks-repeated.jpg", lambda: jpeg[:2] + hard.segment(0xE2, icc(1, 1)[:1000]) * 10000 + jpeg[2:],
         STILL, "")

    def huffman_counts(count):
        out = bytearray(jpeg)
        at = out.find(b"\xff\xc4")
        out[at + 5:at + 21] = bytes([count]) * 16
        return bytes(out)
    # sixteen counts that add up to far more codes than the table holds, and a table of none
    put("jpeg-huffman-counts-past-256.jpg", huffman_counts(0xFF), STILL, "")
    put("jpeg-huffman-no-codes.jpg", huffman_counts(0), STILL, "")
    put("jpeg-says-65500x65500-progressive.jpg", sof_sized(healthy["progressive.jpg"], 65500, 65500), STILL, "")

    # GIF
    lazy("gif-100000-frames-1x1.gif", lambda: gif((1, 1), 100000), MOVING, "")
    put("gif-lzw-table-full-no-clear.gif", lzw_table_full(), MOVING,
        "each code the one about to be made, to the 12-bit table's end, then on without a clear")

    # WebP
    def anmf_bomb(path, frames, side):
        scratch = p(".anmf-%d.webp" % side)
        if not os.path.exists(scratch):
            vips("black", scratch + ".v", str(side), str(side))
            vips("copy", scratch + ".v", scratch + "[lossless]")
            os.remove(scratch + ".v")
        chunks = riff_chunks(open(scratch, "rb").read())
        body = [c for c in chunks if c[0] in (b"VP8L", b"VP8 ")][0]
        frame = body[0] + struct.pack("<I", len(body[1])) + body[1] + (b"\x00" if len(body[1]) & 1 else b"")
        open(path, "wb").write(riff([vp8x(0x02 | 0x10, side, side), (b"ANIM", b"\x00" * 6)] +
                                    [anmf(frame, 0, 0, side, side, 0)] * frames))
    put("webp-anmf-1000-frames-8192x8192.webp", lambda path: anmf_bomb(path, 1000, 8192), MOVING,
        "64 MP a frame, a few kB each")
    put("webp-anmf-3-frames-16383x16383.webp", lambda path: anmf_bomb(path, 3, 16383), MOVING, "")

    # BMP and ICO
    put("bmp-says-65535x65535.bmp", bmp(65535, 65535, pixels=b"\x80" * 64), STILL, "")
    put("bmp-says-100000x-100000.bmp", bmp(100000, -100000, pixels=b"\x80" * 64), STILL, "top-down")
    grey = b"".join(bytes([i, i, i, 0]) for i in range(256))
    rle = (b"\xff\x10" * (16000 // 255) + bytes([16000 % 255, 0x10]) + b"\x00\x00") * 16000 + b"\x00\x01"
    lazy("bmp-rle8-16000x16000.bmp", lambda: bmp(16000, 16000, 8, 1, rle, grey), STILL, "256 MP in 2 MB of runs: whole")
    put("bmp-rle8-delta-bomb.bmp", bmp(60000, 60000, 8, 1, b"\x00\x02\xff\xff" * 1000 + b"\x00\x01", grey), STILL, "")
    inner = bmp(30000, 60000, 32, 0, b"\x00" * 64)[14:]
    put("ico-says-30000x30000.ico", b"\x00\x00\x01\x00\x01\x00" + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(inner), 22) +
        inner, STILL, "")

    # camera raw
    def truncated_dng(path):
        whole = grey_tiff(256, 256, data=b"\x80" * 65536, extra=[(50706, 1, 4, b"\x01\x04\x00\x00"), (271, 2, 6, b"Quil\x00\x00"),
                                                                 (272, 2, 6, b"Cam1\x00\x00")])
        open(path, "wb").write(whole[:len(whole) // 3])
    put("dng-cut-short.dng", truncated_dng, STILL, "")


# ---------------------------------------------------------------------------------- containers

def be_box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def box_at(data, path, start=0, end=None):
    """(offset, size) of the first box along `path` (a list of 4-byte kinds), searched in order."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size = struct.unpack(">I", data[at:at + 4])[0]
        kind = data[at + 4:at + 8]
        if size < 8:
            break
        if kind == path[0]:
            if len(path) == 1:
                return at, size
            inner = at + 8 + (4 if kind in (b"meta",) else 0)
            found = box_at(data, path[1:], inner, at + size)
            if found:
                return found
        at += size
    return None


def grown(data, parents, at, extra):
    """`data` with `extra` inserted at `at`, every box in `parents` (offsets) grown to hold it. The
    sample data must come before the boxes grown, as ffmpeg writes it, so no chunk offset moves."""
    data = bytearray(data[:at] + extra + data[at:])
    for offset in parents:
        data[offset:offset + 4] = struct.pack(">I", struct.unpack(">I", data[offset:offset + 4])[0] + len(extra))
    return bytes(data)


def ebml_size(value, length=8):
    return bytes([1 << (8 - length)] + [0] * (length - 1)) if value is None else (
        (value | (1 << (7 * length))).to_bytes(length, "big"))


def ogg_crc(data):
    table = ogg_crc.table
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ table[((crc >> 24) ^ byte) & 0xFF]
    return crc


def _ogg_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
        table.append(r)
    return table


ogg_crc.table = _ogg_table()


def ogg_page(serial, sequence, granule, flags, segments):
    lacing = b"".join(bytes([len(s)]) for s in segments)
    head = b"OggS\x00" + bytes([flags]) + struct.pack("<qIII", granule, serial, sequence, 0) + bytes([len(segments)]) + lacing
    page = bytearray(head + b"".join(segments))
    page[22:26] = struct.pack("<I", ogg_crc(page))
    return bytes(page)


def container_inputs(folder, put, lazy):
    p = lambda name: os.path.join(folder, name)

    def base(name, *arguments):
        path = p(".base-" + name)
        if not os.path.exists(path):
            ffmpeg(*arguments, path)
        return open(path, "rb").read()
    clip = ["-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-f", "lavfi", "-i", "sine=f=440:d=2"]
    mp4 = base("clip.mp4", *clip, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac")
    moov = box_at(mp4, [b"moov"])
    trak = box_at(mp4, [b"moov", b"trak"])
    assert moov[0] > box_at(mp4, [b"mdat"])[0], "moov must follow the samples"

    def table_count(kind, count):
        data = bytearray(mp4)
        at = box_at(mp4, [b"moov", b"trak", b"mdia", b"minf", b"stbl", kind])[0]
        field = at + 12 + (4 if kind == b"stsz" else 0)
        if kind == b"stsz":
            data[at + 12:at + 16] = b"\x00\x00\x00\x00"  # no common size: one per sample
        data[field:field + 4] = struct.pack(">I", count)
        return bytes(data)
    put("mp4-stsz-100000000-entries.mp4", table_count(b"stsz", 100_000_000), CLIP, "sample sizes stated, not there")
    put("mp4-stts-100000000-entries.mp4", table_count(b"stts", 100_000_000), CLIP, "")
    put("mp4-stco-100000000-entries.mp4", table_count(b"stco", 100_000_000), CLIP, "")

    def edit_list(entries):
        body = b"\x00\x00\x00\x00" + struct.pack(">I", entries) + struct.pack(">IiHH", 100, 0, 1, 0) * entries
        edts = be_box(b"edts", be_box(b"elst", body))
        tkhd = box_at(mp4, [b"moov", b"trak", b"tkhd"])
        return grown(mp4, [moov[0], trak[0]], tkhd[0] + tkhd[1], edts)
    lazy("mp4-elst-1000000-entries.mp4", lambda: edit_list(1_000_000), CLIP, "12 MB of edits")

    def nested(depth):
        inner = b""
        for _ in range(depth):
            inner = be_box(b"udta", inner) if len(inner) < 0xFFFFFF00 else inner
        return grown(mp4, [moov[0]], moov[0] + 8, inner)
    lazy("mp4-atoms-nested-100000-deep.mp4", lambda: nested(100_000), CLIP, "")

    def huge_atom(where):
        free = struct.pack(">I", 1) + b"free" + struct.pack(">Q", (1 << 64) - 1)
        at = moov[0] if where == "before-moov" else moov[0] + 8
        return grown(mp4, [] if where == "before-moov" else [moov[0]], at, free)
    put("mp4-atom-of-2^64-bytes.mp4", huge_atom("before-moov"), CLIP, "")
    put("mp4-atom-of-2^64-bytes-in-moov.mp4", huge_atom("in-moov"), CLIP, "")

    mkv = base("clip.mkv", *clip, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "libvorbis")
    segment = mkv.find(b"\x18\x53\x80\x67")
    cluster = mkv.find(b"\x1F\x43\xB6\x75")
    assert segment > 0 and cluster > segment

    def with_size(data, at, value, length=8):
        # the element's size field, whatever its length, written anew at `length` bytes
        first = data[at + 4]
        old = 1
        while not first & (0x80 >> (old - 1)):
            old += 1
        return data[:at + 4] + ebml_size(value, length) + data[at + 4 + old:]
    put("mkv-segment-of-2^56-bytes.mkv", with_size(mkv, segment, (1 << 56) - 2), CLIP, "")
    put("mkv-cluster-of-2^56-bytes.mkv", with_size(mkv, cluster, (1 << 56) - 2), CLIP, "")
    put("mkv-ebml-header-of-2^56-bytes.mkv", mkv[:4] + ebml_size((1 << 56) - 2) + mkv[5:], CLIP, "")
    empty_cluster = b"\x1F\x43\xB6\x75" + ebml_size(3, 1) + b"\xE7\x81\x00"
    lazy("mkv-1000000-clusters.mkv", lambda: with_size(mkv, segment, None) + empty_cluster * 1_000_000, CLIP,
         "5 MB of empty clusters")
    # A block of track 1 laced into 255 frames, each stated 2^20 bytes long (Xiph lacing), in 60 bytes
    laced = b"\x81\x00\x00\x82" + bytes([254]) + b"\xFF" * 4 * 254 + b"\x00" * 32
    bomb = b"\xE7\x81\x00" + b"\xA3" + ebml_size(len(laced), 4) + laced
    lazy("mkv-lacing-bomb.mkv", lambda: with_size(mkv, segment, None) +
         (b"\x1F\x43\xB6\x75" + ebml_size(len(bomb), 4) + bomb) * 1000, CLIP, "")

    ogg = base("sound.ogg", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "libvorbis")

    def endless_pages(count):
        serial = struct.unpack("<I", ogg[14:18])[0]
        pages = [ogg_page(serial, 1000 + n, -1, 0x01 if n else 0x00, [b"\x55" * 255]) for n in range(count)]
        return ogg + b"".join(pages)
    lazy("ogg-20000-pages-of-one-packet.ogg", lambda: endless_pages(20_000), SOUND, "a packet that never ends")

    wav = base("sound.wav", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "pcm_s16le")
    fmt = wav.find(b"fmt ")

    def wav_with(channels=None, rate=None):
        data = bytearray(wav)
        if channels is not None:
            data[fmt + 10:fmt + 12] = struct.pack("<H", channels)
        if rate is not None:
            data[fmt + 12:fmt + 16] = struct.pack("<I", rate)
        return bytes(data)
    put("wav-65535-channels.wav", wav_with(channels=65535), SOUND, "")
    put("wav-rate-4294967295.wav", wav_with(rate=0xFFFFFFFF), SOUND, "")
    put("wav-rate-1.wav", wav_with(rate=1), SOUND, "one sample a second: 24 hours of sound")

    aiff = base("sound.aiff", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "pcm_s16be")
    comm = aiff.find(b"COMM")

    def aiff_with(channels=None, rate_exponent=None):
        data = bytearray(aiff)
        if channels is not None:
            data[comm + 8:comm + 10] = struct.pack(">H", channels)
        if rate_exponent is not None:
            data[comm + 16:comm + 18] = struct.pack(">H", rate_exponent)  # the 80-bit rate's exponent
        return bytes(data)
    put("aiff-65535-channels.aiff", aiff_with(channels=65535), SOUND, "")
    put("aiff-rate-2^16000.aiff", aiff_with(rate_exponent=0x3FFF + 16000), SOUND, "")

    flac = base("sound.flac", "-f", "lavfi", "-i", "sine=f=440:d=2")
    info = flac.find(b"fLaC") + 8

    def flac_with(block=None, rate=None, samples=None, channels=None):
        data = bytearray(flac)
        if block is not None:
            data[info:info + 4] = struct.pack(">HH", block, block)
        packed = int.from_bytes(data[info + 10:info + 18], "big")
        old_rate, old_channels = packed >> 44, (packed >> 41) & 7
        old_bits, old_samples = (packed >> 36) & 31, packed & ((1 << 36) - 1)
        packed = ((old_rate if rate is None else rate) << 44 | (old_channels if channels is None else channels) << 41 |
                  old_bits << 36 | (old_samples if samples is None else samples))
        data[info + 10:info + 18] = packed.to_bytes(8, "big")
        return bytes(data)
    put("flac-says-2^36-samples.flac", flac_with(samples=(1 << 36) - 1), SOUND, "")
    put("flac-says-655350-hz-8-channels.flac", flac_with(rate=655350, channels=7), SOUND, "")
    put("flac-says-blocks-of-65535.flac", flac_with(block=65535), SOUND, "")

    mp3 = base("sound.mp3", "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "libmp3lame", "-id3v2_version", "0",
               "-write_xing", "0")

    def id3(size):
        syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
        frame = b"PRIV" + struct.pack(">I", size - 10) + b"\x00\x00"
        return b"ID3\x04\x00\x00" + syncsafe + frame + b"\x00" * (size - 10)
    lazy("mp3-behind-100MB-id3.mp3", lambda: id3(100 << 20) + mp3, SOUND, "")
    # MPEG-1 layer III, bit rate index 0 (free format), 44.1 kHz, padded with zeros to the next header
    free = b"\xFF\xFB\x00\x00" + b"\x00" * 412
    lazy("mp3-200000-free-format-frames.mp3", lambda: free * 200_000, SOUND, "80 MB of free-format frames")

    avi = base("clip.avi", *clip, "-c:v", "mpeg4", "-c:a", "pcm_s16le")
    junk = avi.find(b"JUNK")  # the room ffmpeg keeps for an OpenDML super index

    def looping_index(data):
        # a super index in that room whose one entry points at the super index itself
        data = bytearray(data)
        room = struct.unpack("<I", data[junk + 4:junk + 8])[0]
        body = struct.pack("<HBBI4s3I", 4, 0, 0, 1, b"00dc", 0, 0, 0) + struct.pack("<QII", junk, room + 8, 20)
        data[junk:junk + 8 + room] = b"indx" + struct.pack("<I", room) + body + b"\x00" * (room - len(body))
        return bytes(data)
    if junk > 0:
        put("avi-index-pointing-at-itself.avi", looping_index(avi), CLIP, "")
    idx1 = avi.find(b"idx1")
    if idx1 > 0:
        data = bytearray(avi)
        count = struct.unpack("<I", data[idx1 + 4:idx1 + 8])[0] // 16
        for n in range(count):
            # every entry names the first frame
            data[idx1 + 8 + 16 * n + 8:idx1 + 8 + 16 * n + 12] = data[idx1 + 8 + 8:idx1 + 8 + 12]
        put("avi-idx1-every-entry-the-first.avi", bytes(data), CLIP, "ffmpeg reads one packet of 20")


# ----------------------------------------------------------------------------------------- runs

def reference(path):
    """What vips copy and ffmpeg make of `path`: "whole", "refused" or "slow" for each."""
    def timed(command):
        started = time.monotonic()
        try:
            result = run(command, timeout=60)
        except subprocess.TimeoutExpired:
            return "slow"
        took = time.monotonic() - started
        return ("whole" if result.returncode == 0 else "refused") + (" %.0fs" % took if took > 2 else "")
    out = tempfile.mkdtemp(prefix="quil-ref-")
    try:
        ours = timed(["vips", "copy", path + "[fail]", os.path.join(out, "x.v")])
        theirs = timed(["ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"])
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return ours, theirs


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--cli", default=os.path.join(root, "build/quilconvert"))
    parser.add_argument("--work", default=None)
    parser.add_argument("--only", default="")
    parser.add_argument("--to", default="")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--floor", type=float, default=5, help="the least time before a SLOW")
    parser.add_argument("--term-after", type=float, default=1.0)
    # glib ends the process when an allocation fails, so a cap near the need turns into crashes
    # inside libvips; the resident peak is the measure, the cap only a guard
    parser.add_argument("--cap", type=int, default=16384, help="address space cap in MB")
    parser.add_argument("--peak", type=int, default=2048, help="resident peak in MB past which a run is MEM")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--no-reference", action="store_true")
    parser.add_argument("--keep-exif", action="store_true", help="convert keeping the metadata (EXIF, XMP)")
    arguments = parser.parse_args()
    only = [n for n in arguments.only.split(",") if n]
    wanted = [t for t in arguments.to.split(",") if t]
    work = arguments.work or tempfile.mkdtemp(prefix="quil-sweep-crafted-")
    sources, outputs = os.path.join(work, "in-crafted"), os.path.join(work, "out-crafted")
    os.makedirs(sources, exist_ok=True)
    os.makedirs(outputs, exist_ok=True)
    made = crafted_inputs(sources)
    names = [n for n in made if not only or n in only or any(o in n for o in only)]
    for name in names:
        path = os.path.join(sources, name)
        if not os.path.exists(path):
            data = made[name][0]
            try:
                data(path) if callable(data) else open(path, "wb").write(data)
            except (RuntimeError, AssertionError, StopIteration) as error:
                print("%s: not made: %s" % (name, str(error).splitlines()[-1][:100] if str(error) else type(error)))
    names = [n for n in names if os.path.exists(os.path.join(sources, n))]
    cap = arguments.cap << 20

    def one(job):
        name, target, terminate = job
        folder = os.path.join(outputs, name.replace(".", "_") + "-" + target + ("-term" if terminate else ""))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        output = os.path.join(folder, "out." + sweep.EXTENSION[target])
        status, text, took, peak, stop = hard.mutated_run(arguments.cli, os.path.join(sources, name), target, output,
                                                          arguments.timeout, cap, terminate,
                                                          ["--keep-exif"] if arguments.keep_exif else [])
        # after a success the output itself is expected; anything else is left over
        left = [f for f in os.listdir(folder) if status != 0 or f != os.path.basename(output)]
        text = text.strip()
        if status == "HANG":
            verdict = "HANG"
        elif stop is not None and stop > 2.0:
            verdict = "TERM-SLOW"
        elif isinstance(status, int) and status < 0 and status != -signal.SIGTERM:
            verdict = "CRASH%d" % -status
        elif peak > arguments.peak << 20 or "bad_alloc" in text or "out of memory" in text.lower():
            verdict = "MEM"
        elif left:
            verdict = "LEFT"
        elif status == 0 and stop is None:
            verdict = "ok"
        elif status == 0:
            verdict = "ok"  # it ended before the signal
        elif stop is not None:
            verdict = "stopped"
        elif not text.startswith("Error: ") or "\n" in text or any(w in text for w in hard.UNCLEAR_WORDS):
            verdict = "UNCLEAR"
        else:
            verdict = "refused"
        if verdict == "ok" and not terminate:
            ours = "image" if target != "mp4H264" else "video"
            if name.endswith(MEDIA_EXTENSIONS):
                ours = "image" if target == "gif" else "audio" if target in sweep.SOUND_OUTPUTS else "video"
            wrong = sweep.judge(name, ours, None, [], target, output)
            if wrong:
                verdict = "BAD"
                text = wrong
        shutil.rmtree(folder, ignore_errors=True)
        return verdict, text, took, peak, stop, left

    jobs = []
    for name in names:
        for target in (wanted or made[name][1]):
            jobs.append((name, target, None))
            jobs.append((name, target, arguments.term_after))
    pool = ThreadPoolExecutor(arguments.jobs)
    refs = {n: pool.submit(lambda n=n: ("-", "-") if arguments.no_reference else reference(os.path.join(sources, n)))
            for n in names}
    results = {job: pool.submit(one, job) for job in jobs}
    healthy = {t: results[("healthy.jpg", t, None)].result()[2] for t in STILL if ("healthy.jpg", t, None) in results}
    faults = 0
    for name in names:
        vips_says, ffmpeg_says = refs[name].result()
        print("%s  (%d bytes; vips %s, ffmpeg %s)%s" % (name, os.path.getsize(os.path.join(sources, name)), vips_says,
                                                       ffmpeg_says, "  " + made[name][2] if made[name][2] else ""))
        for target in (wanted or made[name][1]):
            verdict, text, took, peak, _, left = results[(name, target, None)].result()
            t_verdict, _, t_took, t_peak, stop, t_left = results[(name, target, arguments.term_after)].result()
            # a picture vips itself takes long over is measured against vips
            vips_took = float(vips_says.split()[1][:-1]) if " " in vips_says else 0.0
            if name.endswith(MEDIA_EXTENSIONS):
                # a container is measured against ffmpeg reading it to the end
                vips_took = float(ffmpeg_says.split()[1][:-1]) if " " in ffmpeg_says else 0.0
            if verdict in ("ok", "refused") and took > max(arguments.floor, 10 * healthy.get(target, 0.5), 3 * vips_took):
                verdict = "SLOW"
            # what our documented limits forbid, or a picture to a video target, is refused by design
            by_design = any(w in text for w in ("does not fit", "megapixels", "Error: Cannot convert"))
            # a picture whose decoder or encoder holds it whole may need more than the cap leaves
            by_design |= text.startswith("Error: Not enough memory: ")
            # a sound alone has no picture for a video target
            by_design |= target == "mp4H264" and made[name][1] == SOUND and "does not contain a video track" in text
            # a container stating more than it holds is refused as cut short, as a copy cut off is:
            # nothing in the file tells the two apart
            by_design |= name.endswith(MEDIA_EXTENSIONS) and "the source is cut short" in text
            # one whose index leads the reader past most of its data (ffmpeg too reads on no further)
            by_design |= name.endswith(MEDIA_EXTENSIONS) and "the source is damaged: the packets it lists" in text
            # WebP is written by ffmpeg, which reads an animated GIF itself
            through_ffmpeg = target == "webpFFmpeg" and name.endswith(".gif")
            whole = vips_says.startswith("whole") and (ffmpeg_says.startswith("whole") or not through_ffmpeg)
            if name.endswith(MEDIA_EXTENSIONS):
                whole = ffmpeg_says.startswith("whole")
            if verdict == "refused" and whole and not by_design:
                verdict = "REFUSED"
            marks = [verdict, t_verdict]
            faults += sum(m[0].isupper() for m in marks)
            print("  -> %-10s %-9s %6.2f s %5d MB | SIGTERM: %-9s %s %5d MB%s | %s" % (
                target, verdict, took, peak >> 20, t_verdict,
                ("stop %.2f s" % stop) if stop is not None else "ended %.2f s" % t_took, t_peak >> 20,
                " left " + ",".join(left + t_left) if left or t_left else "", text[:160]), flush=True)
    pool.shutdown()
    print("faults: %d (work folder %s)" % (faults, work))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
