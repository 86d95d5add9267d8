#!/usr/bin/env python3
"""What a run left in a folder, one line per entry, for tools/compare_programs.sh to diff:
path, type, mode, size, last-write time, extended attribute names and a hash of the content.

What is random or built on purpose differs between runs and is shown by what it stands for:
- a file that begins with the self-free stub of the programs under comparison (STUB) shows as
  "stub+" and the hash of what follows it (the stub itself is rebuilt with every change);
- a rollback record (".*.zol-undo") has its random token and the header check over it masked;
- a working file's random name (".zol-new-<hex>") shows as ".zol-new-*";
- a time after NEW_AFTER (the run's own "now", which the kernel sets) shows as "now".

Usage: snapshot.py FOLDER STUB NEW_AFTER"""
import hashlib, os, re, stat, sys

root, stub_path, new_after = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(stub_path, 'rb') as f:
    stub = f.read()

UNDO_TOKEN = slice(44, 80)  # 32-byte token and the CRC-32 over the header that holds it


def content(name, data):
    if stub and data.startswith(stub):
        return 'stub+%d %s' % (len(data) - len(stub), hashlib.sha256(data[len(stub):]).hexdigest()[:16])
    if name.endswith('.zol-undo') and data.startswith(b'ZOL-UNDO') and len(data) >= 80:
        data = data[:44] + b'\0' * 36 + data[80:]
    return '%d %s' % (len(data), hashlib.sha256(data).hexdigest()[:16])


def when(t):
    return 'now' if t >= new_after else '%d' % t


def shown(rel):
    return re.sub(r'\.zol-new-[0-9a-fA-F]+', '.zol-new-*', rel)


lines = []
for folder, dirs, files in os.walk(root):
    dirs.sort()
    for name in sorted(dirs) + sorted(files):
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        st = os.lstat(path)
        try:
            attrs = ','.join(sorted(os.listxattr(path, follow_symlinks=False)))
        except OSError:
            attrs = '?'
        mode = '%04o' % stat.S_IMODE(st.st_mode)
        if stat.S_ISLNK(st.st_mode):
            what = 'link -> ' + os.readlink(path)
        elif stat.S_ISDIR(st.st_mode):
            what = 'dir'
        elif stat.S_ISREG(st.st_mode):
            with open(path, 'rb') as f:
                what = 'file ' + content(name, f.read())
        else:
            what = 'other %o' % stat.S_IFMT(st.st_mode)
        # A folder's time changes with every name made in it and tells nothing the names do not.
        t = '-' if stat.S_ISDIR(st.st_mode) else when(int(st.st_mtime))
        lines.append('%s %s mode=%s mtime=%s xattr=%s' % (shown(rel), what, mode, t, attrs or '-'))
for line in sorted(lines):
    print(line)
