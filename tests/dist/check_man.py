#!/usr/bin/env python3
"""Checks the written manual pages: man(1) formats each without a warning, and every option that a
program's usage text names is described in its page, in both languages.

Usage: check_man.py MAN_FOLDER PROGRAM_FOLDER"""
import os
import re
import subprocess
import sys

# Page, the program whose usage text lists the options, and the options it must show.
# zol's usage shows its option letters in "-[p password|P [-s]] -[l|a|f|d|r|u|t|x] [-o|-O]".
PAGES = [
    ('zol', 'zol', r'-\[p password\|P \[-s\]\] -\[([a-z|]+)\] \[-o\|-O\]'),
    ('hlbc', 'hlbc', None),
    ('zolkey', 'zolkey', None),
    ('winzol', None, None),
    ('kiravu', None, None),
]


def usage_options(program_folder, program, pattern):
    run = subprocess.run([os.path.join(program_folder, program)], capture_output=True,
                         env=dict(os.environ, LC_ALL='C.UTF-8'))
    text = (run.stdout + run.stderr).decode('utf-8')
    if pattern is None:  # hlbc, zolkey: every "-x" or "--word" of its usage lines
        return sorted(set(re.findall(r'(?<![\w-])(--?[a-z]+)', text)))
    m = re.search(pattern, text)
    if not m:
        sys.exit(f'{program}: the usage text does not show its options: {text[:200]!r}')
    return ['-p', '-P', '-s'] + ['-' + c for c in m.group(1).split('|')] + ['-o', '-O']


def rendered(page):
    run = subprocess.run(['man', '--warnings', '-E', 'UTF-8', '-l', page], capture_output=True,
                         env=dict(os.environ, LC_ALL='C.UTF-8', MANWIDTH='80', MAN_KEEP_FORMATTING='',
                                  MANPAGER='cat', PAGER='cat'))
    return run.returncode, run.stdout.decode('utf-8'), run.stderr.decode('utf-8')


def main():
    man_folder, program_folder = sys.argv[1:3]
    failures = []
    for page, program, pattern in PAGES:
        options = usage_options(program_folder, program, pattern) if program else []
        for section in ('man1', 'ja/man1'):
            path = os.path.join(man_folder, section, page + '.1')
            code, text, warnings = rendered(path)
            if code != 0 or warnings.strip():
                failures.append(f'{path}: man -l gave status {code}: {warnings.strip()}')
                continue
            # An option is described where it starts a tagged paragraph (7 blanks, the option).
            described = set(re.findall(r'^ {7}(--?[A-Za-z]+)', text, re.M))
            missing = [o for o in options if o not in described]
            if missing:
                failures.append(f'{path}: options of the usage text not described: {" ".join(missing)}')
            if '@' in text:
                failures.append(f'{path}: a placeholder was left: {text[text.index("@") - 20:][:60]!r}')
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
