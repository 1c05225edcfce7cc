// Every child a test or benchmark starts runs under a keeper, which is the program's own
// executable in a mode of its own; the test binary is not that executable,
// so the built one stands in.
#include "platform/process.h"

namespace {

const bool keeper_named = [] {
    hollin::set_keeper_program(HOLLIN_BINARY_DIR "/hollin");
    return true;
}();

}  // namespace
