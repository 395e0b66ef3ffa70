/*
 * Derives the databases' pass phrase as the SHA-256 hex of the machine code with the build's
 * DB_KEY_PASS_PHRASE appended.
 */
#include "contracts/database_key.h"

#include "build_settings.h"
#include "platform/crypto.h"

namespace contracts {

std::string database_key(std::string_view machine_code) {
  std::string input(machine_code);
  input += build_settings::DB_KEY_PASS_PHRASE;
  return platform::sha256_hex(input);
}

}  // namespace contracts
