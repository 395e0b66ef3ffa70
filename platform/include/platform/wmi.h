// Management queries for hardware records, in the shape of WMI's ROOT\CIMV2 namespace:
// a WQL text "SELECT p1,p2 FROM Class " goes in, rows of named property values come out.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

// A property value: null (std::monostate), text, an unsigned 32-bit integer or a boolean.
using WmiValue = std::variant<std::monostate, std::string, std::uint32_t, bool>;
using WmiRow = std::map<std::string, WmiValue, std::less<>>;

class WmiService {
 public:
  virtual ~WmiService() = default;
  // Runs one WQL query; every row holds exactly the properties the query names.
  virtual Result<std::vector<WmiRow>> query(std::string_view wql) = 0;
};

// Connects to the machine's management service. On Linux the records come from the machine
// itself: Win32_BaseBoard from DMI, the volume "C:" is the root file system, Win32_Processor
// from CPUID. Values that cannot be read are null, never invented.
Result<std::unique_ptr<WmiService>> connect_wmi();

}  // namespace platform
