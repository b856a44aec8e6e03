/*
 * Holds one optional key in memory and answers lookups, writes and removals by switches that a
 * test sets. Every method here takes the same mutex, so a test can flip a switch or read a counter
 * while another thread uses the store. A refused call leaves the key as it was.
 */
#include "testkit/memory_credential_store.h"

#include <thread>

namespace km::platform {

std::optional<std::string> MemoryCredentialStore::load(std::chrono::milliseconds timeout) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        ++loadCalls_;
        lastTimeout_ = timeout;
        // Copied out so that the sleep runs without the mutex and other threads can go on using
        // the store.
        delay = delay_;
    }
    if (delay > std::chrono::milliseconds(0)) {
        // Behaves like a store that does not answer in time: the caller waits
        // its own timeout at most and gets nothing.
        std::this_thread::sleep_for(std::min(delay, timeout));
        // A delay equal to the timeout still goes on to the lookup; 300 ms against 200 ms sleeps
        // 200 ms and ends here.
        if (delay > timeout)
            return std::nullopt;
    }
    // Locked afresh after the sleep, so a key stored or a failure switched on meanwhile decides
    // the answer.
    std::lock_guard lock(mutex_);
    if (failLoad_)
        return std::nullopt;
    return key_;
}

bool MemoryCredentialStore::store(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Counted before the failure check, so refused writes count too.
    ++storeCalls_;
    if (failStore_)
        return false;
    key_ = key;
    return true;
}

bool MemoryCredentialStore::remove() {
    std::lock_guard lock(mutex_);
    if (failRemove_)
        return false;
    key_.reset();
    return true;
}

void MemoryCredentialStore::failLoad(bool fail) {
    std::lock_guard lock(mutex_);
    failLoad_ = fail;
}

void MemoryCredentialStore::failStore(bool fail) {
    std::lock_guard lock(mutex_);
    failStore_ = fail;
}

void MemoryCredentialStore::failRemove(bool fail) {
    std::lock_guard lock(mutex_);
    failRemove_ = fail;
}

void MemoryCredentialStore::delayLoad(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

std::optional<std::string> MemoryCredentialStore::key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

int MemoryCredentialStore::loadCalls() const {
    std::lock_guard lock(mutex_);
    return loadCalls_;
}

int MemoryCredentialStore::storeCalls() const {
    std::lock_guard lock(mutex_);
    return storeCalls_;
}

std::chrono::milliseconds MemoryCredentialStore::lastTimeout() const {
    std::lock_guard lock(mutex_);
    return lastTimeout_;
}

} // namespace km::platform
