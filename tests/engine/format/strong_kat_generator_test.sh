#!/bin/sh
# Runs strong_kat_generator_test.py with a Python that has python3-nacl (the system one; a Python
# of one's own on PATH rarely has it). Without one the test is skipped (77).
here=$(dirname "$0")
for py in /usr/bin/python3 python3; do
  if "$py" -c 'import nacl.bindings' 2>/dev/null; then
    exec "$py" "$here/strong_kat_generator_test.py" "$@"
  fi
done
echo "python3-nacl is missing: skipped"
exit 77
