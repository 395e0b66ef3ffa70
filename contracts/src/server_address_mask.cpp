/*
 * XORs byte i with key[i % key.size()], so a second call on the output gives back the input.
 */
#include "contracts/server_address_mask.h"

#include "build_settings.h"

namespace contracts {

std::string mask_server_address(std::string_view bytes) {
  constexpr auto key = build_settings::SERVER_ADDRESS_KEY;
  std::string out(bytes);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

}  // namespace contracts
