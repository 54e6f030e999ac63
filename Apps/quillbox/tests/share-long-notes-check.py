"""Looks at what the two long notes' "Share as Image" saved: the card of 250
lines in 40-point text, too long for an image at the phone's 3 pixels a
point, saved whole at 2; nothing of the refused 750 lines."""
import os
import struct
import sys

LONGEST = 32767  # pixels an image can have on a side


def size_of_png(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", "not a PNG"
    return struct.unpack(">II", head[16:24])


def main():
    photos = sys.argv[1] + "/Photos"
    assert sorted(os.listdir(photos)) == ["IMG_0001.png"], os.listdir(photos)
    width, height = size_of_png(photos + "/IMG_0001.png")
    assert width % 2 == 0 and height % 2 == 0, (width, height)
    w, h = width // 2, height // 2
    assert 20 < w <= 375, "card width %d" % w
    assert h * 3 > LONGEST >= height, "card of %d points in %d pixels" % (h, height)
    assert h > 250 * 40, "card of %d points for 250 lines of 40 points" % h
    print("card %dx%d points at 2 pixels a point" % (w, h))


main()
