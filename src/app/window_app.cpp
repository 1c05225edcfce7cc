#include "app/window_app.h"

namespace hollin {

int window_main(const std::vector<std::string>&) { return 0; }

}  // namespace hollin
