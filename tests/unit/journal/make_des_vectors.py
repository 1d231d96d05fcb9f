#!/usr/bin/env python3
"""Prints the block-cipher vectors that des_cipher_test.cpp reads (des_vectors.txt).

This is a second, deliberately plain implementation of the journal cipher, written from the
description of its conventions and not from the C++ code: a table of expected blocks made this way
catches a mistake that a round trip through the C++ code alone would hide.

The same routine computes standard DES when its three conventions are switched back (bits taken from
the most significant end, S-box values most significant bit first, halves exchanged at the end). The
standard form is checked against published vectors before anything is printed, which proves the
tables typed in below; the journal form differs from it only by the three switches.

Run:  python3 make_des_vectors.py > des_vectors.txt

Each printed line is:  FORM KEY-HEX PLAIN-HEX RESULT-HEX
  veld      the journal cipher (single form for an 8-byte key, two-key triple form for 9 to 16)
  fips      standard DES (single, or triple E-D-E for a 16-byte key) of the same key and block
  fips-rev  standard DES with every byte of key, block and result bit-reversed around it
"""

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
      57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]

FP = [40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
      38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
      36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
      34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25]

E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
     16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]

P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]

PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
       10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
       63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
       14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]

PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
       26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]

SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]

SBOX = [
    [[14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7],
     [0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8],
     [4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0],
     [15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13]],
    [[15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10],
     [3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5],
     [0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15],
     [13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9]],
    [[10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8],
     [13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1],
     [13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7],
     [1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12]],
    [[7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15],
     [13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9],
     [10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4],
     [3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14]],
    [[2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9],
     [14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6],
     [4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14],
     [11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3]],
    [[12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11],
     [10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8],
     [9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6],
     [4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13]],
    [[4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1],
     [13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6],
     [1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2],
     [6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12]],
    [[13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7],
     [1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2],
     [7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8],
     [2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11]],
]


class Form:
    """The three switches between the journal cipher and standard DES."""

    def __init__(self, low_bit_first, sbox_low_bit_first, exchange_halves):
        self.low_bit_first = low_bit_first
        self.sbox_low_bit_first = sbox_low_bit_first
        self.exchange_halves = exchange_halves


VELD = Form(True, True, False)
FIPS = Form(False, False, True)


def to_bits(data, form):
    bits = []
    for byte in data:
        for k in range(8):
            shift = k if form.low_bit_first else 7 - k
            bits.append((byte >> shift) & 1)
    return bits


def to_bytes(bits, form):
    out = bytearray(len(bits) // 8)
    for n, bit in enumerate(bits):
        k = n % 8
        shift = k if form.low_bit_first else 7 - k
        out[n // 8] |= bit << shift
    return bytes(out)


def permute(bits, table):
    return [bits[t - 1] for t in table]


def schedule(key8, form):
    cd = permute(to_bits(key8, form), PC1)
    c, d = cd[:28], cd[28:]
    keys = []
    for shift in SHIFTS:
        c = c[shift:] + c[:shift]
        d = d[shift:] + d[:shift]
        keys.append(permute(c + d, PC2))
    return keys


def f(r, k, form):
    x = [a ^ b for a, b in zip(permute(r, E), k)]
    out = []
    for j in range(8):
        b = x[6 * j:6 * j + 6]
        v = SBOX[j][2 * b[0] + b[5]][8 * b[1] + 4 * b[2] + 2 * b[3] + b[4]]
        four = [(v >> s) & 1 for s in range(4)]     # least significant first
        if not form.sbox_low_bit_first:
            four.reverse()
        out += four
    return permute(out, P)


def block(data8, keys, form, decipher):
    bits = permute(to_bits(data8, form), IP)
    left, right = bits[:32], bits[32:]
    if form.exchange_halves:
        # Standard DES: the same rounds in both directions with the key order reversed, and the
        # halves exchanged before the final permutation.
        order = reversed(keys) if decipher else keys
        for k in order:
            left, right = right, [a ^ b for a, b in zip(left, f(right, k, form))]
        left, right = right, left
    elif not decipher:
        for k in keys:
            left, right = right, [a ^ b for a, b in zip(left, f(right, k, form))]
    else:
        for k in reversed(keys):
            left, right = [a ^ b for a, b in zip(right, f(left, k, form))], left
    return to_bytes(permute(left + right, FP), form)


def encipher(key, data8, form):
    """Single form for a key of up to 8 bytes, two-key triple E-D-E for 9 to 16 (zero-filled)."""
    area = key + bytes(16 - len(key))
    k1 = schedule(area[:8], form)
    if len(key) <= 8:
        return block(data8, k1, form, False)
    k2 = schedule(area[8:], form)
    out = block(data8, k1, form, False)
    out = block(out, k2, form, True)
    return block(out, k1, form, False)


def reverse_bits(data):
    return bytes(int('{:08b}'.format(b)[::-1], 2) for b in data)


def check_standard_tables():
    published = [
        ("133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"),
        ("0E329232EA6D0D73", "8787878787878787", "0000000000000000"),
        ("0101010101010101", "95F8A5E5DD31D900", "8000000000000000"),
        ("0101010101010101", "0000000000000000", "8CA64DE9C1B123A7"),
        ("FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"),
    ]
    for key, plain, expected in published:
        got = encipher(bytes.fromhex(key), bytes.fromhex(plain), FIPS).hex().upper()
        assert got == expected, (key, plain, got, expected)
        keys = schedule(bytes.fromhex(key), FIPS)
        back = block(bytes.fromhex(expected), keys, FIPS, True).hex().upper()
        assert back == plain, (key, expected, back)


def main():
    check_standard_tables()
    cases = [
        (b"ABCDEFGH", b"\x00" * 8),
        (b"ABCDEFGH", b"01234567"),
        (b"12345678", bytes(range(1, 9))),
        (b"\x13\x34\x57\x79\x9B\xBC\xDF\xF1", bytes.fromhex("0123456789ABCDEF")),
        (b"\xFF" * 8, b"\xFF" * 8),
        (b"A", b"\x80" * 8),                           # short key: zero-filled to 8 bytes
        (b"ABCDEFGHI", b"journal!"),                   # 9 characters: triple form
        (b"KDTQ5WLZEUGJXSR7", b"<2013-04"),            # the default journal key
        (b"KDTQ5WLZEUGJXSR7", b"\r\n\x00\x00\x00\x00\x00\x00"),
        (b"KDTQ5WLZEUGJXSR7", bytes.fromhex("BFAACCCCA3A80000")),
        (b"0123456789ABCDEF", bytes.fromhex("FEDCBA9876543210")),
    ]
    for key, plain in cases:
        line = [key.hex().upper(), plain.hex().upper()]
        print("veld", *line, encipher(key, plain, VELD).hex().upper())
        print("fips", *line, encipher(key, plain, FIPS).hex().upper())
        rev = reverse_bits(encipher(reverse_bits(key), reverse_bits(plain), FIPS))
        print("fips-rev", *line, rev.hex().upper())


if __name__ == "__main__":
    main()
