// A management service that answers from canned rows and records the queries it gets.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "identifier.h"
#include "platform/wmi.h"

namespace brenlow::testing {

// Shared between a test and every FakeWmi made from it, so a test can change answers between runs
// and read the recorded queries afterwards.
struct FakeWmiData {
  // Keyed by the class name taken from the query; a stored failure is handed back as the query's
  // result.
  std::map<std::string, platform::Result<std::vector<platform::WmiRow>>> answers;  // by class
  std::vector<std::string> queries;
};

class FakeWmi final : public platform::WmiService {
 public:
  explicit FakeWmi(std::shared_ptr<FakeWmiData> data) : data_(std::move(data)) {}
  platform::Result<std::vector<platform::WmiRow>> query(std::string_view wql) override {
    // Recorded before the lookup, so queries that fail or name an unknown class are counted too.
    data_->queries.emplace_back(wql);
    const auto from = wql.find(" FROM ");
    // The class is the text after " FROM ", minus one trailing blank, as the query texts end in a
    // space; a class with no answer gives no rows rather than a failure.
    std::string cls(wql.substr(from + 6));
    if (!cls.empty() && cls.back() == ' ') cls.pop_back();
    auto it = data_->answers.find(cls);
    if (it == data_->answers.end()) return std::vector<platform::WmiRow>{};
    return it->second;
  }

 private:
  std::shared_ptr<FakeWmiData> data_;
};

// Every connection attempt makes a new FakeWmi over the same data, and the captured pointer keeps
// that data alive.
inline WmiConnect connect_to(std::shared_ptr<FakeWmiData> data) {
  return
      [data]() -> platform::Result<std::unique_ptr<platform::WmiService>> { return std::make_unique<FakeWmi>(data); };
}

// A machine with all three values present.
inline std::shared_ptr<FakeWmiData> typical_machine(std::string board = "BSN-12345", std::uint32_t volume = 305419896,
                                                    std::string cpu = "BFEBFBFF000906EA") {
  // Board, C: volume and processor each answer one row; the volume serial is stored as an unsigned
  // number, as the reader expects.
  auto data = std::make_shared<FakeWmiData>();
  data->answers["Win32_BaseBoard"] = std::vector<platform::WmiRow>{{{"SerialNumber", board}}};
  data->answers["Win32_Volume"] =
      std::vector<platform::WmiRow>{{{"DriveLetter", std::string("C:")}, {"SerialNumber", volume}}};
  data->answers["Win32_Processor"] = std::vector<platform::WmiRow>{{{"ProcessorId", cpu}}};
  return data;
}

}  // namespace brenlow::testing
