# The settings pages in headless Chromium with a mock host bridge (node's test runner,
# playwright-core from ostrel/tests/pages, installed by scripts/setup).
find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME ostrel_page_tests
         COMMAND ${NODE_EXECUTABLE} --test settings_page.test.mjs status_panel.test.mjs page_style.test.mjs
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/pages)
set_tests_properties(ostrel_page_tests PROPERTIES LABELS page TIMEOUT 300
                     ENVIRONMENT "PAGES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/pages")
