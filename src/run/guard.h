#pragma once

namespace hollin {

// Pre-tool-use hook mode: reads one hook request from standard input and
// answers with the exit code.
int guard_main();

}  // namespace hollin
