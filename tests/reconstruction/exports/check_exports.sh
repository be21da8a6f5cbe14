#!/bin/sh
# libVantricsReconstruction.so must define exactly the symbols of EXPECTED_LIST: its interface
# classes (their constructors, destructors and operations; the exception's virtual table and
# type information), and none of its internals (vantrics::detail), the image container or the
# projectors.
#
#   check_exports.sh NM LIBRARY EXPECTED_LIST
set -u
if [ "$#" -ne 3 ]; then
    echo "usage: $0 NM LIBRARY EXPECTED_LIST" >&2
    exit 2
fi
out=$("$1" -DC --defined-only "$2") || { echo "cannot read symbols of $2" >&2; exit 2; }
actual=$(printf '%s\n' "$out" | sed -e 's/^[0-9a-fA-F]* [A-Za-z] //' | LC_ALL=C sort -u)
expected=$(LC_ALL=C sort -u "$3")
if [ "$actual" != "$expected" ]; then
    echo "FAIL: the exported symbols differ from $3 (< expected, > actual):" >&2
    printf '%s\n' "$expected" >/tmp/vantrics_reconstruction_expected.$$
    printf '%s\n' "$actual" | diff /tmp/vantrics_reconstruction_expected.$$ - >&2
    rm -f /tmp/vantrics_reconstruction_expected.$$
    exit 1
fi
echo "libVantricsReconstruction.so exports exactly $(printf '%s\n' "$expected" | wc -l) symbols"
