# The update scheduler's jobs, busy flag, commands and the three scheduling threads, in the
# scheduler library.
target_sources(ostrel_scheduler PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/queue_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/schedule_passes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/update_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/update_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/scheduler_threads.cpp)

add_executable(ostrel_scheduler_jobs_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/queue_time_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/schedule_passes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_jobs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_commands_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/scheduler_threads_test.cpp)
target_include_directories(ostrel_scheduler_jobs_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler)
target_link_libraries(ostrel_scheduler_jobs_tests PRIVATE ostrel_scheduler test_support GTest::gtest_main GTest::gmock)
add_unit_tests(ostrel_scheduler_jobs_tests unit)

function(bench_link_sync_log target)
  target_link_libraries(${target} PRIVATE ostrel_scheduler ostrel_database quillet_store quillet_sqlcipher test_support)
endfunction()
