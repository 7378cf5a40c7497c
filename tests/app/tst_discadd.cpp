// "&Add" and "&Stop reading" in the main window as a user meets them: the add-disc dialog, the
// reading window over a disabled main window, the new disc in the tree with its fields and
// files, the stop button, and a close request that arrives while a disc is read.
#include "support/TreeTestSupport.h"

#include "addrescan/ReadingWindow.h"
#include "support/ReadGate.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

#include <functional>

using namespace apptest;

namespace {

// What the user does in the add-disc dialog.
struct Choice {
    // Object name of the radio button to check; the default reads from a typed directory.
    const char* radio = "CustomDirectoryRadioButton";
    // A null string leaves the history box untouched.
    QString directory; // typed into the history box
    bool includeFilenames = true;
    QString title = QStringLiteral("Backup 7");
    // Object name of the button that closes the dialog. It is a raw pointer, so the caller must
    // keep the text alive until the script has run.
    const char* leaveBy = "AddButton";
};

// The lambda captures a copy of choice, so the script stays valid when Exec runs it later. It
// fills every field, presses the chosen button, and returns whatever result that press left on the
// dialog.
ScriptedDialogService::DialogScript AddUser(const Choice& choice) {
    return [choice](QDialog& d) {
        d.findChild<QRadioButton*>(QLatin1String(choice.radio))->setChecked(true);
        if (!choice.directory.isNull())
            d.findChild<QComboBox*>("RootFromHistoryComboBox")->setEditText(choice.directory);
        d.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->setChecked(choice.includeFilenames);
        d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(choice.title);
        d.findChild<QLineEdit*>("VendorLabeledEdit")->setText(QStringLiteral("Verbatim"));
        d.findChild<QComboBox*>("MediaTypeComboBox")->setEditText(QStringLiteral("DVD-R"));
        d.findChild<QLineEdit*>("CreationDateLabeledEdit")->setText(QStringLiteral("2001-05-06"));
        d.findChild<QPlainTextEdit*>("DiscMemo")->setPlainText(QStringLiteral("first\nsecond"));
        d.findChild<QPushButton*>(QLatin1String(choice.leaveBy))->click();
        return d.result();
    };
}

// The reading window is a top-level widget that exists, hidden, from the start; nullptr is
// returned if none is found.
ReadingDiscWindow* ReadingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<ReadingDiscWindow*>(w))
            return form;
    return nullptr;
}

// Counts the times a window is shown.
class ShowCounter : public QObject {
public:
    int shown = 0;

protected:
    // Returning the base result passes the Show event on, so the window still handles it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shown;
        return QObject::eventFilter(watched, event);
    }
};

// Lets the root files be compared whatever order the file list shows them in.
QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

} // namespace

// The folder trees are built once for all tests in initTestCase. Each test gets a fresh gate and
// session in init, and cleanup checks the scripted dialogs before the session is destroyed.
class TestDiscAdd : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    // Root holds readme.txt and setup.exe; docs holds a.pdf and img/p.png; tools is empty. That
    // makes 3 directories and 4 files below the root.
    QString example_; // readme.txt, docs/a.pdf, docs/img/p.png, setup.exe, tools/
    // 40 × 250 = 10,000 files, so a read stopped while the gate holds it has clearly ended early.
    QString large_;   // 40 directories of 250 files
    std::unique_ptr<Session> s;
    // Holds a read where a test acts; it outlives the session, whose reader calls it.
    std::unique_ptr<ReadGate> gate_;

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        example_ = temp_.filePath(QStringLiteral("example"));
        MakeDir(example_ + QStringLiteral("/docs/img"));
        MakeDir(example_ + QStringLiteral("/tools"));
        MakeFile(example_ + QStringLiteral("/readme.txt"));
        MakeFile(example_ + QStringLiteral("/setup.exe"));
        MakeFile(example_ + QStringLiteral("/docs/a.pdf"));
        MakeFile(example_ + QStringLiteral("/docs/img/p.png"));
        large_ = temp_.filePath(QStringLiteral("large"));
        for (int d = 0; d < 40; ++d) {
            const QString dir = QStringLiteral("%1/d%2").arg(large_).arg(d);
            MakeDir(dir);
            for (int f = 0; f < 250; ++f)
                MakeFile(QStringLiteral("%1/f%2.dat").arg(dir).arg(f));
        }
    }
    void init() {
        // The gate is made before the session whose reader calls it, and the old one is only
        // replaced once the old session has been reset in cleanup.
        gate_ = std::make_unique<ReadGate>();
        s = std::make_unique<Session>();
    }
    void cleanup() {
        // Runs while the session, and with it its dialog service, still exists.
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // The worked example's tree added as a new disc, with and without file names.
    void addDirectory_data() {
        // One row types the directory plainly; the other adds a trailing "/" and turns file names
        // off, and that delimiter must not change the tree.
        QTest::addColumn<bool>("includeFilenames");
        QTest::addColumn<bool>("delimiter");
        QTest::newRow("with file names") << true << false;
        QTest::newRow("without file names, typed with a delimiter") << false << true;
    }
    void addDirectory() {
        QFETCH(bool, includeFilenames);
        QFETCH(bool, delimiter);
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ReadingDiscWindow* reading = ReadingWindow();
        QVERIFY(reading);
        // Before any add the reading window exists but is hidden.
        QVERIFY(!reading->isVisible());
        QCOMPARE(reading->StopReadingButton()->text(), QStringLiteral("&Stop reading"));

        Choice choice;
        choice.directory = example_ + (delimiter ? "/" : "");
        choice.includeFilenames = includeFilenames;
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(choice));

        // What the user sees while the disc is read.
        bool looked = false;
        bool mainDisabled = false, readingShown = false, stopEnabled = false;
        QString titleShown, statusShown;
        QStringList enabledWhileReading;
        // While the reading window is hidden, the lambda returns false only as long as no disc
        // exists, that is, before reading starts. Once the window is visible it records what the
        // user sees and returns true.
        AtEachMessagePass(&form, [&] {
            if (!reading->isVisible())
                return form.Session().Document().Discs().ItemCount() >
                       0; // not yet, or already over
            looked = true;
            mainDisabled = !form.isEnabled();
            readingShown = reading->isVisible();
            stopEnabled = reading->StopReadingButton()->isEnabled();
            titleShown = reading->DiscTitleLabel()->text();
            statusShown = form.statusBar()->currentMessage();
            enabledWhileReading = s->EnabledActions();
            return true;
        });
        s->Trigger("DiscAddAction");
        // These checks run as soon as Trigger returns, so the whole add, reading included, has
        // finished by then.
        QVERIFY(looked);
        QVERIFY(mainDisabled);
        QVERIFY(readingShown);
        QVERIFY(stopEnabled);
        QCOMPARE(titleShown, QStringLiteral("Backup 7"));
        QCOMPARE(statusShown, QStringLiteral("Reading disc information..."));
        QCOMPARE(enabledWhileReading, kBusy);

        // Afterwards: the windows restored, the new disc selected and open, the catalogue
        // modified.
        QVERIFY(!reading->isVisible());
        QVERIFY(form.isEnabled());
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        QVERIFY(form.Session().Modified());
        QTreeView* tree = Tree(form);
        // Only directories appear in the tree: docs with img below it, and tools. Files are not
        // shown.
        QCOMPARE(TreeLines(tree), (QStringList{"Backup 7", "  docs", "    img", "  tools"}));
        TreeNode discNode = Node(tree, {"Backup 7"});
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{discNode});
        QVERIFY(discNode->isExpanded());
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        // The panel shows the dialog's fields, the directory count 3 and the file count 4, which
        // stays empty when file names are not recorded, then the memo with its line break.
        QCOMPARE(Panel(form),
                 (QStringList{"Backup 7", "Verbatim", "DVD-R", "2001-05-06", "2024-02-29", "3",
                              includeFilenames ? "4" : "", "first\nsecond"}));
        const QStringList rootFiles =
            includeFilenames ? QStringList{"readme.txt", "setup.exe"} : QStringList();
        QCOMPARE(Sorted(FileList(form)), rootFiles);
        // IDs from 1 in the new catalogue: the root, then the three directories.
        QCOMPARE(FromDocument(form.Session().Document().LastDirectoryID()), QStringLiteral("4"));
        QCOMPARE(FromDocument(form.Session().Document().Discs().Disc(0).Root().ID()),
                 QStringLiteral("1"));
        // Clicking img shows its one file, while the panel still shows the disc the directory
        // belongs to.
        Click(tree, Node(tree, {"Backup 7", "docs", "img"}));
        const QStringList imgFiles = includeFilenames ? QStringList{"p.png"} : QStringList();
        QCOMPARE(FileList(form), imgFiles);
        QCOMPARE(Panel(form).front(), QStringLiteral("Backup 7"));
        // The label keeps the last directory read, a path inside example_, after the read ends.
        QVERIFY(reading->CurrentDirectoryLabel()->text().startsWith(example_));
    }

    // A second disc joins the first; the tree keeps its order and shows the new one.
    void secondDiscJoinsTheTree() {
        MainWindow& form = s->Start();
        Choice first;
        // Trace: Zeta is read from docs, so its root gets ID 1 and img gets 2. Alpha is read from
        // the empty tools folder, so its root gets 3.
        first.title = QStringLiteral("Zeta");
        first.directory = example_ + QStringLiteral("/docs");
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(first));
        s->Trigger("DiscAddAction");
        Choice second;
        second.title = QStringLiteral("Alpha");
        second.directory = example_ + QStringLiteral("/tools");
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(second));
        s->Trigger("DiscAddAction");
        QTreeView* tree = Tree(form);
        // The tree sorts Alpha before Zeta even though Alpha was added second, and the new disc is
        // the one selected.
        QCOMPARE(TreeLines(tree), (QStringList{"Alpha", "Zeta", "  img"}));
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{Node(tree, {"Alpha"})});
        QCOMPARE(Panel(form).front(), QStringLiteral("Alpha"));
        // The document keeps the order of adding, so Alpha is Disc(1) even though the tree shows
        // it first.
        QCOMPARE(FromDocument(form.Session().Document().Discs().Disc(1).Root().ID()),
                 QStringLiteral("3"));
    }

    // A virtual disc: no reading window, a disc without directories.
    void virtualDisc() {
        MainWindow& form = s->Start();
        ShowCounter counter;
        // The counter sits on the hidden reading window; zero shows proves a virtual disc is never
        // read.
        ReadingWindow()->installEventFilter(&counter);
        Choice choice;
        choice.radio = "VirtualDiscRadioButton";
        choice.title = QStringLiteral("Shelf copy");
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(choice));
        s->Trigger("DiscAddAction");
        QCOMPARE(counter.shown, 0);
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree), QStringList{"Shelf copy"});
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{Node(tree, {"Shelf copy"})});
        // A virtual disc has empty directory and file counts.
        QCOMPARE(Panel(form), (QStringList{"Shelf copy", "Verbatim", "DVD-R", "2001-05-06",
                                           "2024-02-29", "", "", "first\nsecond"}));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
    }

    // Cancel, and a source that is no directory: nothing changes.
    void nothingAdded_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("leaveBy");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("Cancel") << example_ << "CancelButton" << QStringList();
        QTest::newRow("missing directory") << "/no/such/folder"
                                           << "AddButton" << QStringList{"Invalid directory."};
        QTest::newRow("a file") << example_ + "/readme.txt"
                                << "AddButton" << QStringList{"Invalid directory."};
    }
    void nothingAdded() {
        QFETCH(QString, directory);
        QFETCH(QString, leaveBy);
        QFETCH(QStringList, messages);
        MainWindow& form = s->Start();
        // The bytes are kept in a local because Choice stores only a pointer; leave lives until
        // the test ends, long after Trigger has run the script.
        const QByteArray leave = leaveBy.toLatin1();
        Choice choice;
        choice.directory = directory;
        choice.leaveBy = leave.constData();
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(choice));
        // Ok is queued only for the rows that raise the message; in the Cancel row a message would
        // be reported as unexpected.
        if (!messages.isEmpty())
            s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("DiscAddAction");
        QCOMPARE(s->dialogs->MessageTexts(), messages);
        if (!messages.isEmpty())
            QCOMPARE(s->dialogs->Messages().front().icon, QMessageBox::Information);
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(0));
        // An empty last ID shows that no directory ID was handed out.
        QCOMPARE(FromDocument(form.Session().Document().LastDirectoryID()), QString());
        QCOMPARE(TopLevelCount(Tree(form)), 0);
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QVERIFY(form.isEnabled());
        QVERIFY(!ReadingWindow()->isVisible());
    }

    // The stop button, pressed as soon as the reading window is up: the read ends at once,
    // what was found stays, and the tree shows it.
    void stopButton() {
        ReadGate& gate = *gate_;
        // prepareReader hooks the gate into the reader the session creates, so the read pauses
        // where the gate holds it and the callback can act during the read.
        s->prepareReader = [&gate](DirectoryReader& reader) { gate.HoldAt(reader, 100); };
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ReadingDiscWindow* reading = ReadingWindow();
        Choice choice;
        choice.directory = large_;
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(choice));
        bool pressed = false;
        AtEachMessagePass(&form, [&] {
            if (!reading->isVisible())
                return form.Session().Document().Discs().ItemCount() > 0;
            // If the reader never reaches the hold, the lambda gives up; pressed then stays false
            // and the test fails.
            if (!gate.WaitUntilHeld())
                return true;
            // Stop is clicked before the gate is released, so the reader already sees the stop
            // when it resumes.
            QTest::mouseClick(reading->StopReadingButton(), Qt::LeftButton);
            gate.Release();
            pressed = true;
            return true;
        });
        s->Trigger("DiscAddAction");
        QVERIFY(pressed);
        QVERIFY(!reading->isVisible());
        QVERIFY(form.isEnabled());
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        QVERIFY(form.Session().Modified());
        const DiscView disc = form.Session().Document().Discs().Disc(0);
        const unsigned long files = ReadCounter(disc.FileCount());
        // Fewer than 10,000 files proves the read ended early; on failure QVERIFY2 prints the
        // count.
        QVERIFY2(files < 40 * 250, qPrintable(QString::number(files)));
        QCOMPARE(TopLevelTexts(Tree(form)), QStringList{"Backup 7"});
        QCOMPARE(Panel(form).front(), QStringLiteral("Backup 7"));
        // The disc node has exactly as many children as root directories were read, so the tree
        // matches the partial read.
        QCOMPARE(TopLevel(Tree(form), 0)->childCount(), int(disc.Root().Directories().ItemCount()));
    }

    // Closing the window while a disc is read: the read stops, and then the save question
    // comes over the catalogue with the disc as far as it was read.
    void closeWhileReading_data() {
        // No closes the window without saving; Cancel keeps it open.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("No") << int(QMessageBox::No) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
    }
    void closeWhileReading() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        ReadGate& gate = *gate_;
        s->prepareReader = [&gate](DirectoryReader& reader) { gate.HoldAt(reader, 100); };
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        ReadingDiscWindow* reading = ReadingWindow();
        Choice choice;
        choice.directory = large_;
        s->dialogs->QueueDialog("AddTreeDialogForm", AddUser(choice));
        int discsAtQuestion = -1;
        bool readOverAtQuestion = false;
        // Runs while the save question is up and records how many discs exist and whether the read
        // is fully over: not working, reading window hidden, main window enabled.
        s->dialogs->QueueAnswer(QMessageBox::StandardButton(answer), [&] {
            discsAtQuestion = int(form.Session().Document().Discs().ItemCount());
            readOverAtQuestion = !form.Working() && !reading->isVisible() && form.isEnabled();
        });
        bool closedAtOnce = true;
        AtEachMessagePass(&form, [&] {
            if (!reading->isVisible())
                return form.Session().Document().Discs().ItemCount() > 0;
            if (!gate.WaitUntilHeld())
                return true;
            // The close request during the read is refused, and the gate is released afterwards so
            // the reader can resume and stop. The question only comes later, hence the QTRY below.
            closedAtOnce = form.close();
            gate.Release();
            return true;
        });
        s->Trigger("DiscAddAction");
        QVERIFY(!closedAtOnce);
        QTRY_COMPARE(s->dialogs->Messages().size(), 1);
        QVERIFY(readOverAtQuestion); // no question while the read ran
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
        QCOMPARE(discsAtQuestion, 1);
        // QTRY because the window closes, or stays, only once the question has been answered.
        QTRY_COMPARE(form.isVisible(), !closes);
        QVERIFY(!reading->isVisible());
        QVERIFY(form.Session().Modified());
        // The placement is written by a close that went through, and only then.
        QFile settings(s->SettingsFile());
        // The settings file exists in both rows because the add dialog's choices are stored in it;
        // only the [GUI] group depends on the close.
        QVERIFY(settings.open(QIODevice::ReadOnly)); // the dialog's choices are in it anyway
        QCOMPARE(settings.readAll().contains("[GUI]"), closes);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestDiscAdd)
#include "tst_discadd.moc"
