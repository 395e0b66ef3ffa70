# The update scheduler: the event log and events, the trading calendar, the sync-log status line
# and the two child-program runs.
add_library(ostrel_scheduler
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/update_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/app_event_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/trading_calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/sync_log.cpp
)
target_include_directories(ostrel_scheduler PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/scheduler)
target_link_libraries(ostrel_scheduler PUBLIC platform platform_gui PRIVATE fmt::fmt)

add_executable(ostrel_scheduler_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/trading_calendar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_log_test.cpp
)
target_include_directories(ostrel_scheduler_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler)
target_link_libraries(ostrel_scheduler_tests PRIVATE ostrel_scheduler test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_scheduler_tests unit)
