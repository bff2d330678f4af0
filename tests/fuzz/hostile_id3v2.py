#!/usr/bin/python3
# Writes MP3 files whose ID3v2 tags hold hostile compressed frames, as seeds
# of the fuzz targets that read ID3v2 tags (make_corpus.sh adds them to the
# files it turns into each target's inputs): frames that inflate past, short
# of or exactly to the size they give, streams cut short, a version-2.4
# frame without a data length indicator, many small bombs, a compressed
# chapter holding a compressed frame, each beside plain frames. Streams of
# zeros are deflated as runs, so that each file stays under the corpus's
# 32 KB inputs while it asks for megabytes.
#   hostile_id3v2.py AUDIO FOLDER
import struct
import sys
import zlib


def rle(data):
    c = zlib.compressobj(9, zlib.DEFLATED, 15, 9, zlib.Z_RLE)
    return c.compress(data) + c.flush()


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(version, fid, body, flags=0):
    size = syncsafe(len(body)) if version == 4 else struct.pack(">I", len(body))
    return fid + size + struct.pack(">H", flags) + body


def compressed(version, fid, stream, stated=None, extra=0):
    """A compressed frame giving `stated` as its inflated size (None: no
    data length indicator, version 2.4 only)."""
    if version == 3:
        return frame(3, fid, struct.pack(">I", stated) + stream, 0x0080 | extra)
    if stated is None:
        return frame(4, fid, stream, 0x0008 | extra)
    return frame(4, fid, syncsafe(stated) + stream, 0x0009 | extra)


def tag(version, frames):
    inner = frames + b"\0" * 16
    return b"ID3" + bytes([version, 0, 0]) + syncsafe(len(inner)) + inner


def text(value):
    return b"\0" + value


def user_text(desc, value=b""):
    return b"\0" + desc + b"\0" + value


def main():
    audio = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    title3, title4 = frame(3, b"TIT2", text(b"Title")), frame(4, b"TIT2", text(b"Title"))
    mb = 1 << 20
    bomb = user_text(b"d") + b"\0" * (mb - 3)  # 1 MB, one byte past 1 MB - 1
    files = {
        # Eight user texts, each inflating one byte past the size it gives.
        "hostile_past8_v23.mp3": tag(3, title3 + compressed(3, b"TXXX", rle(bomb), mb - 1) * 8),
        "hostile_past_v24.mp3": tag(4, title4 + compressed(4, b"TXXX", rle(bomb), mb - 1)),
        # A stream of 16 MB without a data length indicator.
        "hostile_nolength_v24.mp3": tag(4, compressed(4, b"TXXX", rle(user_text(b"n") + b"\0" * (16 * mb))) + title4),
        # Exactly the size it gives, and short of it.
        "hostile_exact_v24.mp3": tag(4, title4 + compressed(4, b"COMM", rle(b"\0eng\0" + b"c" * (2 * mb)), 2 * mb + 5)),
        "hostile_short_v23.mp3": tag(3, title3 + compressed(3, b"TPE1", rle(text(b"a" * mb)), 8 * mb)),
        # Cut short, at its middle and before its check value.
        "hostile_cut_v23.mp3": tag(3, title3 + compressed(3, b"TXXX", rle(bomb)[:500], mb)
                                   + compressed(3, b"TALB", zlib.compress(text(b"Album"))[:-2], 6)),
        # Many small bombs, each giving its size.
        "hostile_small_v23.mp3": tag(3, title3 + b"".join(
            compressed(3, b"TXXX", rle(user_text(b"s%d" % i) + b"\0" * 65536), 65540 + len(b"%d" % i))
            for i in range(60))),
        # Encrypted, grouped.
        "hostile_flags_v24.mp3": tag(4, title4 + compressed(4, b"TXXX", b"\x81" + rle(bomb), mb, 0x0004)
                                     + compressed(4, b"TPE1", b"\x91" + zlib.compress(text(b"Artist")), 7, 0x0040)),
    }
    # A compressed chapter holding a compressed title that inflates past its size.
    sub = compressed(4, b"TIT2", rle(text(b"t" * (4 * mb))), 100)
    chapter = b"ch1\0" + struct.pack(">IIII", 0, 1000, 0xFFFFFFFF, 0xFFFFFFFF) + sub
    files["hostile_chapter_v24.mp3"] = tag(4, title4 + compressed(4, b"CHAP", zlib.compress(chapter), len(chapter)))
    for name, data in files.items():
        with open(out + "/" + name, "wb") as f:
            f.write(data + audio)


main()
