#!/usr/bin/env python3
"""shelvarium-cli add with disc image files, through the real executable.

Images are made here at test time without mounting anything: ISO 9660 with Joliet and Rock
Ridge by xorriso, UDF by mkudffs filled with udfclient, and UDF 2.60 bridge images (the files
only in the UDF tree, as on install discs) by Python's pycdlib. The disc read from an image must
hold the same tree as the disc read from the folder the image was made from.

Usage: test_cli_images.py PATH_TO_SHELVARIUM_CLI [unittest arguments]
"""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

import test_cli
from test_cli import CliTestCase, canonical, file_bytes, read_catalogue, write_catalogue

# Debian's pycdlib lives in the system's Python, which may not be the one running the tests.
PYCDLIB_PYTHON = next((p for p in ["/usr/bin/python3", sys.executable]
                       if os.path.exists(p) and subprocess.run(
                           [p, "-c", "import pycdlib"], stderr=subprocess.DEVNULL).returncode == 0),
                      None)


def need(tool):
    return unittest.skipUnless(shutil.which(tool),
                               "%s is not installed (tools/setup.sh installs it)" % tool)


LONG_NAME = "L" * 196 + ".txt"  # 200 characters
# A tree with non-ASCII names, a 200-character name, an empty folder and a deep branch.
TREE = ["readme.txt", "Grüße/Ärger.txt", "日本語/ファイル.txt", "docs/" + LONG_NAME,
        "docs/img/p.png", "empty/", "same/x", "other/same/x"] + \
       ["/".join(["deep%d" % i for i in range(40)]) + "/bottom.txt"]
# udfclient writes a name's bytes as 8-bit characters, so its images keep ASCII names only.
ASCII_TREE = ["readme.txt", "docs/" + LONG_NAME, "docs/img/p.png", "empty/", "same/x",
              "other/same/x", "/".join(["deep%d" % i for i in range(30)]) + "/bottom.txt"]


def recorded_files(disc):
    """{path inside the disc: (Size, Modified)} of every file name of a disc."""
    out = {}

    def walk(directory, prefix):
        for f in directory.iterfind("Filenames/Filename"):
            out[prefix + f.get("Text")] = (f.get("Size"), f.get("Modified"))
        for d in directory.iterfind("Directories/Directory"):
            walk(d, prefix + d.get("Name") + "/")
    walk(disc.find("Root"), "")
    return out


def discs(datafile):
    return read_catalogue(datafile).findall("Discs/Disc")


class ImageTestCase(CliTestCase):
    def add(self, datafile, *sources):
        r = self.run_cli("add", datafile, *sources)
        self.assert_ok(r)
        return discs(datafile)

    def assert_same_tree(self, image_disc, folder_disc):
        self.assertEqual(canonical(image_disc.find("Root")), canonical(folder_disc.find("Root")))
        for count in ["DirCount", "FileCount"]:
            self.assertEqual(image_disc.get(count), folder_disc.get(count), count)

    def xorriso(self, source, image, *options):
        subprocess.run(["xorriso", "-as", "mkisofs", *options, "-o", image, source],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        return image

    def udf_image(self, source, image, label="UDF_DISC"):
        """mkudffs makes an empty UDF file system; udfclient copies source's entries into it."""
        with open(image, "wb") as f:
            f.truncate(512 << 20)  # sparse; udfclient runs out of room in less
        subprocess.run(["mkudffs", "--media-type=hd", "-b", "2048", "--label=" + label,
                        "--uuid=0123456789abcdef", image], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        # udfclient shows the volume as a folder of its root; the copy goes into it.
        listing = subprocess.run(["udfclient", "-b", "2048", image], input=b"ls\nquit\n",
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=60).stdout.decode()
        volume = [line.split()[-1] for line in listing.splitlines() if line.startswith("d")][0]
        names = sorted(os.listdir(source))
        script = 'cd "%s"\n%squit\n' % (volume, "".join('mput "%s"\n' % n for n in names))
        subprocess.run(["udfclient", "-W", "-b", "2048", image], input=script.encode(),
                       cwd=source, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        return image

    def bridge_image(self, source, image):
        """UDF 2.60 with the whole tree; the ISO 9660 tree holds only README.TXT."""
        script = r'''
import io, os, sys, pycdlib
source, image = sys.argv[1], sys.argv[2]
iso = pycdlib.PyCdlib()
iso.new(udf="2.60", vol_ident="WIN_SETUP")
iso.add_fp(io.BytesIO(b"see the UDF tree"), 16, "/README.TXT;1")
for root, dirs, files in os.walk(source):
    rel = os.path.relpath(root, source)
    base = "" if rel == "." else "/" + rel
    for d in sorted(dirs):
        iso.add_directory(udf_path=base + "/" + d)
    for f in sorted(files):
        data = open(os.path.join(root, f), "rb").read()
        iso.add_fp(io.BytesIO(data), len(data), udf_path=base + "/" + f)
iso.write(image)
'''
        subprocess.run([PYCDLIB_PYTHON, "-c", script, source, image], check=True, timeout=120)
        return image


class ImageReadTests(ImageTestCase):
    @need("xorriso")
    def test_iso9660_with_rock_ridge_and_joliet_reads_like_its_folder(self):
        source = self.make_tree(self.path("src"), TREE)
        image = self.xorriso(source, self.path("disc.iso"), "-R", "-J", "-joliet-long",
                             "-V", "MY_DISC")
        datafile = self.path("c.shv")
        image_disc, folder_disc = self.add(datafile, image, source)
        self.assert_same_tree(image_disc, folder_disc)
        self.assertIn(LONG_NAME, canonical(image_disc.find("Root")))
        self.assertIn("ファイル.txt", canonical(image_disc.find("Root")))
        # The title rule on the volume identifier: the part before " (", "_" a blank.
        self.assertEqual(image_disc.get("Title"), "MY DISC")

    @need("xorriso")
    def test_joliet_only_image_keeps_non_ascii_names(self):
        source = self.make_tree(self.path("src"), ["Grüße/Ärger.txt", "a/b/c.txt"])
        image = self.xorriso(source, self.path("j.iso"), "-J", "-V", "JOLIET")
        image_disc, folder_disc = self.add(self.path("c.shv"), image, source)
        self.assert_same_tree(image_disc, folder_disc)

    @need("mkudffs")
    @need("udfclient")
    def test_udf_made_by_mkudffs_and_udfclient_reads_like_its_folder(self):
        source = self.make_tree(self.path("src"), ASCII_TREE)
        image = self.udf_image(source, self.path("disc.udf"), "MY_UDF")
        image_disc, folder_disc = self.add(self.path("c.shv"), image, source)
        self.assert_same_tree(image_disc, folder_disc)
        self.assertEqual(image_disc.get("Title"), "MY UDF")

    @need("mkudffs")
    @need("udfclient")
    def test_udf_sizes_and_times_from_its_file_entries(self):
        """Sizes from the file entries equal the files'; udfclient stamps each entry with the
        moment it copies it, so the times lie within the making of the image."""
        source = self.make_tree(self.path("src"), ["sub/"])
        sizes = {"a.txt": 5, "empty": 0, "sub/big.bin": 70000}
        for name, n in sizes.items():
            with open(os.path.join(source, name), "wb") as f:
                f.write(b"x" * n)
        before = int(time.time())
        image = self.udf_image(source, self.path("sized.udf"))
        after = int(time.time()) + 1
        disc = self.add(self.path("c.shv"), image)[0]
        found = recorded_files(disc)
        self.assertEqual({p: int(size) for p, (size, _) in found.items()}, sizes)
        self.assertEqual(disc.get("TotalSize"), str(sum(sizes.values())))
        stamps = [modified for _, modified in found.values()]
        stamps += [d.get("Modified") for d in disc.iter("Directory")]
        stamps.append(disc.find("Root").get("Modified"))
        for stamp in stamps:
            seconds = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            self.assertTrue(before - 1 <= seconds <= after, (stamp, before, after))

    @unittest.skipUnless(PYCDLIB_PYTHON, "Python's pycdlib is not installed "
                                         "(tools/setup.sh installs python3-pycdlib)")
    def test_udf_bridge_image_is_read_from_its_udf_tree(self):
        source = self.make_tree(self.path("src"), TREE)
        image = self.bridge_image(source, self.path("setup.iso"))
        image_disc, folder_disc = self.add(self.path("c.shv"), image, source)
        # The ISO 9660 tree's README.TXT is not there: the UDF tree is the disc.
        self.assert_same_tree(image_disc, folder_disc)
        self.assertNotIn("README", canonical(image_disc.find("Root")))

    @need("xorriso")
    def test_several_sources_one_disc_each_in_the_order_given(self):
        first = self.make_tree(self.path("FIRST_DIR"), ["a.txt"])
        second = self.xorriso(self.make_tree(self.path("two"), ["b.txt"]), self.path("two.iso"),
                              "-R", "-V", "SECOND_DISC")
        third = self.xorriso(self.make_tree(self.path("three"), ["c/d.txt"]),
                             self.path("three.img"), "-R", "-J", "-V", "THIRD")
        datafile = self.path("c.shv")
        write_catalogue(datafile, test_cli.EXISTING_XML)
        all_discs = self.add(datafile, first, second, third, "--no-filenames")
        self.assertEqual([d.get("Title") for d in all_discs],
                         ["Old disc", "FIRST DIR", "SECOND DISC", "THIRD"])
        # IDs continue in the order of the sources; no file names were asked for.
        self.assertEqual([d.find("Root").get("ID") for d in all_discs], ["40", "42", "43", "44"])
        self.assertEqual(all_discs[3].find("Root/Directories/Directory").get("Name"), "c")
        self.assertEqual(all_discs[3].find("Root/Directories/Directory").get("ID"), "45")
        self.assertIsNone(all_discs[3].find(".//Filename"))


def iso_records(data, extent, size):
    """(offset, record) of each directory record of the directory at extent."""
    pos, end = extent * 2048, extent * 2048 + size
    while pos < end:
        length = data[pos]
        if length == 0:  # records do not cross sector boundaries
            pos = (pos // 2048 + 1) * 2048
            continue
        yield pos, data[pos:pos + length]
        pos += length


def patch_subdirectory(data, field, value):
    """Sets field ("extent" or "size") of the first subdirectory record of the root, both byte
    orders, in an ISO 9660 image without Joliet."""
    root = 16 * 2048 + 156
    root_extent, root_size = struct.unpack_from("<I", data, root + 2)[0], \
        struct.unpack_from("<I", data, root + 10)[0]
    for pos, record in iso_records(data, root_extent, root_size):
        name_length = record[32]
        if record[25] & 2 and name_length == 1 and record[33] in (0, 1):
            continue  # "." and ".."
        if record[25] & 2:
            offset = 2 if field == "extent" else 10
            struct.pack_into("<I", data, pos + offset, value)
            struct.pack_into(">I", data, pos + offset + 4, value)
            return root_extent
    raise AssertionError("no subdirectory in the root")


@need("xorriso")
class BadImageTests(ImageTestCase):
    def setUp(self):
        super().setUp()
        self.datafile = self.path("keep.shv")
        write_catalogue(self.datafile, test_cli.EXISTING_XML)
        self.original = file_bytes(self.datafile)
        self.source = self.make_tree(self.path("src"), ["sub/inner/f.txt", "g.txt"])
        good = self.xorriso(self.source, self.path("good.iso"), "-R", "-V", "GOOD")
        self.good = bytearray(file_bytes(good))

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def bad_images(self):
        loop = bytearray(self.good)
        root = patch_subdirectory(loop, "extent", 0)
        patch_subdirectory(loop, "extent", root)
        past_end = bytearray(self.good)
        patch_subdirectory(past_end, "extent", 0x7FFFFF00)
        absurd = bytearray(self.good)
        patch_subdirectory(absurd, "size", 0xFFFFF800)
        root_past_end = bytearray(self.good)
        struct.pack_into("<I", root_past_end, 16 * 2048 + 156 + 2, 0x7FFFFF00)
        struct.pack_into(">I", root_past_end, 16 * 2048 + 156 + 6, 0x7FFFFF00)
        return [
            ("zero length", b""),
            ("garbage", bytes(range(256)) * 400),
            ("cut in the descriptors", bytes(self.good[:16 * 2048 + 100])),
            ("cut after the descriptors", bytes(self.good[:20 * 2048])),
            ("cut in half", bytes(self.good[:len(self.good) // 2])),
            ("directory loop", bytes(loop)),
            ("extent past the end", bytes(past_end)),
            ("absurd directory size", bytes(absurd)),
            ("root past the end", bytes(root_past_end)),
        ]

    def test_bad_images_add_nothing_and_say_why_in_one_line(self):
        for name, data in self.bad_images():
            with self.subTest(name=name):
                image = self.write(name.replace(" ", "-") + ".iso", data)
                r = self.run_cli("add", self.datafile, image)
                self.assert_one_line_error(r, 'Cannot read the disc image "%s"' % image)
                self.assertEqual(file_bytes(self.datafile), self.original)

    def test_a_bad_image_among_good_sources_adds_nothing(self):
        bad = self.write("bad.iso", bytes(self.good[:len(self.good) // 2]))
        r = self.run_cli("add", self.datafile, self.source, self.path("good.iso"), bad)
        self.assert_one_line_error(r, "bad.iso")
        self.assertEqual(file_bytes(self.datafile), self.original)

    @need("mkudffs")
    @need("udfclient")
    def test_truncated_udf_image(self):
        image = self.udf_image(self.source, self.path("u.udf"))
        cut = self.write("cut.udf", file_bytes(image)[:256 * 2048 + 1000])
        r = self.run_cli("add", self.datafile, cut)
        self.assert_one_line_error(r, 'Cannot read the disc image "%s"' % cut)
        self.assertEqual(file_bytes(self.datafile), self.original)


CRAFT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reader", "images",
                     "craft.py")
ISO_TREE = ["a/b/e/f.txt", "a/b/g.txt", "a/c.txt", "keep/sub/secret.txt", "docs/x.txt", "top.txt"]


def iso_tree(old=None, new=None):
    return [new if p == old else p for p in ISO_TREE]


# Crafted images (tests/reader/images/craft.py): the tree a sound one holds (as paths, folders
# ending in "/"), or a part of the one-line refusal of one that cannot be read whole.
CRAFTED = [
    ("udf-deleted", ["dup1/one.txt", "dup2/two.txt", "keep.txt"], None),
    ("udf-slash", ["d\u2215p1/one.txt", "dup2/two.txt", "gone.txt", "keep.txt",
                   "olddir/inner.txt"], None),
    ("udf-fragmented", ["big/file%03d.txt" % i for i in range(60)] + ["other.txt"], None),
    ("udf-metadata", ["dup1/one.txt", "dup2/two.txt", "gone.txt", "keep.txt",
                      "olddir/inner.txt"], None),
    ("iso-out-of-order", iso_tree(), None),
    ("rr-slash", iso_tree("top.txt", "a\u2215c.txt"), None),
    ("rr-nul", iso_tree("docs/x.txt", "docs/x\u2400txt"), None),
    ("joliet", iso_tree(), None),
    ("joliet-slash", iso_tree("docs/x.txt", "d\u2215cs/x.txt"), None),
    ("joliet-nul", iso_tree("keep/sub/secret.txt", "keep/\u2400ub/secret.txt"), None),
    ("rr-relocated", ["/".join("deep%d" % i for i in range(10)) + "/bottom.txt"], None),
    ("rr-long-name", None, "a name in it is longer than 255 bytes"),
    ("rr-300-bytes", None, "a name in it is longer than 255 bytes"),
    ("rr-255-bytes", ["y" * 255 + "/"], None),
    ("tf-huge", ["future.txt"], None),
    ("many-folders", ["D%07d/" % i for i in range(500)], None),
]


@need("xorriso")
@unittest.skipUnless(PYCDLIB_PYTHON, "Python's pycdlib is not installed "
                                     "(tools/setup.sh installs python3-pycdlib)")
class CraftedImageTests(ImageTestCase):
    """Each crafted image is added whole, or refused with one line and the datafile unchanged;
    never a short tree with exit 0."""

    def test_crafted_images(self):
        for case, tree, error in CRAFTED:
            with self.subTest(case=case):
                image = self.path(case + ".iso")
                subprocess.run([PYCDLIB_PYTHON, CRAFT, case, image], check=True, timeout=60)
                datafile = self.path(case + ".shv")
                write_catalogue(datafile, test_cli.EXISTING_XML)
                original = file_bytes(datafile)
                if error:
                    r = self.run_cli("add", datafile, image)
                    self.assert_one_line_error(r, 'Cannot read the disc image "%s"' % image, error)
                    self.assertEqual(file_bytes(datafile), original)
                    continue
                folder = self.make_tree(self.path(case), tree)
                image_disc, folder_disc = self.add(datafile, image, folder)[1:]
                self.assert_same_tree(image_disc, folder_disc)

    @need("mkudffs")
    @need("udfclient")
    def test_udf_written_in_two_sessions_with_removals(self):
        """udfclient: big gets 40 files, other.txt, gone.txt and olddir go to the root; a second
        session puts 40 more into big (its entries now in two extents) and removes gone.txt and
        olddir (their entries left marked deleted)."""
        first = self.make_tree(self.path("first"), ["big/f%d.txt" % i for i in range(40)] +
                               ["other.txt", "gone.txt", "olddir/in.txt"])
        second = self.make_tree(self.path("second"), ["big/f%d.txt" % i for i in range(40, 80)])
        image = self.udf_image(first, self.path("two.udf"), "TWO")
        listing = subprocess.run(["udfclient", "-b", "2048", image], input=b"ls\nquit\n",
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 timeout=60).stdout.decode()
        volume = [line.split()[-1] for line in listing.splitlines() if line.startswith("d")][0]
        script = 'cd "%s"\nmput big\nrm gone.txt\ncd olddir\nrm in.txt\ncd ..\nrm olddir\nquit\n' \
            % volume
        subprocess.run(["udfclient", "-W", "-b", "2048", image], input=script.encode(),
                       cwd=second, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        expected = self.make_tree(self.path("expected"), ["big/f%d.txt" % i for i in range(80)] +
                                  ["other.txt"])
        image_disc, folder_disc = self.add(self.path("c.shv"), image, expected)
        self.assert_same_tree(image_disc, folder_disc)
        self.assertEqual(image_disc.get("FileCount"), "81")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    test_cli.CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
