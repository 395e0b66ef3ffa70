// server_addr.dat: the data server's base address, XOR-masked with a shared key and Base64-encoded.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace brenlow {

// The directory of the running executable; "." when it cannot be determined.
std::filesystem::path exe_dir();

// File content for an address: Base64 of its UTF-8 bytes XOR the key (empty address: empty text).
std::string obfuscate_server_address(std::string_view address);

// The address back from strict Base64; malformed UTF-8 in the result becomes U+FFFD.
platform::Result<std::string> deobfuscate_server_address(std::string_view text);

// Writes `address` as the whole content of `dir`/server_addr.dat.
platform::Status write_server_address(std::string_view address, const std::filesystem::path& dir = exe_dir());

// The stored address; when the file is missing or unusable, the built-in default, which is then
// written to the file (a failure to write it is ignored). Never empty, never fails.
std::string load_server_address(const std::filesystem::path& dir = exe_dir());

}  // namespace brenlow
