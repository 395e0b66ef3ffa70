// The decoding loop over the C library's converter that the charset and GBK decoders share.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Where the converter stops before the end of the input: `err` is errno (EILSEQ: an invalid
// sequence at `at`; EINVAL: a sequence cut off at the end; anything else: a failure of its own).
// The handler appends to `out` what stands for the bytes there and returns how many bytes to
// skip, or none to stop converting.
using DecodeStop = std::function<std::optional<std::size_t>(int err, std::size_t at, std::string& out)>;

// Decodes `bytes` from the charset `from` into UTF-8, as far as `stopped` lets it go. Fails,
// with the system's text, only when the converter cannot be opened.
Result<std::string> iconv_decode(const char* from, std::string_view bytes, const DecodeStop& stopped);

}  // namespace platform
