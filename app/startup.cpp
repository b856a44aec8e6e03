// The start-up sequence (FormCreate) and the close steps (FormClose). The
// session runs the steps; the window shows what they give.
#include "app/main_window.h"

#include "app/message_box.h"
#include "local/side_files.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <string>

namespace km::app {

namespace {

class WindowStartupView final : public StartupView {
public:
    explicit WindowStartupView(TformD& form) : form_(form) {}

    void putRememberedKey(const std::string& key) override {
        form_.ekey->setText(QString::fromStdString(key));
    }
    void keepListScrollBars() override { form_.sbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); }
    void reportBq6Failure(const std::string& message) override {
        showMessageBox(&form_, BoxKind::Plain, QString::fromStdString(message));
    }
    void showFirstRun(bool firstRun) override { form_.bUninstall->setEnabled(!firstRun); }

private:
    TformD& form_;
};

} // namespace

void TformD::runStartup() {
    try {
        FormCreate();
    } catch (const std::exception& error) {
        // The start-up cannot go on without the step that failed: say what
        // happened and end the program.
        startupAborted_ = true;
        showMessageBox(this, BoxKind::Warning, QString::fromUtf8(error.what()));
    }
    // The handlers reach the service thread through this, also when a step
    // after its start failed.
    dlThread = session_.thread();
}

void TformD::FormCreate() {
    Connecting = false;
    catalogue = CatalogueContext{};
    catalogue.endpoints = services.endpoints;

    // A second manager is refused here (the box of runStartup), before the log.
    WindowStartupView view(*this);
    try {
        session_.startLocal(view);
    } catch (const SideFileError& error) {
        showMessageBox(this, BoxKind::Plain, QString::fromUtf8(error.what()));
        startupAborted_ = true;
        return;
    }
    const ServiceAnswers answers = session_.startService(view);
    // A failed fetch's "ERROR: " text stands for the answer, as it always did.
    CurVersion = QString::fromStdString(answers.curVersion.text());
    ServerStatus = QString::fromStdString(answers.serverStatus.text());
}

void TformD::FormClose() {
    Timer1->stop();
    session_.requestStop();
    catalogue.references.clear();
    catalogue.references.shrink_to_fit();
    session_.closeLog();
}

} // namespace km::app
