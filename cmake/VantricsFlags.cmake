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
if(VANTRICS_WERROR)
  target_compile_options(vantrics_flags INTERFACE -Werror)
endif()
