#pragma once

// The executable links only the C library and carries the two command-line
// modes itself; window mode loads the core library with dlopen and enters it
// through this one C function, so no C++ object crosses between the two.
extern "C" {

#define HOLLIN_CORE_ENTRY "hollin_core_main"
using HollinCoreEntry = int (*)(int argc, char** argv);

// Runs window mode and returns the process exit code.
__attribute__((visibility("default"))) int hollin_core_main(int argc, char** argv);
}
