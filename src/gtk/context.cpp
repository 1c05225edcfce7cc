/*
 * Checks, before any window exists, that the embedded table serves the configured start page under
 * its own key. build_context_on_thread runs build_context on a separate thread with a larger stack
 * and returns its result or error.
 */
#include "gtk/context.h"

#include <pthread.h>

#include <optional>

namespace hollin {

namespace {

constexpr std::size_t kContextStack = 8u * 1024 * 1024;

struct ContextJob {
    std::span<const PageFile> files;
    std::optional<Result<AppContext>> result;
};

void* build_on_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    // No exception leaves the thread function; each becomes an error, so result is always set once
    // the thread ends.
    try {
        job->result.emplace(build_context(job->files));
    } catch (const std::exception& e) {
        job->result.emplace(fail(e.what()));
    } catch (...) {
        job->result.emplace(fail("unknown error"));
    }
    return nullptr;
}

}  // namespace

Result<AppContext> build_context(std::span<const PageFile> files) {
    AppContext context;
    Result<PageAsset> start = lookup_page_file("/" + context.window.start_page, files);
    if (!start) return fail(start.error());
    // lookup_page_file falls back to other keys, so the answering key must be the start page's
    // own: a start page "home" answered by "/home.html" fails here.
    if (start->key != "/" + context.window.start_page)
        return fail("the start page " + context.window.start_page + " is not embedded");
    context.files = files;
    return context;
}

Result<AppContext> build_context_on_thread(std::span<const PageFile> files) {
    // job lives in this frame, and pthread_join keeps the frame alive until the thread is done
    // with it.
    ContextJob job{files, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_on_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.result->ok())
        return fail("the generated application context failed during its creation: " +
                    job.result->error());
    return std::move(*job.result);
}

}  // namespace hollin
