#!/bin/sh
# Checks the dynamic symbol tables of the two shared libraries.
#
#   check_exports.sh NM LIBVANTRICS LIBVESK EXPECTED_LIST
#
# libVantrics.so must define exactly the symbols of EXPECTED_LIST: the eight interface
# classes with their constructors, destructors and operations, and the virtual tables and
# type information of the seven polymorphic ones, and the entries of vantrics::sibling, through
# which the library's own layers above share the back projection out to threads (their headers
# are never installed). Internal code (vantrics::detail), the image container and its buffer
# must never appear. libvesk.so may define only symbols of
# its own namespace.
set -u

if [ "$#" -ne 4 ]; then
    echo "usage: $0 NM LIBVANTRICS LIBVESK EXPECTED_LIST" >&2
    exit 2
fi
nm=$1
vantrics=$2
vesk=$3
expected=$4
actual=${PWD}/libVantrics.symbols.actual
failed=0

fail() {
    echo "FAIL: $*" >&2
    failed=1
}
indented() {
    printf '%s\n' "$1" | sed -e 's/^/  /' >&2
}

# Demangled names of the defined dynamic symbols, without address and type, each once
# (constructors and destructors come in several variants with one demangled name).
exported() {
    out=$("$nm" -DC --defined-only "$1") || { echo "cannot read symbols of $1" >&2; exit 2; }
    printf '%s\n' "$out" | sed -e 's/^[0-9a-fA-F]* [A-Za-z] //' | LC_ALL=C sort -u
}

vantrics_symbols=$(exported "$vantrics") || exit 2
vesk_symbols=$(exported "$vesk") || exit 2
printf '%s\n' "$vantrics_symbols" > "$actual"

# Member symbols, virtual tables or type information of internals. Parameter types such
# as `vesk::base::TImage<float, 2ul>&` in an operation's signature are fine.
internal='vantrics::detail|vesk::base::(TImage|SharedBuffer)<[^<>()]*>::|for vesk::base::(TImage|SharedBuffer)|::resize\('

leaks=$(printf '%s\n' "$vantrics_symbols" | grep -E "$internal")
if [ -n "$leaks" ]; then
    fail "libVantrics.so exports internal symbols:"
    indented "$leaks"
fi

has() {
    printf '%s\n' "$1" | grep -Fqx -- "$2"
}
has_prefix() {
    printf '%s\n' "$1" | grep -Fq -- "$2"
}

for class in ForwardProjectorBase NNForwardProjector LinearForwardProjector BasicForwardProjector \
             BackProjectorBase BasicBackProjector VantricException; do
    has "$vantrics_symbols" "vtable for $class" || fail "no virtual table for $class"
    has "$vantrics_symbols" "typeinfo for $class" || fail "no type information for $class"
    has "$vantrics_symbols" "typeinfo name for $class" || fail "no type name for $class"
    has_prefix "$vantrics_symbols" "$class::$class(" || fail "no constructor for $class"
done
for class in ForwardProjectorBase NNForwardProjector LinearForwardProjector BasicForwardProjector \
             BackProjectorBase BasicBackProjector VantricException; do
    has "$vantrics_symbols" "$class::~$class()" || fail "no destructor for $class"
done
has "$vantrics_symbols" "Vantrics::Vantrics()" || fail "no constructor for Vantrics"

expected_symbols=$(grep -v -e '^#' -e '^$' "$expected")
if [ "$vantrics_symbols" != "$expected_symbols" ]; then
    fail "libVantrics.so exports differ from $expected (- expected, + found):"
    printf '%s\n' "$expected_symbols" | diff -u - "$actual" | tail -n +3 >&2
    echo "the symbols found are in $actual" >&2
fi

# libvesk.so: only its own namespace, and never the image container.
strip_kind='s/^(vtable for |typeinfo for |typeinfo name for )//'
foreign=$(printf '%s\n' "$vesk_symbols" | sed -E "$strip_kind" | grep -v '^vesk::')
if [ -n "$foreign" ]; then
    fail "libvesk.so exports symbols outside its namespace:"
    indented "$foreign"
fi
container=$(printf '%s\n' "$vesk_symbols" | grep -E "$internal")
if [ -n "$container" ]; then
    fail "libvesk.so exports the image container:"
    indented "$container"
fi
has "$vesk_symbols" "typeinfo for vesk::base::VeskException" ||
    fail "no type information for vesk::base::VeskException in libvesk.so"
has "$vesk_symbols" "vtable for vesk::base::VeskException" ||
    fail "no virtual table for vesk::base::VeskException in libvesk.so"

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "libVantrics.so: $(printf '%s\n' "$vantrics_symbols" | wc -l) symbols as listed; libvesk.so: vesk only"
