/*
 * Reads, checks, writes and reports on the settings file that lasts from one start to the next.
 * load_start_settings reads the file at settings_path() and hands the text to parse_settings. When
 * the file cannot be used, move_aside renames it to a free name so that defaults written later
 * replace nothing, and settings_notice words the outcome for the page. save_settings takes the
 * state lock and passes settings_in_effect to write_settings, which renders the text with
 * render_settings and writes it through write_file_atomic. settings_path is decided again at every
 * call, so reading and writing both follow the environment as it is at that moment.
 */
#include "run/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <utf8cpp/utf8.h>

#include "i18n/lang.h"
#include "i18n/messages.h"
#include "platform/atomic_file.h"
#include "platform/fs.h"
#include "platform/json_record.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/timefmt.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

// The refusals of a settings file are shown to the person: they are worded in
// the person's language, and a field is named as the file spells it.
Error missing(std::string_view key) {
    return fail(tr_args("缺少「{name}」这一项", {{"name", std::string(key)}}));
}

Error not_a_flag(std::string_view key) {
    return fail(tr_args("「{name}」应为 true 或 false", {{"name", std::string(key)}}));
}

Error not_a_text(std::string_view key) {
    return fail(tr_args("「{name}」应为加引号的文字", {{"name", std::string(key)}}));
}

// Turns a record refusal into a message; malformed, and any kind outside the listed cases, falls
// through to the generic invalid-JSON text after the switch.
Error refused(const RecordRefusal& why) {
    switch (why.kind) {
        case RecordRefusal::Kind::too_deep:
            return fail(tr_args("括号嵌套超过 {n} 层", {{"n", std::to_string(kMaxJsonDepth)}}));
        case RecordRefusal::Kind::not_a_record:
            return fail(tr("内容应为一个 JSON 对象"));
        case RecordRefusal::Kind::length:
            return fail(
                tr_args("列表应有 2 到 4 项，这里有 {n} 项", {{"n", std::to_string(why.given)}}));
        case RecordRefusal::Kind::duplicate:
            return fail(tr_args("「{name}」写了不止一次", {{"name", why.key}}));
        case RecordRefusal::Kind::malformed:
            break;
    }
    return fail(tr("不是有效的 JSON"));
}

// Moves the file (of any type) at `path` to a free name beside it; the new
// path, or the system's text of why it stays.
Result<fs::path> move_aside(const fs::path& path, std::time_t now) {
    // For settings.json the first try is "settings.json.broken-" plus the local time as
    // %Y%m%d-%H%M%S, the second adds "-2", and so on up to "-100".
    std::string base =
        path.filename().string() + ".broken-" + format_local_time(now, "%Y%m%d-%H%M%S");
    std::error_code ec;
    for (int i = 1; i <= 100; ++i) {
        fs::path target = path.parent_path() / (i == 1 ? base : base + "-" + std::to_string(i));
        // rename_noreplace refuses an existing target, so a taken name moves on to the next suffix
        // instead of being overwritten; any other error ends the loop at once.
        ec = rename_noreplace(path, target);
        if (!ec) return target;
        if (ec != std::errc::file_exists) break;
    }
    // After a hundred taken names, ec still holds the last file_exists error, and that is the text
    // reported.
    return fail(io_error_text(ec));
}

}  // namespace

fs::path settings_path() {
    const char* value = std::getenv("VANTRY_SETTINGS");
    // An unset or empty variable, or one that is not valid UTF-8, falls back to the per-user
    // configuration folder.
    if (value && *value) {
        std::string_view text(value);
        if (utf8::is_valid(text.begin(), text.end())) return fs::path(text);
    }
    return config_dir() / "settings.json";
}

Result<Settings> parse_settings(std::string_view text) {
    RecordRefusal why;
    // Entries come back in key order, v[0] for "root" through v[3] for "lang"; an absent key
    // leaves its entry empty.
    auto rec = read_record(text, {"root", "paused", "accept", "lang"}, 2, &why);
    if (!rec) return refused(why);
    auto& v = *rec;
    Settings s;
    // An absent or null root leaves s.root empty; only a string sets it.
    if (v[0] && !v[0]->is_null()) {
        if (!v[0]->is_string())
            return fail(tr_args("「{name}」应为加引号的文字或 null", {{"name", "root"}}));
        s.root = fs::path(v[0]->get<std::string>());
    }
    // paused is the one key that must be present; accept and lang keep false and "" when absent.
    if (!v[1]) return missing("paused");
    if (!v[1]->is_boolean()) return not_a_flag("paused");
    s.paused = v[1]->get<bool>();
    if (v[2]) {
        if (!v[2]->is_boolean()) return not_a_flag("accept");
        s.accept = v[2]->get<bool>();
    }
    if (v[3]) {
        if (!v[3]->is_string()) return not_a_text("lang");
        s.lang = v[3]->get<std::string>();
    }
    return s;
}

StartSettings load_start_settings(std::time_t now) {
    StartSettings start;
    fs::path path = settings_path();
    std::string text;
    if (std::error_code ec = read_file(path, text)) {
        // Nothing there at all: the first start.
        struct stat st {};
        // lstat does not follow links, so a dangling symlink counts as present and is moved aside
        // instead of being taken for a first start.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return start;
        start.unreadable = io_error_text(ec);
    } else if (!is_valid_utf8(text)) {
        start.unreadable = "stream did not contain valid UTF-8";
        // The offset of the first invalid byte becomes the line and column shown in the notice.
        auto bad = utf8::find_invalid(text.begin(), text.end());
        start.unreadable_at = text_position(text, static_cast<std::size_t>(bad - text.begin()));
    } else if (Result<Settings> parsed = parse_settings(text)) {
        start.settings = *parsed;
        return start;
    } else {
        start.unreadable = parsed.error();
        start.unreadable_at = json_error_position(text);
    }
    // Every unusable case ends here, and the result of the move decides which of the four notices
    // settings_notice gives.
    Result<fs::path> moved = move_aside(path, now);
    if (moved)
        start.moved_to = *moved;
    else
        start.move_error = moved.error();
    return start;
}

std::string settings_notice(const StartSettings& start) {
    // An empty reason means the file was used, or there was none.
    if (start.unreadable.empty()) return {};
    if (start.unreadable_at) {
        MessageArgs at = {{"line", std::to_string(start.unreadable_at->line)},
                          {"column", std::to_string(start.unreadable_at->column)}};
        if (start.moved_to) {
            at.emplace_back("path", start.moved_to->string());
            return tr_args(
                "设置文件第 {line} 行第 {column} 列读不了，原文件已移到「{path}」，现用默认设置",
                at);
        }
        // The move failed, so the notice names the file where it still is, found again through
        // settings_path().
        at.emplace_back("path", settings_path().string());
        at.emplace_back("x", start.move_error);
        return tr_args(
            "设置文件「{path}」第 {line} 行第 {column} 列读不了，也移不开（{x}）：现用默认设置，"
            "Hollin 不会覆盖这个文件，这次的更改不会保存",
            at);
    }
    if (start.moved_to)
        return tr_args("设置文件读不了（{e}），原文件已移到「{path}」，现用默认设置",
                       {{"e", start.unreadable}, {"path", start.moved_to->string()}});
    return tr_args(
        "设置文件「{path}」读不了（{e}），也移不开（{x}）：现用默认设置，Hollin "
        "不会覆盖这个文件，这次的更改不会保存",
        {{"path", settings_path().string()}, {"e", start.unreadable}, {"x", start.move_error}});
}

std::string render_settings(const fs::path& root, bool paused, bool accept, std::string_view lang) {
    // Passing text through the JSON dumper escapes quotes, backslashes and control characters in
    // root and lang; an empty root renders as "".
    auto str = [](std::string_view s) { return dump_compact(Json(std::string(s))); };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    return "{\n  \"root\": " + str(root.string()) + ",\n  \"paused\": " + flag(paused) +
           ",\n  \"accept\": " + flag(accept) + ",\n  \"lang\": " + str(lang) + "\n}";
}

Settings settings_in_effect(const AppState& st) {
    Settings s;
    s.root = st.root;
    s.paused = st.paused;
    s.accept = ACCEPT_ON.load();
    s.lang = current_lang_pref();
    return s;
}

Status write_settings(const AppState& st, const Settings& settings) {
    // Set when the file could be neither read nor moved aside; the call still reports success, so
    // callers see no refusal.
    if (st.keep_settings_file) return ok_status();
    std::string text = render_settings(settings.root.value_or(fs::path()), settings.paused,
                                       settings.accept, settings.lang);
    fs::path path = settings_path();
    Status written = ok_status();
    if (path.parent_path() == config_dir()) {
        // The per-user folder: a private fallback that someone else owns is
        // never written into.
        written = prepare_config_dir();
    } else if (path.has_parent_path()) {
        std::error_code ec;
        // The error from creating the folders is not checked here; only the outcome of the write
        // below is reported.
        fs::create_directories(path.parent_path(), ec);
    }
    // The write is attempted only when preparing the configuration folder succeeded.
    if (written) written = write_file_atomic(path, text);
    if (!written) return fail(tr_args("设置没有保存：{e}", {{"e", written.error()}}));
    return ok_status();
}

Status save_settings(const App& app) {
    // The lock stays held through the write, so two saves never interleave and
    // each writes the state as it was when it took the lock.
    auto st = app.lock();
    return write_settings(*st, settings_in_effect(*st));
}

}  // namespace hollin
