/*
 * Answers a few WMI queries on Linux from local sources: DMI files for the board serial, statvfs
 * of the root for a volume serial, and CPUID for a processor id. A query is parsed into a class
 * name and a property list. The class picks a row builder, and each row is cut down to the
 * requested properties. An unknown class or property fails the whole query. A value that cannot be
 * read comes back as std::monostate.
 */
#include <sys/statvfs.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/wmi.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

struct ParsedQuery {
  std::vector<std::string> properties;
  std::string class_name;
};

// Understands the one form the programs send: "SELECT a,b FROM Class" (trailing blanks allowed).
Result<ParsedQuery> parse_wql(std::string_view wql) {
  std::string_view rest = trim_white_space(wql);
  constexpr std::string_view kSelect = "SELECT ", kFrom = " FROM ";
  if (!rest.starts_with(kSelect)) return fail(fmt::format("WMI query not supported: {}", wql));
  rest.remove_prefix(kSelect.size());
  const auto from = rest.find(kFrom);
  if (from == std::string_view::npos) return fail(fmt::format("WMI query not supported: {}", wql));
  ParsedQuery q;
  // Everything after " FROM " is the class name, taken as it stands.
  q.class_name = std::string(rest.substr(from + kFrom.size()));
  std::string_view props = rest.substr(0, from);
  // Example: "SELECT a, b FROM X" leaves "a, b", which is split at each comma and trimmed into "a"
  // and "b".
  while (!props.empty()) {
    const auto comma = props.find(',');
    q.properties.emplace_back(trim_white_space(props.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    props.remove_prefix(comma + 1);
  }
  return q;
}

WmiValue text_or_null(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::monostate{};
  std::string value = *bytes;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  if (!check_utf8(value)) return std::monostate{};
  return value;
}

std::vector<WmiRow> base_board_rows() {
  const std::filesystem::path dmi = "/sys/class/dmi/id";
  if (!path_exists(dmi)) return {};
  // Without the DMI directory no board row is returned at all, rather than a row with a null
  // serial.
  return {WmiRow{{"SerialNumber", text_or_null(dmi / "board_serial")}}};
}

std::vector<WmiRow> volume_rows() {
  // The system volume; a Linux file system id is 64 bits, folded to the 32 of a volume serial.
  WmiRow row{{"DriveLetter", std::string("C:")}, {"SerialNumber", std::monostate{}}};
  struct statvfs st {};
  if (::statvfs("/", &st) == 0) {
    const auto fsid = static_cast<std::uint64_t>(st.f_fsid);
    // Example: an fsid of 0x0000000100000002 gives 0x100000002 ^ 0x1, whose low 32 bits are 3.
    row["SerialNumber"] = static_cast<std::uint32_t>(fsid ^ (fsid >> 32));
  }
  return {row};
}

std::vector<WmiRow> processor_rows() {
#if defined(__x86_64__) || defined(__i386__)
  // The identifier Windows reports: CPUID leaf 1's EDX and EAX, in hexadecimal.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 is not available, and the null row below is used instead.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0)
    return {WmiRow{{"ProcessorId", fmt::format("{:08X}{:08X}", edx, eax)}}};
#endif
  return {WmiRow{{"ProcessorId", std::monostate{}}}};
}

class LinuxWmi final : public WmiService {
 public:
  Result<std::vector<WmiRow>> query(std::string_view wql) override {
    auto q = parse_wql(wql);
    if (!q) return fail(q.error());
    std::vector<WmiRow> rows;
    if (q->class_name == "Win32_BaseBoard")
      rows = base_board_rows();
    else if (q->class_name == "Win32_Volume")
      rows = volume_rows();
    else if (q->class_name == "Win32_Processor")
      rows = processor_rows();
    else
      return fail(fmt::format("WMI query failed: invalid class {}", q->class_name));
    std::vector<WmiRow> out;
    for (const WmiRow& row : rows) {
      WmiRow selected;
      // Each requested name must exist in the row; the selected row holds only those names.
      for (const std::string& name : q->properties) {
        auto it = row.find(name);
        if (it == row.end())
          return fail(fmt::format("WMI query failed: invalid property {} of {}", name, q->class_name));
        selected.emplace(name, it->second);
      }
      out.push_back(std::move(selected));
    }
    return out;
  }
};

}  // namespace

Result<std::unique_ptr<WmiService>> connect_wmi() { return std::make_unique<LinuxWmi>(); }

}  // namespace platform
