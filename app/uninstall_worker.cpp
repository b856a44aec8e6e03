/*
 * Runs uninstallProduct on its own thread and hands the result back through a mutex-guarded block
 * that both sides own. The thread fills that block once and signals. The owner polls outcome()
 * without waiting for the removal, and only the destructor waits on the signal, for at most
 * kEndWait.
 */
#include "app/uninstall_worker.h"

#include "install/product_uninstall.h"
#include "local/activity_log.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace km::app {

struct UninstallWorker::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<UninstallOutcome> outcome;
};

UninstallWorker::UninstallWorker(Folders folders, std::shared_ptr<platform::CredentialStore> keys,
                                 std::shared_ptr<platform::PrivilegedRunner> privileged)
    : shared_(std::make_shared<Shared>()), start_(std::chrono::steady_clock::now()) {
    // The lambda captures no `this`, so the thread can go on after the worker object is gone.
    thread_ = std::thread([shared = shared_, folders = std::move(folders), keys = std::move(keys),
                           privileged = std::move(privileged)] {
        UninstallOutcome result;
        // An exception leaving a thread function would end the whole program, so both handlers
        // turn it into a failed outcome.
        try {
            result.text = uninstallProduct(folders, *keys, *privileged, programLog());
        } catch (const std::exception& error) {
            result.failed = true;
            result.text = error.what();
        } catch (...) {
            result.failed = true;
            result.text = "The uninstall ended with an unknown error";
        }
        const std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(result);
        shared->ended.notify_all();
    });
}

UninstallWorker::~UninstallWorker() {
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        // The predicate also covers a removal that ended before this wait began, whose signal
        // nobody heard.
        ended = shared_->ended.wait_for(lock, kEndWait, [this] { return shared_->outcome.has_value(); });
    }
    if (ended)
        thread_.join();
    else
        thread_.detach(); // it holds everything it uses
}

std::optional<UninstallOutcome> UninstallWorker::outcome() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->outcome;
}

std::chrono::steady_clock::duration UninstallWorker::elapsed() const {
    return std::chrono::steady_clock::now() - start_;
}

} // namespace km::app
