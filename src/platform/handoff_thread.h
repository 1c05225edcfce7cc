#pragma once
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace hollin {

// A thread that handles items one at a time, in the order they were given,
// while the giver prepares the next one. At most one item waits for the
// thread: give() blocks while one does, which bounds the memory held and
// slows down a giver that is faster than the handling.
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
    HandOffThread(std::function<void(Item&)> handle, const char* name)
        : handle_(std::move(handle)) {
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

    // Takes `item`, which is left cleared.
    void give(Item& item) {
        if (!thread_.joinable()) {
            handle_safely(item);
            item.clear();
            return;
        }
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !queued_; });
            queued_.emplace(std::move(item));
            item = std::move(spare_);
            spare_ = Item();
        }
        item.clear();
        changed_.notify_all();
    }

    // Returns once every item given so far is handled.
    void wait_idle() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !queued_ && !busy_; });
    }

  private:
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
                changed_.wait(lock, [this] { return queued_ || stopping_; });
                if (!queued_) return;
                item = std::move(*queued_);
                queued_.reset();
                busy_ = true;
            }
            changed_.notify_all();
            handle_safely(item);
            item.clear();
            if (!item.reusable()) item = Item();
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                spare_ = std::move(item);
            }
            changed_.notify_all();
        }
    }

    std::function<void(Item&)> handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Item> queued_;  // given, not yet taken by the thread
    Item spare_;                  // a handled item, its buffers kept for reuse
    bool busy_ = false;           // the thread is handling an item
    bool stopping_ = false;
    std::thread thread_;  // not joinable when none could be started
};

}  // namespace hollin
