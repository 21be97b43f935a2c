#!/usr/bin/python3
"""Writes a copy of the colour emoji font whose character map has the emoji variation selector.

Qt draws each character from the first font of the family list that has it, and shapes the
characters of each font apart. Noto Color Emoji has no glyph for U+FE0F, so the selector inside
🏳️‍🌈 or 1️⃣ came from another font and cut the sequence, and its ligature never formed. Mapped to
the font's own zero-width joiner glyph, the selector stays with its sequence: the shaper skips
it in the ligatures, as every default-ignorable character, and hides it.

usage: map_emoji_selector.py <font in> <font out>
"""
import sys

from fontTools.ttLib import TTFont

EMOJI_SELECTOR = 0xFE0F
JOINER = 0x200D


def main():
    font_in, font_out = sys.argv[1:]
    font = TTFont(font_in)
    for table in font["cmap"].tables:
        if table.isUnicode() and table.format != 14 and JOINER in table.cmap:
            table.cmap.setdefault(EMOJI_SELECTOR, table.cmap[JOINER])
    font.save(font_out)


if __name__ == "__main__":
    main()
