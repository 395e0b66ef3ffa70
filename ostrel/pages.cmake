# The settings pages in headless Chromium with a mock host bridge (node's test runner,
# playwright-core from ostrel/tests/pages, installed by scripts/setup).
find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME ostrel_page_tests
         COMMAND ${NODE_EXECUTABLE} --test settings_page.test.mjs status_panel.test.mjs page_style.test.mjs
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/pages)
# On two cores of a busy machine the suite took 2 to 4.5 minutes (a page opens in 3 to 5 s).
set_tests_properties(ostrel_page_tests PROPERTIES LABELS page TIMEOUT 600
                     ENVIRONMENT "PAGES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/pages")
