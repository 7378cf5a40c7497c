#!/usr/bin/env python3
"""shelvarium-cli through the real executable.

Catalogues are made and read back here with Python's own zlib and XML parser, so the tests do
not trust the tool's writer to check its reader. Every failing command must leave the datafile
byte for byte as it was and print exactly one line on standard error.

Usage: test_cli.py PATH_TO_SHELVARIUM_CLI [unittest arguments, e.g. a test class]
"""
import datetime
import fcntl
import os
import pty
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET
import zlib

CLI = None  # set from the command line

# The fields a disc carries, in the order the program stores them.
DISC_FIELDS = ["Vendor", "Title", "MediaType", "CreationDate", "ReadDate", "DirCount",
               "FileCount", "Memo"]


def raw_deflate(data: bytes) -> bytes:
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def raw_inflate(data: bytes) -> bytes:
    d = zlib.decompressobj(-15)
    out = d.decompress(data) + d.flush()
    assert d.eof, "the stream has no final block"
    return out


def read_catalogue(path) -> ET.Element:
    with open(path, "rb") as f:
        return ET.fromstring(raw_inflate(f.read()))


def write_catalogue(path, xml: str):
    with open(path, "wb") as f:
        f.write(raw_deflate(xml.encode("utf-8")))


def file_bytes(path) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def fresh_total(folder):
    """The bytes of the files below folder (links by their own size), as a read totals them."""
    total = 0
    for top, dirs, files in os.walk(folder):
        total += sum(os.lstat(os.path.join(top, f)).st_size for f in files)
    return str(total)


def today_utc():
    return datetime.datetime.now(datetime.timezone.utc).date().isoformat()


def canonical(directory: ET.Element) -> str:
    """A directory element and its subtree in a form that does not depend on listing order."""
    files = sorted(f.get("Text") for f in directory.iterfind("Filenames/Filename"))
    subs = sorted(canonical(d) for d in directory.iterfind("Directories/Directory"))
    return "%s[%s]{%s}" % (directory.get("Name", ""), ";".join(files), ";".join(subs))


# The worked example of a search: two discs, hits in a memo, directory names and file names.
SEARCH_XML = (
    '<?xml version="1.0"?>'
    '<ShelvariumData Title="Search fixture" LastDirectoryID="8"><Discs>'
    '<Disc Title="Holiday 2005" Vendor="Kodak" MediaType="CD-R" CreationDate="" '
    'ReadDate="2005-08-01" DirCount="2" FileCount="2" Memo="Photos of the beach">'
    '<Root ID="1"><Directories>'
    '<Directory Name="Beach" ID="2"><Filenames><Filename Text="BEACH01.JPG"/>'
    '<Filename Text="beach02.jpg"/></Filenames></Directory>'
    '<Directory Name="Town" ID="3"/>'
    '</Directories></Root></Disc>'
    '<Disc Title="Backup" Vendor="" MediaType="" CreationDate="" ReadDate="2006-01-02" '
    'DirCount="2" FileCount="" Memo="red\\r\\ncar">'
    '<Root ID="4"><Directories><Directory Name="Docs" ID="5"><Directories>'
    '<Directory Name="Beach house" ID="6"/></Directories></Directory></Directories></Root>'
    '</Disc>'
    '<Disc Title="CD-ROM backup" Vendor="\u00c9diteur" MediaType="CD-ROM" CreationDate="" '
    'ReadDate="" DirCount="" FileCount="" Memo=""><Root ID="7"/></Disc>'
    '</Discs></ShelvariumData>'
)

# A catalogue with one disc whose directory IDs end at 41.
EXISTING_XML = (
    '<?xml version="1.0"?>'
    '<ShelvariumData Title="Archive" Memo="" LastDirectoryID="41"><Discs>'
    '<Disc Vendor="Acme" Title="Old disc" MediaType="CD-R" CreationDate="1999" '
    'ReadDate="2001-02-03" DirCount="1" FileCount="1" Memo="">'
    '<Root ID="40"><Directories><Directory Name="old" ID="41"><Filenames>'
    '<Filename Text="old.txt"/></Filenames></Directory></Directories></Root></Disc>'
    '</Discs></ShelvariumData>'
)


class CliTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="shelvarium-cli-test-")
        os.chmod(self.tmp, 0o755)  # the unreadable-folder test runs a child as nobody
        self.work = self.path("work")  # the current directory of every run
        os.mkdir(self.work)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                if not os.path.islink(os.path.join(root, d)):  # chmod would follow it
                    os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.tmp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def run_cli(self, *args, cwd=None, preexec=None, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE):
        env = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "HOME": self.tmp, "PATH": "/usr/bin:/bin"}
        return subprocess.run([CLI, *args], cwd=cwd or self.work, env=env,
                              stdout=stdout, stderr=stderr, preexec_fn=preexec,
                              timeout=120)

    def make_tree(self, root, entries):
        """entries: relative paths; those ending with "/" are directories."""
        os.makedirs(root, exist_ok=True)
        for e in entries:
            p = os.path.join(root, e)
            if e.endswith("/"):
                os.makedirs(p, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(b"x")
        return root

    def example_tree(self, name="MY_DISC"):
        return self.make_tree(self.path(name), ["readme.txt", "docs/a.pdf", "docs/img/p.png",
                                                "setup.exe", "tools/"])

    def assert_ok(self, result):
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")

    def assert_one_line_error(self, result, *fragments):
        self.assertEqual(result.returncode, 2, (result.stdout, result.stderr))
        err = result.stderr.decode("utf-8", errors="replace")
        self.assertTrue(err.startswith("shelvarium-cli"), err)
        self.assertTrue(err.endswith("\n"), err)
        self.assertEqual(err.count("\n"), 1, err)
        for fragment in fragments:
            self.assertIn(fragment, err)

    def assert_no_leftovers(self, folder):
        """No temporary file or hidden save sibling was left."""
        self.assertEqual([n for n in os.listdir(folder)
                          if n == "Shelvarium.tmp" or n.startswith(".")], [])


class AddTests(CliTestCase):
    def test_add_to_new_catalogue_records_tree_fields_and_counts(self):
        tree = self.example_tree()
        datafile = self.path("new.shv")
        before = today_utc()
        r = self.run_cli("add", datafile, tree, "--vendor", "Acme", "--media-type=CD-R",
                         "--creation-date", "2005-07-01", "--memo", "first\nsecond")
        after = today_utc()
        self.assert_ok(r)
        self.assertEqual(r.stdout, b"")
        self.assert_no_leftovers(self.work)
        self.assert_no_leftovers(self.tmp)

        root = read_catalogue(datafile)
        self.assertEqual(root.tag, "ShelvariumData")
        self.assertEqual(root.get("Title"), "Untitled")
        self.assertEqual(root.get("LastDirectoryID"), "4")
        discs = root.findall("Discs/Disc")
        self.assertEqual(len(discs), 1)
        disc = discs[0]
        # Where it was read from follows the fields, so that a rescan can find it again.
        self.assertEqual(list(disc.attrib), DISC_FIELDS + ["SourcePath", "TotalSize"])
        self.assertEqual(disc.get("SourcePath"), os.path.realpath(tree))
        self.assertEqual(disc.get("Title"), "MY DISC")  # proposed from the folder's name
        self.assertEqual(disc.get("Vendor"), "Acme")
        self.assertEqual(disc.get("MediaType"), "CD-R")
        self.assertEqual(disc.get("CreationDate"), "2005-07-01")
        self.assertIn(disc.get("ReadDate"), {before, after})
        self.assertEqual(disc.get("DirCount"), "3")
        self.assertEqual(disc.get("FileCount"), "4")
        self.assertEqual(disc.get("Memo"), "first\\r\\nsecond")

        disc_root = disc.find("Root")
        self.assertEqual(disc_root.get("ID"), "1")
        self.assertIsNone(disc_root.get("Name"))
        self.assertEqual(canonical(disc_root),
                         "[readme.txt;setup.exe]{docs[a.pdf]{img[p.png]{}};tools[]{}}")
        ids = {d.get("Name"): int(d.get("ID")) for d in disc_root.iter("Directory")}
        self.assertEqual(sorted(ids.values()), [2, 3, 4])
        self.assertEqual(ids["img"], ids["docs"] + 1)  # depth-first: img right after docs

        r = self.run_cli("list", datafile)
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(), "MY DISC\tCD-R\t%s\t3\t4\t4\n" % disc.get("ReadDate"))

    def test_sizes_and_times_through_ls_and_list(self):
        tree = self.make_tree(self.path("sized"), ["sub/"])
        files = {"a.txt": b"hello", "empty": b"", "sub/b": b"123456789"}
        for name, data in files.items():
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        os.symlink("a.txt", os.path.join(tree, "link"))
        os.utime(os.path.join(tree, "sub", "b"), (0, -310157633))  # 1960-03-04T05:06:07Z
        os.utime(os.path.join(tree, "sub"), (0, 1714566896))  # 2024-05-01T12:34:56Z
        os.utime(os.path.join(tree, "link"), (0, 1000000000), follow_symlinks=False)
        datafile = self.path("sized.shv")
        self.assert_ok(self.run_cli("add", datafile, tree, "--title", "Sized"))

        def stamp(path):
            t = os.lstat(path).st_mtime_ns // 10**9
            return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ")

        r = self.run_cli("ls", datafile, "Sized")
        self.assert_ok(r)
        lines = r.stdout.decode().splitlines()
        # Folders first, then files, each in the order the reading found them.
        self.assertEqual(lines[0], "\t2024-05-01T12:34:56Z\tsub/")
        self.assertEqual(sorted(lines[1:]), sorted([
            "5\t%s\ta.txt" % stamp(os.path.join(tree, "a.txt")),
            "0\t%s\tempty" % stamp(os.path.join(tree, "empty")),
            "5\t2001-09-09T01:46:40Z\tlink"]))  # the link's own size and time
        for path in ["/sub", "sub", "/sub/", "sub/"]:
            r = self.run_cli("ls", datafile, "1", path)
            self.assert_ok(r)
            self.assertEqual(r.stdout.decode(), "9\t1960-03-04T05:06:07Z\tb\n")
        r = self.run_cli("ls", datafile, "1", "/nothing")
        self.assert_one_line_error(r, 'No folder "/nothing" on the disc "Sized"')

        r = self.run_cli("list", datafile)
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode().split("\t")[-1], "19\n")  # 5 + 0 + 5 + 9

        # Without sizes: the names alone, as before sizes were recorded.
        self.assert_ok(self.run_cli("add", datafile, tree, "--title", "Bare", "--no-sizes"))
        bare = read_catalogue(datafile).findall("Discs/Disc")[1]
        self.assertEqual(list(bare.attrib), DISC_FIELDS + ["SourcePath"])
        for element in bare.iter():
            self.assertFalse({"Size", "Modified", "TotalSize"} & set(element.attrib),
                             element.attrib)
        r = self.run_cli("ls", datafile, "Bare", "sub")
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(), "\t\tb\n")
        r = self.run_cli("list", datafile)
        self.assertTrue(r.stdout.decode().splitlines()[1].endswith("\t4\t"), r.stdout)

    def test_ls_of_a_hand_edited_catalogue_shows_unknown_as_empty(self):
        datafile = self.path("hand.shv")
        xml = ('<?xml version="1.0"?><ShelvariumData Title="t"><Discs><Disc Title="d" '
               'TotalSize="many"><Root ID="1"><Filenames>'
               '<Filename Text="a" Size="12 bytes" Modified="yesterday"/>'
               '<Filename Text="b" Size="99999999999999999999" Modified="10000-01-01T00:00:00Z"/>'
               '<Filename Text="c" Size="7" Modified="2024-05-01T12:34:56Z"/>'
               '</Filenames></Root></Disc></Discs></ShelvariumData>')
        write_catalogue(datafile, xml)
        r = self.run_cli("ls", datafile, "d")
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(), "\t\ta\n\t\tb\n7\t2024-05-01T12:34:56Z\tc\n")
        r = self.run_cli("list", datafile)
        self.assertEqual(r.stdout.decode(), "d\t\t\t0\t0\t\n")
        r = self.run_cli("cat", datafile)
        self.assertEqual(r.stdout.decode(), xml)

    def test_ids_continue_after_an_existing_disc(self):
        datafile = self.path("archive.shv")
        write_catalogue(datafile, EXISTING_XML)
        old_disc = ET.tostring(read_catalogue(datafile).find("Discs/Disc"))
        tree = self.example_tree("second")

        r = self.run_cli("add", datafile, tree, "--title", "Second", "--no-filenames")
        self.assert_ok(r)
        root = read_catalogue(datafile)
        self.assertEqual(root.get("Title"), "Archive")
        self.assertEqual(root.get("LastDirectoryID"), "45")
        discs = root.findall("Discs/Disc")
        self.assertEqual(len(discs), 2)
        self.assertEqual(ET.tostring(discs[0]), old_disc)
        new = discs[1]
        self.assertEqual(new.get("Title"), "Second")
        self.assertEqual(new.get("DirCount"), "3")
        self.assertEqual(new.get("FileCount"), "")  # never counted without file names
        self.assertEqual(new.find("Root").get("ID"), "42")
        self.assertEqual(sorted(int(d.get("ID")) for d in new.iter("Directory")), [43, 44, 45])
        self.assertEqual(new.findall(".//Filename"), [])

        # A third disc, from an empty folder, continues again and keeps empty counts.
        empty = self.make_tree(self.path("empty"), [])
        r = self.run_cli("add", datafile, empty, "--title=")
        self.assert_ok(r)
        third = read_catalogue(datafile).findall("Discs/Disc")[2]
        self.assertEqual(third.get("Title"), "")
        self.assertEqual(third.find("Root").get("ID"), "46")
        self.assertEqual((third.get("DirCount"), third.get("FileCount")), ("", ""))

        r = self.run_cli("list", datafile)
        self.assert_ok(r)
        lines = r.stdout.decode().splitlines()
        # The total size is empty for a disc read without sizes or file names.
        self.assertEqual(lines[0], "Old disc\tCD-R\t2001-02-03\t1\t1\t")
        self.assertRegex(lines[1], r"^Second\t\t\d{4}-\d\d-\d\d\t3\t0\t$")
        self.assertRegex(lines[2], r"^\t\t\d{4}-\d\d-\d\d\t0\t0\t0$")
        self.assertEqual(len(lines), 3)

    def test_the_datafile_behind_a_link_or_a_second_name(self):
        # A link stays a link, one that dangles included: the file at its end is written.
        os.mkdir(self.path("real"))
        tree = self.example_tree()
        for link, target, real in [("dangling.shv", "real/new.shv", "real/new.shv"),
                                   ("link.shv", "real/new.shv", "real/new.shv")]:
            with self.subTest(link=link):
                os.symlink(target, self.path(link))
                self.assert_ok(self.run_cli("add", self.path(link), tree))
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertTrue(stat.S_ISREG(os.lstat(self.path(real)).st_mode))
        self.assertEqual([d.get("Title") for d in read_catalogue(self.path("real", "new.shv"))
                          .iterfind("Discs/Disc")], ["MY DISC", "MY DISC"])
        # A save replaces the name it is given: a second (hard) link keeps the old catalogue.
        datafile = self.path("archive.shv")
        write_catalogue(datafile, EXISTING_XML)
        os.link(datafile, self.path("second.shv"))
        self.assert_ok(self.run_cli("add", datafile, tree))
        self.assertEqual(len(read_catalogue(datafile).findall("Discs/Disc")), 2)
        self.assertEqual(raw_inflate(file_bytes(self.path("second.shv"))),
                         EXISTING_XML.encode())

    def test_only_its_own_leftovers_are_removed_beside_the_datafile(self):
        datafile = self.path("cat.shv")
        write_catalogue(datafile, EXISTING_XML)
        # The user's files, named as hidden copies of a save once were, and a copy a killed save
        # left: all two hours old.
        users = [".cat.shv.backup", ".cat.shv.before"]
        leftover = ".cat.shv.shelvarium-Ab12Cd34"
        two_hours_ago = time.time() - 7200
        for name in users + [leftover]:
            with open(self.path(name), "wb") as f:
                f.write(name.encode())
            os.utime(self.path(name), (two_hours_ago, two_hours_ago))
        self.assert_ok(self.run_cli("add", datafile, self.example_tree()))
        for name in users:
            self.assertEqual(file_bytes(self.path(name)), name.encode())
        self.assertFalse(os.path.exists(self.path(leftover)))

    def test_title_proposal_follows_the_display_name_rule(self):
        rows = [
            ("Photos_2005", "Photos 2005"),
            ("Scans (2005) (box 2)", "Scans"),  # the part before the first " ("
            ("caf\u00e9", "caf\u00e9"),
        ]
        datafile = self.path("titles.shv")
        for folder, title in rows:
            tree = self.make_tree(self.path("t", folder), ["f"])
            self.assert_ok(self.run_cli("add", datafile, tree))
            self.assertEqual(read_catalogue(datafile).findall("Discs/Disc")[-1].get("Title"),
                             title, folder)
        # "." is named by the folder it stands for.
        self.assert_ok(self.run_cli("add", datafile, ".", cwd=self.path("t", "Photos_2005")))
        self.assertEqual(read_catalogue(datafile).findall("Discs/Disc")[-1].get("Title"),
                         "Photos 2005")

    def test_unusual_names_are_stored_and_printed_on_one_line(self):
        tree = self.make_tree(self.path("odd"), ["line\nbreak.txt", "tab\there/"])
        with open(os.path.join(tree.encode(), b"latin-\xe9.txt"), "wb"):
            pass
        datafile = self.path("odd.shv")
        self.assert_ok(self.run_cli("add", datafile, tree, "--title", "Odd\ttitle"))
        names = sorted(f.get("Text") for f in read_catalogue(datafile).iter("Filename"))
        self.assertEqual(names, ["latin-\u00e9.txt", "line\nbreak.txt"])

        r = self.run_cli("search", datafile, "t", "--in", "dir,file")
        self.assert_ok(r)
        self.assertEqual(sorted(r.stdout.decode().splitlines()),
                         ["Odd\\ttitle\t/latin-\u00e9.txt", "Odd\\ttitle\t/line\\nbreak.txt",
                          "Odd\\ttitle\t/tab\\there"])

    def test_progress_only_on_a_terminal(self):
        tree = self.example_tree()
        # Not a terminal: nothing at all on standard error.
        r = self.run_cli("add", self.path("quiet.shv"), tree)
        self.assert_ok(r)

        master, slave = pty.openpty()
        try:
            r = self.run_cli("add", self.path("loud.shv"), tree, stderr=slave)
            os.close(slave)
            slave = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Reading: 3 directories, 4 files", shown)
        self.assertTrue(shown.rstrip(b"\r\n").split(b"\r")[-1].endswith(b"3 directories, 4 files"))


class ConcurrencyTests(CliTestCase):
    def popen_cli(self, *args, cwd=None):
        env = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "HOME": self.tmp, "PATH": "/usr/bin:/bin"}
        return subprocess.Popen([CLI, *args], cwd=cwd or self.work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_parallel_adds_to_one_catalogue_keep_every_disc(self):
        # Each run loads, reads and saves through the same Shelvarium.tmp and the same
        # datafile: unguarded, runs would mix their XML or save over each other's disc.
        datafile = self.path("shared.shv")
        trees = [self.make_tree(self.path("t%d" % i), ["d%d/f%d.txt" % (k, k) for k in range(200)])
                 for i in range(6)]
        runs = [self.popen_cli("add", datafile, tree, "--title", "disc %d" % i)
                for i, tree in enumerate(trees)]
        for run in runs:
            out, err = run.communicate(timeout=120)
            self.assertEqual((run.returncode, err), (0, b""))
        discs = read_catalogue(datafile).findall("Discs/Disc")
        self.assertEqual(sorted(d.get("Title") for d in discs),
                         ["disc %d" % i for i in range(6)])
        ids = [int(d.get("ID")) for d in read_catalogue(datafile).iter()
               if d.tag in ("Root", "Directory")]
        self.assertEqual(sorted(ids), list(range(1, 6 * 201 + 1)))
        self.assert_no_leftovers(self.work)

    def test_a_run_waits_while_another_works_in_the_same_folder(self):
        datafile = self.path("wait.shv")
        write_catalogue(datafile, EXISTING_XML)
        fd = os.open(self.work, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            run = self.popen_cli("list", datafile)
            with self.assertRaises(subprocess.TimeoutExpired):
                run.wait(timeout=0.5)
        finally:
            os.close(fd)  # releases the lock
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, err), (0, b""))
        self.assertTrue(out.startswith(b"Old disc\t"))


    def test_every_spelling_of_a_catalogue_waits_for_one_lock(self):
        # Runs naming one datafile through a link from another folder wait for the lock of the
        # folder the save writes to, the datafile's own, as a run naming it directly does.
        data = self.path("data")
        os.mkdir(data)
        os.mkdir(self.path("other"))
        write_catalogue(os.path.join(data, "cat.shv"), EXISTING_XML)
        os.symlink("../data/cat.shv", self.path("other", "link.shv"))
        os.symlink("../data/new.shv", self.path("other", "new-link.shv"))
        tree = self.example_tree()
        for spelling, saved, discs in [("../other/link.shv", "cat.shv", 2),
                                       ("../other/new-link.shv", "new.shv", 1),
                                       ("../data/cat.shv", "cat.shv", 3)]:
            with self.subTest(spelling=spelling):
                fd = os.open(data, os.O_RDONLY)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX)
                    run = self.popen_cli("add", spelling, tree)
                    with self.assertRaises(subprocess.TimeoutExpired):
                        run.wait(timeout=0.5)
                finally:
                    os.close(fd)  # releases the lock
                out, err = run.communicate(timeout=60)
                self.assertEqual((run.returncode, err), (0, b""))
                self.assertEqual(len(read_catalogue(os.path.join(data, saved))
                                     .findall("Discs/Disc")), discs)
        self.assertTrue(os.path.islink(self.path("other", "new-link.shv")))


class SearchTests(CliTestCase):
    def setUp(self):
        super().setUp()
        self.datafile = self.path("search.shv")
        write_catalogue(self.datafile, SEARCH_XML)
        self.original = file_bytes(self.datafile)

    def search(self, *args):
        r = self.run_cli("search", self.datafile, *args)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(file_bytes(self.datafile), self.original)
        return r.returncode, r.stdout.decode()

    def test_default_fields_in_walk_order(self):
        self.assertEqual(self.search("beach"), (0, "Holiday 2005\t/\n"
                                                   "Holiday 2005\t/Beach\n"
                                                   "Backup\t/Docs/Beach house\n"))

    def test_every_hit_with_file_names(self):
        code, out = self.search("BEACH", "--in", "dir,file")
        self.assertEqual(code, 0)
        self.assertEqual(out, "Holiday 2005\t/Beach\n"
                              "Holiday 2005\t/Beach/BEACH01.JPG\n"
                              "Holiday 2005\t/Beach/beach02.jpg\n"
                              "Backup\t/Docs/Beach house\n")
        self.assertEqual(self.search("beach0", "--in=file"),
                         (0, "Holiday 2005\t/Beach/BEACH01.JPG\n"
                             "Holiday 2005\t/Beach/beach02.jpg\n"))

    def test_one_line_per_matching_field(self):
        # Title, vendor and memo of one disc each give a line, then its directories.
        xml = SEARCH_XML.replace('Title="Backup" Vendor=""', 'Title="Backup" Vendor="Docs Ltd"')
        xml = xml.replace('Memo="red\\r\\ncar"', 'Memo="docs"')
        xml = xml.replace('Title="Backup"', 'Title="Backup docs"')
        write_catalogue(self.datafile, xml)
        self.original = file_bytes(self.datafile)
        self.assertEqual(self.search("DOCS"), (0, "Backup docs\t/\n" * 3 +
                                                  "Backup docs\t/Docs\n"))

    def test_match_rule(self):
        rows = [
            (("cd",), 0, "CD-ROM backup\t/\n"),
            (("\u00e9diteur",), 1, ""),  # only a to z are folded
            (("\u00c9diteur", "--in", "vendor"), 0, "CD-ROM backup\t/\n"),
            (("red car",), 1, ""),  # the memo is searched in its stored form
            (("red\\r\\ncar",), 0, "Backup\t/\n"),
            (("",), 1, ""),
            (("beach", "--in", "title"), 1, ""),
            (("nothing like it",), 1, ""),
            (("--", "-ROM"), 0, "CD-ROM backup\t/\n"),
        ]
        for args, code, out in rows:
            with self.subTest(args=args):
                self.assertEqual(self.search(*args), (code, out))

    def test_search_a_disc_that_add_made(self):
        tree = self.example_tree()
        datafile = self.path("added.shv")
        self.assert_ok(self.run_cli("add", datafile, tree))
        r = self.run_cli("search", datafile, "P", "--in", "dir,file")
        self.assert_ok(r)
        # The root's own file names come before its subdirectories.
        self.assertEqual(r.stdout.decode(), "MY DISC\t/setup.exe\n"
                                            "MY DISC\t/docs/a.pdf\n"
                                            "MY DISC\t/docs/img/p.png\n")
        r = self.run_cli("search", datafile, "img", "--in", "dir")
        self.assertEqual(r.stdout.decode(), "MY DISC\t/docs/img\n")

    def test_bad_field_list_is_refused(self):
        for fields in ["size", "title,,dir", ""]:
            with self.subTest(fields=fields):
                r = self.run_cli("search", self.datafile, "beach", "--in", fields)
                self.assert_one_line_error(r, "--in")
                self.assertEqual(r.stdout, b"")


class CatPackTests(CliTestCase):
    def test_cat_prints_the_catalogue_and_pack_makes_the_same_datafile(self):
        datafile = self.path("search.shv")
        write_catalogue(datafile, SEARCH_XML)
        r = self.run_cli("cat", datafile)
        self.assert_ok(r)
        self.assertTrue(r.stdout.startswith(b'<?xml version="1.0"?>'), r.stdout[:60])
        printed = ET.fromstring(r.stdout)
        self.assertEqual(ET.tostring(printed), ET.tostring(ET.fromstring(SEARCH_XML)))

        xml = self.path("search.xml")
        with open(xml, "wb") as f:
            f.write(r.stdout)
        packed = self.path("packed.shv")
        self.assert_ok(self.run_cli("pack", xml, packed))
        self.assertEqual(raw_inflate(file_bytes(packed)), r.stdout)
        self.assert_no_leftovers(self.work)

    def test_pack_checks_and_replaces_a_datafile(self):
        xml = self.path("hand.xml")
        with open(xml, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<ShelvariumData Title="H\u00e4nd made" LastDirectoryID="1">\n'
                    '  <Discs>\n    <Disc Title="Only"><Root ID="1"/></Disc>\n  </Discs>\n'
                    '</ShelvariumData>\n')
        datafile = self.path("hand.shv")
        write_catalogue(datafile, EXISTING_XML)
        self.assert_ok(self.run_cli("pack", xml, datafile))
        root = read_catalogue(datafile)
        self.assertEqual(root.get("Title"), "H\u00e4nd made")
        self.assertEqual([d.get("Title") for d in root.iter("Disc")], ["Only"])
        r = self.run_cli("list", datafile)
        self.assertEqual(r.stdout.decode(), "Only\t\t\t0\t0\t\n")

    def test_pack_refuses_what_is_no_catalogue(self):
        datafile = self.path("keep.shv")
        write_catalogue(datafile, EXISTING_XML)
        original = file_bytes(datafile)
        rows = [
            ("other.xml", b'<?xml version="1.0"?><Other Title="x"/>', "Interface not supported"),
            ("broken.xml", b'<?xml version="1.0"?>\n<ShelvariumData>\n<Discs>\n',
             "Line: "),
            ("empty.xml", b"", ""),
        ]
        for name, content, fragment in rows:
            with self.subTest(name=name):
                src = self.path(name)
                with open(src, "wb") as f:
                    f.write(content)
                r = self.run_cli("pack", src, datafile)
                self.assert_one_line_error(r, fragment)
                self.assertEqual(file_bytes(datafile), original)
        r = self.run_cli("pack", self.path("missing.xml"), datafile)
        self.assert_one_line_error(r, "missing.xml")
        self.assertEqual(file_bytes(datafile), original)
        self.assert_no_leftovers(self.tmp)


class ErrorTests(CliTestCase):
    def setUp(self):
        super().setUp()
        self.datafile = self.path("keep.shv")
        write_catalogue(self.datafile, EXISTING_XML)
        self.original = file_bytes(self.datafile)
        self.tree = self.example_tree()

    def assert_unchanged(self):
        self.assertEqual(file_bytes(self.datafile), self.original)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".")], [])

    def test_missing_datafile(self):
        missing = self.path("missing.shv")
        for args in [("list", missing), ("search", missing, "x"), ("cat", missing)]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, "Cannot open file", "missing.shv")
                self.assertEqual(r.stdout, b"")
                self.assertFalse(os.path.exists(missing))
        # The folder that would hold a new datafile must exist.
        r = self.run_cli("add", self.path("nowhere", "new.shv"), self.tree)
        self.assert_one_line_error(r, "nowhere")
        self.assertFalse(os.path.exists(self.path("nowhere")))

    def test_broken_datafile(self):
        rows = [
            ("garbage", b"\xff\xfe this is not deflate at all", "Error reading Shelvarium datafile."),
            ("truncated", raw_deflate(EXISTING_XML.encode())[:40],
             "Error reading Shelvarium datafile."),
            ("empty", b"", "Error reading Shelvarium datafile."),
            ("not a catalogue", raw_deflate(b'<?xml version="1.0"?><Other/>'),
             "Interface not supported"),
            ("not XML", raw_deflate(b'<?xml version="1.0"?>\n<ShelvariumData>\n<Discs'),
             "Line: 3"),
        ]
        for name, content, fragment in rows:
            with open(self.datafile, "wb") as f:
                f.write(content)
            self.original = content
            for args in [("add", self.datafile, self.tree), ("list", self.datafile),
                         ("search", self.datafile, "old"), ("cat", self.datafile)]:
                with self.subTest(name=name, command=args[0]):
                    r = self.run_cli(*args)
                    self.assert_one_line_error(r, fragment)
                    self.assertEqual(r.stdout, b"")
                    self.assert_unchanged()

    def test_missing_or_unusable_folder(self):
        below_file = os.path.join(self.tree, "readme.txt", "sub")
        for folder, fragment in [(self.path("gone"), "No such file or directory"),
                                 (below_file, "Not a directory"),
                                 (os.path.join(self.tree, "readme.txt"), "Not a directory"),
                                 ("", "Invalid directory.")]:
            with self.subTest(folder=folder):
                r = self.run_cli("add", self.datafile, folder)
                self.assert_one_line_error(r, "Invalid directory.", fragment)
                self.assert_unchanged()
        # A folder that does not exist is refused before a missing datafile is created.
        r = self.run_cli("add", self.path("never.shv"), self.path("gone"))
        self.assert_one_line_error(r, "Invalid directory.")
        self.assertFalse(os.path.exists(self.path("never.shv")))

    def test_unreadable_folder(self):
        locked = self.make_tree(self.path("locked"), ["inside.txt"])
        os.chmod(locked, 0)
        preexec = None
        if os.geteuid() == 0:
            # Permission bits do not stop root: run the tool as nobody.
            def preexec():
                os.setgid(65534)
                os.setgroups([])
                os.setuid(65534)
        r = self.run_cli("add", self.datafile, locked, preexec=preexec, cwd=self.tmp)
        self.assert_one_line_error(r, "Invalid directory.", "Permission denied")
        self.assert_unchanged()

    def test_bad_arguments(self):
        rows = [
            (("add", self.datafile), "missing arguments"),
            # Every argument after the datafile is a source, so a word is a missing folder.
            (("add", self.datafile, self.tree, "extra"), "Invalid directory."),
            (("add", self.datafile, self.tree, "--colour", "red"), "unknown option '--colour'"),
            (("add", self.datafile, self.tree, "--title"), "needs a value"),
            (("add", self.datafile, self.tree, "--no-filenames=yes"), "takes no value"),
            (("add", self.datafile, self.tree, "-t", "x"), "unknown option '-t'"),
            (("list",), "missing arguments"),
            (("list", self.datafile, "--in", "title"), "unknown option '--in'"),
            (("search", self.datafile), "missing arguments"),
            (("cat", self.datafile, self.datafile), "too many arguments"),
            (("pack", self.datafile), "missing arguments"),
            # An empty datafile name is refused before any source is read.
            (("add", "", self.tree), "add: the catalogue's file name is empty"),
            (("pack", self.path("x.xml"), ""), "pack: the catalogue's file name is empty"),
            (("list", ""), "list: the catalogue's file name is empty"),
            (("frobnicate", self.datafile), "unknown command 'frobnicate'"),
        ]
        for args, fragment in rows:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, fragment)
                self.assertEqual(r.stdout, b"")
                self.assert_unchanged()
        r = self.run_cli()
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"Usage: shelvarium-cli COMMAND", r.stderr)

    def test_help_for_each_command(self):
        for command in ["add", "list", "search", "cat", "pack"]:
            for flag in ["--help", "-h"]:
                with self.subTest(command=command, flag=flag):
                    # Help wins over whatever else stands on the line.
                    r = self.run_cli(command, flag, self.datafile, "--bogus")
                    self.assert_ok(r)
                    self.assertTrue(r.stdout.startswith(
                        ("Usage: shelvarium-cli %s " % command).encode()), r.stdout)
                    self.assert_unchanged()
        r = self.run_cli("--help")
        self.assert_ok(r)
        for command in ["add", "list", "search", "cat", "pack"]:
            self.assertIn(("shelvarium-cli %s " % command).encode(), r.stdout)
        self.assertIn(b"--no-filenames", self.run_cli("help", "add").stdout)

    def test_help_that_cannot_be_written_is_an_error(self):
        for args in [("--help",), ("-h",), ("help",), ("help", "add"), ("add", "--help"),
                     ("list", "-h")]:
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                r = self.run_cli(*args, stdout=full)
                self.assert_one_line_error(r, "Cannot write to standard output",
                                           "No space left on device")

    def test_read_only_datafile_is_refused_before_the_read(self):
        os.chmod(self.datafile, 0o444)
        xml = self.path("x.xml")
        with open(xml, "w") as f:
            f.write(EXISTING_XML)
        refusal = 'Cannot write file "%s". The file is read-only.' % self.datafile
        for args in [("add", self.datafile, self.tree), ("pack", xml, self.datafile),
                     ("rescan", self.datafile, "1", self.tree)]:
            with self.subTest(command=args[0]):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, refusal)
                self.assertEqual(r.stdout, b"")  # rescan prints its changes after the read
                self.assert_unchanged()
                self.assertEqual(stat.S_IMODE(os.stat(self.datafile).st_mode), 0o444)
                self.assertFalse(os.path.exists(os.path.join(self.work, "Shelvarium.tmp")))
        # Reading it, or a rescan that only shows, is fine.
        self.assert_ok(self.run_cli("list", self.datafile))
        r = self.run_cli("rescan", self.datafile, "1", self.tree, "--dry-run")
        self.assertEqual(r.returncode, 0, r.stderr)  # (it warns that the tree is another disc)

    def test_current_directory_not_writable(self):
        # Every load and save passes through Shelvarium.tmp in the current directory.
        for args in [("add", self.datafile, self.tree), ("list", self.datafile)]:
            with self.subTest(command=args[0]):
                r = self.run_cli(*args, cwd="/proc")
                self.assert_one_line_error(r, "/proc/Shelvarium.tmp")
                self.assert_unchanged()
        # A new datafile: found before the read, nothing is created.
        new = self.path("new.shv")
        r = self.run_cli("add", new, self.tree, cwd="/proc")
        self.assert_one_line_error(r, "/proc/Shelvarium.tmp")
        self.assertFalse(os.path.exists(new))

    def test_failed_save_keeps_the_old_datafile(self):
        big = self.make_tree(self.path("big"), ["d%02d/file-with-a-long-name-%03d.txt" % (i % 10, i)
                                                for i in range(300)])

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        r = self.run_cli("add", self.datafile, big, preexec=limit_file_size)
        self.assert_one_line_error(r, "File too large")
        self.assert_unchanged()

    def test_datafile_named_like_the_temporary_file(self):
        shutil.copy(self.datafile, os.path.join(self.work, "Shelvarium.tmp"))
        for args in [("add", "Shelvarium.tmp", self.tree), ("list", "Shelvarium.tmp"),
                     ("cat", "./Shelvarium.tmp"), ("pack", self.path("x.xml"), "Shelvarium.tmp")]:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, "temporary file Shelvarium.tmp")
                self.assertEqual(file_bytes(os.path.join(self.work, "Shelvarium.tmp")),
                                 self.original)
        # A link to it is the same file.
        os.symlink(os.path.join(self.work, "Shelvarium.tmp"), self.path("link.shv"))
        r = self.run_cli("list", self.path("link.shv"))
        self.assert_one_line_error(r, "temporary file Shelvarium.tmp")


    def test_link_to_the_temporary_file_is_refused_before_anything_is_written(self):
        # Shelvarium.tmp is not there between runs: a save through the link would land on it
        # and be removed with it.
        link = os.path.join(self.work, "cat.shv")
        os.symlink("Shelvarium.tmp", link)
        for args in [("add", "cat.shv", self.tree), ("pack", self.path("x.xml"), "cat.shv"),
                     ("list", "cat.shv")]:
            with self.subTest(command=args[0]):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, "temporary file Shelvarium.tmp")
                self.assertTrue(os.path.islink(link))
                self.assertFalse(os.path.lexists(os.path.join(self.work, "Shelvarium.tmp")))


class RescanTests(CliTestCase):
    BEFORE = ["x", "a/y", "a/b/z", "c/w", "e/"]

    def add(self, entries=None, *extra):
        self.tree = self.make_tree(self.path("disc"), self.BEFORE if entries is None else entries)
        self.datafile = self.path("cat.shv")
        write_catalogue(self.datafile, EXISTING_XML)
        self.assert_ok(self.run_cli("add", self.datafile, self.tree, "--title", "Mine",
                                    "--vendor", "V", "--media-type", "DVD", "--memo", "m\nn",
                                    "--creation-date", "2001", *extra))
        # A field the user typed elsewhere, and what the rescan must keep of it.
        root = read_catalogue(self.datafile)
        disc = root.findall("Discs/Disc")[1]
        disc.set("ReadDate", "2000-01-01")
        write_catalogue(self.datafile, ET.tostring(root, encoding="unicode"))
        return self.disc_ids()

    def disc(self, index=1):
        return read_catalogue(self.datafile).findall("Discs/Disc")[index]

    def disc_ids(self):
        def walk(d, path):
            yield path, d.get("ID")
            for c in d.iterfind("Directories/Directory"):
                yield from walk(c, path + c.get("Name") + "/")
        return dict(walk(self.disc().find("Root"), "/"))

    def rescan(self, *args, disc="2"):
        return self.run_cli("rescan", self.datafile, disc, self.tree, *args)

    def test_table_of_changes(self):
        rows = [
            ("nothing changed", [], ""),
            ("added", [("mkdir", "n/m"), ("touch", "n/m/f"), ("touch", "top")],
             "+ /n/\n+ /n/m/\n+ /n/m/f\n+ /top\n"),
            ("removed", [("rm", "a/b"), ("rm", "x")], "- /a/b/\n- /a/b/z\n- /x\n"),
            ("renamed", [("mv", "a/b", "a/B"), ("mv", "c/w", "c/v")],
             "+ /a/B/\n+ /a/B/z\n- /a/b/\n- /a/b/z\n+ /c/v\n- /c/w\n"),
            ("emptied", [("rm", "a/b"), ("rm", "a/y")], "- /a/b/\n- /a/b/z\n- /a/y\n"),
        ]
        for name, steps, lines in rows:
            with self.subTest(name=name):
                shutil.rmtree(self.path("disc"), ignore_errors=True)
                ids = self.add()
                # The counts and the total size follow the reading.
                reading = ("ReadDate", "DirCount", "FileCount", "TotalSize")
                before_fields = {k: v for k, v in self.disc().attrib.items() if k not in reading}
                for step in steps:
                    p = os.path.join(self.tree, step[1])
                    if step[0] == "mkdir":
                        os.makedirs(p)
                    elif step[0] == "touch":
                        open(p, "w").close()
                    elif step[0] == "rm":
                        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
                    else:
                        os.rename(p, os.path.join(self.tree, step[2]))
                original = file_bytes(self.datafile)
                r = self.rescan("--dry-run")
                self.assert_ok(r)
                summary = r.stdout.decode().splitlines()[-1]
                self.assertEqual(r.stdout.decode(), lines + summary + "\n")
                self.assertTrue(summary.startswith("Folders: "), summary)
                self.assertEqual(file_bytes(self.datafile), original)

                r = self.rescan()
                self.assert_ok(r)
                self.assertEqual(r.stdout.decode(), lines + summary + "\n")
                disc = self.disc()
                self.assertEqual(disc.get("ReadDate"), today_utc())
                self.assertEqual({k: v for k, v in disc.attrib.items() if k not in reading},
                                 before_fields)
                self.assertEqual(disc.get("TotalSize"), fresh_total(self.tree))
                # The same tree as a fresh add of the folder, with the kept folders' IDs.
                self.assert_ok(self.run_cli("add", self.datafile, self.tree))
                fresh = self.disc(2)
                self.assertEqual(canonical(disc.find("Root")), canonical(fresh.find("Root")))
                self.assertEqual(disc.get("DirCount"), fresh.get("DirCount"))
                self.assertEqual(disc.get("FileCount"), fresh.get("FileCount"))
                for path, id_ in self.disc_ids().items():
                    if path in ids:
                        self.assertEqual(id_, ids[path], path)
                    else:
                        self.assertGreater(int(id_), max(int(i) for i in ids.values()), path)
                # The other disc is untouched.
                self.assertEqual(ET.tostring(self.disc(0)),
                                 ET.tostring(ET.fromstring(EXISTING_XML).find("Discs/Disc")))

    def test_disc_named_by_position_or_title(self):
        self.add()
        os.remove(os.path.join(self.tree, "x"))
        for disc in ["2", "Mine"]:
            with self.subTest(disc=disc):
                r = self.rescan("--dry-run", disc=disc)
                self.assert_ok(r)
                self.assertTrue(r.stdout.startswith(b"- /x\n"), r.stdout)
        # The other disc, read from elsewhere, would lose everything: a warning, no error.
        r = self.rescan("--dry-run", disc="Old disc")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"warning: This looks like another disc. Only 0 of the 2", r.stderr)

    def test_errors_leave_the_datafile_unchanged(self):
        self.add()
        original = file_bytes(self.datafile)
        rows = [
            (("rescan", self.datafile, "3", self.tree), 'No disc "3"'),
            (("rescan", self.datafile, "Nobody", self.tree), 'No disc "Nobody"'),
            (("rescan", self.datafile, "2", self.path("gone")), "Invalid directory."),
            (("rescan", self.datafile, "2"), "missing arguments"),
            (("rescan", self.datafile, "2", self.tree, "--dry-run=1"), "takes no value"),
            (("rescan", self.path("none.shv"), "1", self.tree), "Cannot open file"),
        ]
        for args, fragment in rows:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assert_one_line_error(r, fragment)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(file_bytes(self.datafile), original)
        self.assertFalse(os.path.exists(self.path("none.shv")))
        # Two discs with one title: the title names neither.
        self.assert_ok(self.run_cli("add", self.datafile, self.tree, "--title", "Mine"))
        original = file_bytes(self.datafile)
        r = self.run_cli("rescan", self.datafile, "Mine", self.tree)
        self.assert_one_line_error(r, 'More than one disc is titled "Mine"')
        self.assertEqual(file_bytes(self.datafile), original)

    def test_disc_without_recorded_source_or_file_names(self):
        self.add(None, "--no-filenames")
        root = read_catalogue(self.datafile)
        disc = root.findall("Discs/Disc")[1]
        del disc.attrib["SourcePath"]  # as discs added before the source was recorded
        write_catalogue(self.datafile, ET.tostring(root, encoding="unicode"))
        os.makedirs(os.path.join(self.tree, "new"))
        open(os.path.join(self.tree, "new", "f"), "w").close()
        r = self.rescan()
        self.assert_ok(r)
        # Read as it was: folders only.
        self.assertEqual(r.stdout.decode().splitlines()[0], "+ /new/")
        self.assertEqual(len(r.stdout.splitlines()), 2)
        disc = self.disc()
        self.assertEqual(disc.get("FileCount"), "")
        self.assertEqual(disc.findall(".//Filename"), [])
        self.assertEqual(disc.get("SourcePath"), os.path.realpath(self.tree))

    def test_changed_size_or_time_is_a_tilde_line(self):
        self.add(["same", "grown", "touched", "sub/inner"])
        with open(os.path.join(self.tree, "grown"), "ab") as f:
            f.write(b"more")
        os.utime(os.path.join(self.tree, "sub", "inner"), (0, 1000000000))
        os.utime(os.path.join(self.tree, "touched"), (0, 1000000000))
        os.utime(os.path.join(self.tree, "grown"), (0, 1000000000))
        r = self.rescan()
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(),
                         "~ /grown\n~ /sub/inner\n~ /touched\n"
                         "Folders: 0 added, 0 removed. Files: 0 added, 0 removed, 3 changed.\n")
        files = {f.get("Text"): f for f in self.disc().iter("Filename")}
        self.assertEqual((files["grown"].get("Size"), files["grown"].get("Modified")),
                         ("5", "2001-09-09T01:46:40Z"))
        self.assertEqual(files["touched"].get("Modified"), "2001-09-09T01:46:40Z")
        self.assertEqual(self.disc().get("TotalSize"), "8")
        # Nothing changed since: no line but the summary.
        r = self.rescan("--dry-run")
        self.assertEqual(r.stdout.decode(),
                         "Folders: 0 added, 0 removed. Files: 0 added, 0 removed.\n")

    def test_disc_without_sizes_gets_them_and_reports_no_change(self):
        self.add(["f", "g"], "--no-sizes")
        r = self.rescan()
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(),
                         "Folders: 0 added, 0 removed. Files: 0 added, 0 removed.\n")
        self.assertEqual({f.get("Size") for f in self.disc().iter("Filename")}, {"1"})
        self.assertEqual(self.disc().get("TotalSize"), "2")

    def test_wild_names(self):
        self.add(["tab\there/line\nfeed", "- minus", "+ plus", "k1", "k2", "k3"])
        os.rename(os.path.join(self.tree, "tab\there"), os.path.join(self.tree, "t2"))
        os.remove(os.path.join(self.tree.encode(), b"- minus"))
        open(os.path.join(self.tree.encode(), b"bad\xff"), "w").close()
        r = self.rescan()
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode("utf-8").splitlines()[:-1],
                         ["- /- minus", "+ /bad\u00ff", "+ /t2/", "+ /t2/line\\nfeed",
                          "- /tab\\there/", "- /tab\\there/line\\nfeed"])
        self.assertEqual(canonical(self.disc().find("Root")),
                         "[+ plus;bad\u00ff;k1;k2;k3]{t2[line\nfeed]{}}")

    def test_unchanged_tree_keeps_what_another_program_added(self):
        self.add()
        r = self.run_cli("cat", self.datafile)
        self.assert_ok(r)
        text = r.stdout.decode("utf-8")
        # As a hand edit adds them: a note on a file name, a child element of a file name, an
        # element and an attribute in a folder, the same on the disc's Root, a comment among
        # the file names.
        # The elements carry their sizes and times after the names.
        y, z, w, top = (re.search(p, text).group(0) for p in [
            r'<Filename Text="y"[^>]*/>', r'<Filename Text="z"[^>]*/>',
            r'<Filename Text="w"[^>]*/>', r'<Root ID="42"[^>]*>'])
        edits = [
            (y, y.replace('<Filename ', '<Filename Note="kept" ')),
            (z, z[:-2] + '><Tag k="v"/></Filename>'),
            (w, '<!-- first -->' + w),
            (top, top[:-1] + ' Shelf="B2"><Location>box 4</Location>'),
        ]
        c = re.search(r'<Directory Name="c" ID="\d+"[^>]*>', text).group(0)
        edits.append((c, c.replace("<Directory ", '<Directory Colour="red" ') +
                      "<Comment>about c</Comment>"))
        for old, new in edits:
            self.assertEqual(text.count(old), 1, old)
            text = text.replace(old, new)
        xml = self.path("hand.xml")
        with open(xml, "w", encoding="utf-8") as f:
            f.write(text)
        self.assert_ok(self.run_cli("pack", xml, self.datafile))
        packed = self.run_cli("cat", self.datafile).stdout.decode("utf-8")
        self.assertEqual(packed, text)

        before = today_utc()
        r = self.rescan()
        after = today_utc()
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode(),
                         "Folders: 0 added, 0 removed. Files: 0 added, 0 removed.\n")
        r = self.run_cli("cat", self.datafile)
        self.assert_ok(r)
        rescanned = r.stdout.decode("utf-8")
        for day in {before, after}:
            rescanned = rescanned.replace('ReadDate="%s"' % day, 'ReadDate="2000-01-01"')
        self.assertEqual(rescanned, packed)

    def test_low_last_directory_id_gives_no_id_twice(self):
        # A hand edit left LastDirectoryID below the IDs in use (40 to 46): what the rescan and
        # the next add hand out comes after the largest, in reading order.
        self.add()
        root = read_catalogue(self.datafile)
        self.assertEqual(root.get("LastDirectoryID"), "46")
        root.set("LastDirectoryID", "40")
        write_catalogue(self.datafile, ET.tostring(root, encoding="unicode"))
        os.makedirs(os.path.join(self.tree, "new", "deeper"))
        self.assert_ok(self.rescan())
        self.assert_ok(self.run_cli("add", self.datafile, self.example_tree("third"),
                                    "--no-filenames"))

        root = read_catalogue(self.datafile)
        ids = [int(e.get("ID")) for e in root.iter() if e.tag in ("Root", "Directory")]
        self.assertEqual(len(ids), len(set(ids)), sorted(ids))
        self.assertEqual(root.get("LastDirectoryID"), str(max(ids)))
        self.assertEqual(self.disc_ids()["/new/"], "47")
        self.assertEqual(self.disc_ids()["/new/deeper/"], "48")
        third = root.findall("Discs/Disc")[2]
        self.assertEqual(third.find("Root").get("ID"), "49")
        self.assertEqual(sorted(int(d.get("ID")) for d in third.iter("Directory")), [50, 51, 52])


def _private_mounts():
    """Gives this process (and the tools it starts) mounts of its own, so that a mount a test
    leaves behind by accident ends with the process. False when that is refused."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    return libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0


def merge_catalogue(discs, last, title="Archive"):
    """A catalogue of (root ID, title, [(directory name, ID), ...]) discs."""
    xml = '<?xml version="1.0"?><ShelvariumData Title="%s" LastDirectoryID="%d"><Discs>' % (
        title, last)
    for root, disc_title, dirs in discs:
        inner = "".join('<Directory Name="%s" ID="%d"/>' % d for d in dirs)
        xml += '<Disc Title="%s"><Root ID="%d"><Directories>%s</Directories></Root></Disc>' % (
            disc_title, root, inner)
    return xml + "</Discs></ShelvariumData>"


MERGE_BASE = [(1, "First", [("a", 2)])]


class MergeTests(CliTestCase):
    def merge(self, ours, theirs, *options, base=MERGE_BASE, base_last=2):
        paths = []
        for name, xml in [("ours", ours), ("theirs", theirs),
                          ("base", merge_catalogue(base, base_last))]:
            paths.append(self.path(name + ".shv"))
            write_catalogue(paths[-1], xml)
        out = self.path("out.shv")
        return self.run_cli("merge", *paths, out, *options), out

    def test_table(self):
        first = MERGE_BASE[0]
        first_ours = (1, "First-ours", [("a", 2)])
        first_theirs = (1, "First-theirs", [("a", 2)])
        window = (3, "FromWindow", [("w", 4), ("x", 5)])
        cli = (3, "FromCLI", [("c", 4)])
        rows = [
            # name, ours, theirs, options, titles of OUT or None, error fragment
            ("both add with one ID", merge_catalogue([first, window], 5),
             merge_catalogue([first, cli], 4), [], ["First", "FromCLI", "FromWindow"], None),
            ("theirs changes", merge_catalogue([first], 2), merge_catalogue([first_theirs], 2),
             [], ["First-theirs"], None),
            ("ours removes", merge_catalogue([], 2), merge_catalogue([first, cli], 4), [],
             ["FromCLI"], None),
            ("conflict", merge_catalogue([first_ours], 2), merge_catalogue([first_theirs], 2),
             [], None, 'disc "First-ours" (ID 1) changed in both'),
            ("removed against changed", merge_catalogue([], 2),
             merge_catalogue([first_theirs], 2), [], None,
             'disc "First-theirs" (ID 1) removed in OURS, changed in THEIRS'),
            ("prefer ours", merge_catalogue([first_ours], 2), merge_catalogue([first_theirs], 2),
             ["--prefer", "ours"], ["First-ours"], None),
            ("prefer theirs", merge_catalogue([first_ours], 2),
             merge_catalogue([first_theirs], 2), ["--prefer=theirs"], ["First-theirs"], None),
            ("prefer both", merge_catalogue([first_ours], 2), merge_catalogue([first_theirs], 2),
             ["--prefer", "both"], ["First-theirs", "First-ours"], None),
            ("title changed on both", merge_catalogue([first], 2, "Ours"),
             merge_catalogue([first], 2, "Theirs"), [], None, "the catalogue's Title changed"),
            ("bad choice", merge_catalogue([first], 2), merge_catalogue([first], 2),
             ["--prefer", "mine"], None, "unknown choice 'mine' for --prefer"),
        ]
        for name, ours, theirs, options, titles, error in rows:
            with self.subTest(name):
                r, out = self.merge(ours, theirs, *options)
                if error:
                    self.assert_one_line_error(r, error)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assert_ok(r)
                root = read_catalogue(out)
                self.assertEqual([d.get("Title") for d in root.iter("Disc")], titles)
                ids = [int(e.get("ID")) for e in root.iter() if e.tag in ("Root", "Directory")]
                self.assertEqual(len(ids), len(set(ids)), ids)
                self.assertEqual(int(root.get("LastDirectoryID")), max(ids))
                os.remove(out)
        self.assert_no_leftovers(self.work)

    def test_window_disc_gets_ids_after_both_counters(self):
        r, out = self.merge(merge_catalogue([MERGE_BASE[0], (3, "FromWindow", [("w", 4)])], 4),
                            merge_catalogue([MERGE_BASE[0], (3, "FromCLI", [("c", 4)])], 4))
        self.assert_ok(r)
        root = read_catalogue(out)
        window = [d for d in root.iter("Disc") if d.get("Title") == "FromWindow"][0]
        self.assertEqual([e.get("ID") for e in window.iter() if e.tag in ("Root", "Directory")],
                         ["5", "6"])
        self.assertEqual(root.get("LastDirectoryID"), "6")

    def test_out_may_be_theirs_and_a_broken_input_changes_nothing(self):
        ours = merge_catalogue([MERGE_BASE[0], (3, "FromWindow", [])], 3)
        r, _ = self.merge(ours, merge_catalogue(MERGE_BASE, 2))
        theirs = self.path("theirs.shv")
        self.assert_ok(self.run_cli("merge", self.path("ours.shv"), theirs,
                                    self.path("base.shv"), theirs))
        self.assertEqual([d.get("Title") for d in read_catalogue(theirs).iter("Disc")],
                         ["First", "FromWindow"])
        with open(theirs, "r+b") as f:
            f.truncate(10)
        before = file_bytes(theirs)
        r = self.run_cli("merge", self.path("ours.shv"), theirs, self.path("base.shv"), theirs)
        self.assert_one_line_error(r, "Error reading Shelvarium datafile.")
        self.assertEqual(file_bytes(theirs), before)


def xxh128sum(path):
    """What xxh128sum prints for a file: its 32 hex digits."""
    out = subprocess.run(["xxh128sum", "--", path], stdout=subprocess.PIPE, check=True,
                         timeout=60).stdout
    return out.decode()[:32]


class ChecksumTests(CliTestCase):
    """add --checksums and the checksums command, against xxh128sum."""

    GOOD = "06b05ab6733a618578af5f94892f3950"

    def checksum_tree(self):
        root = self.path("disc")
        files = {"same1": b"hello\n", "dir one/same2": b"hello\n", "empty": b"",
                 "big/three.bin": os.urandom(3 * 1024 * 1024 + 7),
                 "d\u00e9j\u00e0 vu.txt": b"caf\xc3\xa9"}
        for rel, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "wb") as f:
                f.write(data)
        os.symlink("same1", os.path.join(root, "link"))
        return root, files

    def test_recorded_and_listed_as_xxh128sum_prints(self):
        root, files = self.checksum_tree()
        shv = self.path("c.shv")
        self.assert_ok(self.run_cli("add", shv, root, "--checksums"))
        recorded = {}
        disc = read_catalogue(shv).find("Discs/Disc")

        def walk(d, prefix):
            for f in d.iterfind("Filenames/Filename"):
                recorded[prefix + f.get("Text")] = f.get("Checksum")
            for sub in d.iterfind("Directories/Directory"):
                walk(sub, prefix + sub.get("Name") + "/")
        walk(disc.find("Root"), "")
        self.assertEqual(recorded.pop("link"), None)  # a link gets none
        self.assertEqual(recorded, {rel: xxh128sum(os.path.join(root, rel)) for rel in files})

        listed = self.run_cli("checksums", shv, "1")
        self.assert_ok(listed)
        lines = listed.stdout.decode().splitlines()
        self.assertEqual(sorted(lines), sorted("%s  %s" % (recorded[rel], rel) for rel in files))
        check = subprocess.run(["xxh128sum", "-c"], input=listed.stdout, cwd=root,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.decode().count(": OK\n"), len(files))
        # A changed file is what the list is for.
        with open(os.path.join(root, "empty"), "wb") as f:
            f.write(b"now full")
        check = subprocess.run(["xxh128sum", "-c"], input=listed.stdout, cwd=root,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(check.returncode, 1)
        self.assertIn(b"empty: FAILED", check.stdout)

    def test_without_the_option_nothing_is_read(self):
        root, _ = self.checksum_tree()
        shv = self.path("c.shv")
        self.assert_ok(self.run_cli("add", shv, root))
        self.assertNotIn(b"Checksum", raw_inflate(file_bytes(shv)))
        r = self.run_cli("checksums", shv, "1")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", b""))
        self.assert_one_line_error(self.run_cli("checksums", shv, "2"), "No disc")

    # Reads of files named "bad" fail with EIO from this offset on, in the real executable.
    FAILING_PREAD = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
static int is_bad(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    const char* base = strrchr(path, '/');
    return base && strcmp(base + 1, "bad") == 0;
}
static ssize_t fail(int fd, void* buf, size_t size, off_t offset,
                    ssize_t (*real)(int, void*, size_t, off_t)) {
    if (is_bad(fd)) {
        if (offset >= FAIL_AT) { errno = EIO; return -1; }
        if (offset + (off_t)size > FAIL_AT) size = FAIL_AT - offset;
    }
    return real(fd, buf, size, offset);
}
ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
    return fail(fd, buf, size, offset, dlsym(RTLD_NEXT, "pread"));
}
ssize_t pread64(int fd, void* buf, size_t size, off_t offset) {
    return fail(fd, buf, size, offset, dlsym(RTLD_NEXT, "pread64"));
}
"""

    def test_a_failing_read_is_recorded_and_the_read_goes_on(self):
        if not shutil.which("cc"):
            self.skipTest("no C compiler for the failing read")
        root = self.path("disc")
        os.makedirs(root)
        for name, size in (("bad", 5 * 1024 * 1024), ("good", 5 * 1024 * 1024), ("small", 10)):
            with open(os.path.join(root, name), "wb") as f:
                f.write(os.urandom(size))
        for fail_at in (0, 3 * 1024 * 1024 + 5):
            shim = self.path("fail%d.so" % fail_at)
            source = self.path("fail.c")
            with open(source, "w") as f:
                f.write(self.FAILING_PREAD)
            subprocess.run(["cc", "-shared", "-fPIC", "-DFAIL_AT=%d" % fail_at, "-o", shim,
                            source, "-ldl"], check=True, timeout=120)
            shv = self.path("c%d.shv" % fail_at)
            env = {"LC_ALL": "C.UTF-8", "TZ": "UTC", "HOME": self.tmp, "PATH": "/usr/bin:/bin",
                   "LD_PRELOAD": shim}
            # In the sanitizer build the shim comes before the sanitizer's runtime, which that
            # runtime refuses unless told that the order is meant.
            for name in ("UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    env[name] = os.environ[name]
            env["ASAN_OPTIONS"] = ":".join(
                filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
            r = subprocess.run([CLI, "add", shv, root, "--checksums"], cwd=self.work, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
            self.assert_ok(r)
            files = {f.get("Text"): f for f in
                     read_catalogue(shv).find("Discs/Disc").iterfind("Root/Filenames/Filename")}
            self.assertEqual(files["bad"].get("ReadError"), str(fail_at))
            self.assertIsNone(files["bad"].get("Checksum"))
            self.assertEqual(files["bad"].get("Size"), str(5 * 1024 * 1024))
            for name in ("good", "small"):
                self.assertEqual(files[name].get("Checksum"), xxh128sum(os.path.join(root, name)))
                self.assertIsNone(files[name].get("ReadError"))
            listed = self.run_cli("checksums", shv, "1")
            self.assert_ok(listed)
            self.assertEqual(sorted(l.split("  ")[1] for l in listed.stdout.decode().splitlines()),
                             ["good", "small"])

    def test_a_bad_checksum_is_left_out_and_kept(self):
        cases = [  # Checksum attribute, printed
            (self.GOOD, self.GOOD),
            (self.GOOD.upper(), self.GOOD),
            (self.GOOD[1:], None),
            (self.GOOD + "0", None),
            (self.GOOD[:31] + "g", None),
            (" " + self.GOOD[1:], None),
            ("", None),
        ]
        names = "".join('<Filename Text="f%d" Checksum="%s"/>' % (i, c)
                        for i, (c, _) in enumerate(cases))
        shv = self.path("c.shv")
        write_catalogue(shv, '<?xml version="1.0"?><ShelvariumData Title="T" LastDirectoryID="1">'
                             '<Discs><Disc Title="D"><Root ID="1"><Filenames>%s</Filenames>'
                             '</Root></Disc></Discs></ShelvariumData>' % names)
        r = self.run_cli("checksums", shv, "D")
        self.assert_ok(r)
        self.assertEqual(r.stdout.decode().splitlines(),
                         ["%s  f%d" % (out, i) for i, (_, out) in enumerate(cases) if out])
        # A save (another disc added) keeps every value as it was written.
        self.assert_ok(self.run_cli("add", shv, self.example_tree()))
        saved = [f.get("Checksum") for f in
                 read_catalogue(shv).find("Discs/Disc").iterfind("Root/Filenames/Filename")]
        self.assertEqual(saved, [c for c, _ in cases])
        only_bad = self.path("bad.shv")
        write_catalogue(only_bad, '<?xml version="1.0"?><ShelvariumData Title="T"><Discs>'
                                  '<Disc Title="D"><Root ID="1"><Filenames>'
                                  '<Filename Text="f" Checksum="%s"/></Filenames></Root></Disc>'
                                  '</Discs></ShelvariumData>' % self.GOOD[:31])
        r = self.run_cli("checksums", only_bad, "1")
        self.assertEqual((r.returncode, r.stdout), (1, b""))


class TreeTests(CliTestCase):
    """Links, mounts and deep trees: a read ends and records each volume once."""

    private_mounts = None

    def setUp(self):
        super().setUp()
        self.mounted = []

    def tearDown(self):
        # Every mount comes off, the deepest first, whatever the test did; the folders are only
        # removed when nothing is mounted below them any more.
        for point in reversed(self.mounted):
            subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)
        with open("/proc/self/mountinfo") as f:
            left = [line.split()[4] for line in f if line.split()[4].startswith(self.tmp)]
        if left:
            raise RuntimeError("still mounted, not removed: %s" % left)
        super().tearDown()

    def mount(self, *args):
        """mount ARGS... (the last one the mount point); skips the test when mount is refused."""
        if TreeTests.private_mounts is None:
            TreeTests.private_mounts = os.geteuid() == 0 and _private_mounts()
        if os.geteuid() != 0:
            self.skipTest("mounting needs root")
        r = subprocess.run(["mount", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            self.skipTest("mount %s refused: %s" % (" ".join(args), r.stderr.decode().strip()))
        self.mounted.append(args[-1])

    def disc_of(self, datafile, index=-1):
        return read_catalogue(datafile).findall("Discs/Disc")[index]

    def test_links_are_recorded_as_file_names(self):
        tree = self.make_tree(self.path("links"), ["a/file", "b/"])
        os.symlink("../a", os.path.join(tree, "b", "to-a"))  # a folder inside the tree
        os.symlink("..", os.path.join(tree, "a", "up"))      # an ancestor
        os.symlink("/proc/self", os.path.join(tree, "self"))  # every process's cwd and root
        datafile = self.path("links.shv")
        self.assert_ok(self.run_cli("add", datafile, tree))
        disc = self.disc_of(datafile)
        self.assertEqual(canonical(disc.find("Root")), "[self]{a[file;up]{};b[to-a]{}}")
        self.assertEqual((disc.get("DirCount"), disc.get("FileCount")), ("2", "4"))

    def test_proc_self_ends(self):
        datafile = self.path("proc.shv")
        self.assert_ok(self.run_cli("add", datafile, "/proc/self", "--title", "self"))
        disc = self.disc_of(datafile)
        # Its own folders only: a few dozen, not every process's tree again and again.
        self.assertLess(int(disc.get("DirCount")), 1000)
        # Its links, among them cwd and root, are file names.
        names = {f.get("Text") for f in disc.findall("Root/Filenames/Filename")}
        self.assertLessEqual({"cwd", "exe", "root"}, names)

    def test_mounts_below_the_start(self):
        """A folder that is no mount point crosses into the file systems below it, but not into
        pseudo ones; a mount point (a volume) is read without leaving its file system."""
        tree = self.make_tree(self.path("custom"), ["a/file", "vol/", "proc/", "sys/"])
        self.mount("-t", "tmpfs", "shv-vol", os.path.join(tree, "vol"))
        self.make_tree(os.path.join(tree, "vol"), ["inner/x", "nested/"])
        self.mount("-t", "tmpfs", "shv-nested", os.path.join(tree, "vol", "nested"))
        self.make_tree(os.path.join(tree, "vol", "nested"), ["deep"])
        self.mount("-t", "proc", "proc", os.path.join(tree, "proc"))
        self.mount("-t", "sysfs", "sysfs", os.path.join(tree, "sys"))
        datafile = self.path("mounts.shv")
        rows = [
            # start, what the disc holds
            (tree, "[]{a[file]{};proc[]{};sys[]{};vol[]{inner[x]{};nested[deep]{}}}"),
            (os.path.join(tree, "vol"), "[]{inner[x]{};nested[]{}}"),
        ]
        for start, expected in rows:
            with self.subTest(start=start):
                self.assert_ok(self.run_cli("add", datafile, start))
                self.assertEqual(canonical(self.disc_of(datafile).find("Root")), expected)

    def test_a_volume_records_its_capacity_and_free_bytes(self):
        vol = self.make_tree(self.path("volume"), [])
        self.mount("-t", "tmpfs", "-o", "size=4m", "shv-size", vol)
        self.make_tree(vol, ["a", "b/c"])
        datafile = self.path("volume.shv")
        self.assert_ok(self.run_cli("add", datafile, vol))
        fs = os.statvfs(vol)
        disc = self.disc_of(datafile)
        self.assertEqual(disc.get("Capacity"), str(fs.f_blocks * fs.f_frsize))
        self.assertEqual(disc.get("Capacity"), str(4 << 20))
        self.assertEqual(disc.get("Free"), str(fs.f_bavail * fs.f_frsize))
        self.assertEqual(disc.get("TotalSize"), "2")
        # A folder inside it is no whole volume.
        self.assert_ok(self.run_cli("add", datafile, os.path.join(vol, "b")))
        self.assertIsNone(self.disc_of(datafile).get("Capacity"))

    def test_bind_mount_of_an_ancestor_is_not_read_again(self):
        tree = self.make_tree(self.path("loop"), ["a/file"])
        self.mount("--bind", tree, self.make_tree(os.path.join(tree, "a", "again"), []))
        datafile = self.path("loop.shv")
        self.assert_ok(self.run_cli("add", datafile, tree))
        self.assertEqual(canonical(self.disc_of(datafile).find("Root")), "[]{a[file]{}}")

    def test_a_volume_made_for_it_reads_like_find_xdev(self):
        """A tmpfs holding a bind mount and a link to /proc/self, read as a volume: the folders
        find -xdev lists, in about its time."""
        volume = self.make_tree(self.path("volume"), [])
        self.mount("-t", "tmpfs", "shv-volume", volume)
        entries = ["d%02d/e%02d/f%d" % (i, j, k) for i in range(40) for j in range(25)
                   for k in range(8)]
        self.make_tree(volume, entries + ["bind/"])
        elsewhere = self.make_tree(self.path("elsewhere"), ["x/y", "z/"])
        self.mount("--bind", elsewhere, os.path.join(volume, "bind"))
        os.symlink("/proc/self", os.path.join(volume, "self"))

        def find_dirs():
            r = subprocess.run(["find", volume, "-xdev", "-type", "d"], stdout=subprocess.PIPE,
                               timeout=120, check=True)
            return r.stdout.count(b"\n") - 1  # without the start itself

        def timed(run):
            start = time.monotonic()
            result = run()
            return time.monotonic() - start, result

        datafile = self.path("volume.shv")
        find_times, read_times = [], []
        for _ in range(3):
            t, dirs = timed(find_dirs)
            find_times.append(t)
            if os.path.exists(datafile):
                os.unlink(datafile)
            t, r = timed(lambda: self.run_cli("add", datafile, volume, "--no-filenames"))
            self.assert_ok(r)
            read_times.append(t)
        disc = self.disc_of(datafile)
        self.assertEqual(int(disc.get("DirCount")), dirs)
        self.assertEqual(dirs, 40 + 40 * 25 + 1)
        root = disc.find("Root")
        self.assertEqual(canonical(root.find("Directories/Directory[@Name='bind']")), "bind[]{}")
        find_time, read_time = sorted(find_times)[1], sorted(read_times)[1]
        print("\nvolume of %d folders: read %.3f s, find -xdev %.3f s (%.2fx)"
              % (dirs, read_time, find_time, read_time / find_time), file=sys.stderr)
        # Both are a process start and a walk of the same folders; the read also writes the
        # datafile, which a second covers on the slowest machine.
        self.assertLess(read_time, 1.5 * find_time + 1.0)

    def test_twenty_thousand_levels_on_a_small_stack(self):
        """Out of descriptors, the read ends with an error naming the folder, never a crash
        (a 1 MiB stack) nor a disc that silently ends there (the datafile is not written)."""
        base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else self.tmp
        top = tempfile.mkdtemp(prefix="shv-deep-", dir=base)
        try:
            fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
            for _ in range(20000):
                os.mkdir("d", dir_fd=fd)
                child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
            os.close(fd)

            def small_stack_and_desktop_limit():
                resource.setrlimit(resource.RLIMIT_STACK,
                                   (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
                resource.setrlimit(resource.RLIMIT_NOFILE,
                                   (1024, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

            datafile = self.path("deep.shv")
            r = self.run_cli("add", datafile, top, preexec=small_stack_and_desktop_limit)
            self.assert_one_line_error(r, 'Cannot read the folder "' + top + "/d/d/d",
                                       '/d/d/d/": too many open files.', "The read ended here.")
            self.assertFalse(os.path.exists(datafile))
        finally:
            # Too deep for shutil.rmtree's recursion.
            subprocess.run(["rm", "-rf", "--one-file-system", top], check=True)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
