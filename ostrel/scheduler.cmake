# The update scheduler: the event log and events, the sync-log status line,
# the two child-program runs, the jobs with their busy flag, the update commands and the three
# scheduling threads. It is given its clocks, launcher, lookups and event sink (wiring.cpp).
add_library(ostrel_scheduler
  src/scheduler/update_log.cpp
  src/scheduler/app_event_sink.cpp
  src/scheduler/sync_log.cpp
  src/scheduler/update_runs.cpp
  src/scheduler/queue_time.cpp
  src/scheduler/schedule_passes.cpp
  src/scheduler/update_jobs.cpp
  src/scheduler/update_commands.cpp
  src/scheduler/scheduler_threads.cpp)
target_link_libraries(ostrel_scheduler PUBLIC ostrel_common ostrel_calendar platform platform_gui PRIVATE fmt::fmt)

list(APPEND OSTREL_UNIT_TESTS
  tests/scheduler/update_log_test.cpp
  tests/scheduler/app_event_sink_test.cpp
  tests/scheduler/sync_log_test.cpp
  tests/scheduler/update_runs_test.cpp
  tests/scheduler/program_end_test.cpp
  tests/scheduler/queue_time_test.cpp
  tests/scheduler/schedule_passes_test.cpp
  tests/scheduler/update_jobs_test.cpp
  tests/scheduler/update_commands_test.cpp
  tests/scheduler/scheduler_threads_test.cpp)

# The update steps and the sync-log command with the program's own wiring, run from an
# installation that a test lays out around it.
add_executable(program_env_probe tests/scheduler/program_env_probe.cpp)
target_link_libraries(program_env_probe PRIVATE ostrel_app)

# The runs with the real updater and client against the loopback data server.
add_executable(ostrel_scheduler_e2e_tests
  tests/scheduler/update_runs_e2e_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/installation.cpp)
target_include_directories(ostrel_scheduler_e2e_tests PRIVATE tests ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(ostrel_scheduler_e2e_tests PRIVATE ostrel_scheduler ostrel_settings ostrel_records brenlow_core
                                                         test_support GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_scheduler_e2e_tests PRIVATE BRENLOW_EXE="$<TARGET_FILE:brenlow>"
                                                              QUILLET_EXE="$<TARGET_FILE:quillet>"
                                                              DATASERVER_EXE="$<TARGET_FILE:dataserver>"
                                                              PROBE_EXE="$<TARGET_FILE:program_env_probe>")
add_dependencies(ostrel_scheduler_e2e_tests brenlow quillet dataserver program_env_probe)
add_unit_tests(ostrel_scheduler_e2e_tests e2e)
# The same runs with the clock moved by libfaketime (every process of the test starts at the
# moment given) to a few seconds before 18:05 on a trading day and before midnight: the checks
# come after it, so each run crosses the target's change and the day's.
foreach(moment IN ITEMS "AcrossTheRelease|2026-12-14 18:04:59" "AcrossMidnight|2026-12-14 23:59:58")
  string(REPLACE "|" ";" moment "${moment}")
  list(GET moment 0 name)
  list(GET moment 1 start)
  add_test(NAME UpdateRunsEndToEnd.${name}
           COMMAND ostrel_scheduler_e2e_tests
                   --gtest_filter=UpdateRunsEndToEnd.TheUpdaterAndTheClient*:UpdateRunsEndToEnd.TheSyncStep*)
  # A sanitizer build wants its runtime first among the libraries; libfaketime comes first here.
  set_tests_properties(UpdateRunsEndToEnd.${name} PROPERTIES LABELS e2e ENVIRONMENT
                       "LD_PRELOAD=${LIBFAKETIME};FAKETIME=@${start};FAKETIME_DONT_FAKE_MONOTONIC=1;ASAN_OPTIONS=verify_asan_link_order=0")
endforeach()

# The jobs with the real updater, client and tray host against the loopback data server, under
# an X server.
add_executable(ostrel_scheduler_jobs_e2e_tests
  tests/scheduler/update_jobs_e2e_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/installation.cpp)
sanitizer_gui_program(ostrel_scheduler_jobs_e2e_tests)
target_include_directories(ostrel_scheduler_jobs_e2e_tests PRIVATE tests ${CMAKE_SOURCE_DIR}/tests/e2e)
target_link_libraries(ostrel_scheduler_jobs_e2e_tests PRIVATE ostrel_app brenlow_core test_support real_engine_support PkgConfig::WEBKIT
                                                              GTest::gtest_main GTest::gmock)
target_compile_definitions(ostrel_scheduler_jobs_e2e_tests PRIVATE BRENLOW_EXE="$<TARGET_FILE:brenlow>"
                                                                   QUILLET_EXE="$<TARGET_FILE:quillet>"
                                                                   DATASERVER_EXE="$<TARGET_FILE:dataserver>"
                                                                   OSTREL_EXE="$<TARGET_FILE:ostrel>")
add_dependencies(ostrel_scheduler_jobs_e2e_tests brenlow quillet dataserver ostrel)
add_xvfb_test(ostrel_scheduler_jobs_e2e_tests LABELS e2e gui TIMEOUT 600)
