# cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
# Installs the build into PREFIX, stripped as the README's install line does (emptied first,
# removed after a pass), and checks that the install holds exactly the program and the example
# configuration, and that the installed program runs.
set(expected bin/tallyglass share/doc/tallyglass/tallyglass.example.toml)

file(REMOVE_RECURSE "${PREFIX}")
unset(ENV{DESTDIR})  # a DESTDIR in the caller's environment would put the files elsewhere
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected exactly:\n  ${expected}")
endif()

execute_process(COMMAND "${PREFIX}/bin/tallyglass" --version
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "^tallyglass [0-9]")
  message(FATAL_ERROR "installed tallyglass --version: status ${status}, output:\n${output}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
