#!/usr/bin/env python3
"""Seeded WMA, APE and MP4 tags made from each format's own grammar, for the
generated test of the tag library (TagGrammarTest.cpp), with mutagen's
reading of them.

  tag_grammar.py make <kind> <seed> <count> <fixtures> <out>
      Writes <out>/<kind>_<i>.<ext> and, beside each, a .expect file of
      tab-separated lines:
        F  <field>  <values>     the field as the library must read it
                                 (values parted by U+001F; none: empty)
        P  <hex>                 a picture the library must read (MP4)
        C  <field>  <values>     the field a save changes, and its values
        A  <line>               a line of mutagen's reading after that save
                                 (in any order)
        K  <head>  <tail>        bytes at the start and at the end of the
                                 file that the save must leave as they are
                                 (WMA: the part behind the header instead,
                                 head -1)
  tag_grammar.py dump <kind> <file>...
      Prints "== <file>" and mutagen's reading of each file, one line per
      value, in the form of the A lines.

kind: wma (attributes of every value type in the extended content
description, the Metadata and the Metadata Library objects), ape1, ape2
(items of text, lists, binary and link kinds, read-only ones; the key
spellings vary), mp4 (items, several data atoms, covers, free-form items,
every atom of the item list's path in the 32- or 64-bit size form, the movie
atom of size 0 at the end).
"""
import hashlib
import os
import random
import shutil
import struct
import sys

US = '\x1f'

ALPHABET = ('abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;/\\-_()&\'"!?'
            '\u00e9\u00fc\u00df\u00f1\u0142\u4e2d\u6587\u65e5\u05e9\u05dc\u05d5\u0645\u0631\u2665\u266b'
            '\U0001F600\U0001D11E')
ASCII = 'abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;/-_()&!?'


def text(rng, alphabet=ALPHABET, longest=24):
    n = rng.choice([rng.randint(1, longest), rng.randint(1, longest), rng.randint(200, 2000)]) \
        if rng.random() < 0.1 else rng.randint(1, longest)
    return ''.join(rng.choice(alphabet) for _ in range(n)).strip() or 'x'


# --- WMA -------------------------------------------------------------------

# Known attribute names and the library's field of each (names the library
# merges with another, such as "WM/Track" and "WM/Title", are left to the
# table tests).
WMA_KNOWN = {
    'WM/AlbumTitle': 5, 'WM/Year': 7, 'WM/Genre': 8, 'WM/TrackNumber': 6, 'WM/AlbumArtist': 9,
    'WM/Composer': 11, 'WM/Conductor': 12, 'WM/EncodingTime': 13, 'WM/Lyrics': 15, 'WM/Publisher': 17,
    'WM/BeatsPerMinute': 25, 'WM/InitialKey': 29, 'WM/Mood': 30, 'WM/PartOfSet': 31, 'WM/ISRC': 35,
}
WMA_OTHER = ['X/Custom', 'MusicBrainz/Track Id', 'WM/SharedUserRating', 'X/Blob', 'WM/MediaClassPrimaryID']
WMA_CD = {'Title': 0, 'Author': 1, 'Copyright': 2, 'Description': 3, 'Rating': 4}
TEXT_TYPES = (0, 2, 3, 4, 5)  # string, switch, 32-, 64-, 16-bit number


def wma_value(A, rng, kind):
    if kind == 0:
        return A.ASFUnicodeAttribute('' if rng.random() < 0.05 else text(rng))
    if kind == 1:
        return A.ASFByteArrayAttribute(bytes(rng.randrange(256) for _ in range(rng.randint(1, 40))))
    if kind == 2:
        return A.ASFBoolAttribute(rng.random() < 0.5)
    if kind == 3:
        return A.ASFDWordAttribute(rng.choice([rng.randint(0, 30), rng.randint(0, 2**32 - 1)]))
    if kind == 4:
        return A.ASFQWordAttribute(rng.choice([rng.randint(0, 3000), rng.randint(0, 2**64 - 1)]))
    if kind == 5:
        return A.ASFWordAttribute(rng.randint(0, 65535))
    return A.ASFGUIDAttribute(bytes(rng.randrange(256) for _ in range(16)))


def wma_place(value, rng):
    r = rng.random()
    if r < 0.2:
        value.stream = 1  # the Metadata object
    elif r < 0.35:
        value.language = 0  # the Metadata Library object
    return value


def wma_text(type_, value):
    if type_ == 0:
        return value
    if type_ == 2:
        return 'true' if value else 'false'
    if type_ in (3, 4, 5):
        return str(value)
    return bytes(value).hex()


def wma_lines(path):
    import mutagen.asf as A
    f = A.ASF(path)
    out = []
    for name, v in f.tags:
        out.append((name, v.TYPE, wma_text(v.TYPE, v.value), v.stream, v.language))
    return out


def wma_line(t):
    return '%s\t%d\t%s\t%s\t%s' % t


def leading_number(s):
    """The number a track text starts with, as the library takes it for
    "WM/Track": blanks, a sign, digits (at most 2^31 - 1); 0 without digits."""
    i = 0
    while i < len(s) and s[i] in ' \t':
        i += 1
    negative = False
    if i < len(s) and s[i] in '+-':
        negative = s[i] == '-'
        i += 1
    v = 0
    while i < len(s) and '0' <= s[i] <= '9':
        v = min(v * 10 + int(s[i]), 0x7FFFFFFF)
        i += 1
    return -v if negative else v


def wma_make(rng, base, path):
    import mutagen.asf as A
    shutil.copy(base, path)
    f = A.ASF(path)
    f.tags.clear()
    for name in rng.sample(sorted(WMA_CD), rng.randint(0, 3)):
        f.tags[name] = [A.ASFUnicodeAttribute(text(rng))]
    names = rng.sample(sorted(WMA_KNOWN), rng.randint(1, 6)) + rng.sample(WMA_OTHER, rng.randint(0, 2))
    for name in names:
        values = []
        for _ in range(rng.choice([1, 1, 1, 2, 3])):
            values.append(wma_place(wma_value(A, rng, rng.randint(0, 6)), rng))
        f.tags[name] = values
    f.save()
    before = wma_lines(path)

    lines = []
    # The fields the library reads: the text values of each field's names,
    # empty ones and repeats left out, in mutagen's order (content
    # description, extended content description, Metadata, Metadata Library:
    # the library's own).
    fields = {}
    for name, type_, value, _, _ in before:
        field = WMA_CD.get(name, WMA_KNOWN.get(name))
        if field is None or type_ not in TEXT_TYPES or value == '':
            continue
        vs = fields.setdefault(field, [])
        if value not in vs:
            vs.append(value)
    for field in sorted(set(WMA_CD.values()) | set(WMA_KNOWN.values())):
        lines.append('F\t%d\t%s' % (field, US.join(fields.get(field, []))))

    # One field changes: the title, or the field of a generated known name.
    choices = ['Title'] + [n for n in names if n in WMA_KNOWN]
    name = rng.choice(choices)
    field = WMA_CD.get(name, WMA_KNOWN.get(name))
    first = next((t for n, t, _, _, _ in before if n == name and t in TEXT_TYPES), 0)
    new = fields.get(field, [])
    while new == fields.get(field, []):  # a value the field does not have
        if name == 'Title':
            new = [text(rng)]
        elif first in (3, 4, 5) and rng.random() < 0.7:
            limit = {3: 2**32 - 1, 4: 2**64 - 1, 5: 65535}[first]
            new = [str(rng.choice([rng.randint(1, 99), rng.randint(0, limit)]))]
        elif first == 2 and rng.random() < 0.7:
            new = [rng.choice(['true', 'false'])]
        else:
            new = [text(rng) for _ in range(rng.choice([1, 1, 2]))]
            new = [v for i, v in enumerate(new) if v not in new[:i]]
    lines.append('C\t%d\t%s' % (field, US.join(new)))
    gone = {name}
    if name == 'WM/TrackNumber':
        gone.add('WM/Track')
    after = [t for t in before if t[0] not in gone]

    def typed(type_, v):
        if type_ == 2 and v in ('true', 'false'):
            return True
        if type_ in (3, 4, 5) and v.isdigit() and (v == '0' or v[0] != '0') and len(v) <= 20:
            return int(v) < {3: 2**32, 4: 2**64, 5: 2**16}[type_]
        return False
    for v in new:
        type_ = first if typed(first, v) else 0
        after.append((name, type_, v, None, None))
    if name == 'WM/TrackNumber' and leading_number(new[0]) >= 1:
        after.append(('WM/Track', 0, str(leading_number(new[0]) - 1), None, None))
    lines += ['A\t' + wma_line(t) for t in after]
    lines.append('K\t-1\t0')
    return lines


# --- APE -------------------------------------------------------------------

APE_KNOWN = ['TITLE', 'ARTIST', 'ALBUM', 'TRACK', 'YEAR', 'GENRE', 'COMMENT', 'COPYRIGHT']
APE_OTHER = ['Composer', 'BPM', 'Cover Art (Front)', 'Related', 'Catalog', 'MUSICBRAINZ_TRACKID']


def spelling(rng, key):
    r = rng.random()
    if r < 0.3:
        return key
    if r < 0.6:
        return key.capitalize()
    if r < 0.8:
        return key.lower()
    return ''.join(c.upper() if rng.random() < 0.5 else c.lower() for c in key)


def ape_item(key, flags, value):
    return struct.pack('<II', len(value), flags) + key.encode('ascii') + b'\0' + value


def ape_tag(items, version, header):
    body = b''.join(items)
    size = len(body) + 32
    flags = 0x80000000 if header else 0
    out = b''
    if header:
        out += b'APETAGEX' + struct.pack('<IIII', version, size, len(items), flags | 0x20000000) + b'\0' * 8
    return out + body + b'APETAGEX' + struct.pack('<IIII', version, size, len(items), flags) + b'\0' * 8


def ape_lines(path):
    from mutagen.apev2 import APEv2
    t = APEv2(path)
    out = []
    for key in t.keys():
        v = t[key]
        if v.kind == 0:
            out.append((key, 0, US.join(list(v))))
        elif v.kind == 1:
            out.append((key, 1, bytes(v.value).hex()))
        else:
            out.append((key, 2, str(v)))
    return out


def ape_make(rng, base, path, version):
    audio = open(base, 'rb').read()
    v1 = version == 1000
    alphabet = ASCII if v1 else ALPHABET
    keys = [spelling(rng, k) for k in rng.sample(APE_KNOWN, rng.randint(1, 6))] + \
        rng.sample(APE_OTHER, rng.randint(0, 3))
    rng.shuffle(keys)
    items = []
    for key in keys:
        r = rng.random()
        if r < 0.6:
            # A text, read-only at times; a list of values in version 2000.
            count = 1 if v1 else rng.choice([1, 1, 2, 3])
            values = [text(rng, alphabet) for _ in range(count)]
            items.append(ape_item(key, rng.choice([0, 0, 1]), '\0'.join(values).encode('utf-8')))
        elif r < 0.8:
            items.append(ape_item(key, 2, bytes(rng.randrange(256) for _ in range(rng.randint(0, 60)))))
        else:
            items.append(ape_item(key, 4, ('https://example.org/' + text(rng, ASCII)).encode('ascii')))
    tag = ape_tag(items, version, header=not v1 and rng.random() < 0.7)
    tail = b''
    if rng.random() < 0.5:
        tail = b'TAG' + b'ID3v1 title'.ljust(30, b'\0') + b'\0' * 94 + b'\xff'
    with open(path, 'wb') as f:
        f.write(audio + tag + tail)
    before = ape_lines(path)

    lines = []
    for i, k in enumerate(APE_KNOWN):
        value = next((v for key, kind, v in before if key.upper() == k and kind == 0), '')
        lines.append('F\t%d\t%s' % (i, value))
    # One known field changes, to one value or several; an absent key at times.
    k = rng.randrange(len(APE_KNOWN))
    new = []
    while not new or US.join(new) == next(l for l in lines if l.startswith('F\t%d\t' % k))[4:]:
        new = [text(rng) for _ in range(rng.choice([1, 1, 2]))]
        new = [v for i, v in enumerate(new) if v not in new[:i]]
    lines.append('C\t%d\t%s' % (k, US.join(new)))
    spelt = next((key for key in keys if key.upper() == APE_KNOWN[k]), APE_KNOWN[k])
    after = [t for t in before if t[0].upper() != APE_KNOWN[k]] + [(spelt, 0, US.join(new))]
    lines += ['A\t%s\t%d\t%s' % t for t in after]
    lines.append('K\t%d\t%d' % (len(audio), len(tail)))
    return lines


# --- MP4 -------------------------------------------------------------------

# Items and the library's slot of each (one item per slot).
MP4_TEXT = {'\xa9nam': 14, '\xa9ART': 1, '\xa9alb': 0, '\xa9gen': 15, '\xa9cmt': 5, '\xa9wrt': 7,
            '\xa9day': 9, '\xa9too': 13}
CONTAINERS = {b'moov', b'udta', b'ilst'}


def atom(kind, body, wide):
    if wide:
        return struct.pack('>I4sQ', 1, kind, len(body) + 16) + body
    return struct.pack('>I4s', len(body) + 8, kind) + body


def atoms(data):
    """The atoms of a run of bytes in the 32-bit size form: (type, body)."""
    out, p = [], 0
    while p + 8 <= len(data):
        size, kind = struct.unpack('>I4s', data[p:p + 8])
        out.append((kind, data[p + 8:p + size]))
        p += size
    return out


def rebuild(kind, body, rng, parent):
    """The atom again, it and the atoms on the item list's path (and the
    items' data atoms) each in a size form of their own."""
    wide = rng.random() < 0.4
    if kind in CONTAINERS or parent == b'ilst':  # the items hold data atoms
        inner = b''.join(rebuild(k, b, rng, kind) for k, b in atoms(body))
        return atom(kind, inner, wide)
    if kind == b'meta':
        inner = body[:4] + b''.join(rebuild(k, b, rng, kind) for k, b in atoms(body[4:]))
        return atom(kind, inner, wide)
    return atom(kind, body, wide)


def mp4_make(rng, base, path):
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    shutil.copy(base, path)
    f = MP4(path)
    f.delete()
    f = MP4(path)
    if f.tags is None:
        f.add_tags()
    for key in rng.sample(sorted(MP4_TEXT), rng.randint(1, 6)):
        f.tags[key] = [text(rng) for _ in range(rng.choice([1, 1, 2]))]
    if rng.random() < 0.6:
        f.tags['trkn'] = [(rng.randint(1, 40), rng.randint(0, 40))]
    if rng.random() < 0.5:
        f.tags['disk'] = [(rng.randint(1, 9), rng.randint(0, 9))]
    if rng.random() < 0.5:
        f.tags['tmpo'] = [rng.randint(0, 300)]
    if rng.random() < 0.4:
        f.tags['cpil'] = rng.random() < 0.5
    if rng.random() < 0.5:
        f.tags['covr'] = [MP4Cover(b'\x89PNG' + bytes(rng.randrange(256) for _ in range(rng.randint(1, 300))),
                                   MP4Cover.FORMAT_PNG) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.5:
        f.tags['----:com.apple.iTunes:X'] = [MP4FreeForm(text(rng, ASCII).encode())]
    f.save()
    t = MP4(path).tags

    lines = []
    for key, slot in MP4_TEXT.items():
        # Without a date item the date comes from the media header.
        if key in t or key != '\xa9day':
            lines.append('F\t%d\t%s' % (slot, US.join(t[key]) if key in t else ''))
    lines.append('F\t22\t%s' % (t['trkn'][0][0] if 'trkn' in t else ''))
    lines.append('F\t4\t%s' % (t['disk'][0][0] if 'disk' in t else ''))
    lines.append('F\t3\t%s' % (t['tmpo'][0] if 'tmpo' in t else ''))
    lines.append('F\t6\t%s' % ((1 if t['cpil'] else 0) if 'cpil' in t else ''))
    for cover in t.get('covr', []):
        lines.append('P\t%s' % bytes(cover).hex())

    # The movie atom (last in the file) again in mixed size forms, at times
    # with size 0 (to the end of the file).
    data = open(path, 'rb').read()
    top = atoms(data)
    assert top[-1][0] == b'moov', [k for k, _ in top]
    moov = rebuild(b'moov', top[-1][1], rng, b'')
    if rng.random() < 0.2:
        moov = struct.pack('>I4s', 0, b'moov') + moov[16 if moov[:4] == b'\0\0\0\1' else 8:]
    start = len(data) - len(top[-1][1]) - 8
    with open(path, 'wb') as out:
        out.write(data[:start] + moov)
    return lines


# ---------------------------------------------------------------------------

def make(kind, seed, count, fixtures, out):
    for i in range(count):
        rng = random.Random('%s/%d/%d' % (kind, seed, i))
        if kind == 'wma':
            path = os.path.join(out, 'wma_%d.wma' % i)
            lines = wma_make(rng, os.path.join(fixtures, 'wma/plain.wma'), path)
        elif kind in ('ape1', 'ape2'):
            path = os.path.join(out, '%s_%d.mp3' % (kind, i))
            lines = ape_make(rng, os.path.join(fixtures, 'mpeg/cbr128_joint.mp3'), path,
                             1000 if kind == 'ape1' else 2000)
        else:
            path = os.path.join(out, 'mp4_%d.m4a' % i)
            lines = mp4_make(rng, os.path.join(fixtures, 'mp4/ffmpeg.m4a'), path)
        with open(path + '.expect', 'w', encoding='utf-8') as e:
            e.write(''.join(line + '\n' for line in lines))


def dump(kind, files):
    for path in files:
        print('== ' + path)
        if kind == 'wma':
            for t in wma_lines(path):
                print('A\t' + wma_line(t))
        else:
            for t in ape_lines(path):
                print('A\t%s\t%d\t%s' % t)


if __name__ == '__main__':
    sys.stdout.reconfigure(encoding='utf-8')
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        dump(sys.argv[2], sys.argv[3:])
