# src/tdx: the terminal's signal directories and files, with the sequence display names.
add_library(quillet_tdx
  src/tdx/sequence_names.cpp
  src/tdx/signal_dirs.cpp
  src/tdx/signal_files.cpp
)
target_include_directories(quillet_tdx PUBLIC src)
target_link_libraries(quillet_tdx PUBLIC platform)

list(APPEND QUILLET_UNIT_TESTS
  tests/tdx/signal_dirs_test.cpp
  tests/tdx/signal_files_test.cpp
)
