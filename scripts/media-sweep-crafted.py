#!/usr/bin/env python3
"""Crafted still pictures and animations, as an attacker or a broken camera makes them, through the
command line: headers stating huge or empty sizes, decompression bombs in pixels and in text
chunks, TIFF directories that loop, overlap or point past the end, millions of tiles, GIF, APNG and
animated WebP of 10^5 frames or frames beyond the screen, LZW codes past the table, HEIC grids of
10^4 tiles or with tiles missing, progressive JPEGs of 10^4 scans, wrong restart markers, EXIF that
loops or holds 10^5 entries, orientations 0 and 9, and 50 MB of XMP.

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
libvips, and ffmpeg too for an animated GIF to WebP; and nothing of ours forbids it). """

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


def heic_grid(hvcc, coded, across, down, tile=64, missing=0, stated=None):
    """A HEIC whose primary item is a grid of across x down tiles of one coded picture; the last
    `missing` tiles are named in the grid but have no item."""
    tiles = across * down
    grid_id = 1
    tile_ids = list(range(2, 2 + tiles))
    present = tile_ids[:tiles - missing]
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
    def grid(path, across, down, missing=0, stated=None):
        hvcc, coded = heic_tile(folder)
        open(path, "wb").write(heic_grid(hvcc, coded, across, down, missing=missing, stated=stated))
    put("heic-grid-2x2.heic", lambda path: grid(path, 2, 2), STILL, "a healthy grid, to show the crafting is sound")
    put("heic-grid-10000-tiles.heic", lambda path: grid(path, 100, 100), STILL, "6400x6400 of 10^4 tiles")
    put("heic-grid-tiles-missing.heic", lambda path: grid(path, 4, 4, missing=5), STILL, "")
    put("heic-grid-says-65535x65535.heic", lambda path: grid(path, 2, 2, stated=(65535, 65535)), STILL, "")
    return made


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
            if verdict in ("ok", "refused") and took > max(arguments.floor, 10 * healthy.get(target, 0.5), 3 * vips_took):
                verdict = "SLOW"
            # what our documented limits forbid, or a picture to a video target, is refused by design
            by_design = any(w in text for w in ("does not fit", "megapixels", "Error: Cannot convert"))
            # WebP is written by ffmpeg, which reads an animated GIF itself
            through_ffmpeg = target == "webpFFmpeg" and name.endswith(".gif")
            whole = vips_says.startswith("whole") and (ffmpeg_says.startswith("whole") or not through_ffmpeg)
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
