#include "transfer/service_thread.h"

#include "local_http_server.h"
#include "thread_fixture.h"
#include "transfer/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace km {
namespace {

using namespace std::chrono_literals;
using test::waitFor;

class ServiceThreadTest : public test::ServiceThreadFixture {
protected:
    // The routes are registered before the server starts, and the server is up before the base
    // class sets up the thread.
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/status.txt", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_content("OK", "text/plain");
        });
        // The byte E9 is an accented e in Latin-1 but not valid UTF-8 on its own. The fetch is
        // expected to hand it on as the UTF-8 pair C3 A9.
        s.Get("/latin.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xE9", "text/plain");
        });
        s.Get("/missing.txt", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.start();
        ServiceThreadFixture::SetUp();
    }

    test::LocalHttpServer server_;
    // Raised on a server thread and read by the test, hence atomic.
    std::atomic<int> hits_{0};
};

// Success and failure come back the same way, as a text; a failure is told by its "ERROR: "
// prefix. After either one the command word must be idle again, ready for the next request.
TEST_F(ServiceThreadTest, TextFetchAnswersEveryRequestWithAText) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const test::ClosedPort closedPort;
    const std::string closed = closedPort.url("/status.txt");
    for (const Case& c :
         {Case{server_.url("/status.txt"), "OK"}, Case{server_.url("/latin.txt"), "caf\xC3\xA9"},
          Case{server_.url("/missing.txt"), "ERROR: HTTP/1.1 404 Not Found"}}) {
        EXPECT_EQ(thread_->WaitForTextFetch(c.url), c.expected) << c.url;
        EXPECT_EQ(thread_->dldCommand.load(), kCommandIdle);
    }
    const std::string unreachable = thread_->WaitForTextFetch(closed);
    EXPECT_TRUE(unreachable.starts_with("ERROR: ")) << unreachable;
    // The prefix is 7 characters long, so a reason must follow it.
    EXPECT_GT(unreachable.size(), 7u);
    EXPECT_EQ(thread_->dldCommand.load(), kCommandIdle);
    // A failed fetch is no error of the thread: nothing is logged.
    EXPECT_EQ(logText(), "");
}

// The thread neither acts on an unknown word nor resets it. A valid URL is set beforehand so that
// a fetch started by mistake would show in hits_.
TEST_F(ServiceThreadTest, OtherCommandValuesLeaveTheThreadIdle) {
    thread_->dldURL.set(server_.url("/status.txt"));
    for (const int command : {5, -1, 1, 4}) {
        thread_->dldCommand = command;
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(thread_->dldCommand.load(), command);
    }
    EXPECT_EQ(hits_.load(), 0);
    // The unknown word is still in place, so the test has to clear it by hand before the thread is
    // asked for a fetch.
    thread_->dldCommand = kCommandIdle;
    EXPECT_EQ(thread_->WaitForTextFetch(server_.url("/status.txt")), "OK");
    EXPECT_EQ(hits_.load(), 1);
}

TEST_F(ServiceThreadTest, CommandsAreTakenOnlyFromIdle) {
    // A run that has finished, and a value the thread leaves alone: neither
    // may be overwritten, nor the URL of the command that holds the word.
    for (const int held : {int(kCommandRunFinished), 7}) {
        thread_->dldURL.set("held");
        thread_->dldCommand = held;
        EXPECT_EQ(thread_->WaitForTextFetch(server_.url("/status.txt")),
                  "ERROR: The service thread is busy with another command");
        EXPECT_THROW(startInstallRun(*thread_), RunRefused);
        EXPECT_EQ(thread_->dldCommand.load(), held);
        EXPECT_EQ(thread_->dldURL.get(), "held");
    }
    EXPECT_EQ(hits_.load(), 0);
    thread_->dldCommand = kCommandIdle;
    EXPECT_EQ(thread_->WaitForTextFetch(server_.url("/status.txt")), "OK");
}

TEST_F(ServiceThreadTest, ServiceStopEndsTheIdleThreadWithinATurn) {
    thread_->ServiceStop = true;
    ASSERT_TRUE(thread_->waitForEnd(2s));
    // A fetch asked of an ended thread does not wait for ever.
    EXPECT_TRUE(thread_->WaitForTextFetch(server_.url("/status.txt")).starts_with("ERROR: "));
}

// Both outside references are dropped while the body runs, yet the weak pointer must still lock.
// The object may go only after the body has ended and the last reference here is released, so
// waitForEnd has to come before the final check.
TEST_F(ServiceThreadTest, TheThreadKeepsItselfAliveUntilItsBodyEnds) {
    std::weak_ptr<TqdDLThread> watch = thread_;
    std::shared_ptr<TqdDLThread> held = thread_;
    thread_.reset();
    held.reset();
    // Nobody holds it but its own body, which still answers.
    ASSERT_FALSE(watch.expired());
    auto body = watch.lock();
    EXPECT_EQ(body->WaitForTextFetch(server_.url("/status.txt")), "OK");
    body->ServiceStop = true;
    ASSERT_TRUE(body->waitForEnd(2s));
    body.reset();
    EXPECT_TRUE(watch.expired());
    thread_ = TqdDLThread::start(folders_, log_, runner_); // for TearDown
}

// The break comes before each line, the first included, so the text always starts with one and
// never ends with one.
TEST_F(ServiceThreadTest, ErrorsAddLinesEachAfterALineBreak) {
    thread_->AddError("x");
    EXPECT_EQ(thread_->Errors.get(), "\r\nx");
    thread_->AddError("second line");
    EXPECT_EQ(thread_->Errors.get(), "\r\nx\r\nsecond line");
}

// The limit counts characters, not bytes, and a character is never split: 255 four-byte characters
// keep all 1020 bytes.
TEST_F(ServiceThreadTest, LastActionKeepsAtMost255Characters) {
    auto times = [](int n, std::string_view unit) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += unit;
        return out;
    };
    const std::string a = "a", e = "\xC3\xA9", euro = "\xE2\x82\xAC", note = "\xF0\x9D\x84\x9E";
    struct Case {
        std::string text;
        std::string kept;
    };
    // In the mixed row each group has four characters. 63 groups make 252, and three more
    // characters reach 255, so the last group loses its four-byte one.
    const Case cases[] = {
        {times(300, a), times(255, a)},
        {times(255, a), times(255, a)},
        {times(254, a) + e, times(254, a) + e},   // 255 characters in 256 bytes
        {times(255, a) + e, times(255, a)},       // the 256th character goes whole
        {times(300, e), times(255, e)},           // 510 bytes kept
        {times(255, euro) + a, times(255, euro)}, // three-byte characters
        {times(254, a) + note, times(254, a) + note},
        {times(256, note), times(255, note)}, // four-byte characters: 1020 bytes kept
        {times(100, a + e + euro + note), times(63, a + e + euro + note) + a + e + euro},
        {"", ""},
    };
    for (const Case& c : cases) {
        thread_->setLastAction(c.text);
        EXPECT_EQ(thread_->lastAction(), c.kept) << c.text.size() << " bytes";
    }
}

TEST_F(ServiceThreadTest, WorkReportsGiveSpeedAndCompletion) {
    // A thread object whose body never runs, so only these reports move the
    // figures, on a clock that moves only when told.
    TqdDLThread t(folders_, log_, runner_);
    std::int64_t now = 5000;
    t.useClock([&now] { return now; });
    // An odd starting value that shows whether beginning a transfer resets the speed.
    t.dldSpeed = 77;
    t.Workbegin(2000000);
    EXPECT_EQ(t.dldStart.load(), 5000);
    EXPECT_EQ(t.dldMax.load(), 2000000);
    EXPECT_EQ(t.dldCompletion.load(), 0.0f);
    EXPECT_EQ(t.dldSpeed.load(), 77); // kept until the first work report

    now += 1000;
    t.Work(500000);
    EXPECT_EQ(t.dldCurrent.load(), 500000);
    // 500000 bytes in 1000 ms are 500 bytes per millisecond, which is the same number in kB/s.
    EXPECT_EQ(t.dldSpeed.load(), 500);
    EXPECT_FLOAT_EQ(t.dldCompletion.load(), 25.0f);

    // A report in the same millisecond as the begin keeps the speed.
    t.dldStart = now;
    // No time has passed since the start, so there is nothing to divide by and the old speed
    // stands. Completion needs no time and moves on to 600000 of 2000000, 30%.
    t.Work(600000);
    EXPECT_EQ(t.dldSpeed.load(), 500);
    EXPECT_FLOAT_EQ(t.dldCompletion.load(), 30.0f);

    // No announced length: completion stays 0, the rest moves.
    t.Workbegin(0);
    now += 1000;
    t.Work(300000);
    EXPECT_EQ(t.dldMax.load(), 0);
    EXPECT_EQ(t.dldCompletion.load(), 0.0f);
    EXPECT_EQ(t.dldCurrent.load(), 300000);
    EXPECT_EQ(t.dldSpeed.load(), 300);
}

// resumeAt has to come before Workbegin, which adds the offset to the announced rest: 1800000 +
// 200000. After 100000 new bytes the total is 1900000, or 95%, but the speed is 100, not 1900,
// because the old bytes took no time in this transfer.
TEST_F(ServiceThreadTest, AResumedTransferCountsTheWholeArchiveButItsSpeedOnlyTheNewBytes) {
    TqdDLThread t(folders_, log_, runner_);
    std::int64_t now = 5000;
    t.useClock([&now] { return now; });
    t.resumeAt(1800000);
    t.Workbegin(200000); // the rest of a 2,000,000-byte archive
    EXPECT_EQ(t.dldMax.load(), 2000000);
    EXPECT_EQ(t.dldCurrent.load(), 1800000);
    EXPECT_FLOAT_EQ(t.dldCompletion.load(), 90.0f);

    now += 1000;
    t.Work(100000);
    EXPECT_EQ(t.dldCurrent.load(), 1900000);
    EXPECT_FLOAT_EQ(t.dldCompletion.load(), 95.0f);
    EXPECT_EQ(t.dldSpeed.load(), 100);

    // The transfer's end ends the resume: the next one counts from 0.
    t.WorkEnd();
    t.Workbegin(1000);
    t.Work(500);
    EXPECT_EQ(t.dldMax.load(), 1000);
    EXPECT_EQ(t.dldCurrent.load(), 500);
}

// The quotient is rounded, not cut: 7 bytes in 2 ms are 3.5 and give 4, while 5 in 2 are 2.5 and
// give 2.
TEST(TransferFiguresTest, SpeedRoundsHalvesToEven) {
    struct Case {
        std::int64_t received;
        std::int64_t elapsed;
        int speed;
    };
    for (const Case& c : {Case{500000, 1000, 500}, Case{1500, 1000, 2}, Case{2500, 1000, 2},
                          Case{3500, 1000, 4}, Case{2501, 1000, 3}, Case{499, 1000, 0}, Case{500, 1000, 0},
                          Case{0, 5, 0}, Case{7, 2, 4}, Case{5, 2, 2}})
        EXPECT_EQ(transferSpeed(c.received, c.elapsed), c.speed) << c.received << "/" << c.elapsed;
    EXPECT_FLOAT_EQ(transferCompletion(1, 3), 100.0f / 3.0f);
    EXPECT_FLOAT_EQ(transferCompletion(3000000000LL, 6000000000LL), 50.0f); // product past 32 bits
}

// A millisecond has 10000 ticks, so 5000 is an exact half and goes to 0, 15000 goes to 2, and
// 25001 is just past the half and goes to 3.
TEST(TransferFiguresTest, MillisecondsRoundHalvesToEven) {
    struct Case {
        std::int64_t ticks;
        std::int64_t millis;
    };
    for (const Case& c : {Case{0, 0}, Case{4999, 0}, Case{5000, 0}, Case{5001, 1}, Case{15000, 2},
                          Case{25000, 2}, Case{35000, 4}, Case{24999, 2}, Case{25001, 3}})
        EXPECT_EQ(millisFromTicks(c.ticks), c.millis) << c.ticks;
}

TEST(TransferFiguresTest, GetMillisFollowsTheMonotonicClock) {
    using namespace std::chrono;
    const std::int64_t before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const std::int64_t millis = GetMillis();
    const std::int64_t after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(millis, before);
    // GetMillis may round up while duration_cast cuts off. At 10.6 ms it can give 11 where both
    // readings give 10, hence the 1.
    EXPECT_LE(millis, after + 1);
}

// Only the lower bound is checked, with 2 ms of slack, since a busy machine may stretch the pauses
// to any length.
TEST(PiecePacerTest, ManyPausesCostAboutOneMillisecondEach) {
    PiecePacer pacer;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        pacer.pause();
    const auto spent = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(spent, 198ms);
}

} // namespace
} // namespace km
