// The installation identifier: computed from hardware serial numbers, with an encrypted copy in
// the user's application-data folder that only serves to notice a change of hardware.
#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/wmi.h"

namespace brenlow {

using platform::Result;
using WmiConnect = std::function<Result<std::unique_ptr<platform::WmiService>>()>;

// The hardware parts ("board:…", "disk:…", "cpu:…", in that order, at least one), or the WMI
// layer's failure, or the failure that no part could be found.
Result<std::vector<std::string>> collect_hardware_parts(const WmiConnect& connect = platform::connect_wmi);

// 16 hex digits, "_", 16 hex digits: the first 16 bytes of SHA-256 over the parts and the salt.
Result<std::string> compute_machine_code(const WmiConnect& connect = platform::connect_wmi);

// AES-256-CBC under the identifier file key, as Base64; and back.
Result<std::string> encrypt_text(std::string_view text);
Result<std::string> decrypt_text(std::string_view text);

// %APPDATA%/KelvaneApp/machine_code.txt; creates the folder.
Result<std::filesystem::path> machine_code_file_path();

// Computes the identifier and brings the identifier file in line with it. The identifier
// returned is always the computed one; the file never supplies it.
Result<std::string> load_or_create_machine_code(std::ostream& console,
                                                const WmiConnect& connect = platform::connect_wmi);

}  // namespace brenlow
