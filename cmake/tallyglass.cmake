# Shared build settings for the project's own targets.

# Sanitizer and fuzzing builds instrument every target alike; a report ends the process, so that a
# test or fuzz run that meets one fails.
if(TALLYGLASS_SANITIZE)
  add_compile_options(-fsanitize=${TALLYGLASS_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TALLYGLASS_SANITIZE})
  # Asio's fenced blocks warn under ThreadSanitizer, which does not model fences; its handlers
  # are ordered by the scheduler's mutex, which it does.
  if(TALLYGLASS_SANITIZE MATCHES "thread")
    add_compile_options(-Wno-tsan)
  endif()
endif()
if(TALLYGLASS_BUILD_FUZZ)
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()

# Warnings apply to our code only; third-party headers come in as SYSTEM through their targets.
function(tallyglass_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# tallyglass_add_tests(NAME exe SOURCES ... LIBS ... [LABELS ...] [LOCKS ...])
# One GoogleTest executable; every test case becomes its own CTest test, so ctest -j can spread
# them. LOCKS serialise tests that share a port, a broker or the log file.
function(tallyglass_add_tests)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tallyglass_defaults(${T_NAME})
  # Only tests need to find the repository's scripts; keeping the checkout's path out of the
  # libraries' command lines lets ccache share their objects between checkouts.
  target_compile_definitions(${T_NAME} PRIVATE TALLYGLASS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_LOCKS)
    list(APPEND props RESOURCE_LOCK "${T_LOCKS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props} TIMEOUT 300)
endfunction()
