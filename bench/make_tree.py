#!/usr/bin/env python3
"""Writes a seeded benchmark tree; the same arguments always give the same bytes.

make_tree.py big DIR     300 files of 1-20 MiB (about 1.6 GB), 10% duplicates
make_tree.py small DIR   60,000 files of 200 B-32 KiB in 3,000 directories (about 400 MB),
                         20% duplicates, 1% empty
make_tree.py one DIR     one file of 1 GiB
"""
import os
import random
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def files(root, count, per_dir, low, high, skew, duplicate_share, empty_share, seed):
    rng = random.Random(seed)
    originals = []  # (size, seed) of each original, so a duplicate can be made again
    for i in range(count):
        path = os.path.join(root, "d%04d" % (i // per_dir), "f%05d" % i)
        roll = rng.random()
        if roll < empty_share:
            size, content_seed = 0, 0
        elif roll < empty_share + duplicate_share and originals:
            size, content_seed = originals[rng.randrange(len(originals))]
        else:
            # Sizes lean towards low, as on real disks: a high power of a
            # uniform draw.
            size = low + int((high - low) * rng.random() ** skew)
            content_seed = rng.getrandbits(64)
            originals.append((size, content_seed))
        write(path, random.Random(content_seed).randbytes(size))


def main():
    kind, root = sys.argv[1], sys.argv[2]
    if os.path.exists(root):
        return  # already made by an earlier run
    if kind == "big":
        files(root + ".part", 300, 30, 1 << 20, 20 << 20, 3.5, 0.10, 0.0, 300)
    elif kind == "small":
        files(root + ".part", 60000, 20, 200, 32 << 10, 4.0, 0.20, 0.01, 60000)
    elif kind == "one":
        rng = random.Random(1)
        os.makedirs(root + ".part")
        with open(os.path.join(root + ".part", "one"), "wb") as f:
            for _ in range(1024):
                f.write(rng.randbytes(1 << 20))
    else:
        sys.exit("unknown kind " + kind)
    os.rename(root + ".part", root)


main()
