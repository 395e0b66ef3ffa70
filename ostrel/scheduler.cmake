# The update scheduler: the event log and events, the trading calendar, the sync-log status line
# and the two child-program runs.
add_library(ostrel_scheduler
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/update_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/app_event_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/trading_calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/sync_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/update_runs.cpp
)
target_include_directories(ostrel_scheduler PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/scheduler)
target_link_libraries(ostrel_scheduler PUBLIC platform platform_gui PRIVATE ostrel_paths fmt::fmt)

add_executable(ostrel_scheduler_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/trading_calendar_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/sync_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_runs_test.cpp
)
target_include_directories(ostrel_scheduler_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler)
target_link_libraries(ostrel_scheduler_tests PRIVATE ostrel_scheduler ostrel_paths test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_scheduler_tests unit)

# The runs with the real updater and client against the loopback data server.
add_executable(ostrel_scheduler_e2e_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_runs_e2e_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/installation.cpp
)
target_include_directories(ostrel_scheduler_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler
                                                              ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(ostrel_scheduler_e2e_tests PRIVATE ostrel_scheduler ostrel_frame ostrel_database brenlow_core
                                                         test_support GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_scheduler_e2e_tests PRIVATE BRENLOW_EXE="$<TARGET_FILE:brenlow>"
                                                              QUILLET_EXE="$<TARGET_FILE:quillet>"
                                                              DATASERVER_EXE="$<TARGET_FILE:dataserver>")
add_dependencies(ostrel_scheduler_e2e_tests brenlow quillet dataserver)
add_unit_tests(ostrel_scheduler_e2e_tests e2e)
