#!/usr/bin/env python3
"""Checks a JSON file written by the mod system against Python's json module.

Usage: json_oracle.py <written file> <file holding the expected values>

The expected values are a Python literal (dicts, lists, strings, floats,
None). The written file must be byte for byte what
json.dumps(values, indent=4, sort_keys=True, ensure_ascii=False) gives, and
json.load must read it back to the same values, of the same types (3.0 is
not 3). Prints what differs and exits 1 when either does not hold.
"""
import ast
import json
import sys


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return repr(a) == repr(b)
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def main():
    written_path, expected_path = sys.argv[1], sys.argv[2]
    with open(expected_path, encoding="utf-8") as f:
        expected = ast.literal_eval(f.read())
    with open(written_path, "rb") as f:
        written = f.read().decode("utf-8")
    failed = False
    reference = json.dumps(expected, indent=4, sort_keys=True, ensure_ascii=False)
    if written != reference:
        print("written:\n" + repr(written) + "\njson.dumps gives:\n" + repr(reference))
        failed = True
    loaded = json.loads(written)
    if not same(loaded, expected):
        print("json.load reads " + repr(loaded) + "\nexpected " + repr(expected))
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
