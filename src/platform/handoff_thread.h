#pragma once
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace hollin {

// A thread that handles items one at a time, in the order they were given,
// while the giver prepares the next ones. At most `depth` items wait for the
// thread: give() blocks while that many do, which bounds the memory held and
// slows down a giver that is faster than the handling. A few waiting items
// let a giver and a handler whose speeds vary from item to item both keep
// working, where a single one would make each wait for the other often.
//
// Item needs clear() and reusable(): a handled item is cleared and, when
// still reusable (not grown far past its usual size), handed back by the
// next give(), so a long stream of items reuses the same buffers.
//
// When no thread can be started, give() handles the item on the caller's
// thread. An exception thrown by the handling is dropped with its item:
// nothing may leave the thread.
template <typename Item>
class HandOffThread {
  public:
    // `name` shows in top and profiles (at most 15 bytes).
    HandOffThread(std::function<void(Item&)> handle, const char* name, std::size_t depth = 1)
        : handle_(std::move(handle)), depth_(std::max<std::size_t>(depth, 1)) {
        try {
            thread_ = std::thread([this] { run(); });
            ::pthread_setname_np(thread_.native_handle(), name);
        } catch (const std::system_error&) {
        }
    }
    ~HandOffThread() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();  // the thread handles what waits before it ends
    }
    HandOffThread(const HandOffThread&) = delete;
    HandOffThread& operator=(const HandOffThread&) = delete;

    // Takes `item`, which is left cleared (and not oversized).
    void give(Item& item) {
        if (!thread_.joinable()) {
            handle_safely(item);
            recycle(item);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return queued_.size() < depth_; });
            queued_.push_back(std::move(item));
            item = Item();
            if (!spares_.empty()) {
                item = std::move(spares_.back());
                spares_.pop_back();
            }
        }
        item.clear();
        changed_.notify_all();
    }

    // Returns once every item given so far is handled.
    void wait_idle() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
    }

  private:
    static void recycle(Item& item) {
        item.clear();
        if (!item.reusable()) item = Item();
    }

    void handle_safely(Item& item) {
        try {
            handle_(item);
        } catch (...) {
        }
    }

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
                if (queued_.empty()) return;
                item = std::move(queued_.front());
                queued_.pop_front();
                busy_ = true;
            }
            changed_.notify_all();
            handle_safely(item);
            recycle(item);
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                if (spares_.size() <= depth_) spares_.push_back(std::move(item));
            }
            changed_.notify_all();
        }
    }

    std::function<void(Item&)> handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::size_t depth_;
    std::deque<Item> queued_;   // given, not yet taken by the thread
    std::vector<Item> spares_;  // handled items, their buffers kept for reuse
    bool busy_ = false;         // the thread is handling an item
    bool stopping_ = false;
    std::thread thread_;  // not joinable when none could be started
};

}  // namespace hollin
