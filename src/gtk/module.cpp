// Entry point of the window module, loaded with dlopen by window mode.
extern "C" int hollin_gtk_main(int, char**) { return 0; }
