// Record layouts shared by the client's store, failure handling and run.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Columns of table "data" in client_lhb.db, in their binding order: the tray host reads them by
// position (0 as a 64-bit integer, the rest as text).
inline constexpr std::array<std::string_view, 35> LHB_COLUMNS = {
    "id",    "scode",  "sname",  "stime", "sreason", "b1name", "b1buy", "b1sell", "b2name", "b2buy", "b2sell", "b3name",
    "b3buy", "b3sell", "b4name", "b4buy", "b4sell",  "b5name", "b5buy", "b5sell", "s1name", "s1buy", "s1sell", "s2name",
    "s2buy", "s2sell", "s3name", "s3buy", "s3sell",  "s4name", "s4buy", "s4sell", "s5name", "s5buy", "s5sell"};

// Columns of each signals_user_74xx table in client_sequences.db.
inline constexpr std::array<std::string_view, 3> SEQUENCE_COLUMNS = {"security_code", "day", "arg"};

// The failure of a synchronisation run: the whole message, and the configured server address
// (absent only when the configuration itself could not be read).
struct SyncFailure {
  std::string message;
  std::optional<std::string> server_address;
};

}  // namespace quillet
