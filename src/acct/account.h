#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace hollin {

// One account: a named set of credentials the agent may use in a run. The
// secret itself lives in the credential store; `secret` only carries a new
// one in to saving and is never written out.
struct Account {
    std::string name;
    std::string kind;  // "git", "svn", "ssh", "apikey" or "custom"
    std::string purpose;
    std::map<std::string, std::string> fields;  // byte order of the keys
    std::string secret;
    bool has_secret = false;
};

// <config folder>/accounts.json. Never fails.
std::filesystem::path accounts_path();

// The account list in file order. Never fails: a missing, unreadable or
// malformed file gives an empty list, silently.
std::vector<Account> load_accounts();

// Like load_accounts, but a file that exists and cannot be read or parsed is
// an error (its text), so that saving never replaces a list it could not
// read. A missing file is an empty list.
Result<std::vector<Account>> read_account_list();

// Writes the list as the whole file, in the given order. Gives the operating
// system's error text on failure.
Status write_accounts(const std::vector<Account>& accounts);

// Stable sort by name, comparing UTF-8 bytes.
void sort_accounts(std::vector<Account>& accounts);

// Reading one record in the accepted form: an object ("name", "kind",
// "purpose" required strings; "fields" an object of strings, "secret" a
// string, "has_secret" a boolean, all optional; other keys ignored; a known
// key twice refused) or an array of three to six values in field order. The
// error is the reader's own text.
Result<Account> parse_account(std::string_view json_text);
Result<Account> account_from_json(const nlohmann::ordered_json& value);

// The whole file text: a JSON array of accepted records, white space around
// it allowed, nothing else.
Result<std::vector<Account>> parse_account_list(std::string_view text);

// The written form: exactly name, kind, purpose, fields, has_secret, in this
// order; never the secret. dump() of it is the compact form of replies.
nlohmann::ordered_json account_to_json(const Account& account);
nlohmann::ordered_json accounts_to_json(const std::vector<Account>& accounts);

// The file text: pretty layout with two-space indentation, no final line feed.
std::string accounts_file_text(const std::vector<Account>& accounts);

}  // namespace hollin
