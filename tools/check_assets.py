#!/usr/bin/env python3
"""Checks the SVG pictures in Assets/ against the sizes the interface is laid
out for.

JUCE fits a drawable by the bounds of what it draws (stroke widths included),
not by its view box, so a picture whose drawn content has the wrong size ends
up scaled or placed wrongly on screen. For every asset this measures the
content bounds the way JUCE does, prints them against the expected size and
fails when either side is off by more than 3 %. It also fails on documents
JUCE would render differently from a browser: a root whose width/height
differ from its view box (JUCE then scales the content), and elements its SVG
parser ignores or handles poorly.

Usage:  python3 tools/check_assets.py [assets folder]
"""

import math
import os
import re
import sys
import xml.etree.ElementTree as ET

# Drawn content width and height in user units, in the program's asset order.
EXPECTED = [
    ("switch_act.svg", 39.18, 23.59),
    ("switch_act_over.svg", 39.18, 23.59),
    ("switch_act_magenta.svg", 39.18, 23.59),
    ("switch_act_magenta_over.svg", 39.18, 23.59),
    ("switch_act_green.svg", 39.18, 23.59),
    ("switch_act_green_over.svg", 39.18, 23.59),
    ("switch_act_red.svg", 39.18, 23.59),
    ("switch_act_red_over.svg", 39.18, 23.59),
    ("switch_deact.svg", 35.18, 19.59),
    ("switch_deact_over.svg", 35.18, 19.59),
    ("switch_deact_magenta.svg", 35.18, 19.59),
    ("switch_deact_magenta_over.svg", 35.18, 19.59),
    ("switch_deact_green.svg", 35.18, 19.59),
    ("switch_deact_green_over.svg", 35.18, 19.59),
    ("switch_deact_red.svg", 35.18, 19.59),
    ("switch_deact_red_over.svg", 35.18, 19.59),
    ("filter_divider.svg", 561.9, 22.5),
    ("title.svg", 561.9, 71.7),
    ("title_right.svg", 563.3, 71.7),
    ("stereo_button.svg", 18.3, 11.3),
    ("dual_mono_button.svg", 26.8, 11.3),
    ("mid_button.svg", 23.4, 11.3),
    ("dropdown_button_right.svg", 6.75, 9.20),
    ("dropdown_button_left.svg", 6.75, 9.20),
    ("light.svg", 3.0, 3.0),
    ("save_arrow.svg", 11.9, 9.0),
    ("reset_arrow.svg", 13.0, 14.2),
    ("sync.svg", 13.9, 12.7),
    ("settings.svg", 16.5, 16.5),
]

TOLERANCE = 0.03
UNSUPPORTED = {"text", "use", "filter", "mask", "clipPath", "style", "image", "pattern", "symbol", "switch"}
NOT_DRAWN = {"defs", "linearGradient", "radialGradient", "stop", "title", "desc", "metadata"}
INHERITED = ("fill", "stroke", "stroke-width", "stroke-linecap")

NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


class Problem(Exception):
    pass


def local(tag):
    return tag.rsplit("}", 1)[-1]


def numbers(text):
    return [float(v) for v in NUMBER.findall(text or "")]


def length(element, name, default=0.0):
    value = element.get(name)
    if value is None:
        return default
    found = numbers(value)
    if not found:
        raise Problem("unreadable %s=%r" % (name, value))
    if re.search(r"[a-z%]+\s*$", value.strip()) and not value.strip().endswith("px"):
        raise Problem("%s=%r has units; only plain user units are measured" % (name, value))
    return found[0]


# ---------------------------------------------------------------- transforms

def multiply(a, b):
    """Affine matrices as (a, b, c, d, e, f): x' = a x + c y + e."""
    return (a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1],
            a[0] * b[2] + a[2] * b[3], a[1] * b[2] + a[3] * b[3],
            a[0] * b[4] + a[2] * b[5] + a[4], a[1] * b[4] + a[3] * b[5] + a[5])


IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def parse_transform(text):
    matrix = IDENTITY
    for name, args in re.findall(r"(\w+)\s*\(([^)]*)\)", text or ""):
        v = numbers(args)
        if name == "translate":
            m = (1, 0, 0, 1, v[0], v[1] if len(v) > 1 else 0)
        elif name == "scale":
            m = (v[0], 0, 0, v[1] if len(v) > 1 else v[0], 0, 0)
        elif name == "matrix" and len(v) == 6:
            m = tuple(v)
        elif name == "rotate":
            a = math.radians(v[0])
            m = (math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 0, 0)
            if len(v) == 3:
                m = multiply((1, 0, 0, 1, v[1], v[2]), multiply(m, (1, 0, 0, 1, -v[1], -v[2])))
        else:
            raise Problem("unsupported transform %s" % name)
        matrix = multiply(matrix, m)
    return matrix


def apply(m, x, y):
    return m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]


# ---------------------------------------------------------------- path data

def path_points(d):
    """End and control points of path data. Filled paths are measured over all
    of them, as JUCE's Path bounds include curve control points."""
    tokens = re.findall(r"[MmLlHhVvCcSsQqTtAaZz]|" + NUMBER.pattern, d or "")
    points = []
    x = y = start_x = start_y = 0.0
    command = None
    previous, control = None, None
    i = 0
    while i < len(tokens):
        if tokens[i].isalpha():
            command = tokens[i]
            i += 1
            if command in "Zz":
                x, y = start_x, start_y
                previous = "Z"
                continue
        if command is None:
            raise Problem("path data starts without a command")
        if command in "Aa":
            raise Problem("arcs in path data are not measured; draw them as polygons or circles")
        counts = {"M": 2, "L": 2, "T": 2, "H": 1, "V": 1, "C": 6, "S": 4, "Q": 4}
        n = counts[command.upper()]
        args = [float(t) for t in tokens[i:i + n]]
        if len(args) < n or any(t.isalpha() for t in tokens[i:i + n]):
            raise Problem("truncated path data near %r" % command)
        i += n
        relative = command.islower()
        if command.upper() in "HV":
            if command.upper() == "H":
                x = args[0] + (x if relative else 0.0)
            else:
                y = args[0] + (y if relative else 0.0)
            points.append((x, y))
            previous = "H"
            continue
        pairs = [(args[k] + (x if relative else 0.0), args[k + 1] + (y if relative else 0.0))
                 for k in range(0, n, 2)]
        kind = command.upper()
        if kind in "ST":
            # Smooth curves start with the previous control point mirrored.
            mirrored = (2 * x - control[0], 2 * y - control[1]) if control and previous in (
                "CS" if kind == "S" else "QT") else (x, y)
            pairs.insert(0, mirrored)
        points.extend(pairs)
        control = pairs[-2] if kind in "CSQT" else None
        previous = kind
        x, y = pairs[-1]
        if command.upper() == "M":
            start_x, start_y = x, y
            command = "l" if relative else "L"
    return points


# ---------------------------------------------------------------- shapes

def shape_bounds(element, style):
    """Local bounds (x0, y0, x1, y1) of one shape, stroke included."""
    tag = local(element.tag)
    stroke = style.get("stroke", "none").strip()
    width = float(numbers(style.get("stroke-width", "1"))[0]) if stroke not in ("none", "") else 0.0
    half = width / 2.0
    if tag == "rect":
        x, y = length(element, "x"), length(element, "y")
        w, h = length(element, "width"), length(element, "height")
        return x - half, y - half, x + w + half, y + h + half
    if tag in ("circle", "ellipse"):
        cx, cy = length(element, "cx"), length(element, "cy")
        rx = length(element, "r") if tag == "circle" else length(element, "rx")
        ry = length(element, "r") if tag == "circle" else length(element, "ry")
        return cx - rx - half, cy - ry - half, cx + rx + half, cy + ry + half
    if tag == "line":
        x1, y1 = length(element, "x1"), length(element, "y1")
        x2, y2 = length(element, "x2"), length(element, "y2")
        dx, dy = x2 - x1, y2 - y1
        size = math.hypot(dx, dy) or 1.0
        if style.get("stroke-linecap", "butt") == "butt":
            nx, ny = -dy / size * half, dx / size * half
            pts = [(x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x2 + nx, y2 + ny), (x2 - nx, y2 - ny)]
        else:
            pts = [(x1 - half, y1 - half), (x2 + half, y2 + half), (x1 + half, y1 + half), (x2 - half, y2 - half)]
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        return min(xs), min(ys), max(xs), max(ys)
    if tag in ("polyline", "polygon"):
        values = numbers(element.get("points"))
        pts = list(zip(values[0::2], values[1::2]))
    elif tag == "path":
        pts = path_points(element.get("d"))
    else:
        return None
    if not pts:
        return None
    # Outlines of stroked polygons are taken as the points widened by half
    # the stroke: exact for round joins, a little short for sharp mitres.
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half


def parse_style(element, inherited):
    style = dict(inherited)
    for name in INHERITED:
        if element.get(name) is not None:
            style[name] = element.get(name)
    for item in (element.get("style") or "").split(";"):
        if ":" in item:
            name, value = (s.strip() for s in item.split(":", 1))
            if name in INHERITED:
                style[name] = value
    return style


def content_bounds(root):
    found = []

    def walk(element, matrix, style):
        tag = local(element.tag)
        if tag in UNSUPPORTED:
            raise Problem("<%s> is not rendered reliably by the program's SVG parser" % tag)
        if tag in NOT_DRAWN:
            return
        matrix = multiply(matrix, parse_transform(element.get("transform")))
        style = parse_style(element, style)
        box = shape_bounds(element, style)
        if box is not None:
            x0, y0, x1, y1 = box
            corners = [apply(matrix, x, y) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
            found.extend(corners)
        for child in element:
            walk(child, matrix, style)

    walk(root, IDENTITY, {})
    if not found:
        raise Problem("draws nothing")
    xs, ys = [p[0] for p in found], [p[1] for p in found]
    return min(xs), min(ys), max(xs), max(ys)


def check_root(root):
    if local(root.tag) != "svg":
        raise Problem("root element is <%s>, not <svg>" % local(root.tag))
    box = numbers(root.get("viewBox"))
    if len(box) != 4:
        raise Problem("no view box")
    # Without a matching width and height JUCE maps the view box onto a
    # 512-unit default (or the given size), scaling everything drawn.
    w, h = length(root, "width", -1.0), length(root, "height", -1.0)
    if abs(w - box[2]) > 1e-6 or abs(h - box[3]) > 1e-6:
        raise Problem("width/height %gx%g differ from the view box size %gx%g" % (w, h, box[2], box[3]))


def measure(path):
    root = ET.parse(path).getroot()
    check_root(root)
    x0, y0, x1, y1 = content_bounds(root)
    return x1 - x0, y1 - y0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, os.pardir, "Assets")
    failures = 0
    for name, want_w, want_h in EXPECTED:
        path = os.path.join(folder, name)
        try:
            if not os.path.isfile(path):
                raise Problem("missing")
            w, h = measure(path)
        except (Problem, ET.ParseError, ValueError, IndexError) as e:
            print("FAIL %-30s %s" % (name, e))
            failures += 1
            continue
        off = max(abs(w - want_w) / want_w, abs(h - want_h) / want_h)
        verdict = "ok  " if off <= TOLERANCE else "FAIL"
        failures += verdict == "FAIL"
        print("%s %-30s %8.2f x %-6.2f expected %7.2f x %-6.2f (%.1f %%)"
              % (verdict, name, w, h, want_w, want_h, off * 100))
    extra = sorted(set(f for f in os.listdir(folder) if f.endswith(".svg")) - {n for n, _, _ in EXPECTED}) \
        if os.path.isdir(folder) else []
    for name in extra:
        print("FAIL %-30s not one of the program's assets" % name)
        failures += 1
    if failures:
        print("%d problem(s)" % failures)
        return 1
    print("all assets have the expected content size")
    return 0


if __name__ == "__main__":
    sys.exit(main())
