// The configuration the loopback server hands out for GET /config.
#pragma once
#include <string>

#include "server_options.h"

namespace dataserver {

// A complete reply for the given identifier: auth echo, queue time, notice, picture, optional ip.
std::string config_reply(const Options& options, const std::string& machine_code);

// A small gradient picture, encoded as PNG.
std::string sample_png();

}  // namespace dataserver
