#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace hollin {

// One file of the page, brotli-compressed, keyed by its path below the app
// origin ("/index.html").
struct PageFile {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

// A page file ready to serve.
struct PageAsset {
    std::string bytes;
    std::string media_type;
    std::string key;  // the table key that answered the request
};

// The six files embedded at build time.
std::span<const PageFile> embedded_page_files();

// Answers a request path below the app origin (percent-encoded, as the web
// view gives it) from the table: the file itself, else path + ".html", else
// path + "/index.html", else the page skeleton. Each answer is decompressed
// anew. Fails, naming the path, when nothing matches or the stored bytes do
// not decompress. Pure: safe to call from any thread.
Result<PageAsset> lookup_page_file(std::string_view request_path,
                                   std::span<const PageFile> files = embedded_page_files());

// Decodes %XX escapes; bytes that do not form valid UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view path);

// The media type for a table key, or for a file's leading bytes when the
// name says nothing.
std::string page_media_type(std::string_view key, std::string_view bytes);

// Decompresses one brotli stream; fails on corrupt, truncated or trailing
// data.
Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace hollin
