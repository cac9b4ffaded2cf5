#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/.

The seeds are kept in the repository; run this only to change them. Each is a
small valid or edge input of its target's format (see each target's head).
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def crlf(lines):
    return "".join(line + "\r\n" for line in lines)


# NATLIX.CFG
CFG = ["C:\\TRIBBS", "Y", "1", "50", "BIRTHDAY.BBS", "Y", "@X0B", "@X0E"]
put("configuration", "complete-crlf", crlf(CFG))
put("configuration", "complete-lf", "\n".join(CFG) + "\n")
put("configuration", "line3-not-a-number", crlf(CFG[:2] + ["one"] + CFG[3:]))
put("configuration", "short", crlf(CFG[:3]))
put("configuration", "host-path-huge-numbers", "/srv/bbs\tN 99999999999 -99999999999 B.BBS n @X07 @X0F\x1a junk")
put("configuration", "nul-in-word", crlf(["D:\\BBS\x00X", "\x00", "+7", "-0", "X", "y", "A", "B"]))
put("configuration", "empty", "")

# NATLIX.TXT: 250 lines (more than are kept), a line longer than one line
# read, and a repeated unit that reaches the byte limit.
put("greeting", "250-lines", crlf("%03d" % i for i in range(1, 251)))
put("greeting", "long-line", crlf(["x" * 300, "", "end"]))
put("greeting", "lone-cr-nul-ctrlz", "one\rtwo\r\n\x00hidden\r\nthree\x1aafter")
put("greeting", "repeated-to-limit", b"\xff" + b"y" * 254 + b"\r\n")
put("greeting", "empty", "")

# NATLIX.REG
put("identity", "two-lines", crlf(["John Sysop", "The Birthday BBS"]))
put("identity", "one-line-no-end", "John Sysop")
put("identity", "long-lines", crlf(["S" * 100, "B" * 100]))
put("identity", "blank-and-empty", crlf(["   ", ""]))
put("identity", "empty", "")

# NATLIX.DAT: three bytes (read status, month, year - 1980), then the marker.
for name, head, marker in [
    ("month-only", (0, 11, 46), "12"),
    ("month-year", (0, 11, 46), "12 2026"),
    ("last-year", (0, 11, 45), "12 2025"),
    ("empty", (0, 0, 46), ""),
    ("not-a-number", (0, 4, 46), "x"),
    ("huge", (0, 4, 46), "99999999999 -99999999999"),
    ("missing", (1, 0, 46), ""),
    ("unreadable", (2, 0, 46), "5"),
]:
    put("marker", name, bytes(head) + marker.encode())


# Records: the head (USERS.DAT's and USERS.IDX's lengths, a flag byte), then
# the three files' bytes.
def field(text, size):
    data = text.encode("latin-1")[:size]
    return data + b"\0" * (size - len(data))


def user(name, birthday, level):
    record = bytearray(1024)
    record[0:220] = field(name, 220)
    record[220:251] = field("Springfield", 31)
    record[251:355] = field("IL", 104)
    record[355:364] = field(birthday, 9)
    record[382:391] = field("12/31/99", 9)
    record[408:410] = struct.pack("<h", level)
    record[448:452] = struct.pack("<I", 3)
    return bytes(record)


def name_hash(name):
    h = 0
    for b in name.encode("latin-1"):
        if b == 0:
            break
        v = b - 32 if ord("a") <= b <= ord("z") else (-1 if b == 0xFF else b)
        x = h * 256 + v
        h = abs(x) % 65521 * (-1 if x < 0 else 1)  # the remainder takes the dividend's sign
    return h


def slot(name, number):
    return field(name, 61) + struct.pack("<HH", number, 0)


def index(entries, slots):
    table = [b"\0" * 65] * slots
    for name, number in entries:
        s = (name_hash(name) % 65521 + 65521) % 65521  # 0-based home slot
        while table[s % slots][0] != 0:
            s += 1
        table[s % slots] = slot(name, number)
    return b"".join(table)


def header(frm, to, number):
    record = bytearray(1024)
    record[0:61] = field(frm, 61)
    record[61:122] = field(to, 61)
    record[122:264] = field("Birthday Greetings From:---> The BBS", 142)
    record[264:279] = field("12/01/26 00:05", 15)
    record[295:303] = struct.pack("<II", 1000 * number, 40)
    record[303:307] = struct.pack("<i", number)
    record[311:319] = struct.pack("<ii", name_hash(frm), name_hash(to))
    return bytes(record)


def records(users, idx, headers, flags=0):
    return struct.pack("<HHB", len(users), len(idx), flags) + users + idx + headers


# Names whose home slots fall inside a small index file.
names = []
candidate = 0
while len(names) < 3:
    text = "USER %d" % candidate
    if (name_hash(text) % 65521 + 65521) % 65521 < 4:
        names.append(text)
    candidate += 1

put("records", "one-user", records(user(names[0], "12/15/60", 10), index([(names[0], 1)], 4),
                                    header("SYSOP", names[0], 1)))
put("records", "two-users-locks", records(user(names[1], "01/02/70", 20) + user(names[2].lower(), "1/2/70", 30),
                                          index([(names[1], 1), (names[2], 2)], 4),
                                          header("SYSOP", names[1], 5) + header("SYSOP", names[2], 9), flags=3))
put("records", "torn", records(user("TORN", "12/15/60", 10)[:700], slot("TORN", 1)[:40],
                               header("A", "B", 1)[:500]))
put("records", "empty", records(b"", b"", b""))

# The bulletin name of line 5: a plain name, devices in their forms, the
# program's own files, a path and damaged bytes.
put("bulletin_name", "plain", "BIRTHDAY.BBS")
put("bulletin_name", "nul-colon", "NUL:")
put("bulletin_name", "device-extension", "lpt1.bbs")
put("bulletin_name", "clock", "C:\\TRIBBS\\CLOCK$")
put("bulletin_name", "own-file", "natlix.dat")
put("bulletin_name", "not-a-device", "COM10.BBS")
put("bulletin_name", "escapes", "\x1b[2J\\COM1:.x\x00\xff")

# NATLIX.JNL: a run of one batch as a run writes it, each line with its
# CRC-32; the same cut inside a line, and a line whose checksum fails.
def journal(bodies):
    lines = ["NATALIX-JOURNAL 2"]
    for n, body in enumerate(bodies, 1):
        kind, _, rest = body.partition(" ")
        line = "%s seq=%d%s" % (kind, n, " " + rest if rest else "")
        lines.append("%s crc=%08x" % (line, zlib.crc32(line.encode("latin-1"))))
    return "\n".join(lines) + "\n"


RUN = [
    "RUN-START month=12 year=2026 level=50 conference=1 start=2f746d702f4e4154414c4958 main=433a5c545249424253 "
    "before=none",
    "CREATE file=M0001.TXT",
    "CREATE file=M0001.HDR",
    "BATCH batch=1 time=31322f32352f32362031323a3338",
    "USER record=9 level=10",
    "SPAN file=USERS.DAT at=8575 old='0/00/00 new=312f30312f3237",
    "COUNTER file=USERS.DAT at=448 old=85 by=1",
    "APPEND file=M0001.TXT at=0 length=489 sum=a68ad58c",
    "COUNTER file=MCONF.DAT at=47 old=0 by=1",
    "APPEND file=M0001.HDR at=0 length=1024 sum=4d5bcd19",
    "COUNTER file=USERS.SPM at=216 old=2 by=1",
    "COUNTER file=SYSDAT1.DAT at=1431 old=0 by=1",
    "COMMIT batch=1 last=40",
    "CHECKPOINT batch=1",
    "SCAN-END users=40 last=40 birthdays=1 messages=1",
    "MOVE replaced=none",
    "MOVED",
    "RUN-END",
]
put("journal", "one-batch", journal(RUN))
put("journal", "cut-in-a-line", journal(RUN)[:700])
put("journal", "stopped", journal(RUN[:13]))
put("journal", "bad-checksum", journal(RUN).replace("at=448", "at=449"))
put("journal", "other-version", "NATALIX-JOURNAL 1\n" + journal(RUN).split("\n", 1)[1])

# The undo and the resume on an edited journal: a first byte (bit 0 the
# undo, bit 1 the checksums made right), then edits of four bytes (a line,
# a place, what to do, a value).
put("journal_commands", "undo-as-ran", b"\x01")
put("journal_commands", "resume-as-ran", b"\x00")
put("journal_commands", "undo-offset-extreme", bytes([3, 8, 20, 6, 3]))
put("journal_commands", "resume-cut-after-commit", bytes([2, 26, 0, 7, 0]))
put("journal_commands", "undo-dropped-lines", bytes([3, 10, 0, 3, 0, 20, 0, 3, 0]))
