# The settings pages in headless Chromium with a mock host bridge (node's test runner,
# playwright-core from ostrel/tests/pages, installed by scripts/setup).
find_program(NODE_EXECUTABLE node REQUIRED)
# One test per file: on two cores of a busy machine the three files together took 2.5 to 3.6
# minutes (a page opens in 3 to 5 s).
foreach(file settings_page status_panel page_style)
  add_test(NAME ostrel_page_tests.${file} COMMAND ${NODE_EXECUTABLE} --test ${file}.test.mjs
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/pages)
  set_tests_properties(ostrel_page_tests.${file} PROPERTIES LABELS page TIMEOUT 600
                       ENVIRONMENT "PAGES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/pages")
endforeach()
