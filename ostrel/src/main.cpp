// ostrel, the tray host.
#include "app_main.h"
#include "platform/guard.h"

int main() {
  int code = 0;
  const int fault = platform::run_guarded([&] { code = ostrel::app_main(); });
  return fault != 0 ? fault : code;
}
