// Package rows built on a plain owner widget, with the table they write into.
#include "app/package_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include <memory>

using namespace km;
using namespace km::app;

class PackageRowsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> owner;
    std::unique_ptr<DownloadTable> table;
    // Counts the calls of the rows' change callback, including the one made while a row is being
    // built.
    int changes = 0;

    // Marks the entry as used and stores the catalogue state before the row is built, because
    // createPackageRow() makes the first selection and the callback then writes to that entry.
    // From then on iState holds the chosen list index and no longer the catalogue state.
    void addRow(int index, int state, const QString& title = QStringLiteral("Pkg (1) 1 MB")) {
        table->at(static_cast<std::size_t>(index)).InUse = true;
        table->at(static_cast<std::size_t>(index)).iState = state;
        createPackageRow(owner.get(), index, state, title, [this](QComboBox* sender) {
            ++changes;
            applyChoice(owner.get(), *table, sender);
        });
    }
    TqdDownload& entry(int i) { return table->at(static_cast<std::size_t>(i)); }

private slots:
    // Runs before each data row as well as each test, so every case starts with an empty owner, a
    // fresh table and a count of zero.
    void init() {
        owner = std::make_unique<QWidget>();
        owner->resize(593, 323);
        table = std::make_unique<DownloadTable>();
        changes = 0;
    }
    // Destroys the rows while the table still exists, since their callbacks refer to it.
    void cleanup() { owner.reset(); }

    void initialStateByCatalogueState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("item0");
        QTest::addColumn<QString>("item1");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("dState");
        QTest::addColumn<uint>("colour");
        QTest::newRow("new") << int(kNotInstalled) << "INSTALL"
                             << "SKIP" << int(kChoiceInstall) << int(kPending) << uint(0xFF000000);
        QTest::newRow("update") << int(kOtherVersionInstalled) << "UPDATE"
                                << "SKIP" << int(kChoiceInstall) << int(kPending) << uint(0xFF000000);
        QTest::newRow("up-to-date") << int(kThisVersionInstalled) << "RE-INSTALL"
                                    << "UP-TO-DATE" << int(kChoiceSkip) << int(kSkipped) << uint(0xFF767676);
    }
    void initialStateByCatalogueState() {
        QFETCH(int, state);
        QFETCH(QString, item0);
        QFETCH(QString, item1);
        QFETCH(int, selected);
        QFETCH(int, dState);
        QFETCH(uint, colour);

        addRow(0, state);

        QComboBox* choice = findChoiceList(owner.get(), 0);
        QVERIFY(choice);
        QCOMPARE(choice->count(), 2);
        QCOMPARE(choice->itemText(0), item0);
        QCOMPARE(choice->itemText(1), item1);
        QCOMPARE(choice->currentIndex(), selected);
        // The initial selection is one change, handled at once.
        QCOMPARE(changes, 1);
        QCOMPARE(int(choiceOf(entry(0))), selected);
        QCOMPARE(int(entry(0).dState), dState);
        QCOMPARE(titleColour(findTitleLabel(owner.get(), 0)), QRgb(colour));
    }

    void fourControlsWithTagsAndPlaces() {
        // Index 200 shows that tags and positions hold far below the visible part of the 323 pixel
        // high owner.
        for (int i : {0, 1, 200})
            addRow(i, 0, QStringLiteral("Row %1 (1.0) 2 MB").arg(i));

        const QObjectList children = owner->children();
        // Three rows of four controls, all direct children of the owner.
        QCOMPARE(children.size(), 12);
        // Creation order: title, choice list, status label, progress bar.
        QVERIFY(qobject_cast<QLabel*>(children[0]));
        QVERIFY(qobject_cast<QComboBox*>(children[1]));
        QVERIFY(qobject_cast<QLabel*>(children[2]));
        QVERIFY(qobject_cast<QProgressBar*>(children[3]));

        // A row's y is 10 + 20 * index, so index 200 gives 10 + 4000 = 4010.
        const int ys[] = {10, 30, 4010};
        const int indexes[] = {0, 1, 200};
        for (int k = 0; k < 3; ++k) {
            const int i = indexes[k];
            QLabel* title = findTitleLabel(owner.get(), i);
            QComboBox* choice = findChoiceList(owner.get(), i);
            QLabel* status = findStatusLabel(owner.get(), i);
            QProgressBar* progress = findProgressBar(owner.get(), i);
            QVERIFY(title && choice && status && progress);
            // Title and status are both labels with the same tag. The tag string tells them apart:
            // "X" on the title, empty on the status label.
            QVERIFY(title != status);
            for (QWidget* w : std::initializer_list<QWidget*>{title, choice, status, progress})
                QCOMPARE(controlTag(w), i);
            QCOMPARE(controlTagString(title), QStringLiteral("X"));
            QCOMPARE(controlTagString(status), QString());
            QCOMPARE(title->pos(), QPoint(120, ys[k]));
            // Choice list, status label and progress bar share one place, so only one of them
            // should show at a time; a new row starts with the choice list.
            QCOMPARE(choice->pos(), QPoint(10, ys[k]));
            QCOMPARE(choice->height(), 18);
            QCOMPARE(status->pos(), QPoint(10, ys[k]));
            QCOMPARE(progress->pos(), QPoint(10, ys[k]));
            QVERIFY(progress->height() <= 20); // never reaches into the next row
            QCOMPARE(title->text(), QStringLiteral("Row %1 (1.0) 2 MB").arg(i));
            QVERIFY(title->width() >= title->sizeHint().width());
            QCOMPARE(status->text(), QStringLiteral("Pending"));
            QVERIFY(!title->isHidden());
            QVERIFY(!choice->isHidden());
            QVERIFY(status->isHidden());
            QVERIFY(progress->isHidden());
            QCOMPARE(progress->minimum(), 0);
            QCOMPARE(progress->maximum(), 100);
            QCOMPARE(progress->value(), 0);
        }
    }

    void rowLabelsKeepTheirOwnFont() {
        QFont big = owner->font();
        big.setPointSize(31);
        big.setItalic(true);
        addRow(0, 0);
        // The owner's font is changed after the row is built, because children take over any font
        // attribute they haven't set themselves. Size and italics stay as they were only if the
        // labels fixed both.
        owner->setFont(big);
        QLabel* title = findTitleLabel(owner.get(), 0);
        QLabel* status = findStatusLabel(owner.get(), 0);
        QVERIFY(title->font().pointSize() != 31);
        QVERIFY(!title->font().italic());
        QVERIFY(status->font().pointSize() != 31);
    }

    void choicesWriteTheEntry() {
        addRow(0, kThisVersionInstalled);
        QComboBox* choice = findChoiceList(owner.get(), 0);
        QLabel* title = findTitleLabel(owner.get(), 0);

        choice->setCurrentIndex(kChoiceInstall); // RE-INSTALL
        QCOMPARE(int(choiceOf(entry(0))), int(kChoiceInstall));
        QCOMPARE(titleColour(title), QRgb(0xFF000000));
        // Going back to the first choice leaves the entry marked skipped.
        QCOMPARE(int(entry(0).dState), int(kSkipped));

        addRow(1, kNotInstalled);
        choice = findChoiceList(owner.get(), 1);
        title = findTitleLabel(owner.get(), 1);
        choice->setCurrentIndex(kChoiceSkip); // SKIP
        QCOMPARE(int(choiceOf(entry(1))), int(kChoiceSkip));
        QCOMPARE(int(entry(1).dState), int(kSkipped));
        QCOMPARE(titleColour(title), QRgb(0xFF767676));
        choice->setCurrentIndex(kChoiceInstall); // INSTALL again
        QCOMPARE(int(choiceOf(entry(1))), int(kChoiceInstall));
        QCOMPARE(titleColour(title), QRgb(0xFF000000));

        // Selecting the selected item is no change.
        const int before = changes;
        choice->setCurrentIndex(0);
        QCOMPARE(changes, before);
    }

    void choiceWithoutTitleChangesOnlyTheEntry() {
        addRow(0, kNotInstalled);
        delete findTitleLabel(owner.get(), 0);
        QComboBox* choice = findChoiceList(owner.get(), 0);
        choice->setCurrentIndex(kChoiceSkip);
        QCOMPARE(int(choiceOf(entry(0))), int(kChoiceSkip));
        QCOMPARE(int(entry(0).dState), int(kSkipped));
    }

    // Two rows may carry the same index; the search goes in creation order and the older title
    // wins.
    void findsTheFirstTitleOfAnIndex() {
        addRow(0, 0, QStringLiteral("first"));
        addRow(0, 0, QStringLiteral("second"));
        QCOMPARE(findTitleLabel(owner.get(), 0)->text(), QStringLiteral("first"));
    }

    void destroyingRowsKeepsOtherControls() {
        auto* other = new QWidget(owner.get());
        // The loop index is also the catalogue state, so the rows cover new, update and up to
        // date.
        for (int i = 0; i < 3; ++i)
            addRow(i, i);
        destroyPackageRows(owner.get());
        // No event loop runs in between, so the controls have to be deleted at once; with
        // deleteLater() they would still be counted here.
        QCOMPARE(owner->children().size(), 1);
        QCOMPARE(owner->children().first(), other);
        QCOMPARE(findTitleLabel(owner.get(), 0), nullptr);
    }
};

// Supplies a main() with its own QApplication, which has to exist before init() creates the first
// widget.
QTEST_MAIN(PackageRowsTest)
#include "package_rows_test.moc"
