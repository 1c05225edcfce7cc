#pragma once
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace hollin {

// Replaces the whole file with `data`: written to a new file beside it, then
// renamed over it, so a crash mid-write leaves the old content or the new one.
// A new file gets `mode`; an existing file keeps its permission bits.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         unsigned mode = 0644);

}  // namespace hollin
