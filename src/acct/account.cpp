/*
 * Reads and writes the account list, kept as a JSON file in the config folder. Text is checked for
 * UTF-8 and strict JSON in parse_account_list, then each element goes through read_record, which
 * accepts a keyed object or a positional array and fills an Account through read_field.
 * read_account_list adds the folder and file checks and wraps every failure in one message;
 * load_accounts drops that error. Writing goes through account_to_json, which leaves the secret
 * out, so a saved file never carries one.
 */
#include "acct/account.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/json_record.h"
#include "platform/known_folders.h"
#include "platform/text.h"
#include "platform/unicode_text.h"

namespace hollin {
namespace {

using Json = nlohmann::ordered_json;

// Names only the kind of a refused value, never its content: a misplaced
// secret must not end up in an error message.
const char* kind_name(const Json& n) {
    if (n.is_null()) return "null";
    if (n.is_boolean()) return "boolean";
    if (n.is_number()) return "number";
    if (n.is_string()) return "string";
    if (n.is_array()) return "sequence";
    if (n.is_object()) return "map";
    return "value";
}

// Shared type-error text: a number where `kind` wants a string gives "invalid type: number,
// expected a string for field `kind`".
Error wrong_type(const Json& n, const char* expected, std::string_view field) {
    return fail("invalid type: " + std::string(kind_name(n)) + ", expected " + expected +
                " for field `" + std::string(field) + "`");
}

Status read_string(const Json& n, std::string_view field, std::string& out) {
    if (!n.is_string()) return wrong_type(n, "a string", field);
    out = n.get<std::string>();
    return ok_status();
}

Status read_bool(const Json& n, std::string_view field, bool& out) {
    if (!n.is_boolean()) return wrong_type(n, "a boolean", field);
    out = n.get<bool>();
    return ok_status();
}

// The map is cleared first; the first non-string value stops the read, names its key as the field
// and leaves the map partly filled.
Status read_fields(const Json& n, std::map<std::string, std::string>& out) {
    if (!n.is_object()) return wrong_type(n, "a map", "fields");
    out.clear();
    for (const auto& [k, v] : n.items()) {
        if (!v.is_string()) return wrong_type(v, "a string", k);
        out[k] = v.get<std::string>();  // a key given twice keeps its last value
    }
    return ok_status();
}

// Field `index` (name, kind, purpose, fields, secret, has_secret) from `n`.
Status read_field(size_t index, const Json& n, Account& a) {
    // The index follows kFieldNames, so the object and array forms share one mapping; any index
    // past 4 reads has_secret.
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

// This order is the positional order of the array form; the first kRequired names are the
// mandatory ones.
constexpr const char* kFieldNames[] = {"name", "kind", "purpose", "fields", "secret", "has_secret"};
constexpr size_t kRequired = 3;

Result<Account> read_object(const Json& n) {
    Account a;
    // One flag per name in kFieldNames, used both to refuse a repeated known key and to check the
    // required ones after the loop.
    bool seen[6] = {};
    for (const auto& [k, v] : n.items()) {
        auto it = std::find(std::begin(kFieldNames), std::end(kFieldNames), k);
        // Unknown keys are skipped, so extra keys in a record do not fail it.
        if (it == std::end(kFieldNames)) continue;
        size_t index = static_cast<size_t>(it - std::begin(kFieldNames));
        if (seen[index]) return fail("duplicate field `" + k + "`");
        seen[index] = true;
        if (auto st = read_field(index, v, a); !st) return fail(st.error());
    }
    // Only name, kind and purpose must appear; an object without purpose fails with "missing field
    // `purpose`" even if every other field read well.
    for (size_t i = 0; i < kRequired; ++i) {
        if (!seen[i]) return fail(std::string("missing field `") + kFieldNames[i] + "`");
    }
    return a;
}

Result<Account> read_array(const Json& n) {
    // An array gives at least the three required values and at most all six; a four-element array
    // fills name, kind, purpose and fields.
    if (n.size() < kRequired || n.size() > 6) {
        return fail("invalid length " + std::to_string(n.size()) + ", expected 3 to 6 values");
    }
    Account a;
    for (size_t i = 0; i < n.size(); ++i) {
        if (auto st = read_field(i, n[i], a); !st) return fail(st.error());
    }
    return a;
}

Result<Account> read_record(const Json& n) {
    if (n.is_object()) return read_object(n);
    if (n.is_array()) return read_array(n);
    return fail("invalid type: " + std::string(kind_name(n)) + ", expected struct Account");
}

// The file's bytes; nullopt when it does not exist.
Result<std::optional<std::string>> read_file_bytes(const std::filesystem::path& path) {
    std::string data;
    // A missing file is an empty outcome rather than an error; any other failure becomes the
    // system's error text.
    if (std::error_code ec = read_file(path, data)) {
        if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
        return fail(io_error_text(ec));
    }
    return std::optional<std::string>(std::move(data));
}

}  // namespace

std::filesystem::path accounts_path() {
    return config_dir() / "accounts.json";
}

Result<std::vector<Account>> parse_account_list(std::string_view text) {
    // UTF-8 is checked before parsing, so invalid bytes fail with this fixed message.
    if (!is_valid_utf8(text)) return fail("invalid UTF-8");
    auto tree = parse_json_strict(text);
    if (!tree) return fail(tree.error());
    if (!tree->is_array()) {
        return fail("invalid type: " + std::string(kind_name(*tree)) + ", expected a sequence");
    }
    std::vector<Account> list;
    // One bad element fails the whole list; no partial list is returned.
    list.reserve(tree->size());
    for (const Json& item : *tree) {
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
    // When config_dir_trusted refuses, the file is not read, and the message carries the config
    // folder's parent path.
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
    // The config folder is prepared first; if that fails, its status is returned unchanged and
    // nothing is written.
    if (auto st = prepare_config_dir(); !st) return st;
    return write_file(accounts_path(), accounts_file_text(accounts));
}

void sort_accounts(std::vector<Account>& accounts) {
    // std::string compares as unsigned bytes, which for UTF-8 is code-point order.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const Account& a, const Account& b) { return a.name < b.name; });
}

Result<Account> parse_account(std::string_view json_text) {
    auto tree = parse_json_strict(json_text);
    if (!tree) return fail(tree.error());
    return read_record(*tree);
}

Result<Account> account_from_json(const Json& value) {
    return read_record(value);
}

Json account_to_json(const Account& account) {
    Json fields = Json::object();
    for (const auto& [k, v] : account.fields) fields[k] = v;
    // ordered_json keeps insertion order, so these assignments fix the key order of the written
    // form; has_secret is the only trace of a secret.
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
    // Two-space indentation with ensure_ascii off; invalid UTF-8 in a string is replaced during
    // dump instead of making it throw.
    return accounts_to_json(accounts).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace hollin
