#include "app/key_store_worker.h"

#include <QThreadPool>

namespace km::app {

namespace {

// One thread, so that a later key never lands before an earlier one.
QThreadPool& keyWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

void rememberKeyInBackground(std::shared_ptr<platform::CredentialStore> store, std::string key) {
    if (!store)
        return;
    // A key the store does not take is not remembered; the connect goes on.
    keyWorker().start([store = std::move(store), key = std::move(key)] { store->store(key); });
}

bool waitForRememberedKeys(std::chrono::milliseconds timeout) {
    return keyWorker().waitForDone(static_cast<int>(timeout.count()));
}

} // namespace km::app
