#!/usr/bin/env python3
"""shelvarium-cli find through the real executable, on a small catalogue written here with
Python's own zlib.

Usage: test_cli_find.py PATH-TO-shelvarium-cli [unittest arguments]
"""
import csv
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_cli  # noqa: E402
from test_cli import CliTestCase, file_bytes, raw_deflate  # noqa: E402

# Two discs; "cafe\u0301" is "café" decomposed; one name is not UTF-8 (the byte FF).
FIND_XML = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<ShelvariumData Title="Find"><Discs>'
            '<Disc Title="Holiday, 2019"><Root ID="1"><Filenames>'
            '<Filename Text="Stra\u00dfe.jpg" Size="2000" Modified="2019-08-01T10:00:00Z"/>'
            '<Filename Text="\u00e9lan.txt" Size="10"/>'
            '</Filenames><Directories>'
            '<Directory Name="Beach" ID="2" Modified="2019-08-02T00:00:00Z"><Filenames>'
            '<Filename Text="BEACH01.JPG" Size="3000000" Modified="2019-08-02T09:00:00Z"/>'
            '<Filename Text="cafe\u0301 &quot;noir&quot;.jpg" Size="500"/>'
            '</Filenames></Directory>'
            '</Directories></Root></Disc>'
            '<Disc Title="Backup"><Root ID="3"><Filenames>'
            '<Filename Text="tab&#9;here.txt"/>'
            '<Filename Text="bad\udcff.txt"/>'
            '</Filenames><Directories>'
            '<Directory Name="beach house" ID="4"/>'
            '</Directories></Root></Disc>'
            '</Discs></ShelvariumData>\n')

HOLIDAY = "Holiday, 2019\t"


class FindTests(CliTestCase):
    def setUp(self):
        super().setUp()
        self.datafile = self.path("find.shv")
        with open(self.datafile, "wb") as f:
            f.write(raw_deflate(FIND_XML.encode("utf-8", "surrogateescape")))
        self.original = file_bytes(self.datafile)

    def find(self, *args):
        r = self.run_cli("find", self.datafile, *args)
        self.assertEqual(file_bytes(self.datafile), self.original)
        return r.returncode, r.stdout.decode("utf-8", "surrogateescape"), r.stderr

    def test_rows(self):
        rows = [
            (("beach",), 0, HOLIDAY + "/Beach/\n" + HOLIDAY + "/Beach/BEACH01.JPG\n"
                            "Backup\t/beach house/\n"),
            (("STRASSE",), 0, HOLIDAY + "/Stra\u00dfe.jpg\n"),
            (("\u00c9LAN",), 0, HOLIDAY + "/\u00e9lan.txt\n"),
            (("elan",), 1, ""),
            (("elan", "--ignore-accents"), 0, HOLIDAY + "/\u00e9lan.txt\n"),
            (("CAF\u00c9",), 0, HOLIDAY + "/Beach/cafe\u0301 \"noir\".jpg\n"),
            (("house", "beach"), 0, "Backup\t/beach house/\n"),
            (('"house beach"',), 1, ""),
            (('"beach house"',), 0, "Backup\t/beach house/\n"),
            (("*.jpg",), 0, HOLIDAY + "/Stra\u00dfe.jpg\n" + HOLIDAY + "/Beach/BEACH01.JPG\n" +
                            HOLIDAY + "/Beach/cafe\u0301 \"noir\".jpg\n"),
            (("beach??.jpg",), 0, HOLIDAY + "/Beach/BEACH01.JPG\n"),
            (("beach", "--files"), 0, HOLIDAY + "/Beach/BEACH01.JPG\n"),
            (("beach", "--dirs"), 0, HOLIDAY + "/Beach/\n" + "Backup\t/beach house/\n"),
            (("beach", "--disc", "2"), 0, "Backup\t/beach house/\n"),
            (("beach", "--disc", "Holiday, 2019", "--dirs"), 0, HOLIDAY + "/Beach/\n"),
            (("*", "--min-size", "2000"), 0, HOLIDAY + "/Stra\u00dfe.jpg\n" +
                                             HOLIDAY + "/Beach/BEACH01.JPG\n"),
            (("*", "--max-size=500"), 0, HOLIDAY + "/\u00e9lan.txt\n" +
                                         HOLIDAY + "/Beach/cafe\u0301 \"noir\".jpg\n"),
            (("*", "--after", "2019-08-02"), 0, HOLIDAY + "/Beach/\n" +
                                                HOLIDAY + "/Beach/BEACH01.JPG\n"),
            (("*", "--before", "2019-08-02T00:00:00Z"), 0, HOLIDAY + "/Stra\u00dfe.jpg\n"),
            (("*", "--after", "2019-08-02T05:00:00Z", "--before", "2019-08-03"), 0,
             HOLIDAY + "/Beach/BEACH01.JPG\n"),
            (("BAD\udcff",), 0, "Backup\t/bad\udcff.txt\n"),
            (("tab",), 0, "Backup\t/tab\\there.txt\n"),  # control characters shown escaped
            (("",), 1, ""),
            ((" ",), 1, ""),
            (('"unmatched',), 1, ""),
            (("***", "--disc", "2"), 0, "Backup\t/tab\\there.txt\n" "Backup\t/bad\udcff.txt\n"
                                        "Backup\t/beach house/\n"),
            (("\x01\x02",), 1, ""),
            (("x" * 10000,), 1, ""),
            (("--", "-nothing-"), 1, ""),
        ]
        for args, code, out in rows:
            with self.subTest(args=args[:3]):
                self.assertEqual(self.find(*args), (code, out, b""))

    def test_csv(self):
        code, out, err = self.find("*", "--csv")
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith("disc,path,name,size,modified\r\n"), out)
        self.assertTrue(out.endswith("\r\n"))
        self.assertNotIn("\n", out.replace("\r\n", ""))  # every record ends in CR LF
        rows = list(csv.reader(io.StringIO(out, newline="")))
        self.assertEqual(rows, [
            ["disc", "path", "name", "size", "modified"],
            ["Holiday, 2019", "/Stra\u00dfe.jpg", "Stra\u00dfe.jpg", "2000",
             "2019-08-01T10:00:00Z"],
            ["Holiday, 2019", "/\u00e9lan.txt", "\u00e9lan.txt", "10", ""],
            ["Holiday, 2019", "/Beach/", "Beach", "", "2019-08-02T00:00:00Z"],
            ["Holiday, 2019", "/Beach/BEACH01.JPG", "BEACH01.JPG", "3000000",
             "2019-08-02T09:00:00Z"],
            ["Holiday, 2019", "/Beach/cafe\u0301 \"noir\".jpg", "cafe\u0301 \"noir\".jpg", "500",
             ""],
            ["Backup", "/tab\there.txt", "tab\there.txt", "", ""],
            ["Backup", "/bad\udcff.txt", "bad\udcff.txt", "", ""],
            ["Backup", "/beach house/", "beach house", "", ""],
        ])
        self.assertIn('"Holiday, 2019","/Beach/cafe\u0301 ""noir"".jpg"', out)
        self.assertEqual(self.find("nothing", "--csv"), (1, "disc,path,name,size,modified\r\n",
                                                         b""))

    def test_errors(self):
        rows = [
            (("beach", "--files", "--dirs"), "--files or --dirs"),
            (("beach", "--min-size", "ten"), "'--min-size' needs a number of bytes"),
            (("beach", "--max-size", "-1"), "'--max-size' needs a number of bytes"),
            (("beach", "--after", "2019-13-01"), "'--after' needs a date"),
            (("beach", "--before", "yesterday"), "'--before' needs a date"),
            (("beach", "--disc", "9"), 'No disc "9"'),
            (("beach", "--size", "1"), "unknown option '--size'"),
        ]
        for args, fragment in rows:
            with self.subTest(args=args):
                r = self.run_cli("find", self.datafile, *args)
                self.assert_one_line_error(r, fragment)
                self.assertEqual(r.stdout, b"")
        r = self.run_cli("find", self.path("missing.shv"), "beach")
        self.assert_one_line_error(r, "missing.shv")
        r = self.run_cli("find", self.datafile)
        self.assert_one_line_error(r, "missing arguments")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    test_cli.CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main()
