#include "acct/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/unicode_text.h"

namespace hollin {
namespace {

using Json = nlohmann::ordered_json;

// A JSON value as written, objects keeping every member in file order, so
// that a key given twice can be refused (the usual DOM keeps one of them).
struct JNode {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    std::string text;  // a string's value
    std::vector<JNode> items;
    std::vector<std::pair<std::string, JNode>> members;
};

// Deeper input than any account needs is refused rather than recursed into.
constexpr size_t kMaxDepth = 128;

class TreeBuilder {
  public:
    bool null() { return attach(JNode{}); }
    bool boolean(bool v) {
        JNode n;
        n.kind = JNode::Bool;
        n.boolean = v;
        return attach(std::move(n));
    }
    bool number_integer(Json::number_integer_t) { return number(); }
    bool number_unsigned(Json::number_unsigned_t) { return number(); }
    bool number_float(Json::number_float_t, const std::string&) { return number(); }
    bool string(std::string& s) {
        JNode n;
        n.kind = JNode::String;
        n.text = std::move(s);
        return attach(std::move(n));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JNode::Object); }
    bool start_array(std::size_t) { return open(JNode::Array); }
    bool key(std::string& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    const std::string& error() const { return error_; }
    JNode take_root() { return std::move(root_); }

  private:
    struct Frame {
        JNode node;
        std::string key;  // the member name in the enclosing object
    };

    bool number() {
        JNode n;
        n.kind = JNode::Number;
        return attach(std::move(n));
    }
    bool open(JNode::Kind kind) {
        if (frames_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        Frame f;
        f.node.kind = kind;
        f.key = std::move(key_);
        frames_.push_back(std::move(f));
        return true;
    }
    bool close() {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        key_ = std::move(f.key);
        return attach(std::move(f.node));
    }
    bool attach(JNode n) {
        if (frames_.empty()) {
            root_ = std::move(n);
        } else if (frames_.back().node.kind == JNode::Array) {
            frames_.back().node.items.push_back(std::move(n));
        } else {
            frames_.back().node.members.emplace_back(std::move(key_), std::move(n));
        }
        return true;
    }

    std::vector<Frame> frames_;
    std::string key_;
    JNode root_;
    std::string error_;
};

Result<JNode> parse_tree(std::string_view text) {
    // The reader would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte order mark");
    TreeBuilder builder;
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                              nlohmann::detail::input_format_t::json, true);
    if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return builder.take_root();
}

Result<JNode> tree_from_json(const Json& v, size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    JNode n;
    if (v.is_null()) return n;
    if (v.is_boolean()) {
        n.kind = JNode::Bool;
        n.boolean = v.get<bool>();
    } else if (v.is_number()) {
        n.kind = JNode::Number;
    } else if (v.is_string()) {
        n.kind = JNode::String;
        n.text = v.get<std::string>();
    } else if (v.is_array()) {
        n.kind = JNode::Array;
        for (const auto& item : v) {
            auto child = tree_from_json(item, depth + 1);
            if (!child) return fail(child.error());
            n.items.push_back(std::move(*child));
        }
    } else if (v.is_object()) {
        n.kind = JNode::Object;
        for (const auto& [k, item] : v.items()) {
            auto child = tree_from_json(item, depth + 1);
            if (!child) return fail(child.error());
            n.members.emplace_back(k, std::move(*child));
        }
    } else {
        return fail("invalid type: binary");
    }
    return n;
}

// Names only the kind of a refused value, never its content: a misplaced
// secret must not end up in an error message.
const char* kind_name(const JNode& n) {
    switch (n.kind) {
        case JNode::Null:
            return "null";
        case JNode::Bool:
            return "boolean";
        case JNode::Number:
            return "number";
        case JNode::String:
            return "string";
        case JNode::Array:
            return "sequence";
        case JNode::Object:
            return "map";
    }
    return "value";
}

Error wrong_type(const JNode& n, const char* expected, std::string_view field) {
    return fail("invalid type: " + std::string(kind_name(n)) + ", expected " + expected +
                " for field `" + std::string(field) + "`");
}

Status read_string(const JNode& n, std::string_view field, std::string& out) {
    if (n.kind != JNode::String) return wrong_type(n, "a string", field);
    out = n.text;
    return ok_status();
}

Status read_bool(const JNode& n, std::string_view field, bool& out) {
    if (n.kind != JNode::Bool) return wrong_type(n, "a boolean", field);
    out = n.boolean;
    return ok_status();
}

Status read_fields(const JNode& n, std::map<std::string, std::string>& out) {
    if (n.kind != JNode::Object) return wrong_type(n, "a map", "fields");
    out.clear();
    for (const auto& [k, v] : n.members) {
        if (v.kind != JNode::String) return wrong_type(v, "a string", k);
        out[k] = v.text;  // a key given twice keeps its last value
    }
    return ok_status();
}

// Field `index` (name, kind, purpose, fields, secret, has_secret) from `n`.
Status read_field(size_t index, const JNode& n, Account& a) {
    switch (index) {
        case 0:
            return read_string(n, "name", a.name);
        case 1:
            return read_string(n, "kind", a.kind);
        case 2:
            return read_string(n, "purpose", a.purpose);
        case 3:
            return read_fields(n, a.fields);
        case 4:
            return read_string(n, "secret", a.secret);
        default:
            return read_bool(n, "has_secret", a.has_secret);
    }
}

constexpr const char* kFieldNames[] = {"name", "kind", "purpose", "fields", "secret", "has_secret"};
constexpr size_t kRequired = 3;

Result<Account> read_object(const JNode& n) {
    Account a;
    bool seen[6] = {};
    for (const auto& [k, v] : n.members) {
        auto it = std::find(std::begin(kFieldNames), std::end(kFieldNames), k);
        if (it == std::end(kFieldNames)) continue;
        size_t index = static_cast<size_t>(it - std::begin(kFieldNames));
        if (seen[index]) return fail("duplicate field `" + k + "`");
        seen[index] = true;
        if (auto st = read_field(index, v, a); !st) return fail(st.error());
    }
    for (size_t i = 0; i < kRequired; ++i) {
        if (!seen[i]) return fail(std::string("missing field `") + kFieldNames[i] + "`");
    }
    return a;
}

Result<Account> read_array(const JNode& n) {
    if (n.items.size() < kRequired || n.items.size() > 6) {
        return fail("invalid length " + std::to_string(n.items.size()) +
                    ", expected 3 to 6 values");
    }
    Account a;
    for (size_t i = 0; i < n.items.size(); ++i) {
        if (auto st = read_field(i, n.items[i], a); !st) return fail(st.error());
    }
    return a;
}

Result<Account> read_record(const JNode& n) {
    if (n.kind == JNode::Object) return read_object(n);
    if (n.kind == JNode::Array) return read_array(n);
    return fail("invalid type: " + std::string(kind_name(n)) + ", expected struct Account");
}

std::string os_error(int err) {
    return std::system_category().message(err);
}

// The file's bytes; nullopt when it does not exist.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(os_error(errno));
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return fail(os_error(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return std::optional<std::string>(std::move(data));
}

}  // namespace

std::filesystem::path accounts_path() {
    return config_dir() / "accounts.json";
}

Result<std::vector<Account>> parse_account_list(std::string_view text) {
    if (!is_valid_utf8(text)) return fail("invalid UTF-8");
    auto tree = parse_tree(text);
    if (!tree) return fail(tree.error());
    if (tree->kind != JNode::Array) {
        return fail("invalid type: " + std::string(kind_name(*tree)) + ", expected a sequence");
    }
    std::vector<Account> list;
    list.reserve(tree->items.size());
    for (const JNode& item : tree->items) {
        auto a = read_record(item);
        if (!a) return fail(a.error());
        list.push_back(std::move(*a));
    }
    return list;
}

Result<std::vector<Account>> read_account_list() {
    const std::filesystem::path path = accounts_path();
    auto wrap = [&](const std::string& e) {
        return fail(tr_args("账号列表读不了：{e}", {{"e", path.string() + ": " + e}}));
    };
    if (!config_dir_trusted()) return wrap(config_dir().parent_path().string());
    auto bytes = read_file_bytes(path);
    if (!bytes) return wrap(bytes.error());
    if (!*bytes) return std::vector<Account>();
    auto list = parse_account_list(**bytes);
    if (!list) return wrap(list.error());
    return list;
}

std::vector<Account> load_accounts() {
    auto list = read_account_list();
    return list ? std::move(*list) : std::vector<Account>();
}

Status write_accounts(const std::vector<Account>& accounts) {
    if (auto st = prepare_config_dir(); !st) return st;
    return write_file(accounts_path(), accounts_file_text(accounts));
}

void sort_accounts(std::vector<Account>& accounts) {
    // std::string compares as unsigned bytes, which for UTF-8 is code-point order.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const Account& a, const Account& b) { return a.name < b.name; });
}

Result<Account> parse_account(std::string_view json_text) {
    auto tree = parse_tree(json_text);
    if (!tree) return fail(tree.error());
    return read_record(*tree);
}

Result<Account> account_from_json(const Json& value) {
    auto tree = tree_from_json(value, 0);
    if (!tree) return fail(tree.error());
    return read_record(*tree);
}

Json account_to_json(const Account& account) {
    Json fields = Json::object();
    for (const auto& [k, v] : account.fields) fields[k] = v;
    Json o = Json::object();
    o["name"] = account.name;
    o["kind"] = account.kind;
    o["purpose"] = account.purpose;
    o["fields"] = std::move(fields);
    o["has_secret"] = account.has_secret;
    return o;
}

Json accounts_to_json(const std::vector<Account>& accounts) {
    Json list = Json::array();
    for (const Account& a : accounts) list.push_back(account_to_json(a));
    return list;
}

std::string accounts_file_text(const std::vector<Account>& accounts) {
    return accounts_to_json(accounts).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hollin
