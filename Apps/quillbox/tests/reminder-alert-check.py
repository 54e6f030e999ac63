"""Looks at the picture reminder-alert.qbs took of the reminder editor:
its two buttons stand as rows of equal height under a separator each
("Remove Reminder", then "Done"), and nothing is drawn under the last
row: its bottom pixel row is the panel's own colour."""
import os
import sys

from device_checks import check, finish, read_png

SCALE = 3


def main():
    width, height, pixel = read_png(os.path.join(sys.argv[1], "reminder-alert.png"))
    # A column through the panel's rows, left of their centred titles and
    # right of where a separator may be inset.
    x = 100 * SCALE

    def brightness(y):
        return sum(pixel(x, y)) / 3

    # Thin lines: a row darker than the light rows three pixels above and
    # below it.
    lines = [y for y in range(3, height - 3)
             if min(pixel(x, y - 3)) > 225 and min(pixel(x, y + 3)) > 225
             and brightness(y) < min(brightness(y - 3), brightness(y + 3)) - 10]
    # A separator drawn over two pixel rows counts once.
    lines = [y for y in lines if y - 1 not in lines]
    check("a separator above each of the two rows: %r" % lines, len(lines) >= 2)
    if len(lines) < 2:
        return finish()
    above_remove, above_done = lines[-2], lines[-1]
    pitch = above_done - above_remove
    check("a row 44 points high (%d pixels)" % pitch, abs(pitch - 44 * SCALE) <= 2)
    panel = pixel(x, above_done + pitch // 2)
    last = pixel(x, above_done + pitch)
    check("the last row's bottom is the panel's colour %r, not a line: %r" % (panel, last),
          all(abs(a - b) <= 6 for a, b in zip(panel, last)))
    finish()


main()
