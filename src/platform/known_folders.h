#pragma once
#include <filesystem>

#include "platform/result.h"

namespace hollin {

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry; empty when neither gives one.
std::filesystem::path home_dir();

// The per-user folder that holds the settings file and the account list:
// "vantry" inside $XDG_CONFIG_HOME (when absolute) or ~/.config. When neither
// can be resolved, "vantry" inside a private per-user folder under the
// temporary folder (never a shared, guessable /tmp/vantry). Never fails and
// touches nothing on disk.
std::filesystem::path config_dir();

// Creates config_dir() with any missing ancestors. For the private fallback it
// also makes sure the per-user folder ($TMPDIR or /tmp, "vantry-<uid>") is a
// real directory owned by us and closed to everyone else, so another user
// cannot plant or read our files.
// Gives the error text when that cannot be ensured; a failure to create the
// ordinary folder is left to the write that follows.
Status prepare_config_dir();

// False only when config_dir() lies in the private fallback and that folder
// exists but is not ours alone; nothing there may then be trusted.
bool config_dir_trusted();

// Creates `dir` (mode 0700) unless it exists, then makes sure it is a real
// directory (not a link) owned by this user, and closes it to group and
// others. Gives the error text otherwise.
Status ensure_private_dir(const std::filesystem::path& dir);

// This executable's path, from /proc/self/exe (a " (deleted)" suffix left by
// an upgrade in place removed); empty when it cannot be read.
std::filesystem::path executable_path();

}  // namespace hollin
