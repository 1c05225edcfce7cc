#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace hollin {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// A workspace document: the "key: value" lines of its opening "---" block,
// in file order with duplicates kept, and the text after the block.
struct Doc {
    Headers headers;
    std::string body;
};

// Never fails: a text without a header block is all body.
Doc parse_doc(std::string_view text);

// The value of the first header whose key equals `key` byte for byte.
std::optional<std::string> header_value(const Headers& headers, std::string_view key);

// "---", the headers, "---", the body without trailing white space and one
// line feed. A CR or LF inside a key or value is written as a blank, since
// each header must stay on one line.
std::string render_doc(const Headers& headers, std::string_view body);

// "---", the headers and "---", each on a line of its own: what render_doc
// writes before the body.
std::string render_head(const Headers& headers);

// How much of a document too large to be read whole is read for its header
// block.
inline constexpr std::size_t kDocHeadBytes = std::size_t{64} << 10;

// Whether the file at `path` is larger than any reader takes in whole.
bool is_too_large(const std::filesystem::path& path);

// The header block found in the opening of a document, and where the body
// starts in the file: just after the block, as parse_doc takes it. An opening
// without a whole block, or whose block is not UTF-8, gives no headers and
// the body from the first byte.
struct DocHead {
    Headers headers;
    std::uint64_t body_offset = 0;
};
DocHead parse_doc_head(std::string_view opening);

// A size in MiB for messages: "16 MiB", "17.5 MiB".
std::string mib_text(std::uint64_t bytes);

// The text listed in place of the body of a document of `size` bytes that
// is too large to show.
std::string too_large_line(std::uint64_t size);

// The refusal to replace a document too large to be read whole: what the
// person wrote there would be lost.
std::string too_large_to_change();

// The Markdown files ("*.md", case-sensitive) of a folder as full paths, in
// byte order of the file names; an unreadable folder gives none.
std::vector<std::filesystem::path> list_md_files(const std::filesystem::path& folder);

// True for a Markdown file name as list_md_files keeps it.
bool is_md_name(std::string_view name);

// The file name without its last extension, invalid UTF-8 replaced.
std::string stem_of(const std::filesystem::path& path);

// Refuses names that could not be a document's file name in its folder.
Status check_name(std::string_view name);

// The longest name and id in bytes. A name becomes the document's file name
// (".md" added) and its trash file's ("__", a 14-digit stamp and ".md"); a
// task id becomes part of its run logs' names ("YYYYMMDD-HHMMSS-" before it,
// ".jsonl" after). Each must stay within the 255-byte limit of a file name.
inline constexpr std::size_t kMaxNameBytes = 255 - 19;
inline constexpr std::size_t kMaxIdBytes = 255 - 22;

// A fresh id: the prefix and 8 lowercase hex digits. Not checked against the
// workspace.
std::string new_id(std::string_view prefix);

// The id of a document too large to have one written into it: the prefix
// and 8 hex digits taken from its file name, the same at every load, so that
// the page can name it to delete it. Not checked against the workspace.
std::string name_id(std::string_view prefix, std::string_view name);

// Whether an id read from a document may stand: it becomes part of file
// names (a run's log), so one that is empty, holds '/', '\\' or NUL, starts
// with '.' or is longer than kMaxIdBytes is replaced like a missing one.
bool usable_id(std::string_view id);

}  // namespace hollin
