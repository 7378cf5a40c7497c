#!/usr/bin/env python3
"""An ISO 9660 image of N empty folders in its root (default 400,000, about 840 MB) added by
shelvarium-cli, against `bsdtar -tf` of the same image: best of RUNS each (warm cache) and the
ratio cli / bsdtar. The image is made with tests/reader/images/mkmany.py in a temporary folder.

usage: bench/image/many_folders.py BUILD_DIR [N] [RUNS]
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "reader", "images"))
import mkmany  # noqa: E402


def best(runs, command, before=lambda: None):
    times = []
    for _ in range(runs):
        before()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = os.path.join(os.path.abspath(sys.argv[1]), "src", "cli", "shelvarium-cli")
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 400000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "many.iso")
        datafile = os.path.join(work, "c.shv")
        mkmany.build_many(n, image)
        with open(image, "rb") as f:  # warm the cache
            while f.read(1 << 24):
                pass
        ours = best(runs, [cli, "add", datafile, image],
                    lambda: os.path.exists(datafile) and os.unlink(datafile))
        tar = best(runs, ["bsdtar", "-tf", image])
        print("%d folders: shelvarium-cli add %.3f s, bsdtar -tf %.3f s, ratio %.2f"
              % (n, ours, tar, ours / tar))


if __name__ == "__main__":
    main()
