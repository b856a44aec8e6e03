#include "transfer/service_thread.h"

#include "transfer/install_run.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <time.h>

namespace km {

namespace {

constexpr auto kLoopPause = std::chrono::milliseconds(10);
constexpr auto kWaitStep = std::chrono::milliseconds(1);

// Set once when the body has returned; outlives the thread object.
struct EndSignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void set() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    bool isSet() {
        std::lock_guard lock(mutex);
        return ended;
    }
};

std::int64_t roundHalfEven(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t quotient = numerator / denominator;
    const std::int64_t twiceRest = 2 * (numerator % denominator);
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

} // namespace

struct TqdDLThread::Impl {
    // A constructor of its own: clang (clang-tidy) does not yet build an
    // aggregate from parentheses, as make_unique asks.
    Impl(Folders givenFolders, ActivityLog& givenLog,
         std::shared_ptr<platform::PrivilegedRunner> givenPrivileged)
        : folders(std::move(givenFolders)), log(givenLog), privileged(std::move(givenPrivileged)) {}

    const Folders folders;
    ActivityLog& log;
    const std::shared_ptr<platform::PrivilegedRunner> privileged;
    HttpClient* http = nullptr; // the body's client while it runs
    PiecePacer pacer;
    std::int64_t resumedBytes = 0; // service thread only
    std::shared_ptr<EndSignal> end = std::make_shared<EndSignal>();
    std::function<std::int64_t()> millis = GetMillis;
    DiskFiguresSource diskFigures = systemDiskFigures;
    std::string trustedAuthorities; // empty: the system's store
    // Why the last text fetch failed, beside dldResult: written before the
    // word goes back to idle, read after it did.
    std::mutex fetchMutex;
    std::optional<std::string> fetchFailure;
};

std::int64_t millisFromTicks(std::int64_t ticks100ns) {
    return roundHalfEven(ticks100ns, 10000);
}

std::int64_t GetMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nanoseconds = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return millisFromTicks(nanoseconds / 100);
}

int transferSpeed(std::int64_t received, std::int64_t elapsedMs) {
    const std::int64_t speed = roundHalfEven(received, elapsedMs);
    return static_cast<int>(std::min<std::int64_t>(speed, std::numeric_limits<int>::max()));
}

float transferCompletion(std::int64_t received, std::int64_t expected) {
    return static_cast<float>(static_cast<double>(received * 100) / static_cast<double>(expected));
}

void PiecePacer::pause() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // A new transfer, or a stall longer than the slack: the slots start over
    // from now, so a late piece never buys a burst of pieces without pause.
    if (next_ == steady_clock::time_point{} || now - next_ > kSlack)
        next_ = now;
    next_ += kSlot;
    std::this_thread::sleep_until(next_);
}

TqdDLThread::TqdDLThread(Folders folders, ActivityLog& log,
                         std::shared_ptr<platform::PrivilegedRunner> privileged)
    : impl_(std::make_unique<Impl>(std::move(folders), log, std::move(privileged))) {
    for (TqdDownload& entry : Downloads)
        entry.InUse = false;
    ServiceStop = false;
}

TqdDLThread::~TqdDLThread() = default;

std::shared_ptr<TqdDLThread> TqdDLThread::start(Folders folders, ActivityLog& log,
                                                std::shared_ptr<platform::PrivilegedRunner> privileged) {
    auto thread = std::make_shared<TqdDLThread>(std::move(folders), log, std::move(privileged));
    // The body holds the object until it returns, so nobody has to wait for it.
    std::thread([self = thread->shared_from_this(), end = thread->impl_->end]() mutable {
        self->Execute();
        self.reset();
        // The crypto library's per-thread state is freed here, before the end
        // is signalled: left to the thread's exit, it would be freed a second
        // time by the library's own clean-up when the program exits meanwhile.
        OPENSSL_thread_stop();
        end->set();
    }).detach();
    return thread;
}

bool TqdDLThread::waitForEnd(std::chrono::milliseconds timeout) {
    EndSignal& end = *impl_->end;
    std::unique_lock lock(end.mutex);
    return end.changed.wait_for(lock, timeout, [&] { return end.ended; });
}

bool TqdDLThread::takeCommandWord(int command) {
    int idle = kCommandIdle;
    return dldCommand.compare_exchange_strong(idle, command);
}

std::string TqdDLThread::WaitForTextFetch(const std::string& url) {
    return fetchText(url).text();
}

TextReply TqdDLThread::fetchText(const std::string& url) {
    // Looked at before the URL is stored, so that a fetch in progress keeps
    // its URL; the front end is the one thread that writes the word from idle.
    if (dldCommand.load() != kCommandIdle)
        return TextReply::failure(kBusyText);
    dldURL.set(url);
    if (!takeCommandWord(kCommandTextFetch))
        return TextReply::failure(kBusyText);
    while (dldCommand.load() != kCommandIdle) {
        // A thread that has ended would never answer.
        if (impl_->end->isSet())
            return TextReply::failure("The service thread has stopped");
        std::this_thread::sleep_for(kWaitStep);
    }
    std::optional<std::string> failure;
    {
        std::lock_guard lock(impl_->fetchMutex);
        failure = impl_->fetchFailure;
    }
    return failure ? TextReply::failure(std::move(*failure)) : TextReply::of(dldResult.get());
}

void TqdDLThread::addError(std::string_view line) {
    Outcomes.addError(line);
    std::string text("\r\n");
    text += line;
    Errors.append(text);
}

void TqdDLThread::resumeAt(std::int64_t have) {
    impl_->resumedBytes = have;
}

void TqdDLThread::Workbegin(std::int64_t expected) {
    const std::int64_t have = impl_->resumedBytes;
    if (have > 0) {
        // A resumed archive shows what is at hand at once; the figures are
        // in place before dldMax tells a reader that they count.
        dldCurrent = have;
        dldCompletion = expected > 0 ? transferCompletion(have, expected + have) : 0.0F;
    } else {
        dldCompletion = 0;
    }
    dldMax = expected > 0 ? expected + have : expected;
    dldStart = impl_->millis();
}

void TqdDLThread::Work(std::int64_t received) {
    const std::int64_t have = impl_->resumedBytes;
    dldCurrent = have + received;
    const std::int64_t elapsed = impl_->millis() - dldStart;
    if (elapsed > 0)
        dldSpeed = transferSpeed(received, elapsed);
    const std::int64_t expected = dldMax;
    if (expected > 0)
        dldCompletion = transferCompletion(have + received, expected);
    if (dldCancel && impl_->http)
        impl_->http->disconnect();
    impl_->pacer.pause();
}

void TqdDLThread::WorkEnd() {
    impl_->resumedBytes = 0;
}

void TqdDLThread::useClock(std::function<std::int64_t()> millis) {
    impl_->millis = std::move(millis);
}

void TqdDLThread::useDiskFigures(DiskFiguresSource figures) {
    impl_->diskFigures = std::move(figures);
}

void TqdDLThread::trustOnly(std::string caFile) {
    impl_->trustedAuthorities = std::move(caFile);
}

void TqdDLThread::logLoopError(std::string_view message) {
    const std::string line = errorLine(message, LastAction.get());
    try {
        impl_->log.write(line);
    } catch (...) {
        // A closed log loses the line; the thread goes on.
    }
}

void TqdDLThread::endTurnWithError(int command, std::string_view message) {
    logLoopError(message);
    // A run that an error cut short still ends, once, so the front end recovers.
    if (command == kCommandInstallRun)
        dldCommand = kCommandRunFinished;
}

void TqdDLThread::textFetch() {
    dldResult.clear();
    TextReply reply = TextReply::of({});
    try {
        reply = TextReply::of(impl_->http->getText(dldURL.get()));
    } catch (const std::exception& e) {
        reply = TextReply::failure(e.what());
    }
    {
        std::lock_guard lock(impl_->fetchMutex);
        impl_->fetchFailure = reply.failed() ? std::optional<std::string>(reply.error()) : std::nullopt;
    }
    // The seed's text: the reply, or "ERROR: " + the message.
    dldResult.set(reply.text());
    dldCommand = kCommandIdle;
}

void TqdDLThread::installRun() {
    InstallContext context{impl_->folders, impl_->log, *this, *impl_->privileged};
    context.diskFigures = impl_->diskFigures;
    context.stop = &ServiceStop;
    InstallRun run(*this, *impl_->http, std::move(context));
    run.run();
}

void TqdDLThread::Execute() {
    std::unique_ptr<HttpClient> http;
    try {
        http = std::make_unique<HttpClient>();
    } catch (const std::exception& e) {
        logLoopError(e.what());
        return;
    }
    http->setObserver(this);
    impl_->http = http.get();
    dldMax = 0;
    dldCurrent = 0;
    for (;;) {
        const int command = dldCommand.load();
        try {
            // Read after the command word, which the setter's thread wrote after it.
            if ((command == kCommandTextFetch || command == kCommandInstallRun) &&
                !impl_->trustedAuthorities.empty())
                http->trustOnly(impl_->trustedAuthorities);
            if (command == kCommandTextFetch)
                textFetch();
            else if (command == kCommandInstallRun)
                installRun();
            std::this_thread::sleep_for(kLoopPause);
        } catch (const std::exception& e) {
            endTurnWithError(command, e.what());
        } catch (...) {
            endTurnWithError(command, "Unknown error");
        }
        if (ServiceStop)
            break;
    }
    impl_->http = nullptr;
}

} // namespace km
