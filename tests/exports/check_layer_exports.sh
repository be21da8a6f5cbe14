#!/bin/sh
# A layer's shared library (libVantricsParallel.so, libVantricsPreprocessing.so,
# libVantricsReconstruction.so) must define exactly the symbols of EXPECTED_LIST, one
# demangled symbol a line (lines starting with # and empty ones aside): the members of its
# public classes, with an exception's virtual table and type information; nothing of the task
# library, the image container, the projectors or its own internals (vantrics::detail).
#
#   check_layer_exports.sh NM LIBRARY EXPECTED_LIST
set -u
if [ "$#" -ne 3 ]; then
    echo "usage: $0 NM LIBRARY EXPECTED_LIST" >&2
    exit 2
fi
name=$(basename "$2")
out=$("$1" -DC --defined-only "$2") || { echo "cannot read symbols of $2" >&2; exit 2; }
actual=$(printf '%s\n' "$out" | sed -e 's/^[0-9a-fA-F]* [A-Za-z] //' | LC_ALL=C sort -u)
expected=$(grep -v -e '^#' -e '^$' "$3" | LC_ALL=C sort -u)
if [ "$actual" != "$expected" ]; then
    echo "FAIL: $2 exports differ from $3 (- expected, + found):" >&2
    printf '%s\n' "$expected" > "${PWD}/${name%.so}.symbols.expected"
    printf '%s\n' "$actual" | diff -u "${PWD}/${name%.so}.symbols.expected" - | tail -n +3 >&2
    exit 1
fi
echo "$name: $(printf '%s\n' "$actual" | wc -l) symbols as listed"
