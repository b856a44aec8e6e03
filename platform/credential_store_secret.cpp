// The customer key in the desktop's Secret Service (libsecret). Every call runs
// on one worker thread of the store, in order, so a store that never answers
// (a locked keyring whose unlock prompt nobody sees) costs the caller at most
// its wait bound and never freezes the window.
#include "platform/credential_store_secret.h"
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace km::platform {
namespace {

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        "com.quendal.KorvaneManager.CustomerKey",
        SECRET_SCHEMA_NONE,
        {
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

constexpr const char* kAccount = "customer-key";
constexpr const char* kLabel = "Korvane Manager customer key";

} // namespace

// The queue and the worker's state. The worker holds its own reference, so a
// store destroyed while a call hangs leaves the worker running harmlessly.
struct SecretCredentialStore::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint64_t, std::function<void(GCancellable*)>>> jobs;
    std::uint64_t nextId = 1;
    std::uint64_t currentId = 0;
    GCancellable* current = nullptr; // the running job's, owned by the worker
    bool stopping = false;
    bool finished = false;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (stopping)
                break;
            auto [id, job] = std::move(jobs.front());
            jobs.pop_front();
            currentId = id;
            current = g_cancellable_new();
            GCancellable* cancellable = current;
            lock.unlock();
            job(cancellable);
            lock.lock();
            current = nullptr;
            currentId = 0;
            g_object_unref(cancellable);
        }
        finished = true;
        wake.notify_all();
    }

    // Stops job `id`: dropped when still queued, cancelled when running.
    void cancel(std::uint64_t id) {
        std::lock_guard lock(mutex);
        if (current && currentId == id)
            g_cancellable_cancel(current);
        std::erase_if(jobs, [id](const auto& job) { return job.first == id; });
    }
};

namespace {

// One call's answer, shared by the caller (who may stop waiting) and the worker.
template <typename T> struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    T value{};

    void set(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
        ready = true;
        done.notify_all();
    }
    // The value, or `fallback` when the worker did not answer within `timeout`.
    T wait(std::chrono::milliseconds timeout, T fallback) {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, timeout, [&] { return ready; }))
            return fallback;
        return value;
    }
};

} // namespace

SecretCredentialStore::SecretCredentialStore(std::chrono::milliseconds storeWait)
    : shared_(std::make_shared<Shared>()), storeWait_(storeWait) {
    worker_ = std::thread([shared = shared_] { shared->run(); });
}

SecretCredentialStore::~SecretCredentialStore() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->jobs.clear();
        if (shared_->current)
            g_cancellable_cancel(shared_->current);
    }
    shared_->wake.notify_all();
    // A cancelled call normally returns at once; one that hangs anyway keeps
    // its thread, which owns everything it touches.
    std::unique_lock lock(shared_->mutex);
    if (shared_->wake.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->finished; })) {
        lock.unlock();
        worker_.join();
    } else {
        lock.unlock();
        worker_.detach();
    }
}

std::uint64_t SecretCredentialStore::enqueue(std::function<void(GCancellable*)> job) {
    std::uint64_t id;
    {
        std::lock_guard lock(shared_->mutex);
        id = shared_->nextId++;
        shared_->jobs.emplace_back(id, std::move(job));
    }
    shared_->wake.notify_all();
    return id;
}

std::optional<std::string> SecretCredentialStore::load(std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<Answer<std::optional<std::string>>>();
    auto id = enqueue([answer](GCancellable* cancellable) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(keySchema(), cancellable, &error, "account", kAccount,
                                                    static_cast<char*>(nullptr));
        std::optional<std::string> key;
        if (secret) {
            key = std::string(secret);
            secret_password_free(secret);
        }
        if (error)
            g_error_free(error);
        answer->set(std::move(key));
    });
    auto key = answer->wait(timeout, std::nullopt);
    // An unanswered lookup is of no use any more (a no-op when it has ended).
    shared_->cancel(id);
    return key;
}

bool SecretCredentialStore::store(const std::string& key) {
    auto answer = std::make_shared<Answer<bool>>();
    enqueue([answer, key](GCancellable* cancellable) {
        GError* error = nullptr;
        gboolean ok =
            secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, kLabel, key.c_str(),
                                       cancellable, &error, "account", kAccount, static_cast<char*>(nullptr));
        if (error)
            g_error_free(error);
        answer->set(ok != FALSE);
    });
    return answer->wait(storeWait_, false);
}

bool SecretCredentialStore::remove() {
    auto answer = std::make_shared<Answer<bool>>();
    enqueue([answer](GCancellable* cancellable) {
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(keySchema(), cancellable, &error, "account", kAccount,
                                   static_cast<char*>(nullptr));
        bool ok = error == nullptr;
        if (error)
            g_error_free(error);
        answer->set(ok);
    });
    return answer->wait(storeWait_, false);
}

std::unique_ptr<CredentialStore> makeCredentialStore() {
    return std::make_unique<SecretCredentialStore>();
}

} // namespace km::platform
