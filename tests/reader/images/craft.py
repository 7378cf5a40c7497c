#!/usr/bin/python3
"""Crafted disc images for the image reader's tests and the fuzzer's seeds, made without mounting
anything: small ISO 9660 and UDF images, some of them edited the way a damaged or unusual disc
would be.

Usage: craft.py CASE OUT      (writes one image)
       craft.py --list        (the cases, one a line)

The UDF cases need pycdlib (Debian's python3-pycdlib), the xorriso ones xorriso.
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import isotool  # noqa: E402
import mkmany  # noqa: E402
import mkrr  # noqa: E402
import udftool  # noqa: E402

S = 2048


# ---- UDF (pycdlib) ----

def udf_image(dirs, files):
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.new(udf="2.60", vol_ident="CRAFTED")
    for d in dirs:
        iso.add_directory(udf_path=d)
    for f, data in files:
        iso.add_fp(io.BytesIO(data), len(data), udf_path=f)
    out = io.BytesIO()
    iso.write_fp(out)
    iso.close()
    return bytearray(out.getvalue())


def udf_base():
    return udf_image(["/olddir", "/dup1", "/dup2"],
                     [("/keep.txt", b"a"), ("/gone.txt", b"b"), ("/olddir/inner.txt", b"c"),
                      ("/dup1/one.txt", b"1"), ("/dup2/two.txt", b"2")])


def fid(img, name):
    return next(f for f in udftool.fids(img) if f["name"] == name)


def partition_start(img):
    length, location = struct.unpack_from("<II", img, 256 * S + 16)  # the main sequence
    for sector in range(location, location + length // S):
        o = sector * S
        if struct.unpack_from("<H", img, o)[0] == 5 and udftool.tag_ok(img, o):
            return struct.unpack_from("<I", img, o + 188)[0]
    raise Exception("no partition descriptor")


def udf_deleted():
    img = udf_base()
    udftool.set_char(img, fid(img, "gone.txt"), 0x04)
    udftool.set_char(img, fid(img, "olddir"), 0x02 | 0x04)
    return img


def udf_slash():
    img = udf_base()
    udftool.set_name(img, fid(img, "dup1"), "d/p1")
    return img


def udf_fragmented():
    """A folder of 60 files whose entries lie in two extents: the file entry's one allocation
    descriptor split after its first block."""
    img = udf_image(["/big"], [("/big/file%03d.txt" % i, b"x") for i in range(60)] +
                    [("/other.txt", b"o")])
    big = fid(img, "big")
    icb_lba = struct.unpack_from("<I", img, big["off"] + 24)[0]
    fe = (partition_start(img) + icb_lba) * S
    tag = struct.unpack_from("<H", img, fe)[0]
    assert tag in (261, 266), tag
    l_ea_at = 168 if tag == 261 else 208
    l_ea, l_ad = struct.unpack_from("<II", img, fe + l_ea_at)
    ads = fe + l_ea_at + 8 + l_ea
    flags = struct.unpack_from("<H", img, fe + 34)[0]
    assert flags & 7 == 0 and l_ad == 8, (flags, l_ad)  # one short allocation descriptor
    length, position = struct.unpack_from("<II", img, ads)
    assert length > S
    struct.pack_into("<IIII", img, ads, S, position, length - S, position + 1)
    struct.pack_into("<I", img, fe + l_ea_at + 4, 16)
    struct.pack_into("<H", img, fe + 10, ads + 16 - fe - 16)  # the tag's CRC length
    udftool.fix_tag(img, fe)
    return img


def udf_metadata():
    """udf_base with its folders in a UDF 2.50 metadata partition: a metadata file that covers
    the whole physical partition (so every block keeps its number), the file set and every
    file identifier pointing into it."""
    img = udf_base()
    length, location = struct.unpack_from("<II", img, 256 * S + 16)
    lvd = next(s * S for s in range(location, location + length // S)
               if struct.unpack_from("<H", img, s * S)[0] == 6)
    pd = next(s * S for s in range(location, location + length // S)
              if struct.unpack_from("<H", img, s * S)[0] == 5)
    start, blocks = struct.unpack_from("<II", img, pd + 188)
    # The metadata file's extended file entry, in a block added after the partition's end.
    img += bytes(S)
    at = len(img) // S - 1
    blocks_now = at - start + 1
    struct.pack_into("<I", img, pd + 192, blocks_now)
    udftool.fix_tag(img, pd)
    efe = at * S
    img[efe:efe + 16] = struct.pack("<HHBBHHHI", 266, 3, 0, 0, 0, 0, 216 + 8 - 16, at - start)
    img[efe + 16 + 4:efe + 16 + 6] = struct.pack("<H", 4)  # strategy 4
    img[efe + 16 + 11] = 250                                # metadata file
    struct.pack_into("<Q", img, efe + 56, blocks * S)
    struct.pack_into("<II", img, efe + 208, 0, 8)           # no attributes, one short AD
    struct.pack_into("<II", img, efe + 216, blocks * S, 0)
    udftool.fix_tag(img, efe)
    # The partition map: type 2, "*UDF Metadata Partition", over partition 0.
    maps_length, maps = struct.unpack_from("<II", img, lvd + 264)
    m = lvd + 440 + maps_length
    img[m:m + 64] = bytes(64)
    img[m], img[m + 1] = 2, 64
    img[m + 5:m + 5 + 23] = b"*UDF Metadata Partition".ljust(23, b"\0")
    struct.pack_into("<HHIII", img, m + 36, 1, 0, at - start, at - start, 0xFFFFFFFF)
    struct.pack_into("<II", img, lvd + 264, maps_length + 64, maps + 1)
    struct.pack_into("<H", img, lvd + 256, 1)  # the file set in the metadata partition
    struct.pack_into("<H", img, lvd + 10, 440 + maps_length + 64 - 16)
    udftool.fix_tag(img, lvd)
    fsd = next(o for o in range(start * S, len(img), S)
               if struct.unpack_from("<H", img, o)[0] == 256 and udftool.tag_ok(img, o))
    struct.pack_into("<H", img, fsd + 408, 1)
    udftool.fix_tag(img, fsd)
    for f in udftool.fids(img):
        struct.pack_into("<H", img, f["off"] + 28, 1)
        udftool.fix_tag(img, f["off"])
    return img


# ---- ISO 9660 ----

def xorriso(tree, *options):
    top = tempfile.mkdtemp()
    try:
        for path in tree:
            full = os.path.join(top, "src", path)
            if path.endswith("/"):
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(path)
        image = os.path.join(top, "out.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", *options, "-o", image,
                        os.path.join(top, "src")], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        with open(image, "rb") as f:
            return bytearray(f.read())
    finally:
        shutil.rmtree(top)


ISO_TREE = ["a/b/e/f.txt", "a/b/g.txt", "a/c.txt", "keep/sub/secret.txt", "docs/x.txt", "top.txt"]


def iso_out_of_order():
    """a/b's folder extent copied to sector 10, before its parent's."""
    img = xorriso(ISO_TREE, "-R")
    rec = isotool.find(img, "a/b")
    img[10 * S:11 * S] = img[rec["extent"] * S:rec["extent"] * S + S]
    assert rec["size"] == S
    isotool.set32(img, rec["off"] + 2, 10)
    # "." inside the moved folder names its new place too.
    isotool.set32(img, 10 * S + 2, 10)
    return img


def rr_rename(old, new):
    img = xorriso(ISO_TREE, "-R")
    rec = isotool.find(img, old)
    r = rec["off"]
    nl = img[r + 32]
    p = r + 33 + nl + (0 if nl % 2 else 1)
    while img[p:p + 2] != b"NM":
        p += img[p + 2]
    name = os.path.basename(old).encode()
    assert img[p + 5:p + img[p + 2]] == name and len(new) == len(name)
    img[p + 5:p + img[p + 2]] = new
    return img


def joliet_image():
    """ISO_TREE with Joliet names and no Rock Ridge (xorriso always writes Rock Ridge)."""
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.new(joliet=3, vol_ident="CRAFTED")
    folders = sorted({"/".join(p.split("/")[:i]) for p in ISO_TREE
                      for i in range(1, p.count("/") + 1)})
    for d in folders:
        iso.add_directory("/" + d.upper(), joliet_path="/" + d)
    for f in ISO_TREE:
        iso.add_fp(io.BytesIO(f.encode()), len(f), "/" + f.upper() + ";1", joliet_path="/" + f)
    out = io.BytesIO()
    iso.write_fp(out)
    iso.close()
    return bytearray(out.getvalue())


def joliet_rename(old, new):
    img = joliet_image()
    root = isotool.pvd_root(img, 2)
    extent, size = isotool.le32(img, root + 2), isotool.le32(img, root + 10)
    for part in old.split("/"):
        rec = next(r for r in isotool.records(img, extent, size)
                   if r["name"] not in (b"\0", b"\1") and r["name"].decode("utf-16-be") == part)
        extent, size = rec["extent"], rec["size"]
    encoded = new.encode("utf-16-be")
    assert len(encoded) == len(rec["name"])
    img[rec["off"] + 33:rec["off"] + 33 + len(encoded)] = encoded
    return img


def rr_relocated():
    """Folders ten deep with Rock Ridge: the deepest is relocated into rr_moved (RE) and stands
    in its place through a CL entry."""
    import pycdlib
    iso = pycdlib.PyCdlib()
    iso.new(rock_ridge="1.09", vol_ident="CRAFTED")
    path = ""
    for i in range(10):
        path += "/D%d" % i
        iso.add_directory(path, rr_name="deep%d" % i)
    iso.add_fp(io.BytesIO(b"x"), 1, path + "/F.TXT;1", rr_name="bottom.txt")
    out = io.BytesIO()
    iso.write_fp(out)
    iso.close()
    data = bytearray(out.getvalue())
    assert b"RE\x04\x01" in data and b"CL\x0c\x01" in data
    return data


def rr_name(name):
    out = tempfile.mktemp()
    try:
        mkrr.build(name, out)
        with open(out, "rb") as f:
            return f.read()
    finally:
        os.unlink(out)


def tf_image(date17):
    """future.txt with a Rock Ridge modification time in the long form."""
    pxf = mkrr.su_entry(b"PX", mkrr.both32(0o100644) + mkrr.both32(1) + mkrr.both32(0) +
                        mkrr.both32(0))
    root_at, file_at, blocks = 21, 22, 24
    img = bytearray(S * blocks)
    img[16 * S:17 * S] = mkrr.pvd(blocks, root_at, S)
    img[17 * S:18 * S] = mkrr.term()
    img[19 * S:19 * S + 10] = bytes([1, 0]) + struct.pack("<I", root_at) + b"\1\0\0\0"
    img[20 * S:20 * S + 10] = bytes([1, 0]) + struct.pack(">I", root_at) + b"\0\1\0\0"
    tf = mkrr.su_entry(b"TF", bytes([0x82]) + date17)
    root = mkrr.dirrec(root_at, S, 2, b"\0", mkrr.SP + mkrr.PXD) + \
        mkrr.dirrec(root_at, S, 2, b"\1", mkrr.PXD) + \
        mkrr.dirrec(file_at, 3, 0, b"F.;1", pxf + mkrr.NM(0, b"future.txt") + tf)
    img[root_at * S:root_at * S + len(root)] = root
    img[file_at * S:file_at * S + 3] = b"hi\n"
    return img


def iso_multi_extent():
    """BIG in two extents (2,048 + 5 bytes), an associated file in two extents before it (left
    out, its second extent counted nowhere), SMALL in one."""
    root_at, blocks = 21, 27
    img = bytearray(S * blocks)
    img[16 * S:17 * S] = mkrr.pvd(blocks, root_at, S)
    img[17 * S:18 * S] = mkrr.term()
    img[19 * S:19 * S + 10] = bytes([1, 0]) + struct.pack("<I", root_at) + b"\1\0\0\0"
    img[20 * S:20 * S + 10] = bytes([1, 0]) + struct.pack(">I", root_at) + b"\0\1\0\0"
    root = mkrr.dirrec(root_at, S, 2, b"\0") + mkrr.dirrec(root_at, S, 2, b"\1") + \
        mkrr.dirrec(22, S, 0x84, b"BIG.;1") + mkrr.dirrec(23, 7, 0x04, b"BIG.;1") + \
        mkrr.dirrec(24, S, 0x80, b"BIG.;1") + mkrr.dirrec(25, 5, 0, b"BIG.;1") + \
        mkrr.dirrec(26, 3, 0, b"SMALL.;1")
    img[root_at * S:root_at * S + len(root)] = root
    return img


def many(n):
    out = tempfile.mktemp()
    try:
        mkmany.build_many(n, out)
        with open(out, "rb") as f:
            return f.read()
    finally:
        os.unlink(out)


CASES = {
    "udf-deleted": udf_deleted,
    "udf-slash": udf_slash,
    "udf-fragmented": udf_fragmented,
    "udf-metadata": udf_metadata,
    "iso-out-of-order": iso_out_of_order,
    "rr-slash": lambda: rr_rename("top.txt", b"a/c.txt"),
    "rr-nul": lambda: rr_rename("docs/x.txt", b"x\0txt"),
    "joliet": joliet_image,
    "joliet-slash": lambda: joliet_rename("docs", "d/cs"),
    "joliet-nul": lambda: joliet_rename("keep/sub", "\0ub"),
    "rr-relocated": rr_relocated,
    "rr-long-name": lambda: rr_name(b"a/" * 100000 + b"end"),
    "rr-300-bytes": lambda: rr_name(b"x" * 300),
    "rr-255-bytes": lambda: rr_name(b"y" * 255),
    "tf-huge": lambda: tf_image(b"\xff\xff\xff\xff" + b"0101000000000"),
    "tf-ok": lambda: tf_image(b"2020010100000000\0"),
    "iso-multi-extent": iso_multi_extent,
    "many-folders": lambda: many(500),
}

if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
    elif len(sys.argv) == 3 and sys.argv[1] in CASES:
        data = CASES[sys.argv[1]]()
        with open(sys.argv[2], "wb") as f:
            f.write(data)
    else:
        sys.exit(__doc__)
