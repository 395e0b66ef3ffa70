// brenlow: computes the installation identifier and keeps the server address file.
#include <iostream>

#include "identifier.h"
#include "platform/guard.h"
#include "server_address.h"

int main() {
  return platform::run_guarded([] {
    auto code = brenlow::load_or_create_machine_code(std::cout);
    if (!code) {
      std::cerr << code.error() << '\n';
      return;
    }
    std::cout << "machine_code " << *code << '\n';
    const std::string server = brenlow::load_server_address();
    std::cout << "server " << server << '\n';
  });
}
