#!/usr/bin/env python3
"""Writes the opcode names and shortest word counts that the SPIR-V headers
package only publishes in its grammar file, as rows of an X-macro table:

    SPIRV_OPCODE(opcode, "OpName", minimum word count)

sorted by opcode, one row per opcode (the first name the grammar gives wins
over later aliases). The minimum word count is the first word plus one word
for each operand that is neither optional nor repeated (a string takes at
least one word, an id pair two).

Usage: gen_spirv_opcode_table.py <spirv.core.grammar.json> <output.inc>
"""
import json
import sys

PAIR_KINDS = {"PairLiteralIntegerIdRef", "PairIdRefLiteralInteger", "PairIdRefIdRef"}


def min_words(instruction):
    words = 1
    for operand in instruction.get("operands", []):
        if operand.get("quantifier") in ("?", "*"):
            continue
        words += 2 if operand["kind"] in PAIR_KINDS else 1
    return words


def main():
    grammar_path, output_path = sys.argv[1], sys.argv[2]
    with open(grammar_path, encoding="utf-8") as f:
        grammar = json.load(f)
    rows = {}
    for instruction in grammar["instructions"]:
        rows.setdefault(instruction["opcode"], (instruction["opname"], min_words(instruction)))
    lines = ["// Generated from the SPIR-V grammar by gen_spirv_opcode_table.py; do not edit.\n"]
    for opcode in sorted(rows):
        name, words = rows[opcode]
        lines.append(f'SPIRV_OPCODE({opcode}, "{name}", {words})\n')
    with open(output_path, "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
