#!/usr/bin/env python3
"""Prints what an independent reader (zlib with wbits=-15, xml.etree) sees in a datafile:
the catalogue title, then each disc title with its directory and file names in order."""
import sys
import zlib
import xml.etree.ElementTree as ET

with open(sys.argv[1], "rb") as f:
    text = zlib.decompressobj(-15).decompress(f.read())
root = ET.fromstring(text)
assert root.tag == "ShelvariumData", root.tag
print("catalogue", root.get("Title"))
for disc in root.iter("Disc"):
    print("disc", disc.get("Title"))
    for d in disc.iter("Directory"):
        print("dir", d.get("Name"), d.get("ID"))
    for n in disc.iter("Filename"):
        print("file", n.get("Text"))
