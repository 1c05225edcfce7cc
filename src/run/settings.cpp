#include "run/settings.h"

#include <cstdlib>

#include <utf8cpp/utf8.h>

#include "i18n/lang.h"
#include "platform/atomic_file.h"
#include "platform/json_record.h"
#include "platform/known_folders.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

Error wrong_type(std::string_view key, std::string_view expected) {
    return fail("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

}  // namespace

fs::path settings_path() {
    const char* value = std::getenv("VANTRY_SETTINGS");
    if (value && *value) {
        std::string_view text(value);
        if (utf8::is_valid(text.begin(), text.end())) return fs::path(text);
    }
    return config_dir() / "settings.json";
}

Result<Settings> parse_settings(std::string_view text) {
    auto rec = read_record(text, {"root", "paused", "accept", "lang"}, 2);
    if (!rec) return fail(rec.error());
    auto& v = *rec;
    Settings s;
    if (v[0] && !v[0]->is_null()) {
        if (!v[0]->is_string()) return wrong_type("root", "a string or null");
        s.root = fs::path(v[0]->get<std::string>());
    }
    if (!v[1]) return fail("missing field `paused`");
    if (!v[1]->is_boolean()) return wrong_type("paused", "a boolean");
    s.paused = v[1]->get<bool>();
    if (v[2]) {
        if (!v[2]->is_boolean()) return wrong_type("accept", "a boolean");
        s.accept = v[2]->get<bool>();
    }
    if (v[3]) {
        if (!v[3]->is_string()) return wrong_type("lang", "a string");
        s.lang = v[3]->get<std::string>();
    }
    return s;
}

std::string render_settings(const fs::path& root, bool paused, bool accept, std::string_view lang) {
    auto str = [](std::string_view s) { return dump_compact(Json(std::string(s))); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return "{\n  \"root\": " + str(root.string()) + ",\n  \"paused\": " + flag(paused) +
           ",\n  \"accept\": " + flag(accept) + ",\n  \"lang\": " + str(lang) + "\n}";
}

void save_settings(const App& app) {
    // The lock stays held through the write, so two saves never interleave and
    // each writes the state as it was when it took the lock.
    auto st = app.lock();
    std::string text = render_settings(st->root, st->paused, ACCEPT_ON.load(), current_lang_pref());
    fs::path path = settings_path();
    if (path.parent_path() == config_dir()) {
        // The per-user folder: a private fallback that someone else owns is
        // never written into.
        if (!prepare_config_dir()) return;
    } else if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
    }
    (void)write_file_atomic(path, text);
}

}  // namespace hollin
