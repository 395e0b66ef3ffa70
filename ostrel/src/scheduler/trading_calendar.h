// Trading days (Monday to Friday outside the exchange's closed days) and the trading date whose
// list the local database should hold at a given moment. Pure functions.
#pragma once
#include <string>

#include "platform/clock.h"

namespace ostrel {

// True for Monday to Friday outside the closed days (known for 2026 only).
bool is_trading_day(int year, int month, int day);

// The latest trading day strictly before the date (never the date itself), weekday filled in.
platform::LocalDateTime previous_trading_day(int year, int month, int day);

// Today from 18:05 on a trading day, else the previous trading day; "%Y-%m-%d".
std::string target_data_date(const platform::LocalDateTime& now);

}  // namespace ostrel
