#!/usr/bin/env python3
"""Writes the stand-in firmware images of the editions as Intel HEX.

We do not ship the pad's real firmware; each edition carries a stand-in image made here, the same
bytes every time. It looks like a small Cortex-M0 application: a vector table, code-like bytes,
a constant area and an erased (0xFF) tail, followed by a trim block whose bytes make the image's
checksum come out at the edition's expected value.

  second: Sum16 of the image bytes is 0x838B.
  third:  the bytes are enciphered for the loader (sim/Cipher.h). Sum16 of the stored bytes is
          0x05A7; after the loader deciphers them, the Sum16 of the flash is 0xD532.

Usage: editions/make_standin.py            (rewrites editions/*/firmware.hex)
"""

import os
import random

IMAGE_SIZE = 0x10F80          # a little under the 0x11000-byte application flash
TRIM_OFFSET = 0x10C00         # trim block, in the erased tail
TRIM_SIZE = 0x300
HERE = os.path.dirname(os.path.abspath(__file__))


CIPHER_KEY = 0x48A1D5E3


def keystream(address):
    """The two keystream bytes (mask, offset) of the loader cipher at one flash address; the
    same function as sim/Cipher.cpp."""
    state = (address ^ CIPHER_KEY) & 0xFFFFFFFF
    state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
    state ^= state >> 15
    state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
    return (state >> 24) & 0xFF, (state >> 16) & 0xFF


def encipher(address, plain):
    mask, offset = keystream(address)
    return ((plain ^ mask) + offset) & 0xFF


def decipher(address, stored):
    mask, offset = keystream(address)
    return ((stored - offset) & 0xFF) ^ mask


def plain_image(seed, size=IMAGE_SIZE):
    rnd = random.Random(seed)
    img = bytearray(size)
    # Vector table: initial stack pointer, then odd (Thumb) handler addresses.
    words = [0x20001000] + [0x000000C1 + 4 * rnd.randrange(0, 0x400) | 1 for _ in range(47)]
    for i, w in enumerate(words):
        img[4 * i:4 * i + 4] = w.to_bytes(4, "little")
    # Code: 16-bit Thumb-looking half-words.
    code_end = 0xC800
    for off in range(0xC0, code_end, 2):
        op = rnd.choice([0x4800, 0x6800, 0x2000, 0xB500, 0xBD00, 0x4770, 0xF000, 0xD000, 0x1C00])
        hw = op | rnd.randrange(0, 0x100)
        img[off:off + 2] = hw.to_bytes(2, "little")
    # Constants: lookup tables and strings.
    off = code_end
    text = b"Halvern pad firmware V14 20160722\0"
    while off < 0xF000:
        if rnd.random() < 0.2:
            chunk = text
        else:
            chunk = bytes(rnd.randrange(0, 0x80) for _ in range(32))
        chunk = chunk[:0xF000 - off]
        img[off:off + len(chunk)] = chunk
        off += len(chunk)
    # Erased tail up to the trim block and after it.
    for i in range(0xF000, size):
        img[i] = 0xFF
    for i in range(TRIM_OFFSET, TRIM_OFFSET + TRIM_SIZE):
        img[i] = 0x00
    return img


def sum16(data):
    return sum(data) & 0xFFFF


def trim_plain(img, target):
    """Sets the trim block so that Sum16 of the image is `target`."""
    need = (target - sum16(img)) & 0xFFFF
    for i in range(TRIM_OFFSET, TRIM_OFFSET + TRIM_SIZE):
        b = min(need, 0xFF)
        img[i] = b
        need -= b
    assert need == 0 and sum16(img) == target


def trim_enciphered(plain, plain_target, stored_target):
    """Chooses the trim block so that the plain image sums to plain_target and the enciphered one
    to stored_target. The first half of the block sets the stored sum; pairs in the second half
    then move the plain sum while keeping the stored sum."""
    half = 0x100
    first = range(TRIM_OFFSET, TRIM_OFFSET + half)
    for i in range(TRIM_OFFSET + half, TRIM_OFFSET + TRIM_SIZE):
        plain[i] = 0x80  # room to move both ways
    stored = bytearray(encipher(i, b) for i, b in enumerate(plain))
    for i in first:
        stored[i] = 0
    need = (stored_target - sum16(stored)) & 0xFFFF
    for i in first:
        b = min(need, 0xFF)
        stored[i] = b
        need -= b
    if need:
        raise SystemExit("the trim block is too small for the stored checksum")
    plain[:] = bytes(decipher(i, b) for i, b in enumerate(stored))

    second = list(range(TRIM_OFFSET + half, TRIM_OFFSET + TRIM_SIZE))
    for i, j in zip(second[0::2], second[1::2]):
        dp = (plain_target - sum16(plain)) & 0xFFFF
        dp = dp - 0x10000 if dp >= 0x8000 else dp
        if dp == 0:
            break
        best = None
        for d in range(-255, 256):
            si, sj = stored[i] + d, stored[j] - d
            if not (0 <= si <= 255 and 0 <= sj <= 255):
                continue
            change = (decipher(i, si) - plain[i]) + (decipher(j, sj) - plain[j])
            if best is None or abs(dp - change) < best[0]:
                best = (abs(dp - change), si, sj)
        _, stored[i], stored[j] = best
        plain[i], plain[j] = decipher(i, stored[i]), decipher(j, stored[j])
    if sum16(plain) != plain_target or sum16(stored) != stored_target:
        raise SystemExit("could not trim the enciphered image")
    return stored


def to_hex(data):
    lines = [":020000040000FA"]
    for off in range(0, len(data), 32):
        if off and off % 0x10000 == 0:
            upper = off >> 16
            rec = [2, 0, 0, 4, upper >> 8, upper & 0xFF]
            lines.append(":" + "".join(f"{b:02X}" for b in rec) + f"{(-sum(rec)) & 0xFF:02X}")
        # 32-byte records, 16-byte ones in the erased tail.
        step = 16 if off >= 0xF000 else 32
        for sub in range(off, min(off + 32, len(data)), step):
            chunk = data[sub:sub + step]
            addr = sub & 0xFFFF
            rec = [len(chunk), addr >> 8, addr & 0xFF, 0] + list(chunk)
            lines.append(":" + "".join(f"{b:02X}" for b in rec) + f"{(-sum(rec)) & 0xFF:02X}")
    lines.append(":00000001FF")
    return "\n".join(lines) + "\n"


def write(edition, data):
    path = os.path.join(HERE, edition, "firmware.hex")
    with open(path, "w", newline="\n") as f:
        f.write(to_hex(data))
    print(f"{path}: {len(data)} bytes, Sum16 0x{sum16(data):04X}")


def main():
    second = plain_image(2)
    trim_plain(second, 0x838B)
    write("second", second)

    # The cipher works byte by byte and keeps the lowest bit up to the keystream's, so the parity
    # of the plain sum follows from the stored sum: pick the first size (in steps of one record)
    # where the two agree.
    size = IMAGE_SIZE
    while (sum(sum(keystream(i)) for i in range(size)) + 0xD532 + 0x05A7) % 2:
        size -= 16
    third_plain = plain_image(3, size)
    third_stored = trim_enciphered(third_plain, 0xD532, 0x05A7)
    assert sum16(third_plain) == 0xD532 and sum16(third_stored) == 0x05A7
    write("third", third_stored)


if __name__ == "__main__":
    main()
