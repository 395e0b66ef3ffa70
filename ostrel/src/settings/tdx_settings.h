// The terminal directory, kept in tdx_settings.ini in the data directory: UTF-16LE with a
// byte-order mark and CR LF line ends, section [Paths], key TDX_Directory. The client reads it too.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/values.h"
#include "common/paths.h"

namespace ostrel {

std::filesystem::path tdx_settings_path(const std::filesystem::path& dir = data_dir());

// The file as text: after a leading FF FE as UTF-16LE; else, for an even length, as UTF-16LE;
// else as UTF-8; else as GBK (a leading byte-order mark chooses the encoding at each step).
// Fails with the read error or "文件编码无法识别（既不是 UTF-16LE、UTF-8 也不是 GBK）".
Result<std::string> decode_text_file(const std::filesystem::path& path);

// Writes FF FE and the text in UTF-16LE as the whole file (temporary file and rename).
Result<void> write_utf16le_file(const std::filesystem::path& path, std::string_view text);

// A terminal directory is valid when <dir>/T0002/signals exists. A directory holding CR, LF or
// NUL is never valid: stored, it would break the file into extra lines or name another path.
bool is_valid_terminal_dir(std::string_view dir);

// The stored directory when it is valid. A stored directory that is not valid deletes the file.
// Never fails: every problem is reported inside the status.
TdxPathStatus ensure_tdx_path_configured(const std::filesystem::path& dir = data_dir());

// Stores a valid directory, keeping the file's other lines; an invalid one is a normal status
// and writes nothing. Fails with the read, decoding or write error.
Result<TdxPathStatus> set_new_tdx_path(const std::string& new_path, const std::filesystem::path& dir = data_dir());

}  // namespace ostrel
