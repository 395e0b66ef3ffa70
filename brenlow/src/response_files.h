// Writing an accepted configuration reply into the files of the data directory.
#pragma once
#include <filesystem>
#include <iosfwd>

#include "api_response.h"
#include "platform/result.h"
#include "server_address.h"

namespace brenlow {

// config.ini first (always, also when empty), then announcement.ini, advertisement.png and
// server_addr.dat as the reply carries them. The first failure returns its text; what was
// written before it stays.
platform::Status save_response_files(const ApiResponse& reply, std::ostream& console,
                                     const std::filesystem::path& dir = exe_dir());

platform::Status save_announcement(const Announcement& announcement, const std::filesystem::path& dir = exe_dir());
platform::Status save_advertisement(const Advertisement& advertisement, const std::filesystem::path& dir = exe_dir());

// The config.ini text for the reply: [AUTH] and [QUEUE] as the reply carries them, followed by
// the other sections of the `existing` file, verbatim. Dropped: every section whose header a
// reader takes for [AUTH] or [QUEUE] ("[ auth ] ; note" included), lines before the first
// header, sections that are not UTF-8, and lines that would make a reader refuse the whole file
// (a header without its "]", an entry without a key, with the section such a header opens).
std::string build_config_ini(const ApiResponse& reply, std::string_view existing);

// Whether a reply's `ip` may become the stored server address: it must, followed by "/config",
// make an absolute http or https URL, and hold no control characters.
bool usable_server_address(std::string_view ip);

}  // namespace brenlow
