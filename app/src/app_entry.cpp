// Returns 0 and does nothing else; callable with C linkage.
extern "C" int mirvo_app_placeholder() { return 0; }
