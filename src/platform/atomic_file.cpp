/*
 * Turns the error code of write_file_replace into a failed Status that names the path and the
 * error.
 */
#include "platform/atomic_file.h"

#include "platform/fs.h"

namespace hollin {

Status write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    if (std::error_code ec = write_file_replace(path, data, static_cast<mode_t>(mode))) {
        return fail(path.string() + ": " + io_error_text(ec));
    }
    return ok_status();
}

}  // namespace hollin
