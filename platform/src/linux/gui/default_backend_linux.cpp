/*
 * On Linux the default GUI back-end is the GTK one.
 */
#include "platform/gui/backend.h"
#include "platform/gui/gtk_backend.h"

namespace platform::gui {

std::unique_ptr<Backend> make_default_backend() { return make_gtk_backend(); }

}  // namespace platform::gui
