# Checks the dynamic sections of the two libraries: plain names, libvesk.so as the
# dependency, and exactly the run path $ORIGIN as an RPATH (searched before
# LD_LIBRARY_PATH), not a RUNPATH. Inputs: VANTRICS, VESK.

find_program(READELF readelf REQUIRED)

function(dynamic_section library out)
  execute_process(COMMAND ${READELF} -d ${library} RESULT_VARIABLE result OUTPUT_VARIABLE text)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${library}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "expected ${what}; dynamic section:\n${text}")
  endif()
endfunction()

dynamic_section(${VANTRICS} vantrics)
expect("${vantrics}" "\\(SONAME\\)[^\n]*\\[libVantrics\\.so\\]" "SONAME libVantrics.so")
expect("${vantrics}" "\\(NEEDED\\)[^\n]*\\[libvesk\\.so\\]" "NEEDED libvesk.so")
expect("${vantrics}" "\\(RPATH\\)[^\n]*\\[\\$ORIGIN\\]\n" "RPATH exactly $ORIGIN")
if(vantrics MATCHES "\\(RUNPATH\\)")
  message(FATAL_ERROR "libVantrics.so has a RUNPATH, searched after LD_LIBRARY_PATH:\n${vantrics}")
endif()

dynamic_section(${VESK} vesk)
expect("${vesk}" "\\(SONAME\\)[^\n]*\\[libvesk\\.so\\]" "SONAME libvesk.so")
