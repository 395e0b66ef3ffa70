// The mask of server_addr.dat's content, before Base64.
#pragma once
#include <string>
#include <string_view>

namespace contracts {

// The bytes XOR SERVER_ADDRESS_KEY, the key repeated every 32 bytes. The same call unmasks.
std::string mask_server_address(std::string_view bytes);

}  // namespace contracts
