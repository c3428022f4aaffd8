#!/usr/bin/env python3
"""Writes the seeds of layout_fuzzer into fuzz/seeds/layout/: tables as
tipwell makes them (its frame, fitted width mode, the header and its
styles), on a pipe and on terminals of a few widths.

layout_fuzzer reads its input with FuzzedDataProvider, which takes strings
from the front (a backslash doubled stands for itself; a backslash and any
other byte end the string) and numbers and booleans from the back, one
byte each, the most significant first for a number of two bytes. Each
seed is laid out in the order in which the fuzzer asks.

usage: fuzz/layout_seeds.py   (run again after a change to what the
                               fuzzer reads)
"""
import os

HEADER_STYLE = (True, 11)
NAME_STYLE = (True, 15)
LINK_STYLE = (False, 14)


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order read: the last byte first

    def boolean(self, value):
        self.back.append(1 if value else 0)

    def byte(self, value):
        self.back.append(value)

    def number(self, value, low, high, size):
        """ConsumeIntegralInRange<T>(low, high), T of `size` bytes."""
        span = high - low
        assert low <= value <= high
        used = 0
        while used < size and span >> (8 * used):
            used += 1
        for i in reversed(range(used)):
            self.back.append(((value - low) >> (8 * i)) & 0xFF)

    def string(self, text):
        data = text.encode()
        assert len(data) < 200, text
        self.front += data.replace(b"\\", b"\\\\") + b"\\ "

    def cell(self, text, style):
        bold, foreground = style
        self.string(text)
        self.boolean(bold)
        self.boolean(foreground is not None)
        if foreground is not None:
            self.byte(foreground)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def table(rows, styled, width, split_width=20):
    """The table of `rows` (project, [links]), as the program lays it out:
    on a terminal when `styled`, of `width` columns when not None."""
    seed = Seed()
    seed.boolean(True)  # the frame of rounded corners
    seed.boolean(True)  # fitted to the width, when there is one
    seed.boolean(styled)
    seed.boolean(width is not None)
    if width is not None:
        seed.number(width, 0, 300, 2)
    seed.number(2, 0, 3, 8)
    seed.cell("Projects", HEADER_STYLE)
    seed.cell("Support Links", HEADER_STYLE)
    seed.number(len(rows), 0, 6, 8)
    for name, links in rows:
        seed.number(2, 0, 4, 8)
        seed.cell(name, NAME_STYLE)
        seed.cell("\n".join(links), LINK_STYLE)
    seed.number(split_width, 0, 40, 2)
    return seed.data()


# What tipwell finds in examples/.
EXAMPLES = [
    ("color-cascade", ["https://opencollective.com/color-cascade",
                       "https://example.org/donate/color-cascade"]),
    ("fast-csv-lite", ["https://liberapay.com/fastcsvlite"]),
    ("left-pad-plus", ["https://ko-fi.com/leftpadplus"]),
    ("tiny-router", ["https://github.com/sponsors/alice-example",
                     "https://github.com/sponsors/bob-example",
                     "https://www.patreon.com/tinyrouter"]),
    ("util-belt", ["https://www.patreon.com/acmeutils"]),
    ("yaml-twig", ["https://liberapay.com/yamltwig", "https://ko-fi.com/yamltwig",
                   "https://tidelift.com/funding/github/npm/yaml-twig"]),
]
UNICODE = [
    ("cafe\u0301", ["https://ko-fi.com/mark"]),
    ("\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57", ["https://ko-fi.com/wide"]),
    ("\U0001f600-emoji", ["https://liberapay.com/smile",
                          "https://example.org/\u00e9t\u00e9/donate"]),
]
HOSTILE = [
    ("evil\x1b[2J", ["https://ko-fi.com/x\x07\x9b31m",
                     "https://example.org/a\\b\\\\c"]),
    ("", ["https://patreon.com/nameless"]),
]

SEEDS = {
    "examples_pipe": table(EXAMPLES, False, None),
    "examples_terminal_80": table(EXAMPLES, True, 80),
    "examples_terminal_40": table(EXAMPLES, True, 40, split_width=12),
    "examples_terminal_20": table(EXAMPLES, True, 20, split_width=5),
    "unicode_terminal_30": table(UNICODE, True, 30, split_width=7),
    "unicode_pipe": table(UNICODE, False, None),
    "controls_terminal_60": table(HOSTILE, True, 60),
    "controls_pipe": table(HOSTILE, False, None),
    "no_projects_terminal_80": table([], True, 80),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "layout")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
