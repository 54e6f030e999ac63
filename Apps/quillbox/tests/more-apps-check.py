"""Looks at the picture more-apps-1.qbs took of the popup with the maker's
other apps: each icon (the store's plain orange and blue squares, masked
to rounded corners) casts a grey shadow one point down, so the white
card is darker just below an icon's bottom edge than beside the icon; and
at the picture it took of the folder list, whose settings button carries
the red badge while an app of the list is new."""
import os
import sys

from device_checks import check, finish, read_png

SCALE = 3
ICONS = {"Paint": (220, 80, 40), "Scanner": (40, 120, 220)}


def main():
    width, height, pixel = read_png(os.path.join(sys.argv[1], "more-apps.png"))
    for name, colour in ICONS.items():
        def icon(p):
            return all(abs(p[i] - colour[i]) <= 6 for i in range(3))

        found = [(x, y) for y in range(0, height, 2) for x in range(0, width, 2) if icon(pixel(x, y))]
        check("%s's icon is on screen" % name, bool(found))
        if not found:
            continue
        middle = (min(x for x, _ in found) + max(x for x, _ in found)) // 2
        bottom = max(y for x, y in found if abs(x - middle) <= 2)
        while icon(pixel(middle, bottom + 1)):
            bottom += 1
        left = min(x for x, _ in found)
        below = pixel(middle, bottom + 1 * SCALE)
        beside = pixel(left - 4 * SCALE, bottom + 1 * SCALE)
        check("beside %s's icon the card is white: %r" % (name, beside), min(beside) > 245)
        check("below %s's icon its shadow is grey: %r" % (name, below),
              max(below) < 235 and max(below) - min(below) <= 8)
    check_settings_badge()
    finish()


def check_settings_badge():
    """The folder list's settings button, at the left of the bar under the
    status bar, carries a red badge."""
    width, height, pixel = read_png(os.path.join(sys.argv[1], "folders-badge.png"))
    red = [(x, y) for y in range(20 * SCALE, 100 * SCALE) for x in range(0, 90 * SCALE)
           if pixel(x, y)[0] > 230 and pixel(x, y)[1] < 30 and pixel(x, y)[2] < 30]
    check("the settings button carries a red badge: %d red pixels" % len(red), len(red) > 20 * SCALE)


main()
