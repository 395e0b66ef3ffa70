# Warnings for our own targets, and the sanitizer switch of the asan preset.
option(ENABLE_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                                 -Wno-sign-conversion
                                                 -Wno-missing-field-initializers)
if(ENABLE_SANITIZERS)
  target_compile_options(project_options INTERFACE -fsanitize=address,undefined
                                                   -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# Registers a GoogleTest binary with CTest under the given label.
function(add_unit_tests target label)
  gtest_discover_tests(${target} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# The tests that keep a machine's cores busy for long (an X server with the web engine, many
# process starts) take this lock, so that they run one at a time, beside the lighter tests: on a
# small machine two of them side by side starve each other past their deadlines.
set(HEAVY_TEST_LOCK heavy_test)

# add_unit_tests for such a binary.
function(add_heavy_unit_tests target label)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} RESOURCE_LOCK ${HEAVY_TEST_LOCK})
endfunction()

# Under the sanitizers, a test whose processes load the GUI libraries (GTK, WebKit, fontconfig)
# reads the suppressions for those libraries: the memory they keep until exit (lsan.supp), the
# type check on their objects (ubsan.supp). The children it starts inherit them.
function(sanitizer_gui_test name)
  if(ENABLE_SANITIZERS)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
                 "UBSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/ubsan.supp:print_stacktrace=1")
  endif()
endfunction()

# Under the sanitizers, the named tests keep only the first frames of each allocation's stack.
# For tests whose leak suppressions match within those frames and whose cost is the slow
# unwinding of very many allocations (see sanitizer_gui_program).
function(sanitizer_short_allocation_stacks)
  if(ENABLE_SANITIZERS)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=malloc_context_size=8")
  endif()
endfunction()

# Registers a test binary that needs an X server: run under an X server of its own
# (tools/xvfb_run, which never resets it; SCREEN, default 1400x900x24; EXTRA_SERVER_ARGS), with its
# LABELS and TIMEOUT, reading the GUI libraries' sanitizer suppressions. It is a heavy test.
# NAME gives the test another name than the binary's, ARGS the binary's arguments (a filter).
function(add_xvfb_test target)
  cmake_parse_arguments(ARG "" "NAME;SCREEN;TIMEOUT" "LABELS;EXTRA_SERVER_ARGS;ARGS" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1400x900x24)
  endif()
  list(JOIN ARG_EXTRA_SERVER_ARGS " " extra)
  string(STRIP "-screen 0 ${ARG_SCREEN} ${extra}" server_args)
  add_test(NAME ${ARG_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tools/xvfb_run/xvfb_run "${server_args}"
                                    $<TARGET_FILE:${target}> ${ARG_ARGS})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
                                              RESOURCE_LOCK ${HEAVY_TEST_LOCK})
  sanitizer_gui_test(${ARG_NAME})
endfunction()

# Registers an X-server test binary as one test per named suite (NAME.Suite, each on a server of
# its own) and one test for its other suites (NAME), with add_xvfb_test's other arguments. Under
# the sanitizers a whole binary of slow cases would take too much of one time-out on a busy machine.
function(add_xvfb_suite_tests target)
  cmake_parse_arguments(ARG "" "SCREEN;TIMEOUT" "SUITES;LABELS;EXTRA_SERVER_ARGS" ${ARGN})
  set(common TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_LABELS})
  if(ARG_SCREEN)
    list(APPEND common SCREEN ${ARG_SCREEN})
  endif()
  if(ARG_EXTRA_SERVER_ARGS)
    list(APPEND common EXTRA_SERVER_ARGS ${ARG_EXTRA_SERVER_ARGS})
  endif()
  foreach(suite IN LISTS ARG_SUITES)
    add_xvfb_test(${target} NAME ${target}.${suite} ARGS --gtest_filter=${suite}.* ${common})
  endforeach()
  list(JOIN ARG_SUITES ".*:" named_suites)
  add_xvfb_test(${target} ARGS --gtest_filter=-${named_suites}.* ${common})
endfunction()

# A program that loads the GUI libraries unwinds slowly at every allocation under the sanitizers,
# so that the leak suppressions see whole stacks (see sanitizer_options.cpp).
function(sanitizer_gui_program target)
  if(ENABLE_SANITIZERS)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/src/linux/gui/sanitizer_options.cpp)
  endif()
endfunction()
