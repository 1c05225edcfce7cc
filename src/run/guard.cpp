#include "run/guard.h"

#include <array>
#include <csignal>

#include <unistd.h>
#include <utf8cpp/utf8.h>

#include "platform/fd_io.h"
#include "platform/json_text.h"

namespace hollin {
namespace {

constexpr std::array<std::string_view, 7> PROTECTED_PATTERNS = {
    ".github/", ".p12", ".pem", ".keystore", ".jks", ".mobileprovision", ".env",
};

constexpr std::array<std::string_view, 24> WRITE_PATTERNS = {
    ">",
    "rm ",
    "mv ",
    "cp ",
    "sed -i",
    "tee ",
    "git checkout --",
    "git restore",
    "chmod ",
    "truncate ",
    "unlink ",
    "del ",
    "erase ",
    "copy ",
    "move ",
    "rd ",
    "rmdir ",
    "Remove-Item",
    "Set-Content",
    "Add-Content",
    "Out-File",
    "Copy-Item",
    "Move-Item",
    "New-Item",
};

bool is_edit_tool(std::string_view name) {
    return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit";
}

std::string slashes_forward(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::optional<std::string> check_edit(const GuardInput& input) {
    // file_path decides when present, whatever its type: a non-string one is
    // an empty path even beside a notebook_path.
    const GuardInput::Member& target = input.file_path ? input.file_path : input.notebook_path;
    std::string path = target ? target->value_or("") : "";
    std::string normal = slashes_forward(path);
    for (std::string_view pattern : PROTECTED_PATTERNS) {
        if (normal.find(pattern) == std::string::npos) continue;
        return "Hollin：" + path + " 属于受保护路径（" + std::string(pattern) +
               "），不能自动修改。请停下，在原平台说明需要人工处理。";
    }
    return std::nullopt;
}

std::optional<std::string> check_shell(const GuardInput& input) {
    std::string command =
        slashes_forward(input.command && *input.command ? **input.command : std::string());
    bool writes = false;
    for (std::string_view pattern : WRITE_PATTERNS)
        writes = writes || command.find(pattern) != std::string::npos;
    if (!writes) return std::nullopt;
    for (std::string_view pattern : PROTECTED_PATTERNS) {
        // "rm -rf .github" names the folder without its slash.
        std::string_view bare = pattern.substr(0, pattern.find_last_not_of('/') + 1);
        if (command.find(bare) == std::string::npos) continue;
        return "Hollin：这条命令会写受保护路径（" + std::string(pattern) +
               "），已拦下。请停下，在原平台说明需要人工处理。";
    }
    return std::nullopt;
}

// Reads the request as a stream of parts and keeps only the members the
// decision needs: no tree is built, so a valid request is decided however
// deeply its other parts nest. A key given twice counts with its last value,
// as in the agent's own reading of the object.
class RequestReader : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    GuardRequest request;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t) override { return scalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t& v) override { return scalar(&v); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) top_key_ = std::move(k);
        if (depth_ == 2 && in_input_) input_key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    std::size_t depth_ = 0;
    bool in_input_ = false;  // inside the object given as tool_input
    std::string top_key_;
    std::string input_key_;

    GuardInput::Member* input_member() {
        GuardInput& in = request.input;
        if (input_key_ == "file_path") return &in.file_path;
        if (input_key_ == "notebook_path") return &in.notebook_path;
        if (input_key_ == "command") return &in.command;
        return nullptr;
    }

    // A value at the current depth: whole when scalar, the opening of a
    // container otherwise; `text` is null unless it is a string.
    void value(std::string* text) {
        if (depth_ == 1 && top_key_ == "tool_name") request.tool_name = text ? *text : "";
        if (depth_ == 1 && top_key_ == "tool_input") request.input = {};
        if (depth_ != 2 || !in_input_) return;
        GuardInput::Member* m = input_member();
        if (!m) return;
        m->emplace();
        if (text) **m = std::move(*text);
    }
    bool scalar(std::string* text) {
        value(text);
        return true;
    }
    bool open(bool object) {
        value(nullptr);
        ++depth_;
        if (depth_ == 2 && top_key_ == "tool_input") in_input_ = object;
        return true;
    }
    bool close() {
        if (depth_ == 2) in_input_ = false;
        --depth_;
        return true;
    }
};

// The length of a JSON number at the start of `s`, or 0 when `s` does not
// start with one.
std::size_t number_length(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The parser refuses a number beyond the range of a double (1e400, or an
// integer of 400 digits) although it is valid JSON. No number matters to the
// decision, so each one outside the strings is read as 0; a run of number
// characters that is not a number stays as it is, for the parser to refuse.
std::string_view zero_numbers(std::string_view text, std::string& storage) {
    bool in_string = false;
    bool copied = false;
    std::size_t kept = 0;  // the end of the text already copied to storage
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (!number_char(c)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && number_char(text[end])) ++end;
        std::string_view run = text.substr(i, end - i);
        if (run != "0" && number_length(run) == run.size()) {
            if (!copied) {
                storage.clear();
                copied = true;
            }
            storage.append(text.substr(kept, i - kept));
            storage += '0';
            kept = end;
        }
        i = end;
    }
    if (!copied) return text;
    storage.append(text.substr(kept));
    return storage;
}

}  // namespace

GuardRequest read_guard_request(std::string_view text) {
    // Text that is not JSON is let through; a byte-order mark is not JSON,
    // though the parser would skip it silently.
    if (!utf8::is_valid(text.begin(), text.end()) ||
        utf8::starts_with_bom(text.begin(), text.end()))
        return {};
    std::string storage;
    text = replace_lone_surrogates(text, storage);
    std::string zeroed;
    text = zero_numbers(text, zeroed);
    RequestReader reader;
    bool ok = false;
    try {
        ok = nlohmann::ordered_json::sax_parse(text, &reader,
                                               nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    return ok ? std::move(reader.request) : GuardRequest{};
}

std::optional<std::string> guard_check(std::string_view tool_name, const GuardInput& tool_input) {
    if (is_edit_tool(tool_name)) return check_edit(tool_input);
    if (tool_name == "Bash") return check_shell(tool_input);
    return std::nullopt;
}

GuardAnswer guard_answer(std::string_view request) {
    GuardRequest parsed = read_guard_request(request);
    auto refusal = guard_check(parsed.tool_name, parsed.input);
    if (!refusal) return {0, {}};
    return {2, *refusal + "\n"};
}

int guard_main(int in_fd, int err_fd) {
    GuardAnswer answer = guard_answer(read_all_fd(in_fd));
    // The refusal still stands when its text cannot be delivered.
    if (!answer.err.empty()) write_all_fd(err_fd, answer.err);
    return answer.exit_code;
}

int guard_main() {
    // The agent may stop reading early; the exit code is the answer that
    // counts, so a closed pipe must not turn it into a death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    return guard_main(STDIN_FILENO, STDERR_FILENO);
}

}  // namespace hollin
