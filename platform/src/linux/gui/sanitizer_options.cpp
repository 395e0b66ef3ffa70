// Linked only into sanitizer builds of the test programs that load the GUI libraries. Leak
// suppressions for those libraries match only whole stacks, which the fast unwinder does not give
// inside code built without frame pointers: these processes unwind slowly at every allocation.
// The programs they start (the updater, the client) keep the fast unwinder.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
