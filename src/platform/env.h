#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>

// Header-only: used by the core and by the command-line modes, which are
// built into the executable apart from the core library.
namespace hollin {

// A getenv-like lookup: the value of a variable, or nullptr when unset. Lets
// the environment be replaced in tests.
using EnvLookup = std::function<const char*(const char* name)>;

// The process's own environment. A name holding "=" is never a variable
// name; getenv would match it against the start of another variable's
// value ("A=B" finds the value of A when it begins "B=").
inline const char* process_env(const char* name) {
    if (std::strchr(name, '=') != nullptr) return nullptr;
    return std::getenv(name);
}

}  // namespace hollin
