#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_record.h"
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

// The settings a start goes on with, and what became of a file that could
// not be used.
struct StartSettings {
    Settings settings;
    std::string unreadable;  // why the file was not used; empty when it was, or was absent
    // Where its text stops being readable, when that is why.
    std::optional<TextPosition> unreadable_at;
    std::optional<std::filesystem::path> moved_to;  // where such a file now is
    std::string move_error;                         // why it is still in its place
};

// Reads settings_path(). Anything in that place other than a settings file
// (a broken record, a folder, a FIFO, a file that cannot be read) is first
// moved aside in its folder, under its name plus ".broken-" and the local
// date and time (`now`), so that the defaults written later replace nothing
// the person wrote.
StartSettings load_start_settings(std::time_t now);

// What the page is told of the settings file (empty when nothing): where an
// unreadable file went, or that it stays and is not written over; for a text
// that could not be read, the line and column where reading stopped.
std::string settings_notice(const StartSettings& start);

// The file's text: six lines, two-space indent, no line feed after the last.
std::string render_settings(const std::filesystem::path& root, bool paused, bool accept,
                            std::string_view lang);

// The settings in effect: the state's workspace and pause, the acceptance
// switch and the language preference.
Settings settings_in_effect(const AppState& st);

// Writes `settings` to settings_path(), unless the state says the file there
// must be kept. The caller holds the state lock, so two saves never
// interleave. The refusal names what failed.
Status write_settings(const AppState& st, const Settings& settings);

// Writes the settings in effect. Takes the state lock itself: the caller must
// not hold it.
Status save_settings(const App& app);

}  // namespace hollin
