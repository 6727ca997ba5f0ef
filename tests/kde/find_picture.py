#!/usr/bin/env python3
"""Whether a screen grab holds a picture pixel for pixel, as a viewer shows
it at its own size: finds every pixel of the 8-bit BMP PICTURE (the decoder's
answer) in the X window dump SCREEN (xwd, 24 or 32 bits a pixel).

    find_picture.py SCREEN.xwd PICTURE.bmp
Exits 0 and prints where the picture's top-left pixel is, 1 when it is not
there, 2 when a file cannot be read."""
import struct
import sys


def read_bmp(path):
    """The RGB rows, top-down, of an 8-bit BMP with a colour table."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    header_size, width, height, _, bits = struct.unpack_from("<IiiHH", data, 14)
    if bits != 8:
        raise ValueError(f"{path}: {bits} bits a pixel, not 8")
    colours = struct.unpack_from("<I", data, 46)[0] or 256
    table = data[14 + header_size:14 + header_size + 4 * colours]
    rgb = [bytes((table[4 * i + 2], table[4 * i + 1], table[4 * i])) for i in range(colours)]
    stride = (width + 3) & ~3
    rows = []
    for row in range(abs(height)):
        stored = row if height < 0 else abs(height) - 1 - row
        pixels = data[offset + stored * stride:offset + stored * stride + width]
        rows.append(b"".join(rgb[index] for index in pixels))
    return width, rows


def read_xwd(path):
    """The RGB rows of an X window dump in ZPixmap format."""
    data = open(path, "rb").read()
    fields = struct.unpack_from(">25I", data, 0)
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height, byte_order = fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, colour_count = fields[11], fields[12], fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError(f"{path}: not a 24- or 32-bit ZPixmap dump")
    start = header_size + 12 * colour_count
    step = bits_per_pixel // 8
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if byte_order == 0:  # least significant byte first: B, G, R
            blue, green, red = line[0::step], line[1::step], line[2::step]
        else:
            red, green, blue = line[step - 3::step], line[step - 2::step], line[step - 1::step]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = red, green, blue
        rows.append(bytes(rgb))
    return rows


def find(screen, picture_rows):
    first = picture_rows[0]
    for y in range(len(screen) - len(picture_rows) + 1):
        at = screen[y].find(first)
        while at >= 0:
            if at % 3 == 0 and all(
                    screen[y + i][at:at + len(row)] == row for i, row in enumerate(picture_rows)):
                return at // 3, y
            at = screen[y].find(first, at + 1)
    return None


def main():
    try:
        screen = read_xwd(sys.argv[1])
        _, picture_rows = read_bmp(sys.argv[2])
    except (OSError, ValueError, struct.error) as error:
        print(f"find_picture: {error}", file=sys.stderr)
        return 2
    place = find(screen, picture_rows)
    if place is None:
        return 1
    print(f"find_picture: at {place[0]},{place[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
