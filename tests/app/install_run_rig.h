// A window whose service thread has been stopped and whose timer is off, so
// that a test writes the thread's fields itself and runs the ticks it wants;
// with package rows built as a connect builds them.
#pragma once

#include "testkit/window_rig.h"

#include "testkit/privileged_runner_double.h"

#include <memory>
#include <vector>

namespace km::test {

class InstallRunRig {
public:
    InstallRunRig();
    ~InstallRunRig();

    // The window on the rig's temporary home, with the fixed system folders
    // (applications, AAX) moved inside it. Not a first run unless asked.
    app::TformD& open(bool firstRun = false);

    // One entry and row per catalogue state (0 new, 1 update, 2 up to date).
    void addRows(const std::vector<int>& catalogueStates);
    TqdDLThread& thread();

    std::string applications() const { return rig.home() + "/../Applications"; }
    std::string aaxSystem() const { return rig.aaxSystemFolder(); }

    WindowRig rig;
    std::shared_ptr<platform::PrivilegedRunnerDouble> privileged;
    std::unique_ptr<app::TformD> window;
};

} // namespace km::test
