#!/usr/bin/env python3
"""Checks the DLL as it ships against its separate debug file.

    check_debug_file.py OBJDUMP NM ADDR2LINE DLL DEBUG_FILE

The DLL carries no symbol table and no debug section; its debug link names the debug file and
holds that file's checksum; and an address of the DLL, read from its export directory the way a
crash report gives one, is found again in the debug file: the symbol there stands at the same
address, and the line table names the source it was compiled from.
"""
import os
import re
import subprocess
import sys
import zlib

FUNCTION = "OrderInsert"        # an export whose body is the library's own code
SOURCE = "src/interface/"       # where that body is written


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def fail(message):
    print(message)
    sys.exit(1)


def section_bytes(objdump, path, section):
    """The contents of a section, from objdump's hex dump."""
    data = bytearray()
    for line in run(objdump, "-s", "-j", section, path).splitlines():
        # " ADDRESS  four groups of 8 hex digits (35 columns, padded)  the characters"
        m = re.match(r"^ [0-9a-f]+ ", line)
        if m:
            data += bytes.fromhex(line[m.end():m.end() + 35].replace(" ", ""))
    return bytes(data)


def export_address(objdump, dll, name):
    """The address an export has once the DLL is loaded at its preferred base."""
    dump = run(objdump, "-p", dll)
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", dump, re.M).group(1), 16)
    rvas = [int(m.group(1), 16) for m in re.finditer(r"^\s*\[\s*\d+\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA",
                                                     dump, re.M)]
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)\n\n", dump, re.S)
    for m in re.finditer(r"\[\s*(\d+)\] (\S+)", names.group(1) if names else ""):
        if m.group(2) == name:
            return base + rvas[int(m.group(1))]
    fail(f"{dll} does not export {name}")


def main():
    objdump, nm, addr2line, dll, debug = sys.argv[1:6]

    symbols = subprocess.run([nm, dll], capture_output=True, text=True)
    if symbols.stdout.strip():
        fail(f"{dll} still has a symbol table")
    headers = run(objdump, "-h", dll)
    if re.search(r"\s\.debug_\w+\s", headers):
        fail(f"{dll} still has debug sections")

    link = section_bytes(objdump, dll, ".gnu_debuglink")
    name = link.split(b"\0", 1)[0].decode()
    if name != os.path.basename(debug):
        fail(f"the debug link names {name!r}, not {os.path.basename(debug)!r}")
    crc_at = (len(name) + 1 + 3) // 4 * 4
    crc = int.from_bytes(link[crc_at:crc_at + 4], "little")
    with open(debug, "rb") as f:
        actual = zlib.crc32(f.read())
    if crc != actual:
        fail(f"the debug link's checksum {crc:08x} is not the debug file's {actual:08x}: a stale file")

    address = export_address(objdump, dll, FUNCTION)
    found = [line.split() for line in run(nm, debug).splitlines()]
    at = [int(f[0], 16) for f in found if len(f) == 3 and f[1] == "T" and f[2].startswith("_" + FUNCTION + "@")]
    if at != [address]:
        fail(f"the debug file puts {FUNCTION} at {[hex(a) for a in at]}, the DLL exports it at {address:#x}")
    function, place = run(addr2line, "-f", "-e", debug, f"{address:#x}").splitlines()[:2]
    if not function.startswith(FUNCTION) or SOURCE not in place.replace("\\", "/"):
        fail(f"the debug file reads {address:#x} as {function} at {place}")
    print(f"{FUNCTION} at {address:#x}: {function}, {place}; debug link {name} ({crc:08x})")


if __name__ == "__main__":
    main()
