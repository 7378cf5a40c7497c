#!/usr/bin/env python3
"""Makes the datafile fixtures with Python's own zlib, independently of the program's writer."""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

XML = (
    '<?xml version="1.0"?>'
    '<ShelvariumData Title="Python fixture" Memo="first\\r\\nsecond" LastDirectoryID="3">'
    '<Discs>'
    '<Disc Title="Holiday 2005" Vendor="Acme" MediaType="CD-R" CreationDate="2005"'
    ' ReadDate="2026-12-16" DirCount="2" FileCount="2" Memo="">'
    '<Root ID="1"><Directories>'
    '<Directory Name="Backup" ID="2"><Directories/><Filenames>'
    '<Filename Text="beach.jpg"/></Filenames></Directory>'
    '<Directory Name="Caf\u00e9 &amp; &lt;Bar&gt;" ID="3"/>'
    '</Directories><Filenames><Filename Text="readme.txt"/></Filenames></Root>'
    '</Disc></Discs></ShelvariumData>'
)


def raw_deflate(data: bytes) -> bytes:
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


with open(os.path.join(HERE, "python-made.shv"), "wb") as f:
    f.write(raw_deflate(XML.encode("utf-8")))
