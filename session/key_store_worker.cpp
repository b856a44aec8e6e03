#include "session/key_store_worker.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace km {

namespace {

// One thread, so that a later key never lands before an earlier one. It is
// never joined: a store that hangs must not hold up the end of the program.
class KeyWorker {
public:
    void start(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!running_) {
            running_ = true;
            std::thread([this] { work(); }).detach();
        }
        wake_.notify_all();
    }

    bool waitForDone(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout, [this] { return jobs_.empty() && !busy_; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool busy_ = false;
};

KeyWorker& keyWorker() {
    // Left alive on purpose: the detached thread may still use it at exit.
    static KeyWorker* worker = new KeyWorker;
    return *worker;
}

} // namespace

void rememberKeyInBackground(std::shared_ptr<platform::CredentialStore> store, std::string key) {
    if (!store)
        return;
    // A key the store does not take is not remembered; the connect goes on.
    keyWorker().start([store = std::move(store), key = std::move(key)] { store->store(key); });
}

bool waitForRememberedKeys(std::chrono::milliseconds timeout) {
    return keyWorker().waitForDone(timeout);
}

} // namespace km
