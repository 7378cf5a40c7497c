// "Rescan..." in the main window as a user meets it: the source dialog with the recorded source,
// the reading window and its stop button, the report with "Apply" and "Discard", and the tree
// with the disc updated and selected.
#include "support/DocumentXml.h"
#include "support/ReadGate.h"
#include "support/TreeTestSupport.h"

#include "addrescan/ReadingWindow.h"
#include "addrescan/RescanDialog.h"
#include "reader/DiscRescan.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

using namespace apptest;

namespace {

// Returns the first top-level ReadingDiscWindow found, or nullptr if there is none; the tests call
// isVisible() on the result, so the window must already exist as a top-level widget when they
// look.
ReadingDiscWindow* ReadingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<ReadingDiscWindow*>(w))
            return form;
    return nullptr;
}

// What the report showed.
struct Seen {
    QStringList lines;
    QString summary;
    bool warning = false;
    // True only when the dialog run under the report's name really was a RescanReportDialog; lines
    // is filled only in that case.
    bool shown = false;
};

// Records what the report showed, then clicks the named button ("ApplyButton" or "DiscardButton")
// and returns the dialog's result, as a real exec() would. seen is captured by reference, so it
// must outlive the queued script.
ScriptedDialogService::DialogScript ReportUser(Seen& seen, const QString& button) {
    return [&seen, button](QDialog& d) {
        auto* report = qobject_cast<RescanReportDialog*>(&d);
        seen.shown = report != nullptr;
        if (report)
            seen.lines = report->Lines();
        seen.summary = d.findChild<QLabel*>("SummaryLabel")->text();
        // isHidden() reflects only whether the label itself was hidden, not whether the dialog
        // window is on screen, so it still gives the answer for a scripted dialog.
        seen.warning = !d.findChild<QLabel*>("WarningLabel")->isHidden();
        d.findChild<QPushButton*>(button)->click();
        return d.result();
    };
}

// Accepts the source dialog as it comes, after checking what it preselected.
ScriptedDialogService::DialogScript SourceUser(QString& directory, bool& filenames,
                                               QString& radio) {
    // The three outputs are captured by reference and filled before anything is clicked, so the
    // test can check what was preselected even when the dialog is rejected.
    return [&](QDialog& d) {
        // Keeps the name of whichever of the two radio buttons is checked; if neither is, radio
        // keeps its earlier value.
        for (const char* name : {"SystemItemRadioButton", "CustomDirectoryRadioButton"})
            if (d.findChild<QRadioButton*>(QLatin1String(name))->isChecked())
                radio = QLatin1String(name);
        directory = d.findChild<QComboBox*>("RootFromHistoryComboBox")->currentText();
        filenames = d.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->isChecked();
        QPushButton* rescan = d.findChild<QPushButton*>("AddButton");
        // The add dialog is only accepted when its button reads "&Rescan". Otherwise it is
        // rejected without a click, no report follows, and seen.shown stays false.
        if (rescan->text() != QStringLiteral("&Rescan"))
            return int(QDialog::Rejected);
        rescan->click();
        return d.result();
    };
}

} // namespace

class TestDiscRescan : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    // Rebuilt from scratch in each init(), so every test starts from the same small tree.
    QString tree_;
    std::unique_ptr<Session> s;
    // Holds a read where a test acts; it outlives the session, whose reader calls it.
    std::unique_ptr<ReadGate> gate_;

    // Adds tree_ as a disc titled "Mine" through the add dialog.
    void AddDisc(bool filenames) {
        // The memo "a\nb" comes back from the document as "a\\r\\nb" (checked in rescan), so the
        // line break is stored escaped as CRLF.
        AddFolder(*s, {tree_, QStringLiteral("Mine"), filenames, QStringLiteral("Verbatim"),
                       QStringLiteral("a\nb")});
    }

private slots:
    // Each test gets a fresh tree: folders a, a/b and c, with files x, a/y, a/b/z and c/w.
    void init() {
        QVERIFY(temp_.isValid());
        tree_ = temp_.filePath(QStringLiteral("disc"));
        QDir(tree_).removeRecursively();
        for (const char* dir : {"a/b", "c"})
            MakeDir(tree_ + QLatin1Char('/') + QLatin1String(dir));
        for (const char* file : {"x", "a/y", "a/b/z", "c/w"})
            MakeFile(tree_ + QLatin1Char('/') + QLatin1String(file));
        // The old gate is replaced only here, after cleanup() has destroyed the previous session,
        // whose reader may still call it.
        gate_ = std::make_unique<ReadGate>();
        s = std::make_unique<Session>();
    }
    // Fails the test if a queued dialog was never asked for. Then the session is destroyed before
    // the next init().
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // Each row gives the file changes made after the disc was added, the report lines expected,
    // whether the warning label shows, and the button pressed.
    void rescan_data() {
        QTest::addColumn<QStringList>("change"); // "rm P", "mkdir P", "touch P", "mv A B"
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("button");
        QTest::newRow("nothing changed")
            << QStringList{} << QStringList{"No folder or file was added or removed."} << false
            << "ApplyButton";
        // Report lines come sorted by path, with folders ending in "/". For example "+ /a/b/z2"
        // comes before "+ /n/" and "+ /n/f".
        QTest::newRow("added") << QStringList{"mkdir n", "touch n/f", "touch a/b/z2"}
                               << QStringList{"+ /a/b/z2", "+ /n/", "+ /n/f"} << false
                               << "ApplyButton";
        // A renamed folder shows as its new name and contents added and the old ones removed.
        // "/a/B/" sorts before "/a/b/" because upper case comes first in code order.
        QTest::newRow("removed and renamed")
            << QStringList{"rm x", "mv a/b a/B"}
            << QStringList{"+ /a/B/", "+ /a/B/z", "- /a/b/", "- /a/b/z", "- /x"} << false
            << "ApplyButton";
        // "rm a/b" removes the folder recursively, so its file z is listed as removed too.
        QTest::newRow("folder emptied")
            << QStringList{"rm a/b", "rm a/y"} << QStringList{"- /a/b/", "- /a/b/z", "- /a/y"}
            << false << "ApplyButton";
        // Nothing of the old tree stays, only "new" is added, and for this row the warning label
        // is expected to show.
        QTest::newRow("another disc, applied")
            << QStringList{"rm a", "rm c", "rm x", "touch new"}
            << QStringList{"- /a/", "- /a/b/", "- /a/b/z", "- /a/y",
                           "- /c/", "- /c/w",  "+ /new",   "- /x"}
            << true << "ApplyButton";
        // A tab in a file name appears in the report as a backslash followed by "t".
        QTest::newRow("discarded")
            << QStringList{"rm x", "touch tab\there"} << QStringList{"+ /tab\\there", "- /x"}
            << false << "DiscardButton";
    }
    void rescan() {
        QFETCH(QStringList, change);
        QFETCH(QStringList, lines);
        QFETCH(bool, warning);
        QFETCH(QString, button);
        MainWindow& form = s->Start();
        AddDisc(true);
        // This view is taken before the rescan; after Apply the same view is read again to check
        // the updated disc.
        const DiscView disc = form.Session().Document().Discs().Disc(0);
        QCOMPARE(QString::fromStdString(RecordedSource(disc).Path),
                 QFileInfo(tree_).canonicalFilePath());
        const DiscView copy = disc;
        // Snapshot of the document text, used to prove that "Discard" leaves it byte for byte as
        // it was.
        const std::string before = Xml(form.Session().Document());
        // Highest folder ID before the rescan. Folders that stay keep IDs at or below it, and new
        // ones get IDs above it.
        const unsigned long lastId = ReadCounter(form.Session().Document().LastDirectoryID());
        // Clears the flag so that a later Modified() can only come from the rescan.
        form.Session().SetModified(false);

        for (const QString& step : change) {
            // Steps are split on single spaces: field 0 is the verb, field 1 the path, and for
            // "mv" field 2 the target. The tab in "tab\there" stays inside the path.
            const QString verb = step.section(QLatin1Char(' '), 0, 0);
            const QString path = tree_ + QLatin1Char('/') + step.section(QLatin1Char(' '), 1, 1);
            if (verb == QLatin1String("rm")) {
                if (QFileInfo(path).isDir())
                    QVERIFY(QDir(path).removeRecursively());
                else
                    QVERIFY(QFile::remove(path));
            } else if (verb == QLatin1String("mkdir")) {
                MakeDir(path);
            } else if (verb == QLatin1String("touch")) {
                MakeFile(path);
            } else {
                // Any verb other than rm, mkdir and touch is taken as "mv".
                QVERIFY(QDir().rename(path, tree_ + QLatin1Char('/') +
                                                step.section(QLatin1Char(' '), 2, 2)));
            }
        }

        QString directory, radio;
        bool filenames = false;
        Seen seen;
        // Queued in the order the program asks for them: first the source dialog, then the report.
        s->dialogs->QueueDialog("RescanDialogForm", SourceUser(directory, filenames, radio));
        s->dialogs->QueueDialog("RescanReportDialogForm", ReportUser(seen, button));
        s->Trigger("DiscRescanAction");

        // The recorded source is a folder, so the custom-directory choice is preselected with its
        // canonical path, and the file-names option is kept from when the disc was added.
        QCOMPARE(radio, QStringLiteral("CustomDirectoryRadioButton"));
        QCOMPARE(directory, QFileInfo(tree_).canonicalFilePath());
        QVERIFY(filenames);
        QVERIFY(seen.shown);
        QCOMPARE(seen.lines, lines);
        QCOMPARE(seen.warning, warning);
        QVERIFY(seen.summary.startsWith(QStringLiteral("Folders: ")));
        // After the read, the reading window is closed again and the main window is usable.
        QVERIFY(!ReadingWindow()->isVisible());
        QVERIFY(form.isEnabled());

        // Discarding must leave the document text and the modified flag exactly as they were.
        if (button == QLatin1String("DiscardButton")) {
            QCOMPARE(Xml(form.Session().Document()), before);
            QVERIFY(!form.Session().Modified());
            return;
        }
        QVERIFY(form.Session().Modified());
        // Apply replaces the tree but keeps the disc's own fields, and the root keeps ID 1.
        QCOMPARE(FromDocument(disc.Title()), QStringLiteral("Mine"));
        QCOMPARE(FromDocument(disc.Vendor()), QStringLiteral("Verbatim"));
        QCOMPARE(FromDocument(disc.Memo()), QStringLiteral("a\\r\\nb"));
        QCOMPARE(FromDocument(disc.ReadDate()), QStringLiteral("2024-02-29"));
        QCOMPARE(FromDocument(disc.Root().ID()), QStringLiteral("1"));
        // Folders that stayed keep their IDs; new ones come after the last.
        for (std::size_t i = 0; i < disc.Root().Directories().ItemCount(); ++i) {
            const DirectoryView dir = disc.Root().Directories().Directory(i);
            const unsigned long id = ReadCounter(dir.ID());
            // In every applied row, a and c are either kept or removed entirely, so any other
            // top-level folder here is new.
            if (dir.Name() == "a" || dir.Name() == "c")
                QVERIFY(id <= lastId);
            else
                QVERIFY(id > lastId);
        }
        // The tree shows the disc as it is now, selected.
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelTexts(tree), QStringList{"Mine"});
        QVERIFY(TopLevel(tree, 0)->isSelected());
        QCOMPARE(TopLevel(tree, 0)->childCount(), int(disc.Root().Directories().ItemCount()));
        QCOMPARE(Panel(form).front(), QStringLiteral("Mine"));
        // The current disc is the same disc that was rescanned.
        QCOMPARE(form.Session().CurrentDisc(), copy);
    }

    // The stop button halfway through the read: no report, and the disc as it was.
    void stopHalfway() {
        ReadGate& gate = *gate_;
        // Every reader the session creates is hooked to the gate before it runs, so the test can
        // hold it partway.
        s->prepareReader = [&gate](DirectoryReader& reader) { gate.HoldAt(reader, 0); };
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        AddDisc(true);
        // Adds 40 folders of 100 files each after the disc was added, so the rescan has plenty
        // left to read when it is held.
        for (int d = 0; d < 40; ++d)
            for (int f = 0; f < 100; ++f) {
                const QString dir = QStringLiteral("%1/big%2").arg(tree_).arg(d);
                MakeDir(dir);
                MakeFile(QStringLiteral("%1/f%2").arg(dir).arg(f));
            }
        form.Session().SetModified(false);
        const std::string before = Xml(form.Session().Document());
        QString directory, radio;
        bool filenames = false;
        s->dialogs->QueueDialog("RescanDialogForm", SourceUser(directory, filenames, radio));
        ReadingDiscWindow* reading = ReadingWindow();
        bool pressed = false;
        gate.Arm(200);
        // Runs while the rescan's modal read is going. Once the reading window is shown and the
        // gate reports the reader held, it clicks Stop and then releases the reader, which sees
        // the request as it goes on.
        AtEachMessagePass(&form, [&] {
            if (!reading->isVisible())
                return false;
            // If the hold never comes, Stop is not pressed, pressed stays false, and the check
            // after Trigger fails.
            if (!gate.WaitUntilHeld())
                return true;
            QTest::mouseClick(reading->StopReadingButton(), Qt::LeftButton);
            gate.Release();
            pressed = true;
            return true;
        });
        s->Trigger("DiscRescanAction");
        QVERIFY(pressed);
        QVERIFY(!reading->isVisible());
        QVERIFY(form.isEnabled());
        // A stopped read shows no report and leaves the document and its modified flag untouched.
        QCOMPARE(Xml(form.Session().Document()), before);
        QVERIFY(!form.Session().Modified());
        QVERIFY(s->Action(QStringLiteral("DiscRescanAction"))->isEnabled());
    }

    // Discs added before the source was recorded, or without file names; a virtual disc.
    void withoutSourceOrFilenames() {
        MainWindow& form = s->Start();
        AddDisc(false);
        DiscView disc = form.Session().Document().Discs().Disc(0);
        // Dropping the source attribute makes the disc look as if it was added before sources were
        // recorded; RebuildTree refreshes the window from the document.
        disc.DomNode().remove_attribute(kSourcePathAttribute);
        form.RebuildTree();
        QVERIFY(s->Action(QStringLiteral("DiscRescanAction"))->isEnabled());
        MakeDir(tree_ + QStringLiteral("/new"));

        Seen seen;
        // The disc was added without file names, so the checkbox must start unchecked; otherwise
        // the dialog is rejected.
        s->dialogs->QueueDialog("RescanDialogForm", [this](QDialog& d) {
            // Nothing recorded: the user names the folder.
            if (d.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->isChecked())
                return int(QDialog::Rejected);
            d.findChild<QRadioButton*>("CustomDirectoryRadioButton")->setChecked(true);
            d.findChild<QComboBox*>("RootFromHistoryComboBox")->setEditText(tree_);
            d.findChild<QPushButton*>("AddButton")->click();
            return d.result();
        });
        s->dialogs->QueueDialog("RescanReportDialogForm",
                                ReportUser(seen, QStringLiteral("ApplyButton")));
        s->Trigger("DiscRescanAction");
        // Only the new folder is reported, since no file names were kept. FileCount stays empty
        // and DirCount counts a, a/b, c and new.
        QCOMPARE(seen.lines, QStringList{"+ /new/"});
        disc = form.Session().Document().Discs().Disc(0);
        QCOMPARE(FromDocument(disc.FileCount()), QStringLiteral(""));
        QCOMPARE(FromDocument(disc.DirCount()), QStringLiteral("4"));
        // After the rescan, the folder the user named is recorded as the disc's source.
        QCOMPARE(QString::fromStdString(RecordedSource(disc).Path),
                 QFileInfo(tree_).canonicalFilePath());

        // A virtual disc has nothing to rescan.
        s->dialogs->QueueDialog("AddTreeDialogForm", [](QDialog& d) {
            d.findChild<QRadioButton*>("VirtualDiscRadioButton")->setChecked(true);
            d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(QStringLiteral("Virtual"));
            d.findChild<QPushButton*>("AddButton")->click();
            return d.result();
        });
        s->Trigger("DiscAddAction");
        QCOMPARE(Panel(form).front(), QStringLiteral("Virtual"));
        // The rescan action follows the selected disc: it is disabled for the virtual disc and
        // enabled again once "Mine" is clicked.
        QVERIFY(!s->Action(QStringLiteral("DiscRescanAction"))->isEnabled());
        Click(Tree(form), Node(Tree(form), {"Mine"}));
        QVERIFY(s->Action(QStringLiteral("DiscRescanAction"))->isEnabled());
    }

    // The volume with the recorded UUID is preselected, wherever it is mounted now.
    void recordedVolumePreselected() {
        // Two fake mounted volumes; MINE is mounted at tree_, which is not where its source was
        // recorded.
        s->environment.Volumes = [this] {
            return QList<Volume>{{QStringLiteral("OTHER"), QStringLiteral("/media/other"),
                                  QStringLiteral("iso9660"), QStringLiteral("/dev/sr1"), true},
                                 {QStringLiteral("MINE"), tree_, QStringLiteral("iso9660"),
                                  QStringLiteral("/dev/sr0"), true}};
        };
        s->environment.Identify = [this](const QString& mountPoint) {
            return mountPoint == tree_ ? VolumeIdentity{"MINE", "2024-02-29-00"}
                                       : VolumeIdentity{"OTHER", "1999"};
        };
        MainWindow& form = s->Start();
        AddDisc(true);
        // Records a mount point that no longer exists together with MINE's identity, so the volume
        // can only be found by its UUID.
        RecordSource(form.Session().Document().Discs().Disc(0),
                     {"/media/elsewhere", "MINE", "2024-02-29-00", true});
        int index = -1;
        bool systemItem = false;
        s->dialogs->QueueDialog("RescanDialogForm", [&](QDialog& d) {
            index = d.findChild<QComboBox*>("RootFromShellComboBox")->currentIndex();
            systemItem = d.findChild<QRadioButton*>("SystemItemRadioButton")->isChecked();
            // The disc's own title stays in the panel.
            if (d.findChild<QLineEdit*>("TitleLabeledEdit")->text() != QStringLiteral("Mine"))
                index = -2;
            // Rejecting ends the rescan before any read, so no report is queued.
            return int(QDialog::Rejected);
        });
        s->Trigger("DiscRescanAction");
        QCOMPARE(index, 2);
        QVERIFY(systemItem);
    }
};

QTEST_MAIN(TestDiscRescan)
#include "tst_discrescan.moc"
