/*
 * Reads and writes the text form of workspace documents: parse_doc splits an opening "---" block
 * of "key: value" lines from the body, and render_head and render_doc write headers and body back
 * as text. parse_doc_head runs parse_doc on the opening bytes of a file too large to read whole
 * and tells where its body starts. mib_text feeds the size messages. The rest checks and lists
 * names: which files count as Markdown, the stem of a path, which names and ids may become parts
 * of file names, and new_id and name_id, which make ids.
 */
#include "ws/doc.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "i18n/messages.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace hollin {

namespace fs = std::filesystem;

namespace {

// Removed from the start of a text, as many times as it repeats, before the header block is looked
// for.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kFullColon = "\xEF\xBC\x9A";  // "："

// Shared by every thread that calls new_id, and each call takes a different value, so two calls in
// the same nanosecond of one process still mix different inputs.
std::atomic<std::uint64_t> id_counter{0};

// Adds one header from a line of the block. Blank lines, lines starting with '#' and lines with
// neither colon are dropped. The key ends at whichever of the ASCII and full-width colons comes
// first, and the value is cut at " #". Example: "title：a: b # x" has the full-width colon at byte
// 5 and the ASCII one at byte 9, so the key is "title" and the value is "a: b".
void parse_header_line(std::string_view raw, Headers& out) {
    std::string_view line = trim_ws(raw);
    if (line.empty() || line.front() == '#') return;
    size_t ascii = line.find(':');
    size_t full = line.find(kFullColon);
    // npos is the largest size_t, so the minimum is the colon that is present, or npos when
    // neither is.
    size_t at = std::min(ascii, full);
    if (at == std::string_view::npos) return;
    size_t sep_len = at == ascii ? 1 : kFullColon.size();
    std::string_view key = trim_ws(line.substr(0, at));
    std::string_view value = trim_ws(line.substr(at + sep_len));
    size_t comment = value.find(" #");
    if (comment != std::string_view::npos) value = trim_ws(value.substr(0, comment));
    out.emplace_back(std::string(key), std::string(value));
}

void append_one_line(std::string& out, std::string_view s) {
    for (char c : s) out += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

// The block must start at the first byte once kBom is stripped, and it ends at the next line
// starting with "---". Without that closing line the whole text is body and no headers are read.
Doc parse_doc(std::string_view text) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    Doc doc;
    if (!text.starts_with("---")) {
        doc.body = std::string(text);
        return doc;
    }
    size_t close = text.find("\n---", 3);
    if (close == std::string_view::npos) {
        doc.body = std::string(text);
        return doc;
    }
    // Example: "---\na: 1\n---\nbody" has close 8 and the block "\na: 1". The body starts as
    // "\nbody" and is "body" once its leading line breaks are dropped.
    std::string_view block = text.substr(3, close - 3);
    std::string_view body = text.substr(close + 4);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    doc.body = std::string(body);
    // Every line of the block goes to parse_header_line, including the last one without a line
    // feed. The rest of the opening "---" line usually comes first and is empty, so it is skipped
    // there.
    size_t start = 0;
    for (;;) {
        size_t nl = block.find('\n', start);
        parse_header_line(block.substr(start, nl == std::string_view::npos ? nl : nl - start),
                          doc.headers);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return doc;
}

std::optional<std::string> header_value(const Headers& headers, std::string_view key) {
    for (const auto& [k, v] : headers) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::string render_head(const Headers& headers) {
    std::string out = "---\n";
    for (const auto& [k, v] : headers) {
        append_one_line(out, k);
        out += ": ";
        append_one_line(out, v);
        out += '\n';
    }
    out += "---\n";
    return out;
}

std::string render_doc(const Headers& headers, std::string_view body) {
    std::string out = render_head(headers);
    // Example: a body of "text\n\n" renders as the head followed by "text\n". An empty body leaves
    // a single line feed after the closing "---".
    out += trim_end_ws(body);
    out += '\n';
    return out;
}

// A path that cannot be stat'ed, or one holding a NUL that c_str would cut short, counts as not
// too large.
bool is_too_large(const fs::path& path) {
    struct stat st {};
    if (has_nul(path.native()) || ::stat(path.c_str(), &st) != 0) return false;
    return st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > kMaxReadSize;
}

// Headers come only from a closed block, so an opening cut before its closing "---" gives none.
// `at` covers the block and the line breaks parse_doc dropped before the body. Only those bytes
// are checked for UTF-8, so an opening cut in the middle of a character further on still gives its
// headers.
DocHead parse_doc_head(std::string_view opening) {
    DocHead head;
    Doc doc = parse_doc(opening);
    if (doc.headers.empty()) return head;
    // The body parse_doc gives is always the end of the text it was given.
    std::uint64_t at = opening.size() - doc.body.size();
    if (!is_valid_utf8(opening.substr(0, at))) return head;
    head.headers = std::move(doc.headers);
    head.body_offset = at;
    return head;
}

// Whole MiB print without a decimal, so 16777216 gives "16 MiB". Other sizes are rounded to one
// decimal: 18350080 is 17.5 MiB and gives "17.5 MiB".
std::string mib_text(std::uint64_t bytes) {
    char buf[48];
    constexpr std::uint64_t kMib = std::uint64_t{1} << 20;
    if (bytes % kMib == 0)
        std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(bytes / kMib));
    else
        std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / kMib);
    return buf;
}

std::string too_large_line(std::uint64_t size) {
    return tr_args("这个文档有 {n}，超过 {s}，太大了，这里不显示；文件原样留在文件夹里",
                   {{"n", mib_text(size)}, {"s", mib_text(kMaxReadSize)}});
}

std::string too_large_to_change() {
    return tr_args("这个文档超过 {s}，不能在这里修改；请在文件夹里编辑它",
                   {{"s", mib_text(kMaxReadSize)}});
}

// A dot at the first byte is refused, so ".md" alone is not kept. Only the last extension is
// matched, case-sensitively: "a.b.md" is kept, "a.MD" is not.
bool is_md_name(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "md";
}

std::vector<fs::path> list_md_files(const fs::path& folder) {
    std::vector<std::string> names;
    list_dir(folder, names);  // an unreadable folder or entry simply lists nothing more
    std::vector<std::string> kept;
    kept.reserve(names.size());
    for (std::string& name : names) {
        if (is_md_name(name)) kept.push_back(std::move(name));
    }
    std::sort(kept.begin(), kept.end());  // std::string compares bytes as unsigned
    std::vector<fs::path> paths;
    paths.reserve(kept.size());
    for (const std::string& name : kept) paths.push_back(folder / name);
    return paths;
}

// Works on the bytes of the path. Trailing slashes are dropped before the last component is taken,
// and an empty, "." or ".." component gives an empty stem. A leading dot is not an extension.
// Example: "dir/notes.v2.md/" gives "notes.v2", and ".md" stays ".md".
std::string stem_of(const fs::path& path) {
    std::string_view s = path.native();
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    size_t slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "/" || name == "..") return {};
    if (name == ".") return {};
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return utf8_lossy(name);
}

// The empty test runs first, so front() is only read on a non-empty name. A name of only blanks is
// refused too, and the length limit counts bytes.
Status check_name(std::string_view name) {
    bool bad = trim_ws(name).empty() || name.find_first_of("/\\:") != std::string_view::npos ||
               name.front() == '.' || has_nul(name);
    if (bad) return fail(tr("名称不能为空，也不能包含 / \\ : 或以 . 开头"));
    if (name.size() > kMaxNameBytes)
        return fail(tr_args("名称太长，最多 {n} 字节（一个汉字算 3 字节）",
                            {{"n", std::to_string(kMaxNameBytes)}}));
    return ok_status();
}

// The forbidden set is built with an explicit length of 3 so that it holds the NUL; a plain
// literal would end before it.
bool usable_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxIdBytes && id.front() != '.' &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Mixes the wall-clock time in nanoseconds (0 when the clock reads before the epoch), the counter
// and the process id. It then folds the high bits down with a shift and keeps the low 32 bits,
// printed as 8 zero-padded hex digits.
std::string new_id(std::string_view prefix) {
    using namespace std::chrono;
    std::uint64_t t = 0;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() > 0) {
        auto secs = duration_cast<seconds>(since);
        auto nanos = duration_cast<nanoseconds>(since - secs);
        t = static_cast<std::uint64_t>(secs.count()) * 1000000000ULL +
            static_cast<std::uint64_t>(nanos.count());
    }
    std::uint64_t c = id_counter.fetch_add(1, std::memory_order_seq_cst);
    std::uint64_t p = static_cast<std::uint32_t>(::getpid());
    std::uint64_t a = (c * 0x9E3779B97F4A7C15ULL) ^ t ^ (p << 17);
    auto v = static_cast<std::uint32_t>(a ^ (a >> 29));
    // Eight digits and the terminating NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", v);
    return std::string(prefix) + hex;
}

// Depends only on the name's bytes; unlike new_id, no time, counter or process id enters.
std::string name_id(std::string_view prefix, std::string_view name) {
    // FNV-1a: the same name gives the same id in every run of the program.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", h);
    return std::string(prefix) + hex;
}

}  // namespace hollin
