# The overlay's text rules: chart and dialog titles, amounts, the seat tag table. Plain
# functions without a window system, so the overlay thread only wires them up.
add_library(ostrel_overlay_rules
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/title_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/amount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/overlay/seat_tags.cpp
)
target_include_directories(ostrel_overlay_rules PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/overlay ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(ostrel_overlay_rules PUBLIC platform PRIVATE platform_regex)

add_executable(ostrel_overlay_rules_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/title_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/amount_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/overlay/seat_tags_test.cpp
)
target_link_libraries(ostrel_overlay_rules_tests PRIVATE ostrel_overlay_rules platform_regex test_support GTest::gtest_main)
add_unit_tests(ostrel_overlay_rules_tests unit)

function(bench_link_overlay_rules target)
  target_link_libraries(${target} PRIVATE ostrel_overlay_rules)
endfunction()
