// A window test class whose tests share one window: a rig with its data
// folder and the window opened, not shown, once for the whole class.
#pragma once

#include "testkit/window_rig.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace km::test {

class SharedWindowTest : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<WindowRig> rig_;
    std::unique_ptr<app::TformD> window_;

private slots:
    void initTestCase() {
        rig_ = std::make_unique<WindowRig>();
        rig_->makeDataFolder();
        window_ = rig_->open(false);
        QVERIFY(!window_->startupAborted());
    }
    void cleanupTestCase() {
        window_.reset();
        rig_.reset();
    }
};

} // namespace km::test
