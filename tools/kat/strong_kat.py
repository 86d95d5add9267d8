#!/usr/bin/env python3
"""Known answers for the strong archive format, worked from docs/FORMAT.md ("Strong format") with
libsodium's own primitives (python3-nacl) and hashlib's BLAKE2b, never from the engine, so that a
fault of the engine shows as a difference.

Usage: strong_kat.py [FOLDER]   (default: tests/engine/format/strong_kat beside this tree)

Writes the known-answer files (*.txt) and two whole archives (*.zol, each with a *.zol.txt of its
inputs) into FOLDER. The output is deterministic: running it twice gives the same bytes.

Imported by strong_verify.py for the layout and its primitives.
"""
import hashlib
import os
import struct
import sys

from nacl import bindings as sodium

# Layout constants, named as the document names them.
MAGIC = b"\x89ZOLSTRONG\r\n\x1a\n\0\0"
VERSION = 1
SUPERBLOCK_LENGTH = 272
KDF_ARGON2ID13 = 1
LANES = 1
T_MIN, T_MAX = 1, 16
M_MIN_KIB, M_MAX_KIB = 8 * 1024, 4 * 1024 * 1024
STATE_LENGTH = 64
META_LENGTH = 128
HEADER_LENGTH = 168
TAG = 16
CHUNK = 65536
NAME_MAX = 80
CONTEXT = b"ZOLSTRNG"
HEADER_KEY_ID, STATE_KEY_ID, LIST_KEY_ID, BODY_KEY_ID = 1, 2, 3, 4

# Superblock field offsets.
SB_VERSION, SB_LENGTH, SB_FLAGS, SB_KDF, SB_LANES, SB_RESERVED1 = 16, 18, 20, 24, 25, 26
SB_T, SB_M, SB_SALT, SB_ARCHIVE_ID, SB_WRAP_NONCE, SB_WRAPPED_FK = 28, 32, 36, 52, 68, 92
SB_STATE_NONCE, SB_STATE, SB_RESERVED2, SB_CHECKSUM = 140, 164, 244, 256


def blake2b(data: bytes, size: int, key: bytes = b"") -> bytes:
    return hashlib.blake2b(data, digest_size=size, key=key).digest()


# ---- Keys ----

def kek(password: bytes, salt: bytes, t: int, m_kib: int) -> bytes:
    return sodium.crypto_pwhash_alg(32, password, salt, t, m_kib * 1024,
                                    sodium.crypto_pwhash_ALG_ARGON2ID13)


def subkey(fk: bytes, subkey_id: int) -> bytes:
    # crypto_kdf_derive_from_key: BLAKE2b keyed with the master key over nothing, the id as the
    # salt's first 8 bytes (little-endian), the context as the personalisation's first 8.
    return hashlib.blake2b(b"", digest_size=32, key=fk,
                           salt=struct.pack("<Q", subkey_id) + bytes(8),
                           person=CONTEXT + bytes(8)).digest()


class Keys:
    def __init__(self, fk: bytes):
        self.header = subkey(fk, HEADER_KEY_ID)
        self.state = subkey(fk, STATE_KEY_ID)
        self.list = subkey(fk, LIST_KEY_ID)
        self.body = subkey(fk, BODY_KEY_ID)


def record_key(body_key: bytes, record_id: bytes) -> bytes:
    return blake2b(record_id, 32, body_key)


# ---- Sealing ----

def xseal(key, nonce, plain, ad):
    return sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, ad, nonce, key)


def xopen(key, nonce, sealed, ad):
    """The plain text, or None when the seal does not open."""
    try:
        return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed, ad, nonce, key)
    except Exception:
        return None


def chunk_nonce(i: int, last: bool) -> bytes:
    return i.to_bytes(11, "big") + (b"\x01" if last else b"\x00")


def chunk_count(padded: int) -> int:
    return max(1, -(-padded // CHUNK))


def seal_data(rkey: bytes, data: bytes, padded: int) -> bytes:
    assert padded >= len(data)
    body = data + bytes(padded - len(data))
    n = chunk_count(padded)
    out = bytearray()
    for i in range(n):
        out += sodium.crypto_aead_chacha20poly1305_ietf_encrypt(
            body[i * CHUNK:(i + 1) * CHUNK], None, chunk_nonce(i, i == n - 1), rkey)
    return bytes(out)


def open_chunk(rkey: bytes, i: int, last: bool, sealed: bytes):
    try:
        return sodium.crypto_aead_chacha20poly1305_ietf_decrypt(sealed, None, chunk_nonce(i, last),
                                                                rkey)
    except Exception:
        return None


def padme(length: int) -> int:
    if length < 256:
        return 256
    e = length.bit_length() - 1
    s = e.bit_length()
    b = (1 << (e - s)) - 1
    return (length + b) & ~b


def stored_size(padded: int) -> int:
    return HEADER_LENGTH + padded + TAG * chunk_count(padded)


# ---- Header blocks and the chain ----

def date_bytes(date) -> bytes:
    year, month, day, hour, minute, second = date
    return struct.pack("<HBBBBBB", year, month, day, hour, minute, second, 0)


def meta(record_id: bytes, length: int, padded: int, date, name: bytes) -> bytes:
    assert len(record_id) == 16 and 1 <= len(name) <= NAME_MAX and 0 not in name
    out = (record_id + struct.pack("<II", length, padded) + date_bytes(date)
           + name + bytes(NAME_MAX - len(name)) + bytes(16))
    assert len(out) == META_LENGTH
    return out


def header_block(header_key: bytes, archive_id: bytes, nonce: bytes, meta_bytes: bytes) -> bytes:
    out = nonce + xseal(header_key, nonce, meta_bytes, archive_id)
    assert len(out) == HEADER_LENGTH
    return out


def chain_start(list_key: bytes, archive_id: bytes) -> bytes:
    return blake2b(archive_id, 32, list_key)


def chain_next(list_key: bytes, c: bytes, header: bytes) -> bytes:
    return blake2b(c + header[:24] + header[-TAG:], 32, list_key)


# ---- Superblock ----

def state_bytes(generation: int, count: int, length: int, chain: bytes) -> bytes:
    return struct.pack("<QII", generation, count, 0) + struct.pack("<Q", length) + chain + bytes(8)


def superblock(kek_bytes, salt, archive_id, fk, wrap_nonce, state_nonce, t, m_kib, state,
               state_key) -> bytes:
    head = (MAGIC + struct.pack("<HHIBBH", VERSION, SUPERBLOCK_LENGTH, 0, KDF_ARGON2ID13, LANES, 0)
            + struct.pack("<II", t, m_kib) + salt + archive_id)
    assert len(head) == SB_WRAP_NONCE
    head += wrap_nonce + xseal(kek_bytes, wrap_nonce, fk, head)
    assert len(head) == SB_STATE_NONCE
    head += state_nonce + xseal(state_key, state_nonce, state, head)
    head += bytes(12)
    assert len(head) == SB_CHECKSUM
    return head + blake2b(head, 16)


# ---- Fixed randomness ----

class FixedRandom:
    """The draws of one process under ZOL_FIXED_RANDOM=text."""

    def __init__(self, text: bytes):
        self.base = blake2b(text, 32)
        self.k = 0

    def seed(self, k: int) -> bytes:
        return blake2b(k.to_bytes(8, "little"), 32, self.base)

    def __call__(self, n: int) -> bytes:
        out = sodium.randombytes_buf_deterministic(n, self.seed(self.k))
        self.k += 1
        return out


# ---- A whole archive as zol writes a new one ----

def build_archive(fixed_random: bytes, password: bytes, t: int, m_kib: int, locks, pad=True,
                  change_per_lock=False):
    """locks: (name, date, data) in the order they are locked. The draw order is the document's:
    the new superblock's five draws, then per record its id and header nonce, then the state nonce
    of each sealing. zol makes the archive and its records in one change, sealed once at its
    commit (generation 1); WINZOL (change_per_lock) commits the new, empty archive first and then
    each record in a change of its own, each commit sealing again (generation 1 + locks)."""
    draw = FixedRandom(fixed_random)
    salt, archive_id, fk, wrap_nonce = draw(16), draw(16), draw(32), draw(24)
    draw(24)  # the state nonce of the superblock written first (generation 0), sealed again below
    keys = Keys(fk)
    k = kek(password, salt, t, m_kib)
    records = bytearray()
    chain = chain_start(keys.list, archive_id)
    seals = 0
    state_nonce = None
    if change_per_lock:
        state_nonce, seals = draw(24), 1  # the empty archive's commit
    for name, date, data in locks:
        record_id, nonce = draw(16), draw(24)
        padded = padme(len(data)) if pad else len(data)
        header = header_block(keys.header, archive_id, nonce,
                              meta(record_id, len(data), padded, date, name))
        chain = chain_next(keys.list, chain, header)
        records += header + seal_data(record_key(keys.body, record_id), data, padded)
        if change_per_lock:
            state_nonce, seals = draw(24), seals + 1
    if not change_per_lock:
        state_nonce, seals = draw(24), 1
    state = state_bytes(seals, len(locks), SUPERBLOCK_LENGTH + len(records), chain)
    return superblock(k, salt, archive_id, fk, wrap_nonce, state_nonce, t, m_kib, state,
                      keys.state) + bytes(records)


# ---- Files ----

FORMAT_NOTE = """\
# Line format: "name = hex" (lower-case hex bytes; an empty value is zero bytes), one case per
# paragraph (cases are separated by a blank line), "#" begins a comment line. Integers are written
# as their bytes, little-endian, at the width their field has in the format (8 bytes where a field
# has no width); text is its code page 932 bytes.
"""


class KatFile:
    def __init__(self, title: str):
        comment = "".join("# " + line + "\n" for line in title.split("\n"))
        self.lines = [FORMAT_NOTE + "#\n" + comment]

    def case(self, *fields):
        self.lines.append("\n" + "".join(f"{name} = {value.hex()}\n" for name, value in fields))

    def text(self) -> str:
        return "".join(self.lines)


def u(n: int, width: int) -> bytes:
    return n.to_bytes(width, "little")


def pattern(n: int, step: int = 1) -> bytes:
    """Fixture bytes: byte j is (j * step) mod 251, a period that no chunk length divides."""
    return bytes((j * step) % 251 for j in range(n))


CP932_PASSWORD = "表示ﾊﾟｽ".encode("cp932")  # a second byte 5c and half-width kana
FIXED_FK = bytes(range(0x40, 0x60))
FIXED_RECORD_ID = bytes.fromhex("00112233445566778899aabbccddeeff")


def argon2id_file():
    f = KatFile("Argon2id (v1.3, one lane) KEKs:\n"
                "kek = crypto_pwhash(32, password, salt, t, m KiB).\n"
                "t and m as in the superblock: t 4 bytes, m in KiB 4 bytes.")
    passwords = [b"kat-strong", CP932_PASSWORD, b"", bytes(range(1, 81))]
    salts = [bytes(16), bytes(range(16)), bytes.fromhex("ffeeddccbbaa99887766554433221100")]
    for i, password in enumerate(passwords):
        for t in (1, 2, 3):
            salt = salts[(i + t) % len(salts)]
            f.case(("password", password), ("salt", salt), ("t", u(t, 4)), ("m", u(8192, 4)),
                   ("kek", kek(password, salt, t, 8192)))
    salt = salts[1]
    f.case(("password", b"kat-strong"), ("salt", salt), ("t", u(1, 4)), ("m", u(16384, 4)),
           ("kek", kek(b"kat-strong", salt, 1, 16384)))
    return f


def subkeys_file():
    f = KatFile("Subkeys: crypto_kdf_derive_from_key(32, id, \"ZOLSTRNG\", fk); record_key =\n"
                "BLAKE2b-256 keyed with body_key over record_id.")
    for fk in (FIXED_FK, bytes(32)):
        keys = Keys(fk)
        f.case(("fk", fk), ("header_key", keys.header), ("state_key", keys.state),
               ("list_key", keys.list), ("body_key", keys.body))
    body = Keys(FIXED_FK).body
    for rid in (FIXED_RECORD_ID, bytes(16)):
        f.case(("body_key", body), ("record_id", rid), ("record_key", record_key(body, rid)))
    return f


def chunks_file():
    body = Keys(FIXED_FK).body
    rkey = record_key(body, FIXED_RECORD_ID)
    f = KatFile("Sealed data of one record: data is byte j = j mod 251 for j < length,\n"
                "padded with zero bytes to padded (pad 01: Padme; 00: off), cut into 65,536-byte chunks, each\n"
                "sealed with ChaCha20-Poly1305 IETF under record_key (the record key of\n"
                "subkeys.txt's first record). sealed is the whole sealed data where it is at most\n"
                "4,096 bytes; otherwise sealed_blake2b256 is the unkeyed BLAKE2b-256 of it, and\n"
                "tags always holds every chunk's 16-byte tag in order.")
    cases = [(n, False) for n in (0, 1, 65535, 65536, 65537, 131072)]
    cases += [(n, True) for n in (0, 1, 255, 256, 257, 65535, 65537)]
    for n, pad in cases:
        padded = padme(n) if pad else n
        sealed = seal_data(rkey, pattern(n), padded)
        assert len(sealed) == padded + TAG * chunk_count(padded)
        tags = b"".join(sealed[min((i + 1) * (CHUNK + TAG), len(sealed)) - TAG:
                               min((i + 1) * (CHUNK + TAG), len(sealed))]
                        for i in range(chunk_count(padded)))
        fields = [("record_key", rkey), ("length", u(n, 4)), ("pad", u(int(pad), 1)),
                  ("padded", u(padded, 4)), ("sealed_length", u(len(sealed), 8)), ("tags", tags)]
        if len(sealed) <= 4096:
            fields.append(("sealed", sealed))
        else:
            fields.append(("sealed_blake2b256", blake2b(sealed, 32)))
        f.case(*fields)
    return f


def padme_lengths():
    lengths = {0, 1, 255, 256, 257, 2**32 - 1}
    for k in range(8, 33):
        lengths |= {2**k - 1, 2**k, 2**k + 1}
    # Around the steps of the rounding: at each exponent E the step is 2^(E - S); the first length
    # above a step, the step itself, and where S changes (E = 15 -> 16, 31).
    for e in (8, 9, 12, 15, 16, 20, 24, 31):
        s = e.bit_length()
        step = 1 << (e - s)
        base = 1 << e
        lengths |= {base + step - 1, base + step, base + step + 1, base + 3 * step + 1}
    # The largest length whose padded length still fits 32 bits, and the first that does not.
    lengths |= {2**32 - 2**26, 2**32 - 2**26 + 1}
    return sorted(n for n in lengths if n < 2**32)


def padme_file():
    f = KatFile("Padme: padded (P) for a data length (L) with padding on; stored is the record's\n"
                "size on disk, 168 + P + 16 per chunk. Both as 8 bytes: a padded length of 2^32\n"
                "or more does not fit the meta's field, and a writer must refuse it.")
    for n in padme_lengths():
        p = padme(n)
        f.case(("length", u(n, 8)), ("padded", u(p, 8)), ("stored", u(stored_size(p), 8)))
    return f


HEADER_CASES = [
    # (record id, length, padded, date, name, nonce)
    (bytes(range(16)), 7, 256, (2024, 5, 17, 13, 45, 30), b"readme.txt", bytes(range(24))),
    (bytes(range(16, 32)), 70000, 71680, (1993, 5, 7, 9, 5, 58), "表日本語.txt".encode("cp932"),
     bytes(range(100, 124))),
    (bytes(16), 0, 0, (2107, 12, 31, 23, 59, 58), b"n" * 76 + b".txt", bytes([0xff] * 24)),
    (bytes([0xa5] * 16), 1, 256, (1980, 1, 1, 0, 0, 0), b"x", bytes([7] * 24)),
]


def headers_and_chain_files():
    keys = Keys(FIXED_FK)
    archive_id = bytes.fromhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf")
    headers = KatFile("Header blocks: nonce, then the meta sealed with XChaCha20-Poly1305 under\n"
                      "header_key (subkeys.txt's first case), additional data archive_id.\n"
                      "date: year (2), month, day, hour, minute, second, 0.")
    blocks = []
    for rid, n, p, date, name, nonce in HEADER_CASES:
        m = meta(rid, n, p, date, name)
        block = header_block(keys.header, archive_id, nonce, m)
        blocks.append(block)
        headers.case(("header_key", keys.header), ("archive_id", archive_id), ("nonce", nonce),
                     ("record_id", rid), ("length", u(n, 4)), ("padded", u(p, 4)),
                     ("date", date_bytes(date)), ("name", name), ("meta", m), ("header", block))
    chain = KatFile("The chain over the list: c0 = BLAKE2b-256 keyed with list_key over\n"
                    "archive_id; c(k+1) = the same over c(k), header k's nonce (24 bytes) and its\n"
                    "tag (last 16).\n"
                    "Headers are the first three of headers.txt; list_key is subkeys.txt's first.")
    c = chain_start(keys.list, archive_id)
    fields = [("list_key", keys.list), ("archive_id", archive_id), ("c0", c)]
    for i, block in enumerate(blocks[:3]):
        c = chain_next(keys.list, c, block)
        fields += [(f"header{i}", block), (f"c{i + 1}", c)]
    chain.case(*fields)
    # The same headers in another order give another value.
    c = chain_start(keys.list, archive_id)
    for block in (blocks[1], blocks[0], blocks[2]):
        c = chain_next(keys.list, c, block)
    chain.case(("list_key", keys.list), ("archive_id", archive_id), ("header0", blocks[1]),
               ("header1", blocks[0]), ("header2", blocks[2]), ("c3", c))
    return headers, chain


def superblock_file():
    f = KatFile("Superblocks, byte for byte (272 bytes), with what they are made of: kek from\n"
                "password, salt, t, m; the subkeys from fk; state is the 64-byte plain state.")
    cases = [
        (b"kat-strong", bytes(range(16)), bytes(range(16, 32)), FIXED_FK, bytes(range(32, 56)),
         bytes(range(56, 80)), 1, 8192, 0, 0, 272, None),
        (CP932_PASSWORD, bytes([0x5c] * 16), bytes([0xa0] * 16), bytes(range(200, 232)),
         bytes([1] * 24), bytes([2] * 24), 3, 8192, 7, 3, 1_000_000, bytes(range(32))),
        (b"", bytes(16), bytes(16), bytes(32), bytes(24), bytes(24), 2, 16384, 2**40 + 5,
         0xffffffff, 0xffffffff, bytes([0xee] * 32)),
    ]
    for (password, salt, aid, fk, wrap_nonce, state_nonce, t, m, gen, count, length,
         chain) in cases:
        keys = Keys(fk)
        if chain is None:
            chain = chain_start(keys.list, aid)
        k = kek(password, salt, t, m)
        st = state_bytes(gen, count, length, chain)
        sb = superblock(k, salt, aid, fk, wrap_nonce, state_nonce, t, m, st, keys.state)
        f.case(("password", password), ("salt", salt), ("archive_id", aid), ("fk", fk),
               ("wrap_nonce", wrap_nonce), ("state_nonce", state_nonce), ("t", u(t, 4)),
               ("m", u(m, 4)), ("generation", u(gen, 8)), ("count", u(count, 4)),
               ("length", u(length, 8)), ("chain", chain), ("kek", k), ("state_key", keys.state),
               ("state", st), ("superblock", sb))
    return f


def fixed_random_file():
    f = KatFile("Fixed randomness: base = BLAKE2b-256 of text (the bytes of ZOL_FIXED_RANDOM);\n"
                "draw k of n bytes = randombytes_buf_deterministic(n, BLAKE2b-256 keyed with base\n"
                "over k as 8 bytes). drawK holds draw K of the sizes a new archive with two locks\n"
                "takes: salt 16, archive id 16, FK 32, wrap nonce 24, state nonce 24, then per\n"
                "record id 16 and header nonce 24, then the state nonce 24 of the commit.")
    sizes = [16, 16, 32, 24, 24, 16, 24, 16, 24, 24]
    for text in (b"kat", b"", b"zol strong 1"):
        draw = FixedRandom(text)
        fields = [("text", text), ("base", draw.base), ("seed0", draw.seed(0))]
        fields += [(f"draw{k}", draw(n)) for k, n in enumerate(sizes)]
        f.case(*fields)
    # A longer draw k continues the same stream: its first bytes are those of a shorter one, so a
    # draw of the wrong size shows only in the bytes behind.
    draw = FixedRandom(b"kat")
    f.case(("text", b"kat"), ("draw0_of_64", draw(64)))
    return f


ARCHIVES = [
    {
        "file": "zol-pad.zol",
        "fixed_random": b"kat-1",
        "password": b"kat-strong",
        "t": 1, "m": 8192, "pad": True,
        "locks": [
            (b"readme.txt", (2024, 5, 17, 13, 45, 30), b"hello\r\n"),
            ("表日本語.txt".encode("cp932"), (1993, 5, 7, 9, 5, 58), pattern(300, 7)),
            (b"empty", (1980, 1, 1, 0, 0, 0), b""),
        ],
    },
    {
        "file": "zol-nopad.zol",
        "fixed_random": b"kat-2",
        "password": CP932_PASSWORD,
        "t": 1, "m": 8192, "pad": False,
        "locks": [
            (b"a.txt", (2026, 12, 31, 23, 59, 58), b"strong\n" * 40),
            (b"b.bin", (2000, 2, 29, 12, 0, 0), pattern(500, 3)),
        ],
    },
]


# WINZOL's new archive of the same locks: a change per lock.
ARCHIVES += [dict(inputs, file="win" + inputs["file"], change_per_lock=True) for inputs in ARCHIVES]


def archive_table(inputs, raw: bytes) -> str:
    f = KatFile(f"{inputs['file']}: the inputs it was built from (README.md), then each record's\n"
                "offset, its stored size and its lock: name, date, data.")
    f.case(("fixed_random", inputs["fixed_random"]), ("password", inputs["password"]),
           ("t", u(inputs["t"], 4)), ("m", u(inputs["m"], 4)), ("pad", u(int(inputs["pad"]), 1)),
           ("size", u(len(raw), 8)))
    offset = SUPERBLOCK_LENGTH
    for name, date, data in inputs["locks"]:
        p = padme(len(data)) if inputs["pad"] else len(data)
        f.case(("record", u(offset, 8)), ("stored", u(stored_size(p), 8)), ("name", name),
               ("date", date_bytes(date)), ("length", u(len(data), 4)), ("padded", u(p, 4)),
               ("data", data))
        offset += stored_size(p)
    assert offset == len(raw)
    return f.text()


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "tests", "engine", "format",
                                                     "strong_kat")
    os.makedirs(out, exist_ok=True)
    headers, chain = headers_and_chain_files()
    texts = {
        "argon2id.txt": argon2id_file(), "subkeys.txt": subkeys_file(),
        "chunks.txt": chunks_file(), "padme.txt": padme_file(), "headers.txt": headers,
        "chain.txt": chain, "superblock.txt": superblock_file(),
        "fixed_random.txt": fixed_random_file(),
    }
    for name, f in texts.items():
        with open(os.path.join(out, name), "w", encoding="ascii", newline="\n") as w:
            w.write(f.text())
    for inputs in ARCHIVES:
        raw = build_archive(inputs["fixed_random"], inputs["password"], inputs["t"], inputs["m"],
                            inputs["locks"], inputs["pad"], inputs.get("change_per_lock", False))
        with open(os.path.join(out, inputs["file"]), "wb") as w:
            w.write(raw)
        with open(os.path.join(out, inputs["file"] + ".txt"), "w", encoding="ascii",
                  newline="\n") as w:
            w.write(archive_table(inputs, raw))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
