"""Writes the program's icon: one 256 x 256 image with 32 bits per pixel (a DIB with alpha), a
white "K" on a rounded blue square. Run by the build: python3 make_icon.py OUTPUT.ico"""
import struct
import sys

SIZE = 256
RADIUS = 48
FILL = (0x2B, 0x5C, 0xD6)  # r, g, b
SAMPLES = 3  # per axis, for smooth edges


def in_rounded_square(x, y):
    margin = 8
    lo, hi = margin, SIZE - margin
    if not (lo <= x < hi and lo <= y < hi):
        return False
    cx = min(max(x, lo + RADIUS), hi - RADIUS)
    cy = min(max(y, lo + RADIUS), hi - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def in_letter(x, y):
    half = 15  # half the stroke width
    strokes = [(84, 60, 84, 196), (176, 60, 96, 132), (112, 118, 180, 196)]
    return any(distance_to_segment(x, y, *s) <= half for s in strokes)


def pixel(x, y):
    inside = letter = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px, py = x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES
            if in_rounded_square(px, py):
                inside += 1
                if in_letter(px, py):
                    letter += 1
    total = SAMPLES * SAMPLES
    if inside == 0:
        return (0, 0, 0, 0)
    white = letter / inside
    r, g, b = (round(c + (255 - c) * white) for c in FILL)
    return (b, g, r, round(255 * inside / total))  # BGRA


def main(path):
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    and_mask = bytes(SIZE * SIZE // 8)  # alpha decides; the mask is all opaque
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as out:
        out.write(directory + entry + image)


if __name__ == "__main__":
    main(sys.argv[1])
