#!/usr/bin/env python3
"""Known-answer vectors for the lock archive format, worked from the algorithm as docs/FORMAT.md
writes it down (not from the engine). Writes keys.txt, headers.txt and two archives with their tables
into the folder given (default: this script's folder)."""
import os, sys

MULT, DIV, THRESH, MOD, ROT = 167, 3, 26, 6, 3
M32 = 0xFFFFFFFF

def derive(password: bytes):
    assert 1 <= len(password) <= 80
    acc = 0
    def mix(x):
        nonlocal acc
        acc = (acc + x * MULT) & M32
        return (acc ^ (acc >> 8) ^ (acc >> 16) ^ (acc >> 24)) & 0xFF
    k = [mix(b) for b in password]
    L = len(k)
    s = sum(k)
    while s // DIV >= THRESH:
        s //= DIV
    if s > L:
        for j in range(L, s):
            k.append(mix(k[j - L]))
    for i in range(len(k) - 1, -1, -1):
        k[i] = mix(k[i])
    c = []
    for b in k:
        c.append(b)
        r = ((acc + b) & M32) % MOD
        for _ in range(r):
            c.append(mix(b))
    c.append(0)
    return bytes(k), bytes(c)

class Ring:
    def __init__(self, key: bytes, k: int):
        self.ring = [b ^ k for b in key]
        self.p = 0
    def apply(self, data: bytes) -> bytes:
        out = bytearray()
        for b in data:
            out.append(b ^ self.ring[self.p])
            r = self.ring[self.p]
            self.ring[self.p] = ((r << ROT) | (r >> (8 - ROT))) & 0xFF
            self.p = (self.p + 1) % len(self.ring)
        return bytes(out)

def name_field(name: bytes) -> bytes:
    assert len(name) <= 80
    f, q, out = 0, 0, bytearray()
    for _ in range(81):
        v = name[q] if name else 0
        if v >= 128:
            v -= 256
        f = (f + ((v * MULT) & 0xFFFF)) & M32
        out.append((f ^ (f >> 8) ^ (f >> 16) ^ (f >> 24)) & 0xFF)
        q += 1
        if q >= len(name):
            q = 0
    out[: len(name) + 1] = name + b"\0"
    return bytes(out)

def header(name: bytes, length: int, date, layout: int) -> bytes:
    year, month, day, hour, minute, second = date
    h = bytearray(b"N\x02" + (81).to_bytes(2, "little") + name_field(name))
    dlen = 8 if layout == 103 else 7
    h += b"T\x02" + dlen.to_bytes(2, "little") + year.to_bytes(2, "little") + bytes([month, day, hour, minute, second])
    if layout == 103:
        h += b"\0"
    h += b"F\x04" + length.to_bytes(4, "little")
    assert len(h) == layout
    return bytes(h)

def archive(password: bytes, k: int, records, layout: int):
    key, check = derive(password)
    block = bytes(b ^ k for b in check[:-1]) + bytes([k])
    out = bytearray(block)
    table = []
    for name, date, data in records:
        ring = Ring(key, k)
        offset = len(out)
        h = header(name, len(data), date, layout)
        out += ring.apply(h) + ring.apply(data)
        table.append((offset, layout, len(data), date, name, data))
    return bytes(out), len(check), table

def hx(b: bytes) -> str:
    return b.hex()

def date_text(d):
    return "%04d-%02d-%02d %02d:%02d:%02d" % d

def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    # The zero-key row: the first of these candidates whose derived key holds a zero byte.
    zero = next(p for p in (b"zero%d" % i for i in range(1000)) if 0 in derive(p)[0])
    rows = [
        ("one byte", b"x", 0x00),
        ("80 bytes", bytes((i * 37 + 11) & 0xFF for i in range(80)), 0xFF),
        ("non-ASCII (Shift-JIS)", "パスワード表".encode("cp932"), 0x5C),
        ("key grows", b"zol", 0x3C),
        ("derived key holds a zero byte", zero, 0xA7),
    ]
    with open(os.path.join(out_dir, "keys.txt"), "w") as f:
        f.write("# Passwords with their derived key, check pattern (its last byte the empty archive key slot)\n"
                "# and the first 64 key stream bytes of a record for the archive key byte given. Hex.\n")
        for title, pw, k in rows:
            key, check = derive(pw)
            ring = Ring(key, k)
            stream = ring.apply(bytes(64))
            f.write("\nrow: %s\npassword: %s\narchive key byte: %02x\nderived key: %s\ncheck pattern: %s\n"
                    "key stream: %s\n" % (title, hx(pw), k, hx(key), hx(check), hx(stream)))
        for title, pw, k in rows:
            key, check = derive(pw)
            print(title, "L'", len(key), "N", len(check), "grows" if len(key) > len(pw) else "", file=sys.stderr)
    hdr = [
        ("the example of docs/FORMAT.md", b"a.txt", 3, (2024, 5, 17, 13, 45, 30), 103),
        ("the same in WINZOL's layout", b"a.txt", 3, (2024, 5, 17, 13, 45, 30), 102),
        ("double-byte name, second byte 5c", "表\\メモ.txt".encode("cp932"), 70000, (1993, 5, 7, 9, 5, 58), 103),
        ("80-byte name", b"n" * 76 + b".txt", 0, (2107, 12, 31, 23, 59, 58), 102),
        ("empty name", b"", 1, (1980, 1, 1, 0, 0, 0), 103),
    ]
    with open(os.path.join(out_dir, "headers.txt"), "w") as f:
        f.write("# Plain record headers: lock name (hex), data length, date, header length, the header's bytes (hex).\n")
        for title, name, length, date, layout in hdr:
            f.write("\nrow: %s\nname: %s\ndata length: %d\ndate: %s\nlayout: %d\nheader: %s\n"
                    % (title, hx(name), length, date_text(date), layout, hx(header(name, length, date, layout))))
    archives = [
        ("zol-103.zol", b"kat-zol", 0x5A, 103, [
            (b"readme.txt", (2024, 5, 17, 13, 45, 30), b"hello\r\n"),
            ("表.txt".encode("cp932"), (1993, 5, 7, 9, 5, 58), bytes(range(256)) * 2 + b"tail"),
            (b"empty", (1980, 1, 1, 0, 0, 0), b""),
        ]),
        ("winzol-102.zol", "秘密".encode("cp932"), 0xC3, 102, [
            (b"notes.doc", (2001, 9, 30, 23, 59, 58), b"WINZOL writes a 7-byte date field."),
            ("ソ.bin".encode("cp932"), (1995, 2, 28, 12, 0, 2), bytes([0x00, 0x5C, 0xFF]) * 11),
        ]),
    ]
    for file_name, pw, k, layout, records in archives:
        data, n, table = archive(pw, k, records, layout)
        with open(os.path.join(out_dir, file_name), "wb") as f:
            f.write(data)
        with open(os.path.join(out_dir, file_name + ".txt"), "w") as f:
            f.write("# %s: password, archive key byte, check block length, size; then each record: offset,\n"
                    "# header length, data length, date, lock name (hex), data (hex).\n" % file_name)
            f.write("password: %s\narchive key byte: %02x\ncheck length: %d\nsize: %d\n" % (hx(pw), k, n, len(data)))
            for offset, hl, dl, date, name, d in table:
                f.write("\nrecord: %d\nheader length: %d\ndata length: %d\ndate: %s\nname: %s\ndata: %s\n"
                        % (offset, hl, dl, date_text(date), hx(name), hx(d)))

if __name__ == "__main__":
    main()
