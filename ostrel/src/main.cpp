// ostrel, the tray host.
#include "app_main.h"

int main() { ostrel::program_main(); }
