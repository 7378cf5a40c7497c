#!/usr/bin/env python3
"""What an independent reader (zlib with wbits=-15, Python's expat through xml.etree) finds in
a datafile: every directory name and every file name, as JSON. Fails loudly on a datafile that
is no well-formed XML 1.0."""
import json
import sys
import xml.etree.ElementTree as ET
import zlib

with open(sys.argv[1], "rb") as f:
    text = zlib.decompressobj(-15).decompress(f.read())
root = ET.fromstring(text)
assert root.tag == "ShelvariumData", root.tag
print(json.dumps({
    "dirs": [d.get("Name") for d in root.iter("Directory")],
    "files": [n.get("Text") for n in root.iter("Filename")],
}))
