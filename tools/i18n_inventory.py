#!/usr/bin/env python3
"""Builds the translation key inventory from the key lists of the design notes.

Usage: i18n_inventory.py NOTES.md > frontend/src/i18n/inventory.txt

Reads two kinds of list lines:
  - `namespace`: `key`, `group` (`member`, `sub` (`leaf`)), ...
  - Area name (N): `code`, `code`, ...      (error codes, under "errors.")
and checks each namespace's count against the "| `namespace` | N |" size table.
"""
import re
import sys

NS_LINE = re.compile(r'^- `(\w+)`: (.*)$')
CODE_LINE = re.compile(r'^- [A-Z][^`(]*\((\d+)\): (.*)$')
SIZE_ROW = re.compile(r'^\| `(\w+)` \| (\d+) \|')
TOKEN = re.compile(r'`([^`]+)`|\(|\)|,')


def group_keys(prefix, body):
    """Expands `a`, `b` (`c`, `d`) into prefix.a, prefix.b.c, prefix.b.d."""
    keys, stack, last = [], [prefix], None
    for m in TOKEN.finditer(body):
        tok = m.group(0)
        if tok == '(':
            if last is None:
                raise ValueError(f'group without a name in {prefix}')
            keys.pop()  # the group's own name is not a key
            stack.append(last)
            last = None
        elif tok == ')':
            stack.pop()
            last = None
        elif tok == ',':
            continue
        else:
            last = m.group(1)
            keys.append('.'.join(stack + [last]))
    if len(stack) != 1:
        raise ValueError(f'unbalanced brackets in {prefix}')
    return keys


def main(path):
    lines = open(path, encoding='utf-8').read().splitlines()
    sizes, keys, codes = {}, [], []
    for line in lines:
        if m := SIZE_ROW.match(line):
            sizes.setdefault(m.group(1), int(m.group(2)))
        elif m := NS_LINE.match(line):
            keys += group_keys(m.group(1), m.group(2))
        elif m := CODE_LINE.match(line):
            area = group_keys('errors', m.group(2))
            if len(area) != int(m.group(1)):
                sys.exit(f'error area lists {len(area)} codes, says {m.group(1)}: {line[:60]}')
            codes += area
    keys += codes
    counts = {}
    for k in keys:
        counts[k.split('.')[0]] = counts.get(k.split('.')[0], 0) + 1
    problems = [f'{ns}: {counts.get(ns, 0)} keys listed, size table says {n}'
                for ns, n in sizes.items() if counts.get(ns, 0) != n]
    dupes = sorted({k for k in keys if keys.count(k) > 1})
    for p in problems + [f'listed twice: {k}' for k in dupes]:
        print(p, file=sys.stderr)
    sys.stdout.write(''.join(k + '\n' for k in keys))
    print(f'{len(keys)} keys, {len(codes)} codes', file=sys.stderr)


if __name__ == '__main__':
    main(sys.argv[1])
