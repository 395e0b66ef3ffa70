# The trading calendar and the target trading date: pure functions on platform's clock types, with
# no GUI dependency, so that the loopback data server (tools/dataserver) can link it too.
add_library(ostrel_calendar src/calendar/trading_calendar.cpp)
target_include_directories(ostrel_calendar PUBLIC src)
target_link_libraries(ostrel_calendar PUBLIC platform PRIVATE fmt::fmt)

list(APPEND OSTREL_UNIT_TESTS tests/calendar/trading_calendar_test.cpp)
