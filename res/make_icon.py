#!/usr/bin/env python3
"""Draws the application icon, Cleanout.ico: a white waste bin with a blue lid and
two blue arrows chasing each other in a circle on its front.

Three images, 48, 32 and 16 pixels, each an uncompressed 32-bit DIB with alpha and
its AND mask. Only the standard library is used; run it again after a change:
    python3 res/make_icon.py res/Cleanout.ico
"""
import math
import struct
import sys

SIZES = (48, 32, 16)
SUBSAMPLES = 5  # per axis, for smooth edges

BLUE = (31, 111, 209)
DARK_BLUE = (20, 78, 160)
WHITE = (255, 255, 255)
OUTLINE = (110, 124, 140)

# Artwork in a 48-unit square, y pointing down.
BODY = [(10.0, 16.0), (38.0, 16.0), (35.0, 45.0), (13.0, 45.0)]
LID = (6.0, 10.0, 42.0, 16.0)          # left, top, right, bottom
HANDLE_OUTER = (18.0, 5.0, 30.0, 11.0)
HANDLE_INNER = (21.0, 7.5, 27.0, 11.0)
ARROW_CENTRE = (24.0, 30.5)
ARROW_RADIUS = 7.2


def inside_polygon(x, y, points):
    inside = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def distance_to_segment(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def distance_to_polygon_edge(x, y, points):
    return min(distance_to_segment(x, y, points[i], points[(i + 1) % len(points)])
               for i in range(len(points)))


def inside_rounded_rect(x, y, rect, radius):
    left, top, right, bottom = rect
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) <= radius


def inside_rect(x, y, rect):
    left, top, right, bottom = rect
    return left <= x <= right and top <= y <= bottom


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def arrow_shapes(thickness):
    """Two arcs running clockwise, each ending in a head that chases the other's tail."""
    cx, cy = ARROW_CENTRE
    r = ARROW_RADIUS
    arcs = []
    heads = []
    for start in (200.0, 20.0):
        end = start + 118.0
        arcs.append((math.radians(start), math.radians(end)))
        theta = math.radians(end)
        px, py = cx + r * math.cos(theta), cy + r * math.sin(theta)
        tx, ty = -math.sin(theta), math.cos(theta)      # direction of travel
        nx, ny = math.cos(theta), math.sin(theta)       # outward
        half = thickness * 1.35
        heads.append(((px + tx * thickness * 1.9, py + ty * thickness * 1.9),
                      (px + nx * half, py + ny * half),
                      (px - nx * half, py - ny * half)))
    return arcs, heads


def on_arc(x, y, arcs, thickness):
    cx, cy = ARROW_CENTRE
    d = math.hypot(x - cx, y - cy)
    if abs(d - ARROW_RADIUS) > thickness / 2:
        return False
    angle = math.atan2(y - cy, x - cx) % (2 * math.pi)
    for start, end in arcs:
        a = (angle - start) % (2 * math.pi)
        if a <= (end - start):
            return True
    return False


def colour_at(x, y, size):
    """Straight-alpha colour of one sample point, painted back to front."""
    unit = 48.0 / size  # one output pixel in artwork units
    outline = max(1.2, 1.0 * unit)
    thickness = max(2.6, 1.6 * unit)
    colour = None
    if inside_rounded_rect(x, y, HANDLE_OUTER, 1.5) and not inside_rect(x, y, HANDLE_INNER):
        colour = DARK_BLUE
    if inside_polygon(x, y, BODY):
        colour = WHITE
    if distance_to_polygon_edge(x, y, BODY) <= outline / 2 and y >= BODY[0][1]:
        colour = OUTLINE
    if inside_rounded_rect(x, y, LID, 2.0):
        colour = DARK_BLUE if y >= LID[3] - outline else BLUE
    arcs, heads = arrow_shapes(thickness)
    if on_arc(x, y, arcs, thickness) or any(inside_triangle(x, y, *h) for h in heads):
        colour = BLUE
    return colour


def render(size):
    """Rows top to bottom of (b, g, r, a) tuples."""
    rows = []
    n = SUBSAMPLES
    scale = 48.0 / size
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale,
                                  size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                alpha = round(255 * covered / (n * n))
                row.append((round(b / covered), round(g / covered), round(r / covered), alpha))
        rows.append(row)
    return rows


def dib(size):
    rows = render(size)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # DIBs are stored bottom-up
        line = bytearray(mask_stride)
        for x, (b, g, r, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write('usage: make_icon.py OUTPUT.ico\n')
        return 2
    images = [dib(size) for size in SIZES]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    try:
        with open(sys.argv[1], 'wb') as f:
            f.write(out)
    except OSError as e:
        sys.stderr.write('make_icon.py: cannot write %s: %s\n' % (sys.argv[1], e.strerror))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
