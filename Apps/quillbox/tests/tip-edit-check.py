"""Looks at the picture tip-edit.qbs took of the tip about Edit: a yellow
bubble (245, 234, 146) whose pointer narrows to one apex just below the
navigation bar, under the Edit button at the bar's right end, with the
bubble's body below the apex."""
import os
import sys

from device_checks import check, finish, tip_rows

SCALE = 3


def main():
    width, height, pixel, rows = tip_rows(os.path.join(sys.argv[1], "tip-edit.png"))
    check("yellow pixels on screen", bool(rows))
    if not rows:
        return finish()
    apex_y = min(rows)
    left, right = rows[apex_y]
    apex_x = (left + right) / 2
    check("the pointer narrows to an apex (%d pixels wide)" % (right - left + 1), right - left + 1 <= 3 * SCALE)
    check("the apex is under the bar (y %d points)" % (apex_y / SCALE), 44 <= apex_y / SCALE <= 120)
    check("the apex is under Edit, at the bar's right end (x %d of %d points)" % (apex_x / SCALE, width / SCALE),
          apex_x > width * 3 / 4)
    body = rows.get(apex_y + 20 * SCALE, (0, -1))
    check("the bubble's body lies below the pointer", body[1] - body[0] > 100 * SCALE)
    check("the bubble keeps inside the screen", body[1] < width)
    finish()


main()
