# Settings that every target of the project gets, made on the targets rather than through
# global variables, so that a project that adds this one with add_subdirectory keeps its own
# settings and passes none of ours on. Applied once the whole tree is configured, to every
# target defined in it, whichever folder defines it:
#  - C++17 without compiler extensions, unless the target, or the project that includes this
#    one (through CMAKE_CXX_STANDARD / CMAKE_CXX_EXTENSIONS), asks for a newer standard or
#    for extensions;
#  - hidden symbols, always: each library exports the list of its version script and nothing
#    else;
#  - executables in bin/ and libraries in lib/ of this project's build folder, unless the target
#    or the including project chose folders of its own. The shared libraries land in one folder
#    either way, which is what lets libVantrics.so find libvesk.so through $ORIGIN.
function(vantrics_apply_target_defaults directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(standard ${target} CXX_STANDARD)
    if(NOT standard OR standard EQUAL 98 OR standard LESS 17)
      set_target_properties(${target} PROPERTIES CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON)
    endif()
    get_target_property(extensions ${target} CXX_EXTENSIONS)
    if(extensions STREQUAL "extensions-NOTFOUND")
      set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
    endif()
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

    if(type STREQUAL "EXECUTABLE")
      set(kind RUNTIME)
      set(folder bin)
    elseif(type STREQUAL "STATIC_LIBRARY")
      set(kind ARCHIVE)
      set(folder lib)
    else()
      set(kind LIBRARY)
      set(folder lib)
    endif()
    get_target_property(output ${target} ${kind}_OUTPUT_DIRECTORY)
    if(output STREQUAL "output-NOTFOUND")
      set_target_properties(${target} PROPERTIES ${kind}_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
    endif()
  endforeach()

  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vantrics_apply_target_defaults(${subdirectory})
  endforeach()
endfunction()

# At the end of the top folder of the project, after every add_subdirectory of it.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantrics_apply_target_defaults ${PROJECT_SOURCE_DIR})
