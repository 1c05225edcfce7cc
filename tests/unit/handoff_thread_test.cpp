#include "platform/handoff_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hollin {
namespace {

using namespace std::chrono_literals;

// Numbers to hand over; a capacity past the usual marks an item not worth
// keeping.
struct Numbers {
    std::vector<int> items;
    void clear() { items.clear(); }
    bool reusable() const { return items.capacity() <= 64; }
};

// Items come out in the order given, each whole, however the giver and the
// thread interleave; a given item is left empty for the next one.
TEST(HandOffThread, HandlesEveryItemInOrder) {
    std::vector<int> seen;
    {
        HandOffThread<Numbers> thread(
            [&](Numbers& n) { seen.insert(seen.end(), n.items.begin(), n.items.end()); }, "test");
        Numbers n;
        for (int i = 0; i < 20000; ++i) {
            n.items.push_back(i);
            if (i % 7 == 0) {
                thread.give(n);
                EXPECT_TRUE(n.items.empty());
            }
        }
        thread.give(n);
        thread.wait_idle();
        ASSERT_EQ(seen.size(), 20000u);
    }
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(seen[i], i);
}

// While the thread is held, `depth` items wait and the next give() blocks:
// the giver cannot pile up items without end. Nothing is lost once the hold
// ends.
TEST(HandOffThread, AGiverWaitsWhileDepthItemsAreWaiting) {
    for (std::size_t depth : {1u, 3u}) {
        std::atomic<bool> release{false};
        std::atomic<int> handled{0};
        std::atomic<int> given{0};
        HandOffThread<Numbers> thread(
            [&](Numbers& n) {
                while (!release) std::this_thread::sleep_for(1ms);
                handled += static_cast<int>(n.items.size());
            },
            "test", depth);
        std::thread giver([&] {
            for (int i = 0; i < 10; ++i) {
                Numbers n;
                n.items = {i};
                thread.give(n);
                ++given;
            }
        });
        // One item in the hands of the thread, `depth` waiting, and the
        // giver held there.
        const int held = static_cast<int>(depth) + 1;
        for (int i = 0; i < 500 && given.load() < held; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(given.load(), held) << depth;
        release = true;
        giver.join();
        thread.wait_idle();
        EXPECT_EQ(handled.load(), 10) << depth;
    }
}

// A handling that throws loses its item, never the thread: later items are
// still handled, and wait_idle() returns.
TEST(HandOffThread, AThrowingHandlingLosesOnlyItsItem) {
    std::vector<int> seen;
    HandOffThread<Numbers> thread(
        [&](Numbers& n) {
            if (n.items.at(0) == 1) throw std::runtime_error("no");
            seen.push_back(n.items.at(0));
        },
        "test");
    for (int i = 0; i < 3; ++i) {
        Numbers n;
        n.items = {i};
        thread.give(n);
    }
    thread.wait_idle();
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
}

// The buffers of a handled item come back with a later give(), unless the
// item grew past what is worth keeping.
TEST(HandOffThread, KeepsTheBuffersOfHandledItemsUnlessOversized) {
    HandOffThread<Numbers> thread([](Numbers&) {}, "test");
    Numbers n;
    n.items.reserve(32);
    n.items = {1};
    thread.give(n);
    thread.wait_idle();
    thread.give(n);  // nothing in it; it still hands back the spare
    EXPECT_GE(n.items.capacity(), 32u);

    Numbers big;
    big.items.assign(1000, 7);
    thread.give(big);
    thread.wait_idle();
    Numbers next;
    next.items = {1};
    thread.give(next);
    EXPECT_LE(next.items.capacity(), 64u);
}

// Ending the thread handles what was given first.
TEST(HandOffThread, EndingHandlesWhatWasGiven) {
    std::atomic<int> handled{0};
    {
        HandOffThread<Numbers> thread(
            [&](Numbers& n) {
                std::this_thread::sleep_for(20ms);
                handled += static_cast<int>(n.items.size());
            },
            "test");
        for (int i = 0; i < 3; ++i) {
            Numbers n;
            n.items = {i, i};
            thread.give(n);
        }
    }
    EXPECT_EQ(handled.load(), 6);
}

}  // namespace
}  // namespace hollin
