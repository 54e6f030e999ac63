"""Looks at the picture rating-popup-remind.qbs took of the rating popup:
a white card over the dimmed screen whose corners are rounded (radius 10
points), so that just inside each corner the dimmed screen shows, while a
little further in the card is white."""
import os
import sys

from device_checks import check, finish, read_png

SCALE = 3


def main():
    width, height, pixel = read_png(os.path.join(sys.argv[1], "rating-popup.png"))

    def white(p):
        return min(p) > 245

    # The card is the white run across the middle of the screen, and up and
    # down from there a little inside its left edge.
    middle = height // 2
    xs = [x for x in range(width) if white(pixel(x, middle))]
    check("a white card across the middle of the screen", bool(xs))
    if not xs:
        return finish()
    left, right = min(xs), max(xs)
    x = left + 12 * SCALE
    top = bottom = middle
    while top > 0 and white(pixel(x, top - 1)):
        top -= 1
    while bottom < height - 1 and white(pixel(x, bottom + 1)):
        bottom += 1
    check("the card is 290 points wide (%d pixels)" % (right - left + 1), abs(right - left + 1 - 290 * SCALE) <= 2)
    check("the card is 250 points high (%d pixels)" % (bottom - top + 1), abs(bottom - top + 1 - 250 * SCALE) <= 2)
    inset = 1 * SCALE
    for name, x, y, dx, dy in (("top left", left, top, 1, 1), ("top right", right, top, -1, 1),
                               ("bottom left", left, bottom, 1, -1), ("bottom right", right, bottom, -1, -1)):
        corner = pixel(x + dx * inset, y + dy * inset)
        inside = pixel(x + dx * 4 * SCALE, y + dy * 4 * SCALE)
        check("the %s corner is cut away: %r" % (name, corner), not white(corner))
        check("the card is white within that corner: %r" % (inside,), white(inside))
    finish()


main()
