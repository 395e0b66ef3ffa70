// The keyed hash's per-process key, drawn from the system's random source. Private to the
// platform library.
#pragma once
#include "platform/keyed_hash.h"

namespace platform {

// 128 fresh random bits; throws std::system_error when the system has none to give.
SipKey draw_process_key();

}  // namespace platform
