// The window `formD` and its controls as they are before any handler runs.
#include "app/main_window.h"

#include "app/no_focus_glow_style.h"
#include "app/spoken_status.h"
#include "app/status_announcer.h"
#include "app/text_scale.h"
#include "app/uninstall_worker.h"
#include "app/window_accessibility.h"
#include "app/window_shapes.h"
#include "local/ini_file.h"
#include "transfer/service_thread.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Resources of a static library must be registered by hand; this cannot
// happen inside a namespace.
static void initAppResources() {
    Q_INIT_RESOURCE(app);
}

namespace km::app {

namespace {

constexpr int kClientWidth = 593;
constexpr int kClientHeight = 498;

// Every control carries an integer tag and a text tag, which the row and
// timer code read as the properties "tag" and "tagString".
template <typename T> T* named(T* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    control->setProperty("tag", 0);
    control->setProperty("tagString", QString());
    return control;
}

void setTextColour(QWidget* widget, QRgb argb) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(argb));
    widget->setPalette(palette);
}

void setFontPixels(QWidget* widget, QFont font, int pixels, bool bold) {
    font.setPixelSize(scaled(pixels));
    font.setBold(bold);
    widget->setFont(font);
}

// Narrows the label's letters (same family, size and weight) when the style's
// font is too wide for the label's box.
void narrowToFit(QLabel* label) {
    QFont font = label->font();
    auto advance = [&] { return QFontMetrics(font).horizontalAdvance(label->text()); };
    // Glyph widths do not scale exactly with the stretch: step down until it fits.
    for (int stretch = 99; stretch >= 50 && advance() > label->width(); --stretch)
        font.setStretch(stretch);
    label->setFont(font);
}

// A shadow drawn one unit away at 45 degrees (down and right). Softness 1
// blurs over 20 units; opacity is the colour's alpha.
QGraphicsDropShadowEffect* shadow(QWidget* target, const char* name, QColor colour, double softness,
                                  double opacity) {
    auto* effect = new QGraphicsDropShadowEffect(target);
    effect->setObjectName(QString::fromLatin1(name));
    const double angle = 45.0 * M_PI / 180.0;
    effect->setOffset(std::cos(angle), std::sin(angle));
    effect->setBlurRadius(softness * 20.0);
    colour.setAlphaF(static_cast<float>(opacity));
    effect->setColor(colour);
    target->setGraphicsEffect(effect);
    return effect;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, QRect geometry, int pixels) {
    auto* b = named(new QPushButton(QString::fromLatin1(text), parent), name);
    b->setGeometry(scaled(geometry));
    setFontPixels(b, QFont(), pixels, false);
    b->setAutoDefault(false);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* l = named(new QLabel(QString::fromLatin1(text), parent), name);
    // What the labels show later (replies of the service, file names) is
    // data: drawn as it stands, never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(scaled(geometry));
    return l;
}

} // namespace

TformD::TformD(WindowServices windowServices, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      services(std::move(windowServices)) {
    initAppResources();
    setObjectName(QStringLiteral("formD"));
    setWindowTitle(QStringLiteral("Korvane Manager"));
    setFixedSize(scaled(kClientWidth), scaled(kClientHeight));
    buildControls();
    connectHandlers();
    placeInScreenCentre();
    runStartup();
}

// The close does not wait for the service thread; the session's end does.
TformD::~TformD() = default;

// The controls are made in the order of their stacking: later siblings lie on
// top of earlier ones.
void TformD::buildControls() {
    buildBackground();
    buildCommandArea();
    buildTitleAndKey();
    buildListButtons();
    applyNoFocusGlow();
    Announcer = new StatusAnnouncer(this);
    Speech = std::make_unique<SpokenStatus>(*this, *Announcer);
    makeWindowAccessible(*this);
}

void TformD::buildBackground() {
    Rectangle2 = named(new ShapeRect(this), "Rectangle2");
    Rectangle2->setGeometry(scaled(QRect(0, 480, 593, 18)));
    Rectangle2->setGradientFromBottom(
        {{0.0, QColor::fromRgba(0xFFA0A0A0)}, {1.0, QColor::fromRgba(0xFFF6F5F5)}});

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(200);

    sbox = named(new QScrollArea(this), "sbox");
    sbox->setGeometry(scaled(QRect(0, 157, 593, 323)));
    sbox->setFrameShape(QFrame::NoFrame);
    sbox->setWidgetResizable(true);
    // The rows lie on a transparent content widget above the white Rectangle1.
    sbox->viewport()->setAutoFillBackground(false);
    sboxContent = new QWidget;
    sboxContent->setObjectName(QStringLiteral("sboxContent"));
    sbox->setWidget(sboxContent);
    sboxContent->setAutoFillBackground(false); // setWidget turned it on

    Rectangle1 = named(new ShapeRect(sbox), "Rectangle1");
    Rectangle1->setGeometry(scaled(QRect(0, 0, 593, 323)));
    Rectangle1->setFill(QColor::fromRgba(0xFFFFFFFF));
    Rectangle1->lower();

    RoundRect1 = named(new ShapeRect(this), "RoundRect1");
    RoundRect1->setGeometry(scaled(QRect(0, 0, 593, 156)));
    RoundRect1->setGradientFromBottom({{0.0, QColor::fromRgba(0xFFC0BEBE)},
                                       {0.15384616, QColor::fromRgba(0xFFE0DFDF)},
                                       {0.51923078, QColor::fromRgba(0xFFF9F9F9)},
                                       {0.94230771, QColor::fromRgba(0xFFFCFCFC)},
                                       {1.0, QColor::fromRgba(0xFFFFFFFF)}});
}

// The command buttons and the customer and status lines, on RoundRect1.
void TformD::buildCommandArea() {
    bCancel = button(RoundRect1, "bCancel", "Cancel", {240, 32, 80, 22}, 12);
    bCancel->setEnabled(false);
    bConnect = button(RoundRect1, "bConnect", "Connect", {64, 32, 80, 22}, 12);
    bInstall = button(RoundRect1, "bInstall", "Start Install", {152, 32, 80, 22}, 12);
    bInstall->setEnabled(false);
    bExit = button(RoundRect1, "bExit", "Exit", {416, 32, 80, 22}, 12);

    Label2 = label(RoundRect1, "Label2", "Label2", {465, 120, 120, 17});
    Label2->hide();

    lCustomer = label(RoundRect1, "lCustomer", "Click CONNECT to begin", {8, 98, 569, 17});
    setFontPixels(lCustomer, lCustomer->font(), 14, true);
    setTextColour(lCustomer, 0xFF000000);
    lCustomer->setWordWrap(false);
    ShadowEffect3 = shadow(lCustomer, "ShadowEffect3", QColor::fromRgba(0xFFF5FFFA), 0.0, 1.0);

    lStatus = label(RoundRect1, "lStatus", "N/A", {8, 116, 569, 17});
    setTextColour(lStatus, 0xFF252525);
    lStatus->setWordWrap(false);

    bUninstall = button(RoundRect1, "bUninstall", "Uninstall", {328, 32, 80, 22}, 12);
}

// The title, the footer, the logo and the key box with its caption and rule.
void TformD::buildTitleAndKey() {
    Label1 = label(this, "Label1", "KORVANE INSTALLATION MANAGER", {112, 8, 353, 17});
    setFontPixels(Label1, Label1->font(), 20, true);
    narrowToFit(Label1);
    setTextColour(Label1, 0xFFFFFFFF);
    ShadowEffect1 = shadow(Label1, "ShadowEffect1", QColor::fromRgba(0xFF000000), 0.15, 1.0);

    Label3 = label(this, "Label3", "", {24, 480, 545, 17});
    // Dark enough for 4.5:1 on the darkest part of the footer gradient (#A0A0A0).
    setTextColour(Label3, 0xFF363636);
    Label3->setAlignment(Qt::AlignCenter);
    ShadowEffect2 = shadow(Label3, "ShadowEffect2", QColor::fromRgba(0xFFF5FFFA), 0.0, 1.0);

    Image1 = label(this, "Image1", "", {528, 8, 57, 57});
    Image1->setPixmap(QPixmap(QStringLiteral(":/logo.png")));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setScaledContents(false);

    Label4 = label(this, "Label4", "Customer Key", {24, 66, 105, 17});
    setTextColour(Label4, 0xFF252525);
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    ekey = named(new QLineEdit(this), "ekey");
    ekey->setGeometry(scaled(QRect(136, 64, 369, 22)));

    Line1 = named(new ShapeLine(this), "Line1");
    Line1->setGeometry(scaled(QRect(0, 92, 593, 9)));
    Line1->setColour(QColor::fromRgba(0xFFEDEDED));
    ShadowEffect4 = shadow(Line1, "ShadowEffect4", QColor::fromRgba(0xFF000000), 0.1, 0.3);
}

// The two buttons above the list that set every row's choice at once.
void TformD::buildListButtons() {
    bSkipAll = button(this, "bSkipAll", "SET ALL TO SKIP", {352, 136, 104, 15}, 9);
    bSkipAll->hide();
    bReinstallAll = button(this, "bReinstallAll", "SET ALL TO RE-INSTALL", {464, 136, 121, 15}, 9);
    bReinstallAll->hide();
}

void TformD::applyNoFocusGlow() {
    // Made last, so it outlives every control that uses it.
    auto* style = new NoFocusGlowStyle;
    style->setParent(this);
    for (QWidget* w : std::initializer_list<QWidget*>{bCancel, bConnect, bInstall, bExit, bUninstall,
                                                      bSkipAll, bReinstallAll, ekey})
        w->setStyle(style);
}

void TformD::connectHandlers() {
    connect(Timer1, &QTimer::timeout, this, &TformD::Timer1Timer);
    connect(bConnect, &QPushButton::clicked, this, &TformD::bConnectClick);
    connect(bInstall, &QPushButton::clicked, this, &TformD::bInstallClick);
    connect(bCancel, &QPushButton::clicked, this, &TformD::bCancelClick);
    connect(bExit, &QPushButton::clicked, this, &TformD::bExitClick);
    connect(bUninstall, &QPushButton::clicked, this, &TformD::bUninstallClick);
    connect(bSkipAll, &QPushButton::clicked, this, &TformD::bSkipAllClick);
    connect(bReinstallAll, &QPushButton::clicked, this, &TformD::bReinstallAllClick);
}

void TformD::placeInScreenCentre() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TformD::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (showPending_) {
        showPending_ = false;
        // The checks may close the window; they run once the window is up.
        QTimer::singleShot(0, this, [this] {
            FormShow();
            showChecksDone_ = true;
        });
    }
}

void TformD::closeEvent(QCloseEvent* event) {
    if (!closed_) {
        // Every way of closing (Exit, the window manager, the session ending)
        // follows the Exit rules: asked while a run is active, and the run is
        // told to cancel before the window goes.
        if (!exitConfirmed()) {
            event->ignore();
            return;
        }
        if (dlThread)
            dlThread->dldCancel = true;
        closed_ = true;
        FormClose();
    }
    event->accept();
}

} // namespace km::app
