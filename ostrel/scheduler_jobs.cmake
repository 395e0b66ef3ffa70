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

# The program's own wiring: the real environment, the commands and the set-up's threads.
target_sources(ostrel_frame PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src/scheduler/program_jobs.cpp)
target_link_libraries(ostrel_frame PUBLIC ostrel_scheduler)

# The jobs with the real updater, client and tray host against the loopback data server, under
# an X server.
add_executable(ostrel_scheduler_jobs_e2e_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/scheduler/update_jobs_e2e_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/installation.cpp)
target_include_directories(ostrel_scheduler_jobs_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(ostrel_scheduler_jobs_e2e_tests PRIVATE ostrel_frame ostrel_scheduler ostrel_database brenlow_core
                                                              test_support PkgConfig::WEBKIT GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_scheduler_jobs_e2e_tests PRIVATE BRENLOW_EXE="$<TARGET_FILE:brenlow>"
                                                                   QUILLET_EXE="$<TARGET_FILE:quillet>"
                                                                   DATASERVER_EXE="$<TARGET_FILE:dataserver>"
                                                                   OSTREL_EXE="$<TARGET_FILE:ostrel>")
add_dependencies(ostrel_scheduler_jobs_e2e_tests brenlow quillet dataserver ostrel)
add_test(NAME ostrel_scheduler_jobs_e2e_tests
         COMMAND xvfb-run -a -s "-screen 0 1400x900x24" $<TARGET_FILE:ostrel_scheduler_jobs_e2e_tests>)
set_tests_properties(ostrel_scheduler_jobs_e2e_tests PROPERTIES LABELS "e2e;gui" TIMEOUT 600)

function(bench_link_sync_log target)
  target_link_libraries(${target} PRIVATE ostrel_scheduler ostrel_database quillet_store quillet_sqlcipher test_support)
endfunction()
