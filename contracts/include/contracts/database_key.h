// The key of the local SQLCipher databases.
#pragma once
#include <string>
#include <string_view>

namespace contracts {

// The pass phrase: lower-case hex SHA-256 of the identifier followed by DB_KEY_PASS_PHRASE
// (64 characters). Never stored or logged.
std::string database_key(std::string_view machine_code);

}  // namespace contracts
