#!/usr/bin/python3
"""Writes a copy of a font whose character map no longer has the emoji users expect in colour.

Qt draws each character from the first font of the family list that has it, whatever a
variation selector asks for, and Inter has black outlines of ❤ ⚠ ▶ ☀ and others: without them
in Inter, they come from the colour emoji font next in the list. Dropped: every code point with
Emoji_Presentation=Yes, and every other one with Emoji=Yes outside the blocks of ordinary text
(ASCII digits, # and *; © ®; ‼ ⁉; ™ ℹ; the arrows). The glyphs stay; only the map changes.

usage: drop_emoji_code_points.py <emoji-data.txt> <font in> <font out>
"""
import sys

from fontTools.ttLib import TTFont

# Basic Latin, Latin-1, General Punctuation, Letterlike Symbols, Arrows, Supplemental Arrows-B,
# and the arrows of Miscellaneous Symbols and Arrows.
TEXT_BLOCKS = [(0x0000, 0x00FF), (0x2000, 0x206F), (0x2100, 0x214F), (0x2190, 0x21FF),
               (0x2900, 0x297F), (0x2B00, 0x2B0D)]


def emoji_properties(path):
    """Each code point's emoji properties, from Unicode's emoji-data.txt."""
    properties = {}
    with open(path, encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            points, name = (field.strip() for field in line.split(";"))
            first, _, last = points.partition("..")
            for point in range(int(first, 16), int(last or first, 16) + 1):
                properties.setdefault(point, set()).add(name)
    return properties


def in_colour(point, names):
    if "Emoji_Presentation" in names:
        return True
    return "Emoji" in names and not any(low <= point <= high for low, high in TEXT_BLOCKS)


def main():
    data_path, font_in, font_out = sys.argv[1:]
    properties = emoji_properties(data_path)
    font = TTFont(font_in)
    for table in font["cmap"].tables:
        if table.isUnicode():
            table.cmap = {point: glyph for point, glyph in table.cmap.items()
                          if not in_colour(point, properties.get(point, ()))}
    font.save(font_out)


if __name__ == "__main__":
    main()
