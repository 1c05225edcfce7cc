#include "run/guard.h"

namespace hollin {

int guard_main() { return 0; }

}  // namespace hollin
