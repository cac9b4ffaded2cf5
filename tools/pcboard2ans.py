#!/usr/bin/env python3
"""Turns a bulletin's @X colour codes into ANSI escapes, for a picture of it."""
import re
import sys

# PC colour numbers to ANSI colour numbers.
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def sgr(code: int) -> bytes:
    fg, bg = code & 0x0F, (code >> 4) & 0x07
    parts = ["0", "1" if fg > 7 else "22", str(30 + PC_TO_ANSI[fg & 7]), str(40 + PC_TO_ANSI[bg])]
    if code & 0x80:
        parts.append("5")
    return ("\x1b[" + ";".join(parts) + "m").encode()


def main() -> int:
    data = open(sys.argv[1], "rb").read()
    data = data.replace(b"@CLS@", b"").replace(b"@PAUSE@", b"")
    data = re.sub(rb"@X([0-9A-Fa-f]{2})", lambda m: sgr(int(m.group(1), 16)), data)
    open(sys.argv[2], "wb").write(data + b"\x1b[0m")
    return 0


if __name__ == "__main__":
    sys.exit(main())
