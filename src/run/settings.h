#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "run/state.h"

namespace hollin {

// The four settings kept from one start to the next.
struct Settings {
    std::optional<std::filesystem::path> root;
    bool paused = false;
    bool accept = false;
    std::string lang;  // "zh", "en", "ja" or "" (follow the system)

    bool operator==(const Settings&) const = default;
};

// $VANTRY_SETTINGS when set, valid UTF-8 and not empty; else settings.json in
// the application's configuration folder. Decided anew at every call.
std::filesystem::path settings_path();

// Reads the whole text of the settings file.
Result<Settings> parse_settings(std::string_view text);

// The file's text: six lines, two-space indent, no line feed after the last.
std::string render_settings(const std::filesystem::path& root, bool paused, bool accept,
                            std::string_view lang);

// Writes the settings of the shared state to settings_path(). Takes the state
// lock itself: the caller must not hold it. Failures are silent.
void save_settings(const App& app);

}  // namespace hollin
