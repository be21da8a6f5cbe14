# The steps the consumer tests share (tests/package, tests/subproject and the layers' package
# tests), for scripts run with `cmake -P`. Every command runs from WORK_DIR; a failing one stops
# the script with the step, the command and everything it printed. The scripts are given
# WORK_DIR, CXX, GENERATOR and MAKE_PROGRAM (the build's compiler, generator and make program,
# which every consumer is configured with).

# run_checked([STEP <what>] <command> [<arg>...])
# Runs the command and leaves its standard output in run_output; stops unless it exits with 0.
function(run_checked)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "STEP" "")
  set(command_line ${arg_UNPARSED_ARGUMENTS})
  execute_process(COMMAND ${command_line} WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    list(JOIN command_line " " command)
    set(what "failed")
    if(arg_STEP)
      set(what "${arg_STEP} failed")
    endif()
    message(FATAL_ERROR "${what} (${result}): ${command}\n${output}\n${error}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

# An empty WORK_DIR.
function(reset_work_dir)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
endfunction()

# Installs the build in BUILD_DIR into `prefix`. LD_LIBRARY_PATH is unset afterwards, so that
# nothing but the run paths can point the programs at the installed libraries.
function(install_build prefix)
  run_checked(STEP "installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  unset(ENV{LD_LIBRARY_PATH})
endfunction()

# build_consumer(<source dir> <binary dir> [CONFIGURE <arg>...] [BUILD <arg>...])
# Configures the consumer's CMake project with the build's generator, make program and compiler
# (and the CONFIGURE arguments), then builds it (with the BUILD arguments).
function(build_consumer source binary)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "CONFIGURE;BUILD")
  run_checked(STEP "configuring the consumer"
    ${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} ${arg_CONFIGURE})
  run_checked(STEP "building the consumer" ${CMAKE_COMMAND} --build ${binary} ${arg_BUILD})
endfunction()

# Compiles one consumer source into `program` with the given compiler flags (those pkg-config
# gives, say) and a run path to `libdir`.
function(compile_consumer source program libdir)
  run_checked(STEP "compiling the consumer"
    ${CXX} -std=c++17 -o ${program} ${source} ${ARGN} -Wl,-rpath,${libdir})
endfunction()

# Runs the consumer with no LD_LIBRARY_PATH; it must print "consumer ok".
function(run_consumer program)
  unset(ENV{LD_LIBRARY_PATH})
  run_checked(STEP "running the consumer" ${program})
  if(NOT run_output MATCHES "^consumer ok")
    message(FATAL_ERROR "the consumer printed: ${run_output}")
  endif()
endfunction()

# The build_consumer and run_consumer of a consumer whose program is `program`.
function(build_and_run_consumer source binary program)
  build_consumer(${source} ${binary} ${ARGN})
  run_consumer(${program})
endfunction()
