# Module tdx: the terminal's signal directories and files, with the sequence display names.
add_library(quillet_tdx
  src/sequence_names.cpp
  src/signal_dirs.cpp
  src/signal_files.cpp
)
target_include_directories(quillet_tdx PUBLIC src)
target_link_libraries(quillet_tdx PUBLIC platform)

add_executable(quillet_tdx_tests
  tests/signal_dirs_test.cpp
  tests/signal_files_test.cpp
)
target_link_libraries(quillet_tdx_tests PRIVATE quillet_tdx test_support GTest::gtest_main)
add_unit_tests(quillet_tdx_tests unit)

function(bench_link_signal_files target)
  target_link_libraries(${target} PRIVATE quillet_tdx)
endfunction()
