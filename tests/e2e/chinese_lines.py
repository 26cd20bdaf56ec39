#!/usr/bin/env python3
"""Prints the lines of standard input that show Chinese: a CJK character or full-width
punctuation outside double quotes and outside a Windows path (from "X:\\" or "\\\\" to the
next blank). Exits 1 when there is one. The same rule as tests/unit/no_chinese.h."""
import sys


def offends(c):
    o = ord(c)
    return (0x3000 <= o <= 0x303F or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF
            or 0xF900 <= o <= 0xFAFF or 0xFF00 <= o <= 0xFFEF or o in (0x201C, 0x201D))


def has_chinese(line):
    quoted = False
    i, n = 0, len(line)
    while i < n:
        c = line[i]
        if c == '"':
            quoted = not quoted
        elif not quoted:
            drive = (i + 2 < n and c.isalpha() and line[i + 1] == ':' and line[i + 2] == '\\'
                     and (i == 0 or not line[i - 1].isalnum()))
            unc = c == '\\' and i + 1 < n and line[i + 1] == '\\'
            if drive or unc:
                while i < n and line[i] != ' ':
                    i += 1
                continue
            if offends(c):
                return True
        i += 1
    return False


def main():
    found = False
    for line in sys.stdin.read().splitlines():
        if has_chinese(line):
            print(line)
            found = True
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
