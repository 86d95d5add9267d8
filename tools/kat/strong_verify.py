#!/usr/bin/env python3
"""Opens a strong archive with its password and checks all of it as docs/FORMAT.md ("Checks on
open, in order") says, then every chunk and padding byte of every lock, and lists the locks.
It shares the layout of strong_kat.py and nothing of the engine, so it can judge what the
programs write.

Usage: strong_verify.py [-p PASSWORD | -x HEX] [--offset N] ARCHIVE

-p takes the password as text, written in code page 932; -x as the hex of its bytes. Without
--offset the lock archive is found at offset 0 or, in a self-free archive, behind the stub: at the
first magic whose superblock checksum matches.

Prints the superblock's cost and state, then one line per lock: offset, size on disk, data
length, padded length, date, BLAKE2b-256 of the data, name (hex, then as text). Exit status tells
the verdict, one line on stderr names it:
  0 sound, 1 usage or read error, 2 not a strong archive, 3 made by a newer version,
  4 damaged or altered, 5 cost out of bounds, 6 not enough memory for the KDF,
  7 wrong password, 8 one or more locks damaged (the rest sound).
"""
import argparse
import struct
import sys

import strong_kat as s

SOUND, USAGE, NOT_STRONG, NEWER, DAMAGED, COST, MEMORY, WRONG_PASSWORD, LOCK_DAMAGED = range(9)


class Verdict(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


def damaged(why):
    return Verdict(DAMAGED, "damaged or altered: " + why)


def find_archive(raw: bytes) -> int:
    if raw[:16] == s.MAGIC:
        return 0
    at = raw.find(s.MAGIC)
    while at >= 0:
        block = raw[at:at + s.SUPERBLOCK_LENGTH]
        if len(block) == s.SUPERBLOCK_LENGTH and s.blake2b(block[:256], 16) == block[256:]:
            return at
        at = raw.find(s.MAGIC, at + 1)
    return 0


def check_superblock(a: bytes):
    """Steps 1-3: the plain superblock. Returns (t, m)."""
    if len(a) < 16 or a[:16] != s.MAGIC:
        raise Verdict(NOT_STRONG, "not a strong archive")
    if len(a) >= 18:
        version = struct.unpack_from("<H", a, s.SB_VERSION)[0]
        if version > s.VERSION:
            raise Verdict(NEWER, f"made by a newer version (version {version})")
        if version == 0:
            raise damaged("version 0")
    if len(a) < s.SUPERBLOCK_LENGTH:
        raise damaged(f"superblock cut short ({len(a)} bytes)")
    sb = a[:s.SUPERBLOCK_LENGTH]
    length, flags, kdf, lanes, reserved = struct.unpack_from("<HIBBH", sb, s.SB_LENGTH)
    if length != s.SUPERBLOCK_LENGTH:
        raise damaged(f"superblock length {length}")
    if s.blake2b(sb[:256], 16) != sb[256:]:
        raise damaged("superblock checksum")
    if flags != 0:
        raise damaged(f"flags {flags:#x}")
    if kdf != s.KDF_ARGON2ID13:
        raise damaged(f"KDF id {kdf}")
    if lanes != s.LANES:
        raise damaged(f"lanes {lanes}")
    if reserved != 0 or any(sb[s.SB_RESERVED2:s.SB_CHECKSUM]):
        raise damaged("superblock reserved bytes")
    t, m = struct.unpack_from("<II", sb, s.SB_T)
    if not (s.T_MIN <= t <= s.T_MAX and s.M_MIN_KIB <= m <= s.M_MAX_KIB):
        raise Verdict(COST, f"cost out of bounds: t = {t}, m = {m} KiB")
    return t, m


def open_keys(sb: bytes, password: bytes, t: int, m: int):
    """Steps 4-6: the KEK, FK and the state. Returns (keys, state fields)."""
    try:
        k = s.kek(password, sb[s.SB_SALT:s.SB_SALT + 16], t, m)
    except (MemoryError, RuntimeError) as e:
        raise Verdict(MEMORY, f"not enough memory for the KDF: {-(-m // 1024)} MiB ({e})")
    fk = s.xopen(k, sb[s.SB_WRAP_NONCE:s.SB_WRAPPED_FK], sb[s.SB_WRAPPED_FK:s.SB_STATE_NONCE],
                 sb[:s.SB_WRAP_NONCE])
    if fk is None:
        raise Verdict(WRONG_PASSWORD, "wrong password")
    keys = s.Keys(fk)
    state = s.xopen(keys.state, sb[s.SB_STATE_NONCE:s.SB_STATE], sb[s.SB_STATE:s.SB_RESERVED2],
                    sb[:s.SB_STATE_NONCE])
    if state is None:
        raise damaged("state does not unseal")
    generation, count, reserved1, length = struct.unpack_from("<QIIQ", state, 0)
    chain = state[24:56]
    if reserved1 != 0 or any(state[56:64]):
        raise damaged("state reserved bytes")
    return keys, (generation, count, length, chain)


def walk(a: bytes, keys, archive_id: bytes, state):
    """Step 7: every header, the count, the chain and the length. Returns the records."""
    generation, count, length, chain_value = state
    end = min(len(a), length)
    pos = s.SUPERBLOCK_LENGTH
    chain = s.chain_start(keys.list, archive_id)
    records = []
    while pos < len(a):
        if pos + s.HEADER_LENGTH > end:
            raise damaged(f"header at {pos} runs past the end")
        header = a[pos:pos + s.HEADER_LENGTH]
        meta = s.xopen(keys.header, header[:24], header[24:], archive_id)
        if meta is None:
            raise damaged(f"header at {pos} does not unseal")
        record_id = meta[:16]
        data_length, padded = struct.unpack_from("<II", meta, 16)
        date = struct.unpack_from("<HBBBBBB", meta, 24)
        field = meta[32:112]
        name = field.split(b"\0", 1)[0]
        if padded < data_length:
            raise damaged(f"header at {pos}: padded length {padded} below length {data_length}")
        if not name:
            raise damaged(f"header at {pos}: empty name")
        if any(field[len(name):]):
            raise damaged(f"header at {pos}: bytes after the name")
        if any(meta[112:]):
            raise damaged(f"header at {pos}: reserved bytes")
        size = s.stored_size(padded)
        if pos + size > end:
            raise damaged(f"record at {pos} ({size} bytes) runs past the end")
        chain = s.chain_next(keys.list, chain, header)
        records.append(dict(offset=pos, size=size, record_id=record_id, length=data_length,
                            padded=padded, date=date, name=name))
        pos += size
    if len(records) != count:
        raise damaged(f"{len(records)} records, the state says {count}")
    if chain != chain_value:
        raise damaged("chain")
    if len(a) != length:
        raise damaged(f"archive length {len(a)}, the state says {length}")
    return records


def check_data(a: bytes, keys, record) -> bytes:
    """Step 8: the lock's chunks and padding; its data, or a Verdict."""
    rkey = s.record_key(keys.body, record["record_id"])
    body = bytearray()
    n = s.chunk_count(record["padded"])
    pos = record["offset"] + s.HEADER_LENGTH
    for i in range(n):
        plain_length = min(s.CHUNK, record["padded"] - i * s.CHUNK)
        plain = s.open_chunk(rkey, i, i == n - 1, a[pos:pos + plain_length + s.TAG])
        if plain is None:
            raise Verdict(LOCK_DAMAGED, f"chunk {i} does not unseal")
        body += plain
        pos += plain_length + s.TAG
    if any(body[record["length"]:]):
        raise Verdict(LOCK_DAMAGED, "padding not zero")
    return bytes(body[:record["length"]])


def verify(raw: bytes, password: bytes, offset: int, out=sys.stdout) -> int:
    a = raw[offset:]
    t, m = check_superblock(a)
    sb = a[:s.SUPERBLOCK_LENGTH]
    keys, state = open_keys(sb, password, t, m)
    archive_id = sb[s.SB_ARCHIVE_ID:s.SB_WRAP_NONCE]
    records = walk(a, keys, archive_id, state)
    print(f"offset {offset} t {t} m {m} generation {state[0]} count {state[1]} "
          f"length {state[2]}", file=out)
    bad = []
    for r in records:
        y, mo, d, h, mi, sec, _ = r["date"]
        try:
            digest = s.blake2b(check_data(a, keys, r), 32).hex()
        except Verdict as v:
            digest = "DAMAGED(" + v.text + ")"
            bad.append(r["name"])
        print(f"{r['offset']} {r['size']} {r['length']} {r['padded']} "
              f"{y:04}-{mo:02}-{d:02} {h:02}:{mi:02}:{sec:02} {digest} {r['name'].hex()} "
              f"{r['name'].decode('cp932', 'replace')}", file=out)
    if bad:
        raise Verdict(LOCK_DAMAGED, "damaged locks: " +
                      ", ".join(n.decode("cp932", "replace") for n in bad))
    return SOUND


def main(argv) -> int:
    parser = argparse.ArgumentParser(description="Check a strong archive and list its locks.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-p", dest="password", help="password as text (stored as code page 932)")
    group.add_argument("-x", dest="password_hex", help="password as hex bytes")
    parser.add_argument("--offset", type=int, help="where the lock archive begins")
    parser.add_argument("archive")
    args = parser.parse_args(argv[1:])
    try:
        password = (bytes.fromhex(args.password_hex) if args.password_hex is not None
                    else args.password.encode("cp932"))
        with open(args.archive, "rb") as f:
            raw = f.read()
    except (OSError, ValueError) as e:
        print(f"strong_verify: {e}", file=sys.stderr)
        return USAGE
    offset = args.offset if args.offset is not None else find_archive(raw)
    try:
        code = verify(raw, password, offset)
    except Verdict as v:
        print(v.text, file=sys.stderr)
        return v.code
    print("sound", file=sys.stderr)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
