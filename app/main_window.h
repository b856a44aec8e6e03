// The main window `formD`: its controls, its start-up and close handlers, and
// the slots of every control's event. Handlers live in files of their own.
#pragma once

#include "app/window_services.h"
#include "session/manager_session.h"
#include "session/service_requests.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>

class QGraphicsDropShadowEffect;
class QLabel;
class QLineEdit;
class QPushButton;
class QComboBox;
class QScrollArea;
class QTimer;

namespace km {
class TqdDLThread;
class IniFile;
} // namespace km

namespace km::app {

class ShapeLine;
class ShapeRect;
class SpokenStatus;
class StatusAnnouncer;
class UninstallWorker;

class TformD : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and runs the start-up sequence (FormCreate). When the
    // start-up ended the program, startupAborted() is true and the window must
    // not be shown.
    explicit TformD(WindowServices services, QWidget* parent = nullptr);
    ~TformD() override;

    bool startupAborted() const { return startupAborted_; }
    // True once the show-time checks have run (whatever their outcome).
    bool showChecksDone() const { return showChecksDone_; }

    // 1 busy cursor for the whole application, 0 the default cursor, else nothing.
    void ChangeCursor(int mode);
    // Opens `target` with the system's opener and waits for it.
    void RunShell(const QString& target);

    // Fields shared with the connect flow and the timer.
    bool Connecting = false;
    QString CurVersion;
    QString ServerStatus;
    QString UserName;
    std::unique_ptr<IniFile> ilog; // the installation record while a connect holds it open
    // The endpoints, the customer key, the package base URL and the reference list.
    CatalogueContext catalogue;
    // The session's service thread, once the start-up has started it.
    TqdDLThread* dlThread = nullptr;
    WindowServices services;

    // Controls, in the order they are created.
    ShapeRect* Rectangle2 = nullptr;
    QTimer* Timer1 = nullptr;
    QScrollArea* sbox = nullptr;
    QWidget* sboxContent = nullptr; // the rows' parent inside sbox; grow it for more rows
    ShapeRect* Rectangle1 = nullptr;
    ShapeRect* RoundRect1 = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bConnect = nullptr;
    QPushButton* bInstall = nullptr;
    QPushButton* bExit = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lCustomer = nullptr;
    QLabel* lStatus = nullptr;
    QPushButton* bUninstall = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* ekey = nullptr;
    ShapeLine* Line1 = nullptr;
    QPushButton* bSkipAll = nullptr;
    QPushButton* bReinstallAll = nullptr;
    QGraphicsDropShadowEffect* ShadowEffect1 = nullptr;
    QGraphicsDropShadowEffect* ShadowEffect2 = nullptr;
    QGraphicsDropShadowEffect* ShadowEffect3 = nullptr;
    QGraphicsDropShadowEffect* ShadowEffect4 = nullptr;
    // Speaks status messages to a screen reader without taking the focus.
    StatusAnnouncer* Announcer = nullptr;
    std::unique_ptr<SpokenStatus> Speech;

    // True while Uninstall's removal runs on its worker.
    bool uninstallRunning() const { return uninstall_ != nullptr; }

public slots:
    void FormCreate();
    void FormShow();
    void FormClose();
    void Timer1Timer();
    void bConnectClick();
    // Change handler of every package row's choice list (also for changes the program makes).
    void cbChange(QComboBox* sender);
    void bInstallClick();
    void bCancelClick();
    void bExitClick();
    void bUninstallClick();
    void bSkipAllClick();
    void bReinstallAllClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void buildBackground();
    void buildCommandArea();
    void buildTitleAndKey();
    void buildListButtons();
    void applyNoFocusGlow();
    void connectHandlers();
    void placeInScreenCentre();
    void runStartup();
    // False when an install run is active and the user answers No to the
    // question whether to exit all the same.
    bool exitConfirmed();
    // Uninstall after its question: the removal on a worker, polled until it ends.
    void startUninstall();
    void pollUninstall();

    // The start-up, the service thread's life and the instance lock; it ends
    // before the services it reads.
    ManagerSession session_{services};
    bool startupAborted_ = false;
    bool showPending_ = true;
    bool showChecksDone_ = false;
    bool closed_ = false;
    std::string lastTickError_; // the refresh timer's last logged error, until a tick succeeds
    std::unique_ptr<UninstallWorker> uninstall_;
    QTimer* uninstallPoll_ = nullptr;
    QList<QPointer<QWidget>> heldControls_; // disabled by the running uninstall
    std::string statusBeforeUninstall_;
    long uninstallSpoken_ = 0;
};

} // namespace km::app
