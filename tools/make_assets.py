#!/usr/bin/env python3
"""Draws the user-interface pictures of Kelvara TQ7 Control into Assets/.

Every picture is built from filled polygons, rectangles and circles only, so
the bounds JUCE computes for a drawable (which include stroke widths) are the
sizes worked out here. Lettering is drawn with a small built-in stroke font
rather than SVG text, whose bounds depend on the font the renderer picks.

Run from anywhere:  python3 tools/make_assets.py [output folder]
"""

import math
import os
import sys

WHITE = "#FFFFFF"
RIM = "#262626"
BODY = "#40403F"
BODY_OVER = "#494A4A"
DARK_STRIPE = "#2B2B2B"
INK = "#231F20"
BLACK = "#000000"
SALMON = "#F87C8A"
TEAL = "#5AC0B1"
LILAC = "#D7B9EB"
LIGHT_GREEN = "#61BB46"

SWITCH_THUMBS = {
    "": "#FFFFFF",
    "_magenta": "#D3B8D9",
    "_green": "#5CC0B1",
    "_red": "#F37B8A",
}

# Room left around the content inside each view box, so renderers that clip
# to the view box don't shave anti-aliased edges. JUCE ignores it: it fits a
# drawable by what is drawn.
MARGIN = 1.0


# ---------------------------------------------------------------- geometry

def num(v):
    text = "%.2f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def area(contour):
    """Shoelace area; positive means clockwise on screen (y grows downwards)."""
    total = 0.0
    for (x0, y0), (x1, y1) in zip(contour, contour[1:] + contour[:1]):
        total += x0 * y1 - x1 * y0
    return total / 2.0


def oriented(contour, hole=False):
    """Solid outlines run clockwise and holes the other way, so that several
    overlapping outlines in one non-zero-filled path add up to their union."""
    clockwise = area(contour) > 0
    return list(reversed(contour)) if clockwise == hole else list(contour)


def angles_between(a0, a1, step=6.0):
    """Angles (degrees) from a0 to a1 inclusive, in either direction, with
    every multiple of 90 in between included so that extremes land exactly on
    the circle's bounding box."""
    count = max(1, int(math.ceil(abs(a1 - a0) / step)))
    values = [a0 + (a1 - a0) * i / count for i in range(count + 1)]
    low, high = min(a0, a1), max(a0, a1)
    quarter = math.ceil(low / 90.0) * 90.0
    while quarter < high:
        if quarter > low:
            values.append(quarter)
        quarter += 90.0
    return sorted(set(values), reverse=a1 < a0)


def arc(cx, cy, r, a0, a1, step=6.0):
    return [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)))
            for a in angles_between(a0, a1, step)]


def band(cx, cy, r_in, r_out, a0, a1):
    """A piece of a ring between two angles, cut radially at both ends."""
    return arc(cx, cy, r_out, a0, a1) + arc(cx, cy, r_in, a1, a0)


def unit(dx, dy):
    length = math.hypot(dx, dy)
    return dx / length, dy / length


def round_corners(points, radius, closed):
    """Replaces the corners of a polyline by circular arcs of the given radius."""
    if radius <= 0 or len(points) < 3:
        return list(points)
    count = len(points)
    indices = range(count) if closed else range(1, count - 1)
    result = [] if closed else [points[0]]
    for i in indices:
        ax, ay = points[i - 1]
        bx, by = points[i]
        cx, cy = points[(i + 1) % count]
        u1 = unit(bx - ax, by - ay)
        u2 = unit(cx - bx, cy - by)
        cross = u1[0] * u2[1] - u1[1] * u2[0]
        turn = math.acos(max(-1.0, min(1.0, u1[0] * u2[0] + u1[1] * u2[1])))
        if turn < 1e-6:
            result.append((bx, by))
            continue
        d = radius * math.tan(turn / 2.0)
        side = 1.0 if cross > 0 else -1.0
        t1 = (bx - u1[0] * d, by - u1[1] * d)
        centre = (t1[0] - u1[1] * radius * side, t1[1] + u1[0] * radius * side)
        start = math.atan2(t1[1] - centre[1], t1[0] - centre[0])
        steps = max(2, int(math.ceil(math.degrees(turn) / 10.0)))
        for k in range(steps + 1):
            a = start + side * turn * k / steps
            result.append((centre[0] + radius * math.cos(a), centre[1] + radius * math.sin(a)))
    if not closed:
        result.append(points[-1])
    # Arcs that meet on a short segment leave a repeated point behind.
    unique = [result[0]]
    for q in result[1:]:
        if math.hypot(q[0] - unique[-1][0], q[1] - unique[-1][1]) > 1e-6:
            unique.append(q)
    if closed and math.hypot(unique[0][0] - unique[-1][0], unique[0][1] - unique[-1][1]) <= 1e-6:
        unique.pop()
    return unique


def offset_end(p, u, n, h, cut):
    """Corner of a stroke end: 'p' cuts square to the stroke, 'h' along a
    horizontal line through the end point, 'v' along a vertical one."""
    x, y = p[0] + n[0] * h, p[1] + n[1] * h
    if cut == "h" and abs(u[1]) > 1e-9:
        s = (p[1] - y) / u[1]
        return x + u[0] * s, y + u[1] * s
    if cut == "v" and abs(u[0]) > 1e-9:
        s = (p[0] - x) / u[0]
        return x + u[0] * s, y + u[1] * s
    return x, y


def stroke(points, width, closed=False, radius=0.0, caps="pp"):
    """Outline(s) of a polyline drawn with the given width and mitred joints.
    Returns a list of (contour, is_hole)."""
    pts = round_corners(points, radius, closed)
    count = len(pts)
    h = width / 2.0
    left, right = [], []
    for i in range(count):
        has_prev = closed or i > 0
        has_next = closed or i < count - 1
        p = pts[i]
        u_prev = unit(p[0] - pts[i - 1][0], p[1] - pts[i - 1][1]) if has_prev else None
        u_next = unit(pts[(i + 1) % count][0] - p[0], pts[(i + 1) % count][1] - p[1]) if has_next else None
        if u_prev is None or u_next is None:
            u = u_next or u_prev
            n = (-u[1], u[0])
            cut = caps[0] if u_prev is None else caps[1]
            left.append(offset_end(p, u, n, h, cut))
            right.append(offset_end(p, u, (-n[0], -n[1]), h, cut))
            continue
        n1 = (-u_prev[1], u_prev[0])
        n2 = (-u_next[1], u_next[0])
        m = unit(n1[0] + n2[0], n1[1] + n2[1])
        scale = h / max(0.2, m[0] * n1[0] + m[1] * n1[1])
        left.append((p[0] + m[0] * scale, p[1] + m[1] * scale))
        right.append((p[0] - m[0] * scale, p[1] - m[1] * scale))
    if not closed:
        return [(left + list(reversed(right)), False)]
    if abs(area(left)) > abs(area(right)):
        return [(left, False), (right, True)]
    return [(right, False), (left, True)]


def rect_contour(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def parallelogram(x, y, w, h, slant):
    """Bottom edge from x to x + w at y + h, top edge shifted by slant."""
    return [(x, y + h), (x + w, y + h), (x + w + slant, y), (x + slant, y)]


def transform(contours, sx=1.0, sy=1.0, dx=0.0, dy=0.0):
    return [([(x * sx + dx, y * sy + dy) for x, y in c], hole) for c, hole in contours]


def bounds(contours):
    xs = [x for c, _ in contours for x, _ in c]
    ys = [y for c, _ in contours for _, y in c]
    return min(xs), min(ys), max(xs), max(ys)


def fit(contours, x, y, w, h):
    """Scales and moves contours so that their bounds become exactly x, y, w, h."""
    x0, y0, x1, y1 = bounds(contours)
    sx, sy = w / (x1 - x0), h / (y1 - y0)
    return transform(contours, sx, sy, x - x0 * sx, y - y0 * sy)


def mirror_x(contours, width):
    return [([(width - x, y) for x, y in c], hole) for c, hole in contours]


# ---------------------------------------------------------------- lettering

# A squared, slightly rounded stroke face. Capitals are 10 units high with
# strokes 2 units wide; centre lines sit 1 unit in from the cap box.
STROKE = 2.0


def _glyphs():
    s = STROKE

    def line(points, caps="hh", radius=0.0, width=s):
        return stroke(points, width, False, radius, caps)

    def box(x, y, w, h):
        return [(rect_contour(x, y, w, h), False)]

    return {
        "A": line([(0.95, 10), (4, 0)]) + line([(7.05, 10), (4, 0)]) + box(2.3, 5.8, 3.4, 1.7),
        "C": line([(7.2, 1), (1, 1), (1, 9), (7.2, 9)], "vv", 2.4),
        "E": box(0, 0, 2, 10) + box(0, 0, 6.4, 2) + box(0, 4.1, 5.6, 1.8) + box(0, 8, 6.4, 2),
        "F": box(0, 0, 2, 10) + box(0, 0, 6.4, 2) + box(0, 4.3, 5.6, 1.8),
        "H": box(0, 0, 2, 10) + box(5.6, 0, 2, 10) + box(0, 4.1, 7.6, 1.8),
        "I": box(0, 0, 2, 10),
        "K": box(0, 0, 2, 10) + line([(1.2, 6.6), (6.2, 0)], "ph")
        + line([(3.4, 4.2), (6.6, 10)], "ph"),
        "L": line([(1, 0), (1, 9), (6.4, 9)], "hv"),
        "N": box(0, 0, 2, 10) + box(5.8, 0, 2, 10) + line([(1.15, 0), (6.65, 10)]),
        "Q": stroke([(1, 1), (8, 1), (8, 9), (1, 9)], s, True, 2.4)
        + line([(5.6, 6.6), (8.8, 10.0)], "pp"),
        "R": box(0, 0, 2, 10) + line([(1, 1), (6.4, 1), (6.4, 5.4), (1, 5.4)], "vv", 2.2)
        + line([(3.9, 5.0), (6.7, 10)], "ph"),
        "T": box(0, 0, 7.4, 2) + box(2.7, 0, 2, 10),
        "V": line([(0.95, 0), (4, 10)]) + line([(7.05, 0), (4, 10)]),
        "1": box(2.6, 0, 2, 10) + [([(2.6, 0), (4.6, 0), (4.6, 1.6), (0.4, 4.3), (0.4, 2.2)], False)],
        "2": line([(0, 1), (6.2, 1), (6.2, 4.6), (1.6, 9)], "vh", 2.0) + box(0, 8, 7.2, 2),
        "7": line([(0, 1), (6.3, 1), (2.6, 10)], "vh"),
    }


GLYPHS = _glyphs()
SPACE = 4.0
# Pairs whose facing sides are open sit closer (font units).
KERNING = {"LV": -1.6, "LT": -1.6, "AV": -0.8, "VA": -0.8, "TA": -0.6, "AT": -0.6}


def lettering(text, cap, tracking):
    """Outlines of a line of text, cap height `cap`, left edge at x = 0 and
    cap line at y = 0, plus the drawn width."""
    scale = cap / 10.0
    contours = []
    x = 0.0
    for i, ch in enumerate(text):
        if ch == " ":
            x += SPACE * scale
            continue
        glyph = GLYPHS[ch]
        x0, _, x1, _ = bounds(glyph)
        contours += transform(glyph, scale, scale, x - x0 * scale, 0)
        x += (x1 - x0) * scale
        if i < len(text) - 1:
            x += tracking + KERNING.get(text[i:i + 2], 0.0) * scale
    return contours, x


# ---------------------------------------------------------------- documents

def stroke_attrs(colour, width):
    # Said explicitly even when there is no stroke: some renderers outline by default.
    if not colour:
        return ' stroke="none"'
    return ' stroke="%s" stroke-width="%s"' % (colour, num(width))


class Picture:
    """One SVG document. Coordinates are given relative to the content's top
    left corner; the view box adds MARGIN all round and equals width/height,
    so one user unit is one JUCE unit."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.items = []

    def p(self, x, y):
        return num(x + MARGIN) + "," + num(y + MARGIN)

    def shapes(self, contours, fill):
        parts = []
        for contour, hole in contours:
            pts = oriented(contour, hole)
            parts.append("M" + " ".join(self.p(x, y) for x, y in pts) + "Z")
        self.items.append('<path fill="%s" stroke="none" d="%s"/>' % (fill, "".join(parts)))

    def rect(self, x, y, w, h, fill="none", stroke_colour=None, stroke_width=0.0, radius=0.0):
        attrs = 'x="%s" y="%s" width="%s" height="%s"' % (num(x + MARGIN), num(y + MARGIN), num(w), num(h))
        if radius > 0:
            # Rounded up: renderers clamp the radius to half the height, so a
            # half-height radius stays a true half circle after rounding.
            attrs += ' rx="%s"' % num(math.ceil(radius * 100.0) / 100.0)
        attrs += ' fill="%s"' % fill
        attrs += stroke_attrs(stroke_colour, stroke_width)
        self.items.append("<rect %s/>" % attrs)

    def circle(self, cx, cy, r, fill="none", stroke_colour=None, stroke_width=0.0):
        attrs = 'cx="%s" cy="%s" r="%s" fill="%s"' % (num(cx + MARGIN), num(cy + MARGIN), num(r), fill)
        attrs += stroke_attrs(stroke_colour, stroke_width)
        self.items.append("<circle %s/>" % attrs)

    def text(self):
        w = num(self.width + 2 * MARGIN)
        h = num(self.height + 2 * MARGIN)
        head = '<svg xmlns="http://www.w3.org/2000/svg" width="%s" height="%s" viewBox="0 0 %s %s">' % (w, h, w, h)
        return "\n".join([head] + self.items + ["</svg>"]) + "\n"


# ---------------------------------------------------------------- switches

TRACK_W, TRACK_H = 33.18, 17.59
RIM_W = 2.0
THUMB_R = 7.80
HALO_W = 2.0


def switch(on, body, thumb):
    halo = HALO_W if on else 0.0
    pic = Picture(TRACK_W + RIM_W + 2 * halo, TRACK_H + RIM_W + 2 * halo)
    if on:
        # The halo ring sits just outside the rim, its stroke centred 1 unit out.
        pic.rect(halo / 2, halo / 2, TRACK_W + RIM_W + halo, TRACK_H + RIM_W + halo,
                 stroke_colour=WHITE, stroke_width=HALO_W, radius=(TRACK_H + RIM_W + halo) / 2)
    x = halo + RIM_W / 2
    y = halo + RIM_W / 2
    end_r = TRACK_H / 2
    pic.rect(x, y, TRACK_W, TRACK_H, fill=body, stroke_colour=RIM, stroke_width=RIM_W, radius=end_r)
    cx = x + (TRACK_W - end_r if on else end_r)
    pic.circle(cx, y + end_r, THUMB_R, fill=thumb)
    return pic


# ---------------------------------------------------------------- banners

BANNER_H = 71.7
BAND_H = 24.0          # height of the striped band
SLANT = 9.0            # horizontal lean of every stripe over the band height
RULE_Y = 29.0
RULE_W = 2.0
STRIPE_PITCH = 17.0
STRIPE_COUNT = 11


def stripe_width(i):
    return 2.0 + 0.9 * i


STRIPE_GROUP = (STRIPE_COUNT - 1) * STRIPE_PITCH + stripe_width(STRIPE_COUNT - 1) + SLANT


def wordmark_tab(width):
    """White tab hanging from the rule with the product name and the three
    channel colours; returns (white outline, black lettering, colour bars)."""
    centre = width / 2
    top, bottom = RULE_Y + RULE_W - 0.5, BANNER_H
    tab = [([(centre - 92, top), (centre + 92, top), (centre + 80, bottom), (centre - 80, bottom)], False)]
    letters, text_w = lettering("KELVARA TQ7", 11.5, 2.4)
    letters = transform(letters, dx=centre - text_w / 2, dy=top + 8.5)
    bars = []
    bar_w, gap = 20.0, 5.0
    left = centre - (3 * bar_w + 2 * gap) / 2
    for i, colour in enumerate((SALMON, TEAL, LILAC)):
        bars.append((colour, [(rect_contour(left + i * (bar_w + gap), top + 27.0, bar_w, 3.6), False)]))
    return tab, letters, bars


def banner(width, heading, mirrored):
    """Channel header: a striped band that runs from open white stripes on the
    outer side to a white block cut by dark stripes on the inner side, the
    channel heading between them, a rule beneath and the wordmark tab."""
    pic = Picture(width, BANNER_H)
    light = []
    for i in range(STRIPE_COUNT):
        light.append((parallelogram(i * STRIPE_PITCH, 0, stripe_width(i), BAND_H, SLANT), False))
    block_x = width - STRIPE_GROUP
    light.append(([(block_x, BAND_H), (width, BAND_H), (width, 0), (block_x + SLANT, 0)], False))
    dark = []
    for j in range(STRIPE_COUNT):
        w = stripe_width(STRIPE_COUNT - 1 - j)
        dark.append((parallelogram(block_x + 4 + j * STRIPE_PITCH, 0, w, BAND_H, SLANT), False))
    if mirrored:
        light = mirror_x(light, width)
        dark = mirror_x(dark, width)
    pic.shapes(light, WHITE)
    pic.shapes(dark, DARK_STRIPE)

    head, head_w = lettering(heading, 11.0, 2.2)
    pic.shapes(transform(head, dx=(width - head_w) / 2, dy=(BAND_H - 11.0) / 2), WHITE)

    tab, letters, bars = wordmark_tab(width)
    pic.shapes([(rect_contour(0, RULE_Y, width, RULE_W), False)] + tab, WHITE)
    pic.shapes(letters, BLACK)
    for colour, bar in bars:
        pic.shapes(bar, colour)
    return pic


def divider():
    width, height = 561.9, 22.5
    pic = Picture(width, height)
    letters, text_w = lettering("FILTER", 9.0, 2.0)
    half_top = text_w / 2 + 16
    centre = width / 2
    tab = [([(centre - half_top, 0), (centre + half_top, 0),
             (centre + half_top - 6, height), (centre - half_top + 6, height)], False)]
    pic.shapes([(rect_contour(0, 0, width, RULE_W), False)] + tab, WHITE)
    cap_top = RULE_W + (height - RULE_W - 9.0) / 2
    pic.shapes(transform(letters, dx=centre - text_w / 2, dy=cap_top), INK)
    return pic


# ---------------------------------------------------------------- link modes

RING_R = 4.56           # centre line radius; with the stroke the ring is 5.67 out
RING_W = 2.22
RING_OUT = RING_R + RING_W / 2
RING_IN = RING_R - RING_W / 2


def rings(spacing):
    pic = Picture(spacing + 2 * RING_OUT, 2 * RING_OUT)
    for cx in (RING_OUT, RING_OUT + spacing):
        pic.circle(cx, RING_OUT, RING_R, stroke_colour=WHITE, stroke_width=RING_W)
    return pic


def circle_crossing(c0, r0, c1, r1, upper):
    """Crossing point of two circles with centres on one horizontal line."""
    d = c1[0] - c0[0]
    a = (r0 * r0 - r1 * r1 + d * d) / (2 * d)
    h = math.sqrt(max(0.0, r0 * r0 - a * a))
    return c0[0] + a, c0[1] - h if upper else c0[1] + h


def degrees(centre, point):
    return math.degrees(math.atan2(point[1] - centre[1], point[0] - centre[0]))


def mid_side():
    spacing = 6.02
    pic = Picture(2 * spacing + 2 * RING_OUT, 2 * RING_OUT)
    cy = RING_OUT
    middle = (RING_OUT + spacing, cy)
    pic.circle(middle[0], cy, RING_R, stroke_colour=WHITE, stroke_width=RING_W)
    # The left ring is the part of its band outside the middle ring; the right
    # ring is its mirror image. The cut runs a little inside the middle ring's
    # outer edge so that anti-aliasing leaves no seam where the two meet.
    left = (RING_OUT, cy)
    cut = RING_OUT - 0.4
    out_top = circle_crossing(left, RING_OUT, middle, cut, True)
    out_bot = circle_crossing(left, RING_OUT, middle, cut, False)
    in_top = circle_crossing(left, RING_IN, middle, cut, True)
    in_bot = circle_crossing(left, RING_IN, middle, cut, False)
    a_out = degrees(left, out_top)      # negative: above and right of the centre
    a_in = degrees(left, in_top)
    outline = arc(left[0], cy, RING_OUT, -a_out, 360.0 + a_out)
    outline += arc(middle[0], cy, cut, degrees(middle, out_top), degrees(middle, in_top))
    outline += arc(left[0], cy, RING_IN, 360.0 + a_in, -a_in)
    outline += arc(middle[0], cy, cut, degrees(middle, in_bot), degrees(middle, out_bot))
    sides = [(outline, False)]
    sides += mirror_x(sides, pic.width)
    pic.shapes(sides, WHITE)
    return pic


# ---------------------------------------------------------------- symbols

def point_at(cx, cy, r, a):
    return cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))


def circular_arrow(cx, cy, r_in, r_out, a_tail, a_head, head_half, head_len):
    """A ring band from a_tail to a_head ending in an arrow head whose tip
    follows the circle."""
    r_mid = (r_in + r_out) / 2
    travel = 1.0 if a_head > a_tail else -1.0
    tip = point_at(cx, cy, r_mid, a_head + travel * math.degrees(head_len / r_mid))
    outline = arc(cx, cy, r_out, a_tail, a_head)
    outline += [point_at(cx, cy, r_mid + head_half, a_head), tip, point_at(cx, cy, r_mid - head_half, a_head)]
    outline += arc(cx, cy, r_in, a_head, a_tail)
    return [(outline, False)]


def triangle(pointing_left):
    w, h = 6.75, 9.20
    shape = [(round_corners([(0, 0), (w, h / 2), (0, h)], 1.1, True), False)]
    shape = fit(shape, 0, 0, w, h)
    pic = Picture(w, h)
    pic.shapes(mirror_x(shape, w) if pointing_left else shape, WHITE)
    return pic


def light():
    pic = Picture(3.0, 3.0)
    pic.circle(1.5, 1.5, 1.5, fill=LIGHT_GREEN)
    return pic


def save_arrow():
    w, h = 11.9, 9.0
    pic = Picture(w, h)
    wall = 1.4
    tray = [(0, 4.6), (wall, 4.6), (wall, h - wall), (w - wall, h - wall), (w - wall, 4.6), (w, 4.6), (w, h), (0, h)]
    cx = w / 2
    arrow = [(cx - 0.7, 0), (cx + 0.7, 0), (cx + 0.7, 2.8), (cx + 3.1, 2.8), (cx, 6.3), (cx - 3.1, 2.8), (cx - 0.7, 2.8)]
    pic.shapes([(round_corners(tray, 0.3, True), False), (round_corners(arrow, 0.25, True), False)], WHITE)
    return pic


def reset_arrow():
    pic = Picture(13.0, 14.2)
    # Counter-clockwise arrow, open at the upper left, head at the top.
    pic.shapes(circular_arrow(6.5, 7.7, 4.8, 6.5, 210, -90, 2.05, 3.2), WHITE)
    return pic


def sync():
    pic = Picture(13.9, 12.7)
    cx, cy = 6.95, 6.35
    arrows = circular_arrow(cx, cy, 4.85, 6.35, 225, 360, 1.35, 2.2)
    arrows += circular_arrow(cx, cy, 4.85, 6.35, 45, 180, 1.35, 2.2)
    pic.shapes(arrows, WHITE)
    return pic


def settings():
    size = 16.5
    c = size / 2
    tip_r, root_r = c, 6.3
    outline = []
    for k in range(8):
        a = k * 45.0
        outline += arc(c, c, tip_r, a - 9, a + 9)
        outline += arc(c, c, root_r, a + 15, a + 30, 5)
    hole = arc(c, c, 2.8, 0, 360, 10)[:-1]
    pic = Picture(size, size)
    pic.shapes([(outline, False), (hole, True)], WHITE)
    return pic


# ---------------------------------------------------------------- catalogue

def catalogue():
    """File name and picture of every asset, in the program's order."""
    items = []
    for on in (True, False):
        for family in ("", "_magenta", "_green", "_red"):
            for over in (False, True):
                name = "switch_%s%s%s.svg" % ("act" if on else "deact", family, "_over" if over else "")
                items.append((name, switch(on, BODY_OVER if over else BODY, SWITCH_THUMBS[family])))
    items += [
        ("filter_divider.svg", divider()),
        ("title.svg", banner(561.9, "CHANNEL 1", False)),
        ("title_right.svg", banner(563.3, "CHANNEL 2", True)),
        ("stereo_button.svg", rings(6.94)),
        ("dual_mono_button.svg", rings(15.44)),
        ("mid_button.svg", mid_side()),
        ("dropdown_button_right.svg", triangle(False)),
        ("dropdown_button_left.svg", triangle(True)),
        ("light.svg", light()),
        ("save_arrow.svg", save_arrow()),
        ("reset_arrow.svg", reset_arrow()),
        ("sync.svg", sync()),
        ("settings.svg", settings()),
    ]
    return items


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "Assets")
    os.makedirs(out, exist_ok=True)
    for name, pic in catalogue():
        with open(os.path.join(out, name), "w", encoding="ascii", newline="\n") as f:
            f.write(pic.text())
    print("wrote %d pictures to %s" % (len(catalogue()), os.path.normpath(out)))


if __name__ == "__main__":
    main()
