# The overlay's text rules: chart and dialog titles, amounts, the seat tag table. Plain
# functions without a window system, so the overlay thread only wires them up.
add_library(ostrel_overlay_rules
  src/overlay/title_rules.cpp
  src/overlay/amount.cpp
  src/overlay/seat_tags.cpp)
target_link_libraries(ostrel_overlay_rules PUBLIC ostrel_common platform PRIVATE platform_regex)

list(APPEND OSTREL_UNIT_TESTS
  tests/overlay/title_rules_test.cpp
  tests/overlay/amount_test.cpp
  tests/overlay/seat_tags_test.cpp)
