# Writes a backup as the app lays one out: one folder, "Restored", of
# NOTES notes of about KB kilobytes of text each, in lines.
#   python3 long-notes-backup.py FILE NOTES KB
# With "--lying" instead of NOTES and KB, a file that holds no such thing
# but whose directory declares 12 notes' texts of 380 MiB each, besides 5
# MiB of padding (4565 MiB in all), which makes the file large enough for
# deflate to hold what it declares: a backup larger than one is read up to.
import datetime
import os
import plistlib
import struct
import sys
import zipfile
import zlib


def rtf(number, kilobytes):
    line = 'Note %d, a line of words the restore reads back one by one\\par\n' % number
    body = line * (kilobytes * 1024 // len(line) + 1)
    return ('{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 ' + body + '}').encode()


def backup(path, notes, kilobytes):
    stamp = datetime.datetime(2024, 3, 5, 18, 7, 9)
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('F1.plist', plistlib.dumps({'title': 'Restored'}))
        for n in range(notes):
            z.writestr('F1/%04d.rtfd/TXT.rtf' % n, rtf(n, kilobytes))
            z.writestr('F1/%04d.plist' % n, plistlib.dumps({'timeStamp': stamp + datetime.timedelta(minutes=n)}))


def lying(path):
    local, central = b'', b''
    for n in range(12):
        raw = b'x'
        comp = zlib.compress(raw)[2:-4]
        name = ('F1/%04d.rtfd/TXT.rtf' % n).encode()
        declared = 380 << 20
        offset = len(local)
        local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, zlib.crc32(raw), len(comp), declared,
                             len(name), 0) + name + comp
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 8, 0, 0x21, zlib.crc32(raw),
                               len(comp), declared, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    padding = os.urandom(5 << 20)
    name = b'F1/padding'
    offset = len(local)
    local += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(padding), len(padding),
                         len(padding), len(name), 0) + name + padding
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 0x031e, 20, 0, 0, 0, 0x21, zlib.crc32(padding),
                           len(padding), len(padding), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 13, 13, len(central), len(local), 0)
    with open(path, 'wb') as f:
        f.write(local + central + end)


if sys.argv[2] == '--lying':
    lying(sys.argv[1])
else:
    backup(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
