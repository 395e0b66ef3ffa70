# Module tdx: the terminal's signal directories and files, with the sequence display names.
add_library(quillet_tdx
  src/sequence_names.cpp
  src/signal_dirs.cpp
  src/signal_files.cpp
)
target_include_directories(quillet_tdx PUBLIC src)
target_link_libraries(quillet_tdx PUBLIC platform)

list(APPEND QUILLET_UNIT_TESTS
  tests/signal_dirs_test.cpp
  tests/signal_files_test.cpp
)
