#!/usr/bin/env python3
"""Builds the small geodata lists shipped with the program from plain text.

Input (scripts/geodata/):
  geoip.txt    one code per line followed by its IPv4/IPv6 CIDRs:  RU 5.3.0.0/16 2a00:1fa0::/29
  geosite.txt  one code per line followed by its rules:            GOOGLE domain:google.com full:www.google.com
               rule kinds: domain: (a domain and its subdomains), full:, regexp:, keyword: (plain substring)
Lines starting with "#" and blank lines are ignored; a code may span several lines.

Output (app/assets/geodata/): geoip.dat.gz and geosite.dat.gz, the core's protocol-buffer lists
(GeoIPList / GeoSiteList, field 1 repeated) compressed with gzip, and version.json with the
SHA-256 of each uncompressed list. The encoder below writes the few wire types these messages
use; no protobuf library is needed.
"""

import gzip
import hashlib
import ipaddress
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "scripts" / "geodata"
TARGET = ROOT / "app" / "assets" / "geodata"

DOMAIN_TYPES = {"keyword": 0, "regexp": 1, "domain": 2, "full": 3}


def varint(value):
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, payload):
    return varint((number << 3) | 2) + varint(len(payload)) + payload


def read_table(path):
    """Code → list of items, codes in first-seen order."""
    table = {}
    for line_no, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        code, *items = line.split()
        if not items:
            sys.exit(f"{path.name}:{line_no}: code {code} has no entries")
        table.setdefault(code.upper(), []).extend(items)
    return table


def geoip_list(table):
    out = bytearray()
    for code, cidrs in table.items():
        entry = field_bytes(1, code.encode("ascii"))
        for text in cidrs:
            network = ipaddress.ip_network(text, strict=False)
            cidr = field_bytes(1, network.network_address.packed) + field_varint(2, network.prefixlen)
            entry += field_bytes(2, cidr)
        out += field_bytes(1, entry)
    return bytes(out)


def geosite_list(table):
    out = bytearray()
    for code, rules in table.items():
        entry = field_bytes(1, code.encode("ascii"))
        for rule in rules:
            kind, sep, value = rule.partition(":")
            if not sep or kind not in DOMAIN_TYPES or not value:
                sys.exit(f"geosite {code}: bad rule {rule!r}")
            domain = b""
            if DOMAIN_TYPES[kind]:  # proto3 leaves the default (0) out
                domain += field_varint(1, DOMAIN_TYPES[kind])
            domain += field_bytes(2, value.encode("utf-8"))
            entry += field_bytes(2, domain)
        out += field_bytes(1, entry)
    return bytes(out)


def main():
    TARGET.mkdir(parents=True, exist_ok=True)
    lists = {
        "geoip": geoip_list(read_table(SOURCE / "geoip.txt")),
        "geosite": geosite_list(read_table(SOURCE / "geosite.txt")),
    }
    version = {}
    for kind, data in lists.items():
        # mtime 0 keeps the output byte-identical between runs
        (TARGET / f"{kind}.dat.gz").write_bytes(gzip.compress(data, compresslevel=9, mtime=0))
        version[kind] = {"sha256": hashlib.sha256(data).hexdigest()}
        print(f"{kind}.dat: {len(data)} bytes")
    (TARGET / "version.json").write_text(json.dumps(version, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
