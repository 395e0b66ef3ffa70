// Trading days (Monday to Friday outside the exchange's closed days) and the trading date whose
// list the local database should hold at a given moment. Pure functions, without GUI or other
// program dependencies, so that the loopback data server can hold exactly what the tray host asks for.
#pragma once
#include <chrono>
#include <string>

#include "platform/clock.h"

namespace ostrel {

// True for Monday to Friday outside the closed days (known for 2026 only).
bool is_trading_day(int year, int month, int day);

// The latest trading day strictly before the date (never the date itself), weekday filled in.
platform::LocalDateTime previous_trading_day(int year, int month, int day);

// Today from 18:05 on a trading day, else the previous trading day; "%Y-%m-%d".
std::string target_data_date(const platform::LocalDateTime& now);

// The target date as it will be `ahead` after `now` (local wall-clock time, to the minute): the
// latest target of that span, since the target never moves back.
std::string target_data_date_ahead(const platform::LocalDateTime& now, std::chrono::minutes ahead);

// "%Y-%m-%d".
std::string format_date(const platform::LocalDateTime& t);

}  // namespace ostrel
