# Flags every target of the project compiles with.
add_library(vantrics_flags INTERFACE)
target_compile_options(vantrics_flags INTERFACE
  -Wall -Wextra
  # The projections are defined operation by operation: a fused multiply-add changes
  # which pixel a ray samples. Never -ffast-math.
  -ffp-contract=off
  # __FILE__ becomes the path inside the source tree, as exceptions report it.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
)
# The AVX2 and AVX-512 kernel sources are built for x86-64 processors only; every build has
# the portable one. VANTRICS_PORTABLE_ONLY leaves them out on x86-64 too, as a build for
# another processor does (see projection/detail/raywalk.h, which every source reads it from).
option(VANTRICS_PORTABLE_ONLY "Build the portable kernels alone, as on a processor other than x86-64" OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT VANTRICS_PORTABLE_ONLY)
  set(VANTRICS_X86_KERNELS ON)
else()
  set(VANTRICS_X86_KERNELS OFF)
endif()
target_compile_definitions(vantrics_flags INTERFACE VANTRICS_X86_KERNELS=$<BOOL:${VANTRICS_X86_KERNELS}>)
if(VANTRICS_WERROR)
  target_compile_options(vantrics_flags INTERFACE -Werror)
endif()
