/*
 * Checks the embedded page-file table. lookup_page_file decodes a request path, trims one leading
 * and one trailing slash, and falls back to the /index.html skeleton for unknown keys; it answers
 * with the brotli-decompressed bytes and a media type. The tests compare every entry with its
 * source file and confirm that entries are stored compressed. They also build small tables of
 * their own, from damaged copies of embedded entries or freshly compressed text, to show that a
 * damaged entry or a missing skeleton fails with the request named instead of falling back.
 */
#include "gtk/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hollin {
namespace {

// Binary mode keeps PNG bytes and line endings unchanged. A file that cannot be opened reads as an
// empty string, which callers assert against.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// For example, "ui/style.css" is read from HOLLIN_SOURCE_DIR joined with "/ui/style.css".
std::string source_file(const std::string& rel) {
    return read_file(std::string(HOLLIN_SOURCE_DIR) + "/" + rel);
}

struct Case {
    const char* request;
    const char* key;         // table key expected to answer
    const char* media_type;  // expected media type
};

// The embedded table answers every request of the page from the files of
// ui/, byte for byte.
TEST(PageFiles, LookupTable) {
    // Any request that names no entry falls back to /index.html instead of failing. That covers
    // page routes such as /settings, traversal, bad or incomplete escapes, and escapes that decode
    // to invalid UTF-8. Escapes are decoded before matching, in either hex case, and %2F becomes a
    // slash, so /vendor%2Fmarked.js reaches the vendor entry.
    const std::vector<Case> cases = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},
        {"/style.css", "/style.css", "text/css"},
        {"/style.css/", "/style.css", "text/css"},
        {"/core.js", "/core.js", "text/javascript"},
        {"/main.js", "/main.js", "text/javascript"},
        {"/i18n%2Ejs", "/i18n.js", "text/javascript"},
        {"/i18n%2ejs", "/i18n.js", "text/javascript"},
        {"/%69%31%38%6E.js", "/i18n.js", "text/javascript"},
        {"/vendor/marked.js", "/vendor/marked.js", "text/javascript"},
        {"/vendor%2Fmarked.js", "/vendor/marked.js", "text/javascript"},
        {"/logo.png", "/logo.png", "image/png"},
        {"/settings", "/index.html", "text/html"},
        {"/settings/", "/index.html", "text/html"},
        {"/no/such/file.js", "/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
        {"/%ZZ", "/index.html", "text/html"},
        {"/%", "/index.html", "text/html"},
        {"/%FF%FE", "/index.html", "text/html"},
        // Only one trailing slash goes, and only one leading one.
        {"/style.css//", "/index.html", "text/html"},
        {"//style.css", "/index.html", "text/html"},
    };
    // ASSERT_TRUE ends the test on a failed lookup before the answer's fields are read, and
    // SCOPED_TRACE names the request in the report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Result<PageAsset> a = lookup_page_file(c.request);
        ASSERT_TRUE(a.ok()) << a.error();
        EXPECT_EQ(a->key, c.key);
        EXPECT_EQ(a->media_type, c.media_type);
    }
}

TEST(PageFiles, ContentsAreTheSourceFiles) {
    // Pairs each table key with its source file; the vendor entry comes from the marked package's
    // UMD build under node_modules.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/index.html", "ui/index.html"},
        {"/style.css", "ui/style.css"},
        {"/core.js", "ui/core.js"},
        {"/markdown.js", "ui/markdown.js"},
        {"/lists.js", "ui/lists.js"},
        {"/sheets.js", "ui/sheets.js"},
        {"/task.js", "ui/task.js"},
        {"/editor.js", "ui/editor.js"},
        {"/projects.js", "ui/projects.js"},
        {"/settings.js", "ui/settings.js"},
        {"/keys.js", "ui/keys.js"},
        {"/update.js", "ui/update.js"},
        {"/events.js", "ui/events.js"},
        {"/main.js", "ui/main.js"},
        {"/i18n.js", "ui/i18n.js"},
        {"/logo.png", "ui/logo.png"},
        {"/vendor/marked.js", "ui/node_modules/marked/lib/marked.umd.js"},
    };
    // The loop visits only the listed keys, so this count check is what makes an entry added to
    // the table but not listed here fail.
    ASSERT_EQ(embedded_page_files().size(), files.size());
    for (const auto& [key, rel] : files) {
        SCOPED_TRACE(key);
        Result<PageAsset> a = lookup_page_file(key);
        ASSERT_TRUE(a.ok()) << a.error();
        std::string expected = source_file(rel);
        // read_file returns an empty string for a missing source file, and an empty embedded entry
        // would then match it without this check.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(a->bytes, expected);
    }
    // Looks for the release string in the vendor entry, so a different build under the same name
    // is caught.
    EXPECT_NE(lookup_page_file("/vendor/marked.js")->bytes.find("marked v15.0.12"),
              std::string::npos);
}

// Every stored entry must decompress. Text entries over 1024 plain bytes must also be stored in
// under half their size: a 10000-byte stylesheet may take at most 4999 stored bytes.
TEST(PageFiles, StoredCompressed) {
    for (const PageFile& f : embedded_page_files()) {
        SCOPED_TRACE(std::string(f.key));
        Result<std::string> plain = brotli_decompress(f.data, f.size);
        ASSERT_TRUE(plain.ok()) << plain.error();
        // Text files of any size shrink to well under half.
        if (f.key != "/logo.png" && plain->size() > 1024) {
            EXPECT_LT(f.size * 2, plain->size());
        }
    }
}

// After the 8-byte PNG signature, the IHDR type sits at offset 12, the big-endian width at 16 and
// height at 20, the bit depth at 24 and the colour type at 25. That is why more than 26 bytes are
// required.
TEST(PageFiles, LogoIsA256SquareRgbaPng) {
    Result<PageAsset> logo = lookup_page_file("/logo.png");
    ASSERT_TRUE(logo.ok());
    const std::string& b = logo->bytes;
    ASSERT_GT(b.size(), 26u);
    // Each byte is cast to unsigned char so values of 0x80 and above are not sign-extended; bytes
    // 00 00 01 00 read as 256.
    auto be32 = [&](size_t at) {
        return (static_cast<unsigned char>(b[at]) << 24) |
               (static_cast<unsigned char>(b[at + 1]) << 16) |
               (static_cast<unsigned char>(b[at + 2]) << 8) | static_cast<unsigned char>(b[at + 3]);
    };
    EXPECT_EQ(b.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(b[24], 8);  // bits per channel
    EXPECT_EQ(b[25], 6);  // colour type: RGBA
}

// Tables of our own, built from the embedded entries, with damaged ones.
class DamagedTable : public ::testing::Test {
  protected:
    // Copies compressed bytes into buffers the fixture owns, so pointers into them stay valid for
    // each whole test. truncated_ holds the first half of the style stream, and trailing_ holds
    // the whole stream plus one zero byte.
    void SetUp() override {
        const PageFile& style = find("/style.css");
        const PageFile& index = find("/index.html");
        good_style_.assign(style.data, style.data + style.size);
        truncated_.assign(style.data, style.data + style.size / 2);
        garbage_ = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
        trailing_.assign(style.data, style.data + style.size);
        trailing_.push_back(0x00);
        index_.assign(index.data, index.data + index.size);
    }

    // Searches the embedded table linearly and throws if the key is absent, which stops the test
    // in SetUp.
    static const PageFile& find(std::string_view key) {
        for (const PageFile& f : embedded_page_files())
            if (f.key == key) return f;
        throw std::runtime_error("missing");
    }

    std::vector<unsigned char> good_style_, truncated_, garbage_, trailing_, index_;
};

// A complete stream followed by one extra byte must fail just like a cut or unreadable one.
TEST_F(DamagedTable, DamagedEntryIsNotFound) {
    const std::vector<std::vector<unsigned char>*> damaged = {&truncated_, &garbage_, &trailing_};
    for (auto* bytes : damaged) {
        // The table is rebuilt per damaged buffer with a good /index.html beside it, so the style
        // entry is the only broken one.
        const PageFile table[] = {
            {"/style.css", bytes->data(), bytes->size()},
            {"/index.html", index_.data(), index_.size()},
        };
        Result<PageAsset> a = lookup_page_file("/style.css", table);
        ASSERT_FALSE(a.ok());
        // Not replaced by the page skeleton: the request fails, naming it.
        EXPECT_NE(a.error().find("/style.css"), std::string::npos) << a.error();
        // The other entries still serve.
        EXPECT_TRUE(lookup_page_file("/", table).ok());
    }
}

// Without an /index.html entry the fallback has nothing to serve, so an unknown route fails and
// names the request, while known keys still resolve.
TEST_F(DamagedTable, NoSkeletonMeansNotFound) {
    const PageFile table[] = {{"/style.css", good_style_.data(), good_style_.size()}};
    Result<PageAsset> a = lookup_page_file("/settings", table);
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.error().find("/settings"), std::string::npos) << a.error();
    EXPECT_TRUE(lookup_page_file("/style.css", table).ok());
}

// The skeleton here is a cut stream, so even "/", which maps to it directly, fails.
TEST_F(DamagedTable, DamagedSkeletonIsNotFound) {
    const PageFile table[] = {{"/index.html", truncated_.data(), truncated_.size()}};
    EXPECT_FALSE(lookup_page_file("/", table).ok());
}

// Sizes the buffer with BrotliEncoderMaxCompressedSize; BrotliEncoderCompress then rewrites size
// to the bytes used, and the resize trims the rest. EXPECT is used because ASSERT cannot appear in
// a function that returns a value.
std::vector<unsigned char> compress(const std::string& text) {
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Both entries hold the same bytes with an invalid 0xFF 0xFE pair. The HTML answer has each bad
// byte replaced by U+FFFD (EF BF BD), while the .js answer is returned exactly as stored.
TEST(PageFiles, HtmlIsServedAsValidUtf8OtherFilesAsStored) {
    const std::string broken =
        "<p>a\xff\xfe"
        "b</p>";
    auto html = compress(broken);
    auto js = compress(broken);
    const PageFile table[] = {
        {"/index.html", html.data(), html.size()},
        {"/x.js", js.data(), js.size()},
    };
    Result<PageAsset> page = lookup_page_file("/", table);
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->bytes,
              "<p>a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b</p>");
    Result<PageAsset> script = lookup_page_file("/x.js", table);
    ASSERT_TRUE(script.ok()) << script.error();
    EXPECT_EQ(script->bytes, broken);
}

// %E6%9E%97 is a complete three-byte sequence and decodes intact. %E6%9E is a cut sequence that
// becomes a single U+FFFD, and %FF is one bad byte. A % not followed by two hex digits, as in
// /100%, /%2 or /%g1, is kept literally.
TEST(PageFiles, RequestPathDecoding) {
    EXPECT_EQ(decode_request_path("/a%FFb"),
              "/a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decode_request_path("/%E6%9E%97"), "/林");
    EXPECT_EQ(decode_request_path("/%E6%9E"), "/\xEF\xBF\xBD");
    EXPECT_EQ(decode_request_path("/100%"), "/100%");
    EXPECT_EQ(decode_request_path("/%2"), "/%2");
    EXPECT_EQ(decode_request_path("/%g1"), "/%g1");
    EXPECT_EQ(decode_request_path("/a%2fb"), "/a/b");
}

// The extension decides first. Only an unknown extension looks at the bytes, where the 8-byte PNG
// signature gives image/png and anything else gives application/octet-stream.
TEST(PageFiles, MediaTypes) {
    EXPECT_EQ(page_media_type("/a.html", ""), "text/html");
    EXPECT_EQ(page_media_type("/a.js", ""), "text/javascript");
    EXPECT_EQ(page_media_type("/a.css", ""), "text/css");
    EXPECT_EQ(page_media_type("/a.bin", std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
    EXPECT_EQ(page_media_type("/a.bin", "plain"), "application/octet-stream");
    // The name wins over the content.
    EXPECT_EQ(page_media_type("/a.js", std::string("\x89PNG\r\n\x1a\n", 8)), "text/javascript");
}

}  // namespace
}  // namespace hollin
