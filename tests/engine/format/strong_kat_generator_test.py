#!/usr/bin/env python3
"""The strong format's known answers: regenerated, they equal the committed files; the verifier
finds the committed archives sound, lists what their tables say, and gives each kind of damage its
own verdict.

Usage: strong_kat_generator_test.py TOOLS_KAT_DIR KAT_DIR
"""
import ctypes
import ctypes.util
import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS, KAT = sys.argv[1], sys.argv[2]
sys.path.insert(0, TOOLS)
import strong_kat as s  # noqa: E402
import strong_verify as v  # noqa: E402


def read_cases(path):
    """The paragraphs of a known-answer file, each a dict of name to bytes."""
    cases, case = [], {}
    with open(path, encoding="ascii") as f:
        for line in f.read().split("\n"):
            if line.startswith("#"):
                continue
            if not line.strip():
                if case:
                    cases.append(case)
                case = {}
                continue
            name, value = line.split(" = ") if " = " in line else (line.rstrip(" ="), "")
            case[name] = bytes.fromhex(value)
    if case:
        cases.append(case)
    return cases


def le(b: bytes) -> int:
    return int.from_bytes(b, "little")


class Regenerated(unittest.TestCase):
    def test_every_file_is_as_committed(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(s.main(["strong_kat.py", out]), 0)
            made = sorted(os.listdir(out))
            committed = sorted(n for n in os.listdir(KAT) if n != "README.md")
            self.assertEqual(made, committed)
            for name in made:
                with open(os.path.join(out, name), "rb") as a, open(os.path.join(KAT, name),
                                                                    "rb") as b:
                    new, old = a.read(), b.read()
                if new != old:
                    at = next(i for i in range(min(len(new), len(old)) + 1)
                              if i == min(len(new), len(old)) or new[i] != old[i])
                    line = old[:at].count(b"\n") + 1
                    self.fail(f"{name} differs from byte {at} (line {line})")

    def test_every_text_file_parses(self):
        for name in sorted(os.listdir(KAT)):
            if name.endswith(".txt"):
                with self.subTest(name):
                    self.assertTrue(read_cases(os.path.join(KAT, name)))

    def test_subkeys_are_libsodiums_kdf(self):
        # The one primitive built here from hashlib rather than taken from libsodium.
        found = ctypes.util.find_library("sodium")
        if not found:
            self.skipTest("libsodium not loadable")
        lib = ctypes.CDLL(found)
        self.assertGreaterEqual(lib.sodium_init(), 0)
        for case in read_cases(os.path.join(KAT, "subkeys.txt")):
            if "fk" not in case:
                continue
            for i, name in enumerate(("header_key", "state_key", "list_key", "body_key"), 1):
                out = ctypes.create_string_buffer(32)
                self.assertEqual(lib.crypto_kdf_derive_from_key(
                    out, ctypes.c_size_t(32), ctypes.c_uint64(i), b"ZOLSTRNG", case["fk"]), 0)
                self.assertEqual(out.raw, case[name], name)


def table(name):
    cases = read_cases(os.path.join(KAT, name + ".txt"))
    return cases[0], cases[1:]


class KnownArchives(unittest.TestCase):
    def test_sound_and_listed_as_their_tables(self):
        for name in ("zol-pad.zol", "zol-nopad.zol"):
            with self.subTest(name):
                head, records = table(name)
                with open(os.path.join(KAT, name), "rb") as f:
                    raw = f.read()
                self.assertEqual(len(raw), le(head["size"]))
                out = io.StringIO()
                self.assertEqual(v.verify(raw, head["password"], 0, out), v.SOUND)
                lines = out.getvalue().splitlines()
                self.assertIn(f"t {le(head['t'])} m {le(head['m'])} generation 1 "
                              f"count {len(records)} length {len(raw)}", lines[0])
                self.assertEqual(len(lines), 1 + len(records))
                for line, r in zip(lines[1:], records):
                    y, mo, d, h, mi, sec, _ = struct.unpack("<HBBBBBB", r["date"])
                    self.assertEqual(
                        line.split()[:8],
                        [str(le(r["record"])), str(le(r["stored"])), str(le(r["length"])),
                         str(le(r["padded"])), f"{y:04}-{mo:02}-{d:02}",
                         f"{h:02}:{mi:02}:{sec:02}", s.blake2b(r["data"], 32).hex(),
                         r["name"].hex()])


def resum(b: bytearray) -> bytearray:
    b[256:272] = s.blake2b(bytes(b[:256]), 16)
    return b


def flip(at, bit=0, fix=False):
    def f(b):
        b[at] ^= 1 << bit
        return resum(b) if fix else b
    return f


def put(at, fmt, value, fix=True):
    def f(b):
        struct.pack_into(fmt, b, at, value)
        return resum(b) if fix else b
    return f


class Tampered(unittest.TestCase):
    """Each change to a sound archive and the verdict it must get."""

    PASSWORD = b"kat-strong"

    @classmethod
    def setUpClass(cls):
        # Three locks, the middle one of three chunks, pad off so the chunk edges are exact; the
        # first and the last of one size, so that only the chain tells them apart.
        cls.locks = [(b"one", (2020, 1, 2, 3, 4, 6), s.pattern(10)),
                     (b"three", (2021, 6, 7, 8, 9, 10), s.pattern(2 * s.CHUNK + 5, 3)),
                     (b"last", (2022, 11, 12, 13, 14, 16), s.pattern(10, 5))]
        cls.raw = s.build_archive(b"tamper", cls.PASSWORD, 1, 8192, cls.locks, pad=False)
        out = io.StringIO()
        assert v.verify(cls.raw, cls.PASSWORD, 0, out) == v.SOUND, out.getvalue()
        cls.offsets = [int(line.split()[0]) for line in out.getvalue().splitlines()[1:]]
        cls.sizes = [int(line.split()[1]) for line in out.getvalue().splitlines()[1:]]
        cls.other = s.build_archive(b"other", cls.PASSWORD, 1, 8192, cls.locks[:1], pad=False)

    def record(self, i):
        return self.raw[self.offsets[i]:self.offsets[i] + self.sizes[i]]

    def verdict(self, raw, password=None):
        try:
            return v.verify(bytes(raw), password or self.PASSWORD, 0, io.StringIO())
        except v.Verdict as e:
            return e.code

    def fk(self):
        sb = self.raw[:s.SUPERBLOCK_LENGTH]
        k = s.kek(self.PASSWORD, sb[s.SB_SALT:s.SB_SALT + 16], 1, 8192)
        return s.xopen(k, sb[s.SB_WRAP_NONCE:s.SB_WRAPPED_FK], sb[s.SB_WRAPPED_FK:s.SB_STATE_NONCE],
                       sb[:s.SB_WRAP_NONCE])

    def archive_id(self):
        return self.raw[s.SB_ARCHIVE_ID:s.SB_WRAP_NONCE]

    def with_state(self, keys, state):
        sb = bytearray(self.raw[:s.SUPERBLOCK_LENGTH])
        sb[s.SB_STATE:s.SB_RESERVED2] = s.xseal(keys.state, bytes(sb[s.SB_STATE_NONCE:s.SB_STATE]),
                                                state, bytes(sb[:s.SB_STATE_NONCE]))
        return bytes(resum(sb))

    def test_table(self):
        r0, r1, r2 = self.offsets
        chunk1 = r1 + s.HEADER_LENGTH + s.CHUNK + s.TAG
        chunk2 = chunk1 + s.CHUNK + s.TAG
        end = len(self.raw)
        cases = [
            ("magic", flip(1), v.NOT_STRONG),
            ("cut inside the magic", lambda b: b[:10], v.NOT_STRONG),
            ("version 2", put(16, "<H", 2, fix=False), v.NEWER),
            ("version 0", put(16, "<H", 0), v.DAMAGED),
            ("cut inside the superblock", lambda b: b[:271], v.DAMAGED),
            ("length field", put(18, "<H", 273), v.DAMAGED),
            ("checksum", flip(270), v.DAMAGED),
            ("sealed FK, checksum left", flip(100), v.DAMAGED),
            ("flags", flip(23, 7, fix=True), v.DAMAGED),
            ("KDF id", put(24, "<B", 2), v.DAMAGED),
            ("lanes", put(25, "<B", 2), v.DAMAGED),
            ("reserved after lanes", flip(27, 0, fix=True), v.DAMAGED),
            ("reserved after the state", flip(250, 0, fix=True), v.DAMAGED),
            ("t 0", put(28, "<I", 0), v.COST),
            ("t 17", put(28, "<I", 17), v.COST),
            ("m below 8 MiB", put(32, "<I", 8191), v.COST),
            ("m 5 GiB", put(32, "<I", 5 * 1024 * 1024), v.COST),
            ("t 2: another KEK", put(28, "<I", 2), v.WRONG_PASSWORD),
            ("salt", flip(40, 0, fix=True), v.WRONG_PASSWORD),
            ("archive id", flip(60, 0, fix=True), v.WRONG_PASSWORD),
            ("wrap nonce", flip(70, 0, fix=True), v.WRONG_PASSWORD),
            ("sealed FK", flip(100, 0, fix=True), v.WRONG_PASSWORD),
            ("FK tag", flip(139, 0, fix=True), v.WRONG_PASSWORD),
            ("state nonce", flip(150, 0, fix=True), v.DAMAGED),
            ("sealed state", flip(170, 0, fix=True), v.DAMAGED),
            ("state tag", flip(243, 0, fix=True), v.DAMAGED),
            ("header nonce", flip(r1 + 3), v.DAMAGED),
            ("header meta", flip(r1 + 24 + 40), v.DAMAGED),
            ("header tag", flip(r1 + 167), v.DAMAGED),
            ("first chunk", flip(r1 + s.HEADER_LENGTH + 5), v.LOCK_DAMAGED),
            ("middle chunk", flip(chunk1 + 100), v.LOCK_DAMAGED),
            ("last chunk", flip(chunk2 + 2), v.LOCK_DAMAGED),
            ("a chunk's tag", flip(chunk1 - 1), v.LOCK_DAMAGED),
            ("cut behind the first record", lambda b: b[:r1], v.DAMAGED),
            ("cut behind the second record", lambda b: b[:r2], v.DAMAGED),
            ("cut behind the superblock", lambda b: b[:s.SUPERBLOCK_LENGTH], v.DAMAGED),
            ("cut at a chunk boundary", lambda b: b[:chunk1], v.DAMAGED),
            ("cut inside the last chunk", lambda b: b[:end - 1], v.DAMAGED),
            ("a byte appended", lambda b: b + b"\0", v.DAMAGED),
            ("two records swapped",
             lambda b: b[:r0] + self.record(1) + self.record(0) + self.record(2), v.DAMAGED),
            ("the first and the last swapped",
             lambda b: b[:r0] + self.record(2) + self.record(1) + self.record(0), v.DAMAGED),
            ("the first in place of the last", lambda b: b[:r2] + self.record(0), v.DAMAGED),
            ("a record duplicated at the end", lambda b: b + self.record(0), v.DAMAGED),
            ("a record from another archive, same password",
             lambda b: b[:r2] + self.other[s.SUPERBLOCK_LENGTH:], v.DAMAGED),
            ("the last record dropped, nothing else", lambda b: b[:r2], v.DAMAGED),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.verdict(change(bytearray(self.raw))), expected)
        with self.subTest("wrong password"):
            self.assertEqual(self.verdict(self.raw, b"kat-strong!"), v.WRONG_PASSWORD)

    def test_middle_chunk_sealed_as_last(self):
        keys = s.Keys(self.fk())
        r1 = self.offsets[1]
        meta = s.xopen(keys.header, self.raw[r1:r1 + 24], self.raw[r1 + 24:r1 + 168],
                       self.archive_id())
        rkey = s.record_key(keys.body, meta[:16])
        at = r1 + s.HEADER_LENGTH + s.CHUNK + s.TAG
        sealed = self.raw[at:at + s.CHUNK + s.TAG]
        plain = s.open_chunk(rkey, 1, False, sealed)
        self.assertIsNotNone(plain)
        forged = s.sodium.crypto_aead_chacha20poly1305_ietf_encrypt(
            plain, None, s.chunk_nonce(1, True), rkey)
        b = bytearray(self.raw)
        b[at:at + len(forged)] = forged
        self.assertEqual(self.verdict(b), v.LOCK_DAMAGED)

    def test_padding_not_zero(self):
        # A lock sealed with a nonzero byte in its padding, by a writer that holds the keys.
        keys = s.Keys(self.fk())
        r0 = self.offsets[0]
        meta = s.xopen(keys.header, self.raw[r0:r0 + 24], self.raw[r0 + 24:r0 + 168],
                       self.archive_id())
        length = le(meta[16:20])
        padded_meta = meta[:20] + struct.pack("<I", length + 1) + meta[24:]
        header = s.header_block(keys.header, self.archive_id(), self.raw[r0:r0 + 24], padded_meta)
        body = s.seal_data(s.record_key(keys.body, meta[:16]), s.pattern(length) + b"\x01",
                           length + 1)
        # The new tag changes the chain: the state is sealed again so the walk passes.
        records = header + body + self.raw[self.offsets[1]:]
        chain = s.chain_start(keys.list, self.archive_id())
        for h in (header, self.record(1)[:168], self.record(2)[:168]):
            chain = s.chain_next(keys.list, chain, h)
        state = s.state_bytes(1, 3, s.SUPERBLOCK_LENGTH + len(records), chain)
        self.assertEqual(self.verdict(self.with_state(keys, state) + records), v.LOCK_DAMAGED)

    def test_state_not_as_the_walk(self):
        # A writer holding the keys that seals a state not matching its records.
        keys = s.Keys(self.fk())
        records = self.raw[s.SUPERBLOCK_LENGTH:]
        chain = s.chain_start(keys.list, self.archive_id())
        for i in range(3):
            chain = s.chain_next(keys.list, chain, self.record(i)[:168])
        n, length = 3, len(self.raw)
        cases = [
            ("as the walk, generation 9", s.state_bytes(9, n, length, chain), v.SOUND),
            ("count one more", s.state_bytes(1, n + 1, length, chain), v.DAMAGED),
            ("count one less", s.state_bytes(1, n - 1, length, chain), v.DAMAGED),
            ("length one more", s.state_bytes(1, n, length + 1, chain), v.DAMAGED),
            ("length one less", s.state_bytes(1, n, length - 1, chain), v.DAMAGED),
            ("chain of two records", s.state_bytes(1, n, length, s.chain_start(
                keys.list, self.archive_id())), v.DAMAGED),
            ("reserved after the count",
             s.state_bytes(1, n, length, chain)[:12] + b"\1" + s.state_bytes(1, n, length,
                                                                             chain)[13:],
             v.DAMAGED),
            ("reserved at the end", s.state_bytes(1, n, length, chain)[:63] + b"\1", v.DAMAGED),
        ]
        for name, state, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.verdict(self.with_state(keys, state) + records), expected)

    def test_meta_checks(self):
        # Header 0's meta changed and sealed again at its nonce, the chain and state to match.
        keys = s.Keys(self.fk())
        r0 = self.offsets[0]
        nonce = self.raw[r0:r0 + 24]
        meta = s.xopen(keys.header, nonce, self.raw[r0 + 24:r0 + 168], self.archive_id())
        length = le(meta[16:20])

        def edited(at, value):
            return meta[:at] + value + meta[at + len(value):]

        cases = [
            ("as written", meta, v.SOUND),
            ("padded below length", edited(20, struct.pack("<I", length - 1)), v.DAMAGED),
            ("length above padded", edited(16, struct.pack("<I", length + 1)), v.DAMAGED),
            ("padded past the data", edited(20, struct.pack("<I", length + 1)), v.DAMAGED),
            ("empty name", edited(32, bytes(80)), v.DAMAGED),
            ("a byte behind the name", edited(32 + 79, b"x"), v.DAMAGED),
            ("reserved", edited(127, b"\1"), v.DAMAGED),
        ]
        for name, new_meta, expected in cases:
            with self.subTest(name):
                header = s.header_block(keys.header, self.archive_id(), nonce, new_meta)
                records = header + self.raw[r0 + 168:]
                chain = s.chain_start(keys.list, self.archive_id())
                for h in (header, self.record(1)[:168], self.record(2)[:168]):
                    chain = s.chain_next(keys.list, chain, h)
                state = s.state_bytes(1, 3, s.SUPERBLOCK_LENGTH + len(records), chain)
                self.assertEqual(self.verdict(self.with_state(keys, state) + records), expected)

    def test_behind_a_stub(self):
        stub = b"\x7fELF" + s.MAGIC + bytes(300) + s.MAGIC[:8]
        self.assertEqual(v.find_archive(stub + self.raw), len(stub))
        out = io.StringIO()
        self.assertEqual(v.verify(stub + self.raw, self.PASSWORD, len(stub), out), v.SOUND)
        self.assertEqual(len(out.getvalue().splitlines()), 4)

    def test_program_exit_status(self):
        path = os.path.join(KAT, "zol-pad.zol")
        for args, code, text in ((["-p", "kat-strong"], v.SOUND, "sound"),
                                 (["-p", "kat-strong?"], v.WRONG_PASSWORD, "wrong password"),
                                 (["-x", "6b61742d7374726f6e67"], v.SOUND, "sound")):
            with self.subTest(args):
                run = subprocess.run([sys.executable, os.path.join(TOOLS, "strong_verify.py")]
                                     + args + [path], capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(run.stderr.strip(), text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
