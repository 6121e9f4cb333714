#!/usr/bin/env python3
"""Draws the app's bundled monochrome icons as 24x24 SVG files (one black path each, filled with the nonzero
rule: shapes run clockwise, holes counter-clockwise). The app uses each file as a mask and tints it, so only
the shape matters. Run from anywhere: python3 resources/icons/draw_icons.py"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def n(value):
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def pt(x, y):
    return f"{n(x)} {n(y)}"


def signed_area(points):
    # Screen coordinates (y down): a positive sum runs clockwise as seen on screen.
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def poly(points, cw=True):
    points = list(points)
    if (signed_area(points) > 0) != cw:
        points.reverse()
    return "M" + " L".join(pt(x, y) for x, y in points) + " Z"


def rect(x0, y0, x1, y1, cw=True):
    return poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], cw)


def rrect(x0, y0, x1, y1, r, cw=True):
    if r <= 0:
        return rect(x0, y0, x1, y1, cw)
    if cw:
        return (f"M{pt(x0 + r, y0)} H{n(x1 - r)} A{n(r)} {n(r)} 0 0 1 {pt(x1, y0 + r)} V{n(y1 - r)} "
                f"A{n(r)} {n(r)} 0 0 1 {pt(x1 - r, y1)} H{n(x0 + r)} A{n(r)} {n(r)} 0 0 1 {pt(x0, y1 - r)} "
                f"V{n(y0 + r)} A{n(r)} {n(r)} 0 0 1 {pt(x0 + r, y0)} Z")
    return (f"M{pt(x0 + r, y0)} A{n(r)} {n(r)} 0 0 0 {pt(x0, y0 + r)} V{n(y1 - r)} "
            f"A{n(r)} {n(r)} 0 0 0 {pt(x0 + r, y1)} H{n(x1 - r)} A{n(r)} {n(r)} 0 0 0 {pt(x1, y1 - r)} "
            f"V{n(y0 + r)} A{n(r)} {n(r)} 0 0 0 {pt(x1 - r, y0)} Z")


def circle(cx, cy, r, cw=True):
    s = 1 if cw else 0
    return (f"M{pt(cx - r, cy)} A{n(r)} {n(r)} 0 1 {s} {pt(cx + r, cy)} "
            f"A{n(r)} {n(r)} 0 1 {s} {pt(cx - r, cy)} Z")


def polar(cx, cy, r, degrees):
    a = math.radians(degrees)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def stroke(points, width, cw=True):
    """The outline of an open polyline drawn `width` wide, with butt ends and mitred corners."""
    half = width / 2

    def normal(p, q):
        dx, dy = q[0] - p[0], q[1] - p[1]
        length = math.hypot(dx, dy)
        return -dy / length, dx / length

    def side(sign):
        out = []
        for i, p in enumerate(points):
            if i == 0:
                nx, ny = normal(points[0], points[1])
            elif i == len(points) - 1:
                nx, ny = normal(points[-2], points[-1])
            else:
                ax, ay = normal(points[i - 1], p)
                bx, by = normal(p, points[i + 1])
                mx, my = ax + bx, ay + by
                scale = 1 / (1 + ax * bx + ay * by) * 2
                nx, ny = mx * scale / 2, my * scale / 2
            out.append((p[0] + sign * half * nx, p[1] + sign * half * ny))
        return out

    return poly(side(1) + list(reversed(side(-1))), cw)


def cross(cx, cy, half_length, half_width, cw=True):
    a, w = half_length, half_width
    return poly([(cx - w, cy - a), (cx + w, cy - a), (cx + w, cy - w), (cx + a, cy - w), (cx + a, cy + w),
                 (cx + w, cy + w), (cx + w, cy + a), (cx - w, cy + a), (cx - w, cy + w), (cx - a, cy + w),
                 (cx - a, cy - w), (cx - w, cy - w)], cw)


def band(cx, cy, r_outer, r_inner, start, end):
    """A ring sector running clockwise from `start` to `end` degrees (0 is +x, 90 is down)."""
    sweep = (end - start) % 360
    large = 1 if sweep > 180 else 0
    x0, y0 = polar(cx, cy, r_outer, start)
    x1, y1 = polar(cx, cy, r_outer, end)
    x2, y2 = polar(cx, cy, r_inner, end)
    x3, y3 = polar(cx, cy, r_inner, start)
    return (f"M{pt(x0, y0)} A{n(r_outer)} {n(r_outer)} 0 {large} 1 {pt(x1, y1)} L{pt(x2, y2)} "
            f"A{n(r_inner)} {n(r_inner)} 0 {large} 0 {pt(x3, y3)} Z")


def gear(cx, cy, teeth, r_tip, r_root, tip_half, root_half):
    step = 360 / teeth
    d = ""
    for k in range(teeth):
        phi = k * step - 90
        a = polar(cx, cy, r_root, phi - root_half)
        b = polar(cx, cy, r_tip, phi - tip_half)
        c = polar(cx, cy, r_tip, phi + tip_half)
        e = polar(cx, cy, r_root, phi + root_half)
        d += ("M" if k == 0 else "L") + pt(*a) + f" L{pt(*b)} A{n(r_tip)} {n(r_tip)} 0 0 1 {pt(*c)} L{pt(*e)} "
        nxt = polar(cx, cy, r_root, phi + step - root_half)
        d += f"A{n(r_root)} {n(r_root)} 0 0 1 {pt(*nxt)} "
    return d + "Z"


FOLDER = ("M2 6 A2 2 0 0 1 4 4 H9.2 L11.2 6 H20 A2 2 0 0 1 22 8 V18 A2 2 0 0 1 20 20 H4 "
          "A2 2 0 0 1 2 18 Z")
EYE_OUTER = "M1.5 12 C4.5 6.6 8 4.5 12 4.5 C16 4.5 19.5 6.6 22.5 12 C19.5 17.4 16 19.5 12 19.5 C8 19.5 4.5 17.4 1.5 12 Z"
EYE_INNER = "M3.9 12 C6.4 16 9.1 17.5 12 17.5 C14.9 17.5 17.6 16 20.1 12 C17.6 8 14.9 6.5 12 6.5 C9.1 6.5 6.4 8 3.9 12 Z"
BIN_LID = rect(5, 5, 19, 7) + " " + rrect(9.5, 3, 14.5, 5.5, 0.8)
BIN_BODY = "M6.5 8.5 H17.5 V19 A2 2 0 0 1 15.5 21 H8.5 A2 2 0 0 1 6.5 19 Z"


def refresh():
    arc = band(12, 12, 8, 6, 330, 270)
    # The arrowhead sits at the arc's end (the top) and points on, clockwise.
    ex, ey = polar(12, 12, 7, 270)
    tip = (ex + 4.2, ey)
    return arc + " " + poly([(ex, ey - 3.6), tip, (ex, ey + 3.6)])


ICONS = {
    "add": cross(12, 12, 7, 1),
    "badge": " ".join([
        rrect(3, 7, 21, 20, 2), rrect(5, 9, 19, 18, 0.5, cw=False),
        rrect(9, 3.5, 15, 9, 1), rect(10.8, 5, 13.2, 6.8, cw=False),
        circle(9, 12.2, 1.8), "M6 17 V16.3 C6 15 7.3 14.6 9 14.6 C10.7 14.6 12 15 12 16.3 V17 Z",
        rect(13.5, 11.5, 17.5, 13), rect(13.5, 14.5, 16.5, 16)]),
    "check": stroke([(4.5, 12.5), (9.5, 17.5), (19.5, 7.5)], 2.2),
    "check_circle": circle(12, 12, 10) + " " + stroke([(7.2, 12.3), (10.5, 15.6), (16.8, 9.3)], 2, cw=False),
    "close": stroke([(6, 6), (18, 18)], 2.2) + " " + stroke([(18, 6), (6, 18)], 2.2),
    "content_copy": " ".join([rrect(8, 7, 20, 21, 2), rrect(10, 9, 18, 19, 0.5, cw=False),
                              "M4 5 A2 2 0 0 1 6 3 H16 V5 H6 V17 H4 Z"]),
    "delete": BIN_LID + " " + BIN_BODY,
    "delete_outline": BIN_LID + " " + BIN_BODY + " " + rect(8.5, 10.5, 15.5, 19, cw=False),
    "drag_indicator": " ".join(circle(x, y, 1.6) for y in (6, 12, 18) for x in (9, 15)),
    "error": " ".join([circle(12, 12, 10), rrect(11, 6.5, 13, 13.5, 0.6, cw=False),
                       circle(12, 16.8, 1.25, cw=False)]),
    "folder": FOLDER,
    "folder_open": " ".join([
        "M2 6 A2 2 0 0 1 4 4 H9.2 L11.2 6 H18 A2 2 0 0 1 20 8 V10 H18 V8 H10.4 L8.4 6 H4 V18.5 L2 19.5 Z",
        poly([(5.2, 10), (23, 10), (20, 20), (2, 20)]),
        poly([(6.6, 12), (20.3, 12), (18.6, 18), (4.6, 18)], cw=False)]),
    "info": " ".join([circle(12, 12, 10), rrect(11, 10.5, 13, 17, 0.6, cw=False),
                      circle(12, 7.5, 1.25, cw=False)]),
    "key": " ".join([circle(7.5, 12, 5), circle(7.5, 12, 2, cw=False), rect(12, 11, 21.5, 13),
                     rect(16, 13, 18, 15.5), rect(19.5, 13, 21.5, 16.5)]),
    "more_vert": " ".join(circle(12, y, 2) for y in (5, 12, 19)),
    "new_folder": FOLDER + " " + cross(12, 13.2, 4, 1, cw=False),
    "open_in_browser": " ".join([
        rrect(3, 3, 21, 21, 2), rect(5, 7, 19, 19, cw=False),
        poly([(12, 9.5), (16.3, 13.8), (14.9, 15.2), (13, 13.3), (13, 19), (11, 19), (11, 13.3),
              (9.1, 15.2), (7.7, 13.8)])]),
    "pause_circle": " ".join([circle(12, 12, 10), rect(8.8, 8, 10.8, 16, cw=False),
                              rect(13.2, 8, 15.2, 16, cw=False)]),
    "play_arrow": poly([(8, 5), (19, 12), (8, 19)]),
    "play_circle": circle(12, 12, 10) + " " + poly([(10, 7.8), (16.5, 12), (10, 16.2)], cw=False),
    "radio_unchecked": circle(12, 12, 10) + " " + circle(12, 12, 8, cw=False),
    "refresh": refresh(),
    "settings": gear(12, 12, 8, 10.4, 8, 8, 13) + " " + circle(12, 12, 3.2, cw=False),
    "stop_circle": circle(12, 12, 10) + " " + rrect(8.5, 8.5, 15.5, 15.5, 1, cw=False),
    "subdirectory_arrow": poly([(5, 4), (7, 4), (7, 13), (15.5, 13), (15.5, 15), (5, 15)]) + " " +
                          poly([(15, 9.5), (20, 14), (15, 18.5)]),
    "terminal": " ".join([rrect(2, 4, 22, 20, 2), rrect(4, 6, 20, 18, 0.5, cw=False),
                          stroke([(6.8, 9.2), (9.6, 12), (6.8, 14.8)], 2), rect(11, 14, 17, 16)]),
    "upload": poly([(12, 3.5), (18, 9.5), (16.6, 10.9), (13, 7.3), (13, 16), (11, 16), (11, 7.3),
                    (7.4, 10.9), (6, 9.5)]) + " " + rect(5, 18.5, 19, 20.5),
    "visibility": " ".join([EYE_OUTER, EYE_INNER, circle(12, 12, 3.5)]),
    "visibility_off": " ".join([EYE_OUTER, EYE_INNER, circle(12, 12, 3.5),
                                stroke([(3.5, 2.8), (20.5, 21.2)], 2)]),
}


def main():
    for name, d in sorted(ICONS.items()):
        with open(os.path.join(HERE, f"{name}.svg"), "w", encoding="utf-8") as out:
            out.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">'
                      f'<path d="{d}"/></svg>\n')


if __name__ == "__main__":
    main()
