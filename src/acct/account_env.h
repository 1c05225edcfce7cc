#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acct/credential_store.h"

namespace hollin {

using EnvVar = std::pair<std::string, std::string>;

// The accounts' share of one agent run.
struct AccountEnv {
    // Variables for the agent's child in order. Each name once: a later pair
    // of the same name gives its value to the first. Pairs whose name is
    // empty or holds "=" or NUL, or whose value holds NUL, are left out.
    std::vector<EnvVar> vars;
    // Values to mask, each of at least 4 characters, longest (in bytes)
    // first, each once. Every secret is there as it is, trimmed of white
    // space and, when it spans lines, each line of 16 characters or more on
    // its own; each of these also as it looks inside a JSON string, so that
    // raw output lines are masked too.
    std::vector<std::string> secrets;
    // The prompt section naming the variables, or empty without accounts.
    std::string prompt;
    // Private key files written for ssh accounts; the run removes them when
    // it ends (remove_key_files).
    std::vector<std::filesystem::path> key_files;
};

// Builds the environment, prompt section and mask list from the account list
// and the stored secrets. `exe` is this executable (Git's credential helper),
// `key_dir` the run's scratch folder for private key files; it is made 0700
// when it is ours, and key files are written 0600 without following links.
// Never fails: an unreadable list gives nothing, a missing secret is empty, a
// key file that cannot be written is skipped (its variable still names it).
AccountEnv build_account_env(CredentialStore& store, const std::filesystem::path& exe,
                             const std::filesystem::path& key_dir);

// One character per Unicode scalar value: digits and A-Z stay, a-z become
// upper case, everything else becomes "_".
std::string env_safe_name(std::string_view name);

// Every occurrence of each entry of `secrets`, in list order, replaced by
// "***"; entries shorter than 4 characters are left alone.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets);

// The child's environment as NAME=value texts: the inherited entries with
// `vars` applied in order, a later value replacing an earlier one (inherited
// ones too) in place. Pairs whose name is empty or holds "=" or NUL, or whose
// value holds NUL, are left out, as are inherited texts without "=".
std::vector<std::string> make_child_env(const std::vector<std::string>& inherited,
                                        const std::vector<EnvVar>& vars);

// This process's own environment, as make_child_env takes it.
std::vector<std::string> current_environment();

// Removes the key files a run's environment wrote; errors are ignored.
void remove_key_files(const AccountEnv& env);

}  // namespace hollin
