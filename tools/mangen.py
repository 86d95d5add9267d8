#!/usr/bin/env python3
"""Writes a manual page in one language from its two-language source.

Usage: mangen.py SOURCE LANGUAGE OUTPUT [NAME=VALUE...]

The source is man(7) text in UTF-8. A line that begins with "en|" or "ja|" belongs to that
language only (the prefix is removed); every other line belongs to both. "@NAME@" is replaced by
the VALUE given for NAME; a name left without a value stops the run, so a page never shows one.

groff breaks lines only at blanks, which Japanese text has none of: in Japanese output a break
point (\\:) follows every full-width character unless the next one is punctuation that may not
begin a line, lines that meet between two such characters are joined without a blank (\\c), and the text is set
ragged-right (.ad l) instead of being stretched between blanks.
"""
import re
import sys

# Characters that must not begin a line (closing brackets and punctuation, small kana, long mark).
NO_LINE_START = set('、。，．・：；？！ー）」』】〕］｝〉》ゃゅょっぁぃぅぇぉャュョッァィゥェォ…‥')


def wide(ch):
    return ord(ch) >= 0x2E80


def with_break_points(line):
    out = []
    for i, ch in enumerate(line):
        out.append(ch)
        nxt = line[i + 1] if i + 1 < len(line) else ''
        if wide(ch) and nxt and nxt not in NO_LINE_START and (wide(nxt) or nxt.isalnum()):
            out.append('\\:')
    return ''.join(out)


def generate(text, language, values):
    lines = []
    for line in text.splitlines():
        tag = re.match(r'(en|ja)\|', line)
        if tag:
            if tag.group(1) != language:
                continue
            line = line[3:]
        lines.append(line)
    page = '\n'.join(lines) + '\n'

    def value(m):
        if m.group(1) not in values:
            sys.exit(f'mangen: no value for @{m.group(1)}@')
        return values[m.group(1)]

    page = re.sub(r'@([A-Z_]+)@', value, page)
    if language == 'ja':
        body = [l if l.startswith(('.\\"', "'\\\"")) else with_break_points(l) for l in page.splitlines()]
        # A line break in the source is a blank in the output, which Japanese text has none of
        # between two of its characters: \c joins such lines.
        for i in range(len(body) - 1):
            a, b = body[i], body[i + 1]
            if a and b and not a.startswith(('.', "'")) and not b.startswith(('.', "'")) and wide(a[-1]) and wide(b[0]):
                body[i] = a + '\\c'
        # After the title line, so that the setting holds for the whole page.
        title = next(i for i, l in enumerate(body) if l.startswith('.TH '))
        body.insert(title + 1, '.ad l')
        page = '\n'.join(body) + '\n'
    return page


def main():
    if len(sys.argv) < 4 or sys.argv[2] not in ('en', 'ja'):
        sys.exit('usage: mangen.py SOURCE en|ja OUTPUT [NAME=VALUE...]')
    source, language, output = sys.argv[1:4]
    values = dict(a.split('=', 1) for a in sys.argv[4:])
    with open(source, encoding='utf-8') as f:
        page = generate(f.read(), language, values)
    with open(output, 'w', encoding='utf-8') as f:
        f.write(page)


if __name__ == '__main__':
    main()
