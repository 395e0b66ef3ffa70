# Settings that several programs must share. They are compiled into the programs as constants
# (header build_settings.h); change them only together for every program of an installation.

set(IDENTIFIER_SALT "kelvane_hw_salt_v1_24" CACHE STRING
    "Salt of the installation identifier: 21 characters of a-z, 0-9 and _")
set(IDENTIFIER_FILE_KEY "Kv7Qm2Xa9Lp4Rt8Wn3Bc6Yd1Hf5Js0Ge" CACHE STRING
    "AES-256 key of the identifier file: 32 ASCII letters and digits; its last 16 bytes are the IV")
set(SERVER_ADDRESS_KEY "quillet_brenlow_shared_addr_mask" CACHE STRING
    "Key of the server address file: 32 characters of a-z and _")
set(DB_KEY_PASS_PHRASE "Ostrel_Local_Store_2024" CACHE STRING
    "Pass phrase mixed into the local database key: 23 ASCII letters, digits and _")
set(DEFAULT_SERVER_ADDRESS "http://127.0.0.1:58000" CACHE STRING
    "Data server address used when none is stored: http://host:58000")

function(_require_setting name regex)
  if(NOT "${${name}}" MATCHES "${regex}")
    message(FATAL_ERROR "${name} has the wrong form (expected ${regex})")
  endif()
endfunction()
_require_setting(IDENTIFIER_SALT "^[a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_][a-z0-9_]$")
string(LENGTH "${IDENTIFIER_FILE_KEY}" _len)
if(NOT _len EQUAL 32 OR NOT IDENTIFIER_FILE_KEY MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "IDENTIFIER_FILE_KEY must be 32 ASCII letters and digits")
endif()
string(LENGTH "${SERVER_ADDRESS_KEY}" _len)
if(NOT _len EQUAL 32 OR NOT SERVER_ADDRESS_KEY MATCHES "^[a-z_]+$")
  message(FATAL_ERROR "SERVER_ADDRESS_KEY must be 32 characters of a-z and _")
endif()
string(LENGTH "${DB_KEY_PASS_PHRASE}" _len)
if(NOT _len EQUAL 23 OR NOT DB_KEY_PASS_PHRASE MATCHES "^[A-Za-z0-9_]+$")
  message(FATAL_ERROR "DB_KEY_PASS_PHRASE must be 23 ASCII letters, digits and _")
endif()
if(NOT DEFAULT_SERVER_ADDRESS MATCHES "^http://[^/:]+:58000$")
  message(FATAL_ERROR "DEFAULT_SERVER_ADDRESS must be http://HOST:58000")
endif()

string(SUBSTRING "${IDENTIFIER_FILE_KEY}" 16 16 IDENTIFIER_FILE_IV)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
