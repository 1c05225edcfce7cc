/*
 * Serves the page's embedded, brotli-compressed files for request paths from the web view.
 * lookup_page_file decodes the percent-escaped path and tries a fixed sequence of table keys
 * through find_file. It decompresses the first hit with brotli_decompress, picks a media type with
 * page_media_type and forces HTML to valid UTF-8. No state is kept, so every request decompresses
 * its file again.
 */
#include "gtk/assets.h"

#include <brotli/decode.h>
#include <utf8cpp/utf8.h>

#include <array>
#include <iterator>
#include <memory>

namespace hollin {
namespace {

// No page file comes near this; it only bounds a damaged entry.
constexpr std::size_t kMaxPageFile = 64u << 20;

// Value of one hex digit in either case, or -1, which makes decode_request_path keep the '%' and
// what follows as literal characters.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Linear scan with exact key comparison; the first matching entry wins and the pointer refers into
// the caller's table.
const PageFile* find_file(std::span<const PageFile> files, std::string_view key) {
    for (const PageFile& f : files) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

std::string to_valid_utf8(const std::string& text) {
    // Already valid text is returned as is, skipping the rewrite.
    if (utf8::is_valid(text.begin(), text.end())) return text;
    std::string out;
    out.reserve(text.size());
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

// A load error of the web view, not a message of the program.
Error not_found(std::string_view path) {
    return fail("page file not found: " + std::string(path));
}

}  // namespace

std::string decode_request_path(std::string_view path) {
    std::string raw;
    raw.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The test needs two characters after the '%': "a%2Fb" gives "a/b", while "%zz", or a '%'
        // among the last two characters, stays as written.
        if (path[i] == '%' && i + 2 < path.size()) {
            int hi = hex_value(path[i + 1]);
            int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        raw.push_back(path[i]);
    }
    return to_valid_utf8(raw);
}

std::string page_media_type(std::string_view key, std::string_view bytes) {
    if (key.ends_with(".html")) return "text/html";
    if (key.ends_with(".js")) return "text/javascript";
    if (key.ends_with(".css")) return "text/css";
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    if (bytes.starts_with(kPng)) return "image/png";
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    // The unique_ptr's deleter destroys the decoder on every return path.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!dec) return fail("brotli: out of memory");
    std::string out;
    std::array<uint8_t, 16384> buf;
    const uint8_t* next_in = data;
    size_t avail_in = size;
    for (;;) {
        // Each pass drains at most 16 KiB of output into the reused buffer; NEEDS_MORE_OUTPUT
        // loops back to drain more.
        uint8_t* next_out = buf.data();
        size_t avail_out = buf.size();
        BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in,
                                                              &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        // Checked after each append, so a stream fails once its output passes 64 MiB instead of
        // growing without bound.
        if (out.size() > kMaxPageFile) return fail("brotli: too large");
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return fail("brotli: trailing data");
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // All input was consumed but the stream had not ended.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated");
        return fail(std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
    }
}

Result<PageAsset> lookup_page_file(std::string_view request_path, std::span<const PageFile> files) {
    std::string_view trimmed = request_path;
    // Only one trailing slash is dropped, so "/docs/" tries "/docs", "/docs.html",
    // "/docs/index.html", then "/index.html"; an empty path or a bare "/" becomes "index.html".
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = decode_request_path(trimmed);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                   "index.html"};
    for (const std::string& name : candidates) {
        std::string key = "/" + name;
        const PageFile* file = find_file(files, key);
        if (!file) continue;
        // The first key the table holds answers the request, even when its
        // bytes turn out to be damaged: a broken file is not silently
        // replaced by another one.
        Result<std::string> bytes = brotli_decompress(file->data, file->size);
        if (!bytes) return not_found("/" + path);
        PageAsset asset;
        asset.media_type = page_media_type(key, *bytes);
        // key is moved only after the media type and this ends_with test have used it.
        asset.bytes = key.ends_with(".html") ? to_valid_utf8(*bytes) : std::move(*bytes);
        asset.key = std::move(key);
        return asset;
    }
    return not_found("/" + path);
}

}  // namespace hollin
