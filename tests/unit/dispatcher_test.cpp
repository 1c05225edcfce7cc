/*
 * Tests for Dispatcher, which finds a command in a CommandTable by its exact name, reads its
 * arguments, runs its body and answers through a callback. Entries with true as the first field
 * run their body on another thread and answer only through a function posted to FakeMain, so those
 * tests pump FakeMain until the Recorded shows a call. The other entries answer before dispatch
 * returns. recorder copies each answer, and the thread it ran on, into a Recorded, and
 * sample_table counts body runs so a test can tell whether an argument check stopped a body.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace hollin {
namespace {

// Stands in for the window's event loop: posted functions run only when the
// test pumps the queue on its own (main) thread.
class FakeMain {
  public:
    // The returned function captures this, so the FakeMain must outlive every function posted
    // through it, including one posted by a task that outlives its Dispatcher.
    PostToMain poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard lk(mu_);
            q_.push_back(std::move(fn));
            // Wakes a pump_until that is blocked on the empty queue while another thread posts.
            cv_.notify_all();
        };
    }
    // Runs posted functions until `done` holds or the time is up.
    bool pump_until(const std::function<bool()>& done) {
        // The deadline is set once per call, so ten seconds bound the whole pump, not each wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::function<void()> fn;
            {
                std::unique_lock lk(mu_);
                // A false return means the queue stayed empty until the deadline while done was
                // still false.
                if (!cv_.wait_until(lk, end, [&] { return !q_.empty(); })) return false;
                fn = std::move(q_.front());
                q_.pop_front();
            }
            // Runs outside the lock, so a posted function that posts again does not block on mu_.
            fn();
        }
        return true;
    }
    // Lets a test check that no extra answer was posted beyond the ones it waited for.
    size_t pending() {
        std::lock_guard lk(mu_);
        return q_.size();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
};

struct Recorded {
    int calls = 0;
    bool ok = false;
    Json value;
    std::string error;
    std::thread::id thread;
};

Answer recorder(Recorded& r) {
    // Holds r by reference, so r must outlive any answer still to come from another thread.
    return [&r](Result<std::string> res) {
        ++r.calls;
        r.ok = res.ok();
        if (res.ok())
            r.value = Json::parse(res.value());
        else
            r.error = res.error();
        // Saved so a test can check that a spawned command's answer ran on the pumping thread.
        r.thread = std::this_thread::get_id();
    };
}

// Each body reads its arguments before incrementing body_runs, so if reading an argument stops the
// body, the count stays at zero.
CommandTable sample_table(std::atomic<int>& body_runs) {
    CommandTable t;
    t["list_tasks"] = {false, [&](const Args&) -> Result<Json> {
                           ++body_runs;
                           return Json::array();
                       }};
    t["set_enabled"] = {false, [&](const Args& a) -> Result<Json> {
                            std::string id = a.text("id");
                            bool on = a.flag("enabled");
                            ++body_runs;
                            // An id of "gone" gives a body error, which the page must receive
                            // unchanged.
                            if (id == "gone") return fail("任务不见了");
                            return Json(on);
                        }};
    t["stop"] = {false, [&](const Args&) -> Result<Json> {
                     ++body_runs;
                     return Json(nullptr);
                 }};
    return t;
}

TEST(Dispatcher, NamesMatchExactly) {
    std::atomic<int> runs = 0;
    FakeMain loop;
    Dispatcher d(sample_table(runs), loop.poster());
    // Near misses by case, leading or trailing space, a missing letter, or an empty name: each
    // returns false and never answers.
    for (const char* name :
         {"List_tasks", "list_tasks ", " list_tasks", "list_task", "LIST_TASKS", ""}) {
        Recorded r;
        EXPECT_FALSE(d.dispatch(name, Json::object(), recorder(r))) << name;
        EXPECT_EQ(r.calls, 0);
    }
    Recorded r;
    EXPECT_TRUE(d.dispatch("list_tasks", Json::object(), recorder(r)));
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, ArgumentErrorRejectsWithoutRunningTheBody) {
    std::atomic<int> runs = 0;
    FakeMain loop;
    Dispatcher d(sample_table(runs), loop.poster());
    // Both arguments have the wrong type, but the error names only "id", the first one read, so
    // checking stops at the first bad argument.
    Recorded r;
    // The first bad argument decides; the body never runs.
    EXPECT_TRUE(
        d.dispatch("set_enabled", Json::parse(R"({"id": 5, "enabled": "yes"})"), recorder(r)));
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("set_enabled"), std::string::npos);
    EXPECT_NE(r.error.find("\"id\""), std::string::npos);
    EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, BodyErrorReachesThePageUnchanged) {
    std::atomic<int> runs = 0;
    FakeMain loop;
    Dispatcher d(sample_table(runs), loop.poster());
    Recorded r;
    // The extra key "x" is not read by the body and does not cause a rejection.
    d.dispatch("set_enabled", Json::parse(R"({"id": "gone", "enabled": true, "x": 1})"),
               recorder(r));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "任务不见了");
}

TEST(Dispatcher, CommandWithoutArgumentsIgnoresThePayload) {
    std::atomic<int> runs = 0;
    FakeMain loop;
    Dispatcher d(sample_table(runs), loop.poster());
    Recorded r;
    d.dispatch("stop", Json::parse("[1, 2]"), recorder(r));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.value.is_null());
}

TEST(Dispatcher, SpawnedCommandAnswersOnceOnTheMainThread) {
    std::mutex gate;
    // Locked before dispatch, so the spawned body blocks on its lock_guard until the test unlocks
    // at the end.
    gate.lock();
    std::atomic<bool> body_started = false;
    std::thread::id body_thread;
    CommandTable t;
    t["discuss"] = {true, [&](const Args& a) -> Result<Json> {
                        std::string msg = a.text("message");
                        body_thread = std::this_thread::get_id();
                        body_started = true;
                        std::lock_guard lk(gate);  // held until the test lets it finish
                        return Json("re: " + msg);
                    }};
    t["overview"] = {false, [](const Args&) -> Result<Json> { return Json::object(); }};
    FakeMain loop;
    Dispatcher d(std::move(t), loop.poster());

    Recorded r;
    ASSERT_TRUE(d.dispatch(
        "discuss", Json::parse(R"({"kind":"confirm","file":"a.md","message":"hi"})"), recorder(r)));
    // Returns at once; other commands keep answering while the body waits.
    EXPECT_EQ(r.calls, 0);
    while (!body_started) std::this_thread::yield();
    // overview is not spawned, so each call answers before dispatch returns, even while discuss is
    // blocked.
    for (int i = 0; i < 3; ++i) {
        Recorded o;
        d.dispatch("overview", Json::object(), recorder(o));
        EXPECT_EQ(o.calls, 1);
    }
    EXPECT_EQ(r.calls, 0);
    gate.unlock();
    // The spawned answer arrives only through a posted function, so it runs when this thread
    // pumps, not when the body returns.
    ASSERT_TRUE(loop.pump_until([&] { return r.calls > 0; }));
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, Json("re: hi"));
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_NE(body_thread, std::this_thread::get_id());
    // An empty queue shows that the spawned call posted exactly one answer.
    EXPECT_EQ(loop.pending(), 0u);
}

TEST(Dispatcher, SpawnedArgumentErrorIsAnsweredFromTheTask) {
    CommandTable t;
    t["decide"] = {true, [](const Args& a) -> Result<Json> {
                       a.text("kind");
                       // "files" is given a string rather than a list, so this read fails and the
                       // error names both the argument and the command.
                       a.texts("files");
                       return Json::array();
                   }};
    FakeMain loop;
    Recorded r;
    {
        // Destroyed before pumping; the answer posted by the task must still arrive.
        Dispatcher d(std::move(t), loop.poster());
        ASSERT_TRUE(
            d.dispatch("decide", Json::parse(R"({"kind":"confirm","files":"a.md"})"), recorder(r)));
    }  // the dispatcher may go away before the task ends
    ASSERT_TRUE(loop.pump_until([&] { return r.calls > 0; }));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("\"files\""), std::string::npos);
    EXPECT_NE(r.error.find("decide"), std::string::npos);
}

// A body that throws on its own thread rejects its call with the text, as on
// the main thread, instead of ending the program.
TEST(Dispatcher, SpawnedBodyThatThrowsRejectsItsCall) {
    CommandTable t;
    // This entry leaves the second field null and gives its body in the third field, which returns
    // text instead of Json.
    t["list_tasks"] = {true, nullptr, [](const Args&) -> Result<std::string> {
                           throw std::length_error("reply too long");
                       }};
    // A thrown std::exception gives its what() text as the error; a thrown int has no text and
    // gives "command failed".
    t["overview"] = {true, [](const Args&) -> Result<Json> { throw 7; }};
    FakeMain loop;
    Dispatcher d(std::move(t), loop.poster());
    Recorded text, other;
    ASSERT_TRUE(d.dispatch("list_tasks", Json::object(), recorder(text)));
    ASSERT_TRUE(d.dispatch("overview", Json::object(), recorder(other)));
    ASSERT_TRUE(loop.pump_until([&] { return text.calls > 0 && other.calls > 0; }));
    EXPECT_FALSE(text.ok);
    EXPECT_EQ(text.error, "reply too long");
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.error, "command failed");
}

TEST(Dispatcher, ManySpawnedCallsEachAnswerExactlyOnce) {
    CommandTable t;
    t["decide"] = {true, [](const Args& a) -> Result<Json> { return Json(a.text("kind")); }};
    FakeMain loop;
    Dispatcher d(std::move(t), loop.poster());
    constexpr int n = 40;
    std::vector<Recorded> rs(n);
    for (int i = 0; i < n; ++i) {
        // Each call's kind is its index, so a matching value shows that every answer reached its
        // own recorder.
        d.dispatch("decide", Json{{"kind", std::to_string(i)}}, recorder(rs[i]));
    }
    ASSERT_TRUE(loop.pump_until([&] {
        for (auto& r : rs)
            if (r.calls == 0) return false;
        return true;
    }));
    // Gives any extra answer time to be posted before the queue is checked as empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(loop.pending(), 0u);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rs[i].calls, 1);
        EXPECT_EQ(rs[i].value, Json(std::to_string(i)));
    }
}

}  // namespace
}  // namespace hollin
