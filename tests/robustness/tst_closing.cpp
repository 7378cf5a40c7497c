// The main window closed at awkward moments: while a disc is read, and while one of its dialogs
// or the save question is open. Nothing crashes, the save question decides, and the datafile on
// disk is always the old or the new catalogue, complete.
#include "WildTree.h"
#include "WindowSteps.h"
#include "support/ReadGate.h"
#include "support/TreeTestSupport.h"

using namespace robustness;

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The disc titles of the catalogue in a datafile, or "(unreadable)".
QStringList DiscsInFile(const QString& path) {
    CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
    if (!doc)
        return {QStringLiteral("(unreadable)")};
    QStringList titles;
    for (std::size_t i = 0; i < doc.Discs().ItemCount(); ++i)
        titles << FromDocument(doc.Discs().Disc(i).Title());
    return titles;
}

QWidget* ReadingWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ReadingDiscForm"))
            return w;
    return nullptr;
}

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 300;

} // namespace

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class TestClosing : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;
    // Holds a read where a test acts; it outlives the session, whose reader calls it.
    std::unique_ptr<ReadGate> gate_;
    QString datafile_;
    QByteArray original_;

    // Starts the program with a datafile of two discs, "Music" and "Photos".
    MainWindow& StartWithTwoDiscs() {
        datafile_ = s->Path("c.shv");
        WriteCatalogue(datafile_, "Archive", {"Music", "Photos"});
        original_ = ReadBytes(datafile_);
        MainWindow& form = s->Start({datafile_});
        [&] { QVERIFY(QTest::qWaitForWindowExposed(&form)); }();
        return form;
    }

    static void AnswerRows() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("saved") << QMessageBox::Yes;
        QTest::newRow("not saved") << QMessageBox::No;
        QTest::newRow("close cancelled") << QMessageBox::Cancel;
    }

    // After the save question was answered: the window closed or not, and the datafile the new
    // catalogue (newDiscs), or untouched.
    void CheckOutcome(MainWindow& form, QMessageBox::StandardButton answer,
                      const QStringList& newDiscs) {
        if (answer == QMessageBox::Cancel) {
            QVERIFY(form.isVisible());
            QVERIFY(form.Session().Modified());
            QCOMPARE(s->EnabledActions(), kIdleModified);
        } else {
            QTRY_VERIFY(!form.isVisible());
        }
        if (answer == QMessageBox::Yes) {
            QVERIFY(!form.Session().Modified());
            QCOMPARE(DiscsInFile(datafile_), newDiscs);
        } else {
            QCOMPARE(ReadBytes(datafile_), original_);
        }
    }

private slots:
    void init() {
        gate_ = std::make_unique<ReadGate>();
        s = std::make_unique<Session>();
    }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // The window is closed as soon as the reading window is up: the read stops, keeps what it
    // found, and then the save question comes with the whole catalogue.
    void closedWhileADiscIsRead_data() { AnswerRows(); }
    void closedWhileADiscIsRead() {
        QFETCH(QMessageBox::StandardButton, answer);
        WildTree disk;
        for (int d = 0; d < kFolders; ++d) {
            const std::string folder = "folder " + std::to_string(d);
            disk.Dir({folder});
            for (int f = 0; f < kFilesPerFolder; ++f)
                disk.File({folder, "file " + std::to_string(f)});
        }
        ReadGate& gate = *gate_;
        s->prepareReader = [&gate](DirectoryReader& reader) { gate.HoldAt(reader, 100); };
        MainWindow& form = StartWithTwoDiscs();
        s->dialogs->QueueDialog("AddTreeDialogForm",
                                AddFolder(QFile::decodeName(disk.Root().c_str()), "New"));
        s->dialogs->QueueAnswer(answer);
        bool closeAsked = false, closedUnderTheRead = false;
        AtEachMessagePass(&form, [&] {
            QWidget* reading = ReadingWindow();
            if (!reading || !reading->isVisible())
                return false;
            if (!gate.WaitUntilHeld())
                return true;
            closedUnderTheRead = form.close();
            closeAsked = true;
            gate.Release();
            return true;
        });
        s->Trigger("DiscAddAction");
        QVERIFY(closeAsked);
        QVERIFY(!closedUnderTheRead);
        QVERIFY(!ReadingWindow()->isVisible());
        // The read stopped early and kept what it had found.
        const DiscView added = form.Session().Document().Discs().Disc(2);
        QCOMPARE(FromDocument(added.Title()), QStringLiteral("New"));
        QVERIFY(ReadCounter(added.FileCount()) < kFolders * kFilesPerFolder);
        // The close is repeated once the read has ended.
        QTRY_COMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
        CheckOutcome(form, answer, {"Music", "Photos", "New"});
    }

    // The window is closed while one of its dialogs is open (as a session that ends may ask
    // it), and the dialog is then cancelled; the save question decides as at any close.
    void closedWhileADialogIsOpen_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        const std::pair<const char*, const char*> dialogs[] = {
            {"DiscAddAction", "AddTreeDialogForm"},
            {"SearchAction", "SearchDialogForm"},
            {"DiscInfoAction", "DiscDialogForm"},
            {"FileInfoAction", "InfoDialogForm"}};
        const std::pair<const char*, QMessageBox::StandardButton> answers[] = {
            {"saved", QMessageBox::Yes},
            {"not saved", QMessageBox::No},
            {"close cancelled", QMessageBox::Cancel}};
        for (const auto& [action, dialog] : dialogs)
            for (const auto& [tag, answer] : answers)
                QTest::addRow("%s, %s", dialog, tag) << action << dialog << answer;
    }
    void closedWhileADialogIsOpen() {
        QFETCH(QString, action);
        QFETCH(QString, dialog);
        QFETCH(QMessageBox::StandardButton, answer);
        MainWindow& form = StartWithTwoDiscs();
        // A change to save: "Photos" removed.
        Click(Tree(form), Node(Tree(form), {"Photos"}));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Action("DiscRemoveAction")->trigger();
        QVERIFY(form.Session().Modified());
        Click(Tree(form), Node(Tree(form), {"Music"}));
        s->dialogs->QueueDialog(dialog, [&](QDialog& open) {
            open.show();
            form.close();
            open.reject();
            return open.result();
        });
        s->dialogs->QueueAnswer(answer);
        s->Action(action)->trigger();
        QCOMPARE(s->dialogs->DialogsRun(), QStringList{dialog});
        QCOMPARE(s->dialogs->MessageTexts().last(), kSaveQuestion);
        CheckOutcome(form, answer, {"Music"});
    }

    // The add-disc dialog is accepted after the window was closed from under it: the disc is
    // read into the closed window's catalogue, and the datafile is what the save question left.
    void addAcceptedAfterTheWindowClosed_data() { AnswerRows(); }
    void addAcceptedAfterTheWindowClosed() {
        QFETCH(QMessageBox::StandardButton, answer);
        WildTree disk;
        disk.Dir({"folder"});
        disk.File({"folder", "file"});
        MainWindow& form = StartWithTwoDiscs();
        Click(Tree(form), Node(Tree(form), {"Photos"}));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Action("DiscRemoveAction")->trigger();
        s->dialogs->QueueDialog(
            "AddTreeDialogForm",
            AddFolder(QFile::decodeName(disk.Root().c_str()), "Late", [&] { form.close(); }));
        s->dialogs->QueueAnswer(answer);
        s->Trigger("DiscAddAction");
        QCOMPARE(s->dialogs->MessageTexts().last(), kSaveQuestion);
        QCOMPARE(FromDocument(form.Session().Document().Discs().Disc(1).Title()),
                 QStringLiteral("Late"));
        QCOMPARE(ReadCounter(form.Session().Document().Discs().Disc(1).FileCount()), 1ul);
        QCOMPARE(form.isVisible(), answer == QMessageBox::Cancel);
        if (answer == QMessageBox::Yes)
            QCOMPARE(DiscsInFile(datafile_), QStringList{"Music"});
        else
            QCOMPARE(ReadBytes(datafile_), original_);
    }

    // A second close request while the save question of the first is still open is ignored:
    // one question, one outcome.
    void closedWhileTheSaveQuestionIsOpen() {
        MainWindow& form = StartWithTwoDiscs();
        Click(Tree(form), Node(Tree(form), {"Photos"}));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Action("DiscRemoveAction")->trigger();
        bool secondClosed = false;
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] { secondClosed = form.close(); });
        form.close(); // the save runs on the worker; the window closes at its end
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(s->dialogs->MessageTexts().mid(1), QStringList{kSaveQuestion});
        QCOMPARE(DiscsInFile(datafile_), QStringList{"Music"});
        QVERIFY(!form.Session().Modified());
        QVERIFY(secondClosed); // Qt takes a close from inside a close as done, unasked
    }
};

SHELVARIUM_APP_TEST_MAIN(TestClosing)

#include "tst_closing.moc"
