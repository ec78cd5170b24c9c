#!/usr/bin/env python3
"""Checks the folder layers the README draws, on the sources' #include lines:
print/ and scan/ never include each other's headers, and no folder of scan/
below scan/api includes the interface's own headers (lld.h and the others of
scan/api), so the interface stays the top layer. Tests may drive a folder
through the lld_ functions, so *_test.cpp files are exempt from the second
rule. Usage: check_layers.py <project root>"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE = (".c", ".cpp", ".h")


def files(top):
    for d, _, names in os.walk(top):
        for n in names:
            if n.endswith(SOURCE):
                yield os.path.join(d, n)


def main(root):
    os.chdir(root)
    headers = {t: {os.path.basename(f) for f in files(t) if f.endswith(".h")} for t in ("scan", "print")}
    api = {n for n in os.listdir("scan/api") if n.endswith(".h")}
    below_api = ("scan/api/util/", "scan/device/", "scan/image/", "scan/engine/", "scan/engine_a3/")
    faults = []
    for tree, other in (("scan", "print"), ("print", "scan")):
        for f in sorted(files(tree)):
            with open(f, encoding="utf-8", errors="replace") as src:
                text = src.read()
            for inc in INCLUDE.findall(text):
                name = os.path.basename(inc)
                if name not in headers[tree] and name in headers[other]:
                    faults.append(f"{f}: includes {inc} of {other}/ (print/ and scan/ never include each other)")
                if f.startswith(below_api) and not f.endswith("_test.cpp") and name in api:
                    faults.append(f"{f}: includes {inc} of scan/api, the layer above it")
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
