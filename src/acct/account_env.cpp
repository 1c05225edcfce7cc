/*
 * Turns the saved accounts and their stored secrets into what one agent run needs: environment
 * pairs, a prompt section naming them, private key files and a list of texts to mask.
 * build_account_env runs every account from load_accounts through Builder, which picks a handler
 * by kind, appends variables and prompt lines, and collects each secret it read. finish_secrets
 * then widens that list into trimmed, per-line and JSON-escaped forms, and settle_vars removes
 * unusable or repeated names. redact_secrets applies the mask list to output, make_child_env lays
 * the pairs over an inherited environment, and remove_key_files deletes the key files when the run
 * ends.
 */
#include "acct/account_env.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "acct/account.h"
#include "platform/sh_quote.h"
#include "platform/text.h"
#include "platform/unicode_text.h"

extern char** environ;

namespace hollin {
namespace {

// Used both when the mask list is built and when it is applied, so a value of three characters,
// counted by utf8_length, is never replaced, even if a caller passes one in.
constexpr size_t kMinMasked = 4;
// Lines of a multi-line secret are masked on their own from this length on:
// shorter ones (a key's last line, a blank) are too common in other text.
constexpr size_t kMinMaskedLine = 16;

// A missing field reads as empty text, so callers cannot tell it from a field stored empty.
std::string field_or_empty(const Account& a, const char* key) {
    auto it = a.fields.find(key);
    return it == a.fields.end() ? std::string() : it->second;
}

// How `s` looks inside a JSON string as the agent's output writes it: quote,
// backslash and control characters escaped, everything else as it is.
std::string json_string_body(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 8);
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out;
}

// Twelve symbols from a 32-character alphabet, each taken from the low 5 bits of r before it
// shifts right, so 60 of the 64 bits are used.
std::string random_suffix() {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) {
        // If getrandom does not deliver all 8 bytes, the process id XORed with the time shifted 20
        // bits left is used instead; O_EXCL in write_key_file still refuses any name that already
        // exists.
        r = static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(time(nullptr)) << 20;
    }
    std::string s;
    for (int i = 0; i < 12; ++i, r >>= 5) s += "abcdefghijklmnopqrstuvwxyz234567"[r & 31];
    return s;
}

// Owns one descriptor and closes it when it goes out of scope, so each early return in
// write_key_file releases what it opened. Copying is deleted so that no two objects close the same
// number; a negative value means nothing was opened.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// A write may take only part of the data, and the rest is written on the next pass. An interrupted
// call is repeated, while any other error returns false and leaves the file partly written.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes a private key into the scratch folder: the folder must be ours (it is
// closed to others if it was not), no link is followed, and the file is 0600
// from its first byte. A whole new file is renamed into place, so a run that
// reads it while another run rewrites it never sees half a key.
bool write_key_file(const std::filesystem::path& dir, const std::string& name,
                    std::string_view content) {
    // O_NOFOLLOW makes this open fail if the folder path itself is a symbolic link; every later
    // step names files relative to this descriptor rather than by path.
    Fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd) return false;
    struct stat st {};
    if (fstat(dfd.get(), &st) != 0 || st.st_uid != geteuid()) return false;
    // Group and other bits are removed only when some are set, so a folder that is already 0700 is
    // left untouched.
    if ((st.st_mode & 077) != 0 && fchmod(dfd.get(), 0700) != 0) return false;

    // The dot-prefixed name with a random suffix, opened with O_EXCL below, means the bytes go to
    // a file created just now, never to one another run left behind.
    const std::string tmp = "." + name + ".tmp-" + random_suffix();
    Fd fd(
        openat(dfd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    // fchmod sets exactly 0600 in case the umask narrowed the mode at creation.
    bool ok = fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), content);
    // renameat replaces any older key file of the same name in one step; on any failure the
    // temporary file is unlinked and the target keeps what it held.
    ok = ok && renameat(dfd.get(), tmp.c_str(), dfd.get(), name.c_str()) == 0;
    if (!ok) unlinkat(dfd.get(), tmp.c_str(), 0);
    return ok;
}

// Lines of a custom secret: split at line feeds, a carriage return before a
// line feed dropped.
std::vector<std::string_view> secret_lines(std::string_view s) {
    // For example "a\r\nb\n" gives "a" and "b". A final line feed adds no empty line, an empty
    // text gives no lines, and a blank line in the middle stays as an empty view. The views point
    // into s, so that text must outlive them.
    std::vector<std::string_view> lines;
    while (!s.empty()) {
        size_t nl = s.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(s);
            break;
        }
        std::string_view line = s.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        s.remove_prefix(nl + 1);
    }
    return lines;
}

bool usable_var(const EnvVar& var) {
    const auto& [name, value] = var;
    return !name.empty() && name.find('=') == std::string::npos &&
           name.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

// Pairs that no environment can hold are dropped (an empty name, or one with
// "=", would set another variable or none; a NUL cuts the text short), and a
// name given again keeps its first place with the later value.
std::vector<EnvVar> settle_vars(std::vector<EnvVar> vars) {
    std::vector<EnvVar> out;
    std::unordered_map<std::string, size_t> index;
    for (auto& var : vars) {
        if (!usable_var(var)) continue;
        // index maps each name to its slot in out. For example (A,1), (B,2), (A,3) gives (A,3),
        // (B,2).
        auto [it, fresh] = index.try_emplace(var.first, out.size());
        if (fresh) {
            out.push_back(std::move(var));
        } else {
            out[it->second].second = std::move(var.second);
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Collects one run's variables and prompt lines across calls to account. git_slot numbers the Git
// accounts that have a URL from 0 upwards, and exe and key_dir must be set before the first
// account.
struct Builder {
    AccountEnv env;
    std::vector<std::string> lines;
    size_t git_slot = 0;
    std::string exe;
    std::filesystem::path key_dir;

    void add(std::string name, std::string value) {
        env.vars.emplace_back(std::move(name), std::move(value));
    }

    void apikey(const Account& a, const std::string& secret, const std::string& pp) {
        std::string var = field_or_empty(a, "var");
        // An account without a "var" field adds a pair with an empty name, which settle_vars later
        // drops; its prompt line still appears.
        add(var, secret);
        lines.push_back("- " + a.name + "（API Key）：环境变量 $" + var + pp);
    }

    void git(const Account& a, const std::string& secret, const std::string& pp) {
        std::string url = field_or_empty(a, "url");
        while (url.ends_with('/')) url.pop_back();
        if (url.empty()) return;
        // Slot i ties the helper command "--git-cred i" to the VANTRY_GIT_i_ variables that
        // git_cred_reply reads back. Git reads GIT_CONFIG_KEY_i and GIT_CONFIG_VALUE_i only for i
        // below GIT_CONFIG_COUNT.
        const std::string i = std::to_string(git_slot++);
        add("VANTRY_GIT_" + i + "_URL", url);
        add("VANTRY_GIT_" + i + "_USER", field_or_empty(a, "user"));
        add("VANTRY_GIT_" + i + "_PASS", secret);
        add("GIT_CONFIG_KEY_" + i, "credential." + url + ".helper");
        // Git runs the helper through sh, so the path is quoted for it.
        add("GIT_CONFIG_VALUE_" + i, "!" + sh_quote(exe) + " --git-cred " + i);
        lines.push_back("- " + a.name + "（Git，" + url + "）：git 会自动用，不用管" + pp);
    }

    void svn(const Account& a, const std::string& secret, const std::string& p,
             const std::string& pp) {
        // p is the account's own prefix. Two accounts whose names give the same env_safe_name
        // share it, and settle_vars then puts the later account's values in the earlier one's
        // places.
        std::string url = field_or_empty(a, "url");
        add(p + "_URL", url);
        add(p + "_USER", field_or_empty(a, "user"));
        add(p + "_PASS", secret);
        lines.push_back("- " + a.name + "（SVN，" + url + "）：用户名 $" + p + "_USER，密码 $" + p +
                        "_PASS（svn 命令加 --username \"$" + p + "_USER\" --password \"$" + p +
                        "_PASS\" --non-interactive）" + pp);
    }

    void ssh(const Account& a, const std::string& secret, const std::string& p,
             const std::string& pp) {
        std::string host = field_or_empty(a, "host");
        std::string port = field_or_empty(a, "port");
        add(p + "_HOST", host);
        add(p + "_PORT", port.empty() ? "22" : port);
        add(p + "_USER", field_or_empty(a, "user"));
        std::string kp;
        // A secret that contains "PRIVATE KEY" anywhere is written to a key file, trimmed and
        // ended with exactly one line feed. Any other secret is passed as a password variable, and
        // an empty port becomes 22.
        if (secret.find("PRIVATE KEY") != std::string::npos) {
            std::filesystem::path file = key_dir / ("ssh-" + env_safe_name(a.name) + ".key");
            std::string content(trim_ws(secret));
            content += '\n';
            write_key_file(key_dir, file.filename().string(), content);
            env.key_files.push_back(file);
            add(p + "_KEY_FILE", file.string());
            kp = "私钥文件 $" + p + "_KEY_FILE（ssh -i）";
        } else {
            add(p + "_PASS", secret);
            kp = "密码 $" + p + "_PASS（可用 sshpass -e，先 export SSHPASS=\"$" + p + "_PASS\"）";
        }
        lines.push_back("- " + a.name + "（SSH，" + host + "）：主机 $" + p + "_HOST，端口 $" + p +
                        "_PORT，用户 $" + p + "_USER，" + kp + pp);
    }

    // Each "NAME=value" line of the secret sets one variable, split at its first "=" and trimmed
    // on both sides; lines without "=" or with an empty name are skipped. For example "A =
    // x\r\nnote\nB=y" sets A to "x" and B to "y". Each value also goes on the mask list by itself.
    void custom(const Account& a, const std::string& secret, const std::string& pp) {
        std::vector<std::string> names;
        for (std::string_view line : secret_lines(secret)) {
            size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            std::string key(trim_ws(line.substr(0, eq)));
            if (key.empty()) continue;
            std::string value(trim_ws(line.substr(eq + 1)));
            env.secrets.push_back(value);
            names.push_back("$" + key);
            add(std::move(key), std::move(value));
        }
        lines.push_back("- " + a.name + "（自定义）：环境变量 " + join(names, "、") + pp);
    }

    // Every kind other than apikey, git, svn and ssh goes through custom. A missing or unreadable
    // secret becomes empty here and is kept off the mask list. For example "my-key 2" gives the
    // prefix "VANTRY_MY_KEY_2".
    void account(const Account& a, CredentialStore& store) {
        std::string secret = read_secret(store, a.name).value_or("");
        if (!secret.empty()) env.secrets.push_back(secret);
        const std::string p = "VANTRY_" + env_safe_name(a.name);
        const std::string pp = a.purpose.empty() ? "" : "，用途：" + a.purpose;
        if (a.kind == "apikey") {
            apikey(a, secret, pp);
        } else if (a.kind == "git") {
            git(a, secret, pp);
        } else if (a.kind == "svn") {
            svn(a, secret, p, pp);
        } else if (a.kind == "ssh") {
            ssh(a, secret, p, pp);
        } else {
            custom(a, secret, pp);
        }
    }

    // Short values are dropped. Each kept value is also masked trimmed (a
    // tool's output loses the key's final line feed) and, when it spans
    // several lines, line by line (a command may print only part of it);
    // every form is joined by its JSON-escaped one where that differs.
    // Longest first, ties in the order found, each text once.
    void finish_secrets() {
        std::vector<std::string> forms;
        for (const std::string& s : env.secrets) {
            if (utf8_length(s) < kMinMasked) continue;
            forms.push_back(s);
            std::string trimmed(trim_ws(s));
            if (utf8_length(trimmed) >= kMinMasked) forms.push_back(trimmed);
            // Only a trimmed value that still holds a line feed is split, so a secret whose only
            // line feed is at its end stops after its trimmed form.
            if (trimmed.find('\n') == std::string::npos) continue;
            for (std::string_view line : secret_lines(trimmed)) {
                std::string part(trim_ws(line));
                if (utf8_length(part) >= kMinMaskedLine) forms.push_back(std::move(part));
            }
        }
        std::vector<std::string> out;
        std::unordered_set<std::string> seen;
        auto keep = [&](std::string text) {
            if (seen.insert(text).second) out.push_back(std::move(text));
        };
        for (std::string& s : forms) {
            // escaped is built before s is moved out; when the two are equal, seen keeps only one
            // copy.
            std::string escaped = json_string_body(s);
            keep(std::move(s));
            keep(std::move(escaped));
        }
        // Sizes are in bytes. Longest first lets redact_secrets replace a whole secret before any
        // shorter piece of it: were "abcd" applied before "abcdefgh", the text would read
        // "***efgh" and the longer one would no longer match.
        std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
            return a.size() > b.size();
        });
        env.secrets = std::move(out);
    }
};

}  // namespace

AccountEnv build_account_env(CredentialStore& store, const std::filesystem::path& exe,
                             const std::filesystem::path& key_dir) {
    Builder b;
    b.exe = exe.string();
    b.key_dir = key_dir;
    for (const Account& a : load_accounts()) b.account(a, store);
    // Added after every account, so the count equals the number of slots that were handed out.
    if (b.git_slot > 0) b.add("GIT_CONFIG_COUNT", std::to_string(b.git_slot));
    if (!b.lines.empty()) {
        b.env.prompt = "\n# 可用账号（软件已放进环境变量，直接引用变量，不要打印值）\n" +
                       join(b.lines, "\n") + "\n";
    }
    b.finish_secrets();
    // Settling runs last, so pairs from every account share one rule: a repeated name keeps its
    // first place and takes the last value.
    b.env.vars = settle_vars(std::move(b.env.vars));
    return std::move(b.env);
}

// For example "my-key 2" gives "MY_KEY_2", and a name of two non-ASCII characters gives "__", so
// different names can give the same result.
std::string env_safe_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        char32_t c = utf8_next(name, i);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
            out += static_cast<char>(c);
        } else if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else {
            out += '_';
        }
    }
    return out;
}

// Each entry is applied to the text the earlier ones left, which is why the list order matters.
// The search resumes after each match, so "aaaa" in "aaaaaa" is replaced once, giving "***aa".
// Text is copied only for an entry that occurs.
std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const std::string& s : secrets) {
        if (s.empty() || utf8_length(s) < kMinMasked) continue;
        size_t pos = out.find(s);
        if (pos == std::string::npos) continue;
        std::string masked;
        masked.reserve(out.size());
        size_t from = 0;
        while (pos != std::string::npos) {
            masked.append(out, from, pos - from);
            masked += "***";
            from = pos + s.size();
            pos = out.find(s, from);
        }
        masked.append(out, from, std::string::npos);
        out = std::move(masked);
    }
    return out;
}

// Inherited texts are split at their first "=", so "A=b=c" becomes A with the value "b=c". For
// example, an inherited "PATH=/bin" with the pair (PATH, /x) gives "PATH=/x" in the place where
// PATH stood.
std::vector<std::string> make_child_env(const std::vector<std::string>& inherited,
                                        const std::vector<EnvVar>& vars) {
    std::vector<EnvVar> all;
    all.reserve(inherited.size() + vars.size());
    for (const std::string& e : inherited) {
        size_t eq = e.find('=');
        if (eq == std::string::npos) continue;
        all.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    all.insert(all.end(), vars.begin(), vars.end());
    std::vector<std::string> out;
    for (auto& [name, value] : settle_vars(std::move(all))) out.push_back(name + "=" + value);
    return out;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    // A null environ gives an empty list; each entry is copied into its own string.
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

void remove_key_files(const AccountEnv& env) {
    for (const auto& file : env.key_files) unlink(file.c_str());
}

}  // namespace hollin
