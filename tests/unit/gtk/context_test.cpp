/*
 * Checks that build_context and build_context_on_thread turn a page-file table, the embedded one
 * when none is given, into an AppContext with one main window of fixed label, start page and
 * sizes, plus all the files. A table without /index.html must fail with an error beginning with
 * the creation text, and a damaged /index.html must make build_context fail.
 */
#include "gtk/context.h"

#include <gtest/gtest.h>

#include <vector>

namespace hollin {
namespace {

TEST(AppContext, EmbeddedPageGivesTheOneMainWindow) {
    Result<AppContext> context = build_context_on_thread();
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_EQ(context->window.label, "main");
    EXPECT_EQ(context->window.start_page, "index.html");
    EXPECT_EQ(context->window.width, 1180);
    EXPECT_EQ(context->window.height, 760);
    EXPECT_EQ(context->window.min_width, 900);
    EXPECT_EQ(context->window.min_height, 560);
    EXPECT_EQ(context->files.size(), embedded_page_files().size());
}

TEST(AppContext, MissingStartPageFailsWithTheCreationText) {
    std::vector<PageFile> files;
    for (const PageFile& f : embedded_page_files())
        if (f.key != "/index.html") files.push_back(f);
    // Exactly one entry is removed, so the failure can only come from the missing start page.
    ASSERT_EQ(files.size() + 1, embedded_page_files().size());
    Result<AppContext> context = build_context_on_thread(files);
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(
        context.error().rfind("the generated application context failed during its creation: ", 0),
        0u)
        << context.error();
}

TEST(AppContext, DamagedStartPageFails) {
    std::vector<PageFile> files(embedded_page_files().begin(), embedded_page_files().end());
    static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    for (PageFile& f : files)
        if (f.key == "/index.html") f = PageFile{f.key, junk, sizeof junk};
    EXPECT_FALSE(build_context(files).ok());
}

}  // namespace
}  // namespace hollin
