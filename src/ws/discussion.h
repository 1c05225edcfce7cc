#pragma once
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace hollin {

// Appends one entry ("**speaker**（time）：text") to the document's "## 讨论"
// section, adding the heading when the document has none. Serialised with
// the other sheet writers, also those of other processes. The error is the
// I/O text; the file is never created.
Status append_discussion(const std::filesystem::path& path, std::string_view speaker,
                         std::string_view text, std::time_t now = std::time(nullptr));

// The same, but only while the sheet still exists, checked under the same
// lock so that an answer, in this process or another, cannot move it away in
// between. False when the sheet was gone and nothing was written; an error
// saying so when it left, or another file took its place, while the entry
// was being written, or when another program kept writing into it (nothing
// was written then either). A sheet written into once meanwhile takes the
// entry after what was written.
Result<bool> append_discussion_if_pending(const std::filesystem::path& path,
                                          std::string_view speaker, std::string_view text,
                                          std::time_t now = std::time(nullptr));

}  // namespace hollin
