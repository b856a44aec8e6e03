// A connect that builds a full package list against the reference download
// service on loopback: time from the click to the summary, and the share of
// it spent waiting for the service thread's text fetches.
//
// km_bench_connect [rounds]
#include "app/connect_click.h"
#include "app/package_rows.h"
#include "session/key_store_worker.h"
#include "testkit/window_rig.h"
#include "transfer/service_thread.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace km;
using namespace std::chrono_literals;

namespace {

double ms(std::chrono::nanoseconds d) {
    // The floating-point period keeps the fraction: 1,500,000 ns gives 1.5.
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's rounds keep their order. With an even count it takes the
// upper middle value: four values give the third. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Text that is not a number reads as 0 and is lifted to 1, so the medians have at least one
    // value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int offered = kTableSize + 9; // more than the list holds

    test::WindowRig rig;
    rig.makeDataFolder();
    std::vector<std::string> manifest;
    for (int i = 0; i < offered; ++i) {
        const std::string id = std::string("P").append(std::to_string(1000 + i));
        rig.package({id, "Package " + std::to_string(i), "1.0", "12 MB", {}, std::string(900, 'x'), {}});
        manifest.push_back(id);
    }
    rig.customer({"BENCH-1", "Bench", "bench@example.org", manifest, {}});
    auto window = rig.open(true);
    if (window->startupAborted()) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    (void)QTest::qWaitForWindowExposed(window.get());

    std::vector<double> totals;
    std::vector<double> waits;
    std::vector<double> shares;
    std::printf("round  rows  click->summary ms  fetch wait ms  fetches  fetch share\n");
    for (int r = 0; r < rounds; ++r) {
        // click() does nothing on a disabled button, so each round enables it first.
        window->bConnect->setEnabled(true);
        window->ekey->setText(QStringLiteral("BENCH-1"));
        window->bConnect->click();
        // Read as soon as click() returns, with no event loop in between: the connect has to be
        // complete by then.
        const app::ConnectTimings& t = app::lastConnectTimings();
        int rows = 0;
        // Rows are numbered from 0, so the first index without a title label is the row count.
        while (app::findTitleLabel(window->sboxContent, rows) != nullptr)
            ++rows;
        // A connect that stopped early would look fast, so a wrong row count or status ends the
        // run before its times join the medians.
        if (rows != kTableSize || !window->lStatus->text().startsWith(QStringLiteral("New files"))) {
            std::fprintf(stderr, "connect did not build the list: %d rows, status %s\n", rows,
                         qPrintable(window->lStatus->text()));
            return 1;
        }
        totals.push_back(ms(t.total));
        waits.push_back(ms(t.fetchWait));
        shares.push_back(ms(t.fetchWait) / ms(t.total));
        std::printf("%5d  %4d  %17.1f  %13.1f  %7d  %10.1f%%\n", r + 1, rows, ms(t.total), ms(t.fetchWait),
                    t.fetches, 100.0 * shares.back());
        // Lay out and paint the new rows before the next round, as the event loop would.
        QTest::qWait(50);
    }
    // The share is the median of the rounds' own shares, not the quotient of the two medians.
    // Waits of 10, 20 and 60 ms in totals of 100, 50 and 200 give shares of 10, 40 and 30%, so 30%
    // is printed, where the quotient would be 20%.
    std::printf("median: click->summary %.1f ms, fetch wait %.1f ms, fetch share %.1f%%\n", median(totals),
                median(waits), 100.0 * median(shares));

    window->close();
    waitForRememberedKeys(10s);
    return 0;
}
