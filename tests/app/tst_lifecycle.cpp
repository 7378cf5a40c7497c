// The life of the open catalogue as a user meets it: start-up, New, Open, Save, Save As and
// closing, with the questions asked, the window title, the commands' states and the files.
#include "support/AppTestSupport.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace apptest;

namespace {

// The document title arrives as UTF-8 data with a length, which is converted to a QString for
// comparison.
QString Title(const MainWindow& form) {
    return QString::fromUtf8(form.Session().Document().Title().data(),
                             qsizetype(form.Session().Document().Title().size()));
}

// This is the same conversion as Title, applied to one disc's title.
QString DiscTitle(const DiscView& disc) {
    return QString::fromUtf8(disc.Title().data(), qsizetype(disc.Title().size()));
}

} // namespace

// init and cleanup give every test function, and every data row, a fresh Session of its own.
class TestLifecycle : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // The window as start-up leaves it without a usable argument.
    void VerifyNewUntitled(const MainWindow& form, bool modified) {
        // The window title is checked together with the session's title, disc count, file name and
        // modified flag, which makes up the whole untitled state.
        QCOMPARE(form.windowTitle(), QStringLiteral("Untitled - Shelvarium"));
        QVERIFY(form.Session().Document());
        QCOMPARE(Title(form), QStringLiteral("Untitled"));
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(0));
        QVERIFY(form.Session().FileName().isEmpty());
        QCOMPARE(form.Session().Modified(), modified);
        QVERIFY(!form.Session().CurrentDisc());
        // The set of enabled commands depends only on whether the catalogue is modified.
        QCOMPARE(s->EnabledActions(), modified ? kIdleModified : kIdleClean);
        // No wait cursor and no status text remain, so any load or save has left its busy state.
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
    }

    // Starts with a.shv ("Archive", discs "First" and "Second") open and then changed.
    MainWindow& StartModifiedNamed() {
        // The in-memory title differs from the file's "Archive", so TitleInFile later shows
        // whether a save happened. The window title keeps "Archive" throughout.
        WriteCatalogue(s->Path("a.shv"), "Archive", {"First", "Second"});
        MainWindow& form = s->Start({s->Path("a.shv")});
        form.Session().Document().SetTitle("Changed in memory");
        form.Session().SetModified(true); // stands for any edit
        return form;
    }

private slots:
    // Each row gets its own Session, so queued answers and files never carry over between rows.
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        // The session's dialog check runs before the session is destroyed, once per row.
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // ---- Start-up ----

    void startWithoutUsableArgument_data() {
        // In the two-argument row, both files exist, so that row fails on the count alone and not
        // on a missing file.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no argument") << QStringList{};
        QTest::newRow("two arguments") << QStringList{"a.shv", "b.shv"};
        QTest::newRow("missing file") << QStringList{"missing.shv"};
        QTest::newRow("a folder") << QStringList{"."};
    }
    void startWithoutUsableArgument() {
        QFETCH(QStringList, arguments);
        // These files exist only so that the "two arguments" row names real datafiles.
        WriteCatalogue(s->Path("a.shv"), "A");
        WriteCatalogue(s->Path("b.shv"), "B");
        MainWindow& form = s->Start(arguments);
        VerifyNewUntitled(form, false);
        QVERIFY(s->dialogs->Messages().isEmpty());
        // No temporary file is left in the current directory, which is where loads place it.
        QVERIFY(!QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // TESTDATA_DIR gives the folder that holds the fixture, which is copied into the session's
    // folder.
    void startWithDatafile() {
        QVERIFY(QFile::copy(qEnvironmentVariable("TESTDATA_DIR") + "/python-made.shv",
                            s->Path("python-made.shv")));
        MainWindow& form = s->Start({"python-made.shv"}); // relative to the current directory
        QCOMPARE(form.windowTitle(), QStringLiteral("Python fixture - Shelvarium"));
        // The relative argument is stored as the full path in the session's folder.
        QCOMPARE(form.Session().FileName(), s->Path("python-made.shv"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QVERIFY(form.Session().CurrentDisc());
        // After a load, the first disc becomes the current one.
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(DiscTitle(form.Session().CurrentDisc()), QStringLiteral("Holiday 2005"));
        QVERIFY(s->dialogs->Messages().isEmpty());
        QVERIFY(!QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // A datafile that cannot be read is reported, and a new untitled catalogue takes its place.
    void startWithUnreadableDatafile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("enabledWhileShown");
        // A stream that does not decompress is reported by the load itself while it runs; a
        // text that is no catalogue is raised and reported once the load has ended.
        QTest::newRow("empty file")
            << QByteArray() << "Error reading Shelvarium datafile." << kBusy;
        QTest::newRow("not deflate")
            << QByteArray("\xff\xff\xff\xff", 4) << "Error reading Shelvarium datafile." << kBusy;
        QTest::newRow("another root element") << StoredDeflate("<?xml version=\"1.0\"?><Other/>")
                                              << "Interface not supported" << kIdleClean;
    }
    void startWithUnreadableDatafile() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QStringList, enabledWhileShown);
        WriteBytes(s->Path("bad.shv"), bytes);
        QStringList whileShown;
        // The callback runs while the message box is showing, so it records which commands are
        // enabled at that moment.
        s->dialogs->QueueAnswer(QMessageBox::Ok, [&] { whileShown = s->EnabledActions(); });
        MainWindow& form = s->Start({s->Path("bad.shv")});
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{message});
        QCOMPARE(s->dialogs->Messages().front().icon, QMessageBox::Critical);
        QCOMPARE(s->dialogs->Messages().front().caption, QStringLiteral("Shelvarium"));
        QCOMPARE(whileShown, enabledWhileShown);
        VerifyNewUntitled(form, false);
        // The failed load leaves its temporary file for inspection.
        QVERIFY(QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // An empty file fails while the load is running. The message box's callback therefore samples
    // the status text and cursor from inside the load.
    void loadShowsItsStatusWhileItRuns() {
        WriteBytes(s->Path("bad.shv"), QByteArray());
        QString status;
        // The cursor starts as an arrow, so the check fails unless a wait cursor was really set
        // during the load.
        Qt::CursorShape cursor = Qt::ArrowCursor;
        s->Start();
        s->dialogs->QueueFileName(s->Path("bad.shv"));
        s->dialogs->QueueAnswer(QMessageBox::Ok, [&] {
            status = s->Window()->statusBar()->currentMessage();
            if (QApplication::overrideCursor())
                cursor = QApplication::overrideCursor()->shape();
        });
        s->Trigger("FileOpenAction");
        QCOMPARE(status, QStringLiteral("Loading datafile..."));
        QCOMPARE(cursor, Qt::WaitCursor);
        // Once the command returns, both the status text and the override cursor are cleared.
        QVERIFY(s->form->statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    // ---- New ----

    void newOnCleanCatalogue() {
        // The catalogue is clean, so New asks nothing before replacing it.
        WriteCatalogue(s->Path("a.shv"), "Archive", {"First"});
        MainWindow& form = s->Start({s->Path("a.shv")});
        // New goes on to the index properties, which show the new catalogue; Cancel there
        // keeps "Untitled".
        QString shownTitle;
        // The placeholder proves that the dialog really ran and read an empty memo.
        QString shownMemo = "<not shown>";
        s->dialogs->QueueDialog("InfoDialogForm", [&](QDialog& dialog) {
            shownTitle = dialog.findChild<QLineEdit*>("TitleLabeledEdit")->text();
            shownMemo = dialog.findChild<QPlainTextEdit*>("Memo")->toPlainText();
            return int(QDialog::Rejected);
        });
        s->Trigger("FileNewAction");
        QCOMPARE(s->dialogs->DialogsRun(), QStringList{"InfoDialogForm"});
        QCOMPARE(shownTitle, QStringLiteral("Untitled"));
        QCOMPARE(shownMemo, QString());
        QVERIFY(s->dialogs->Messages().isEmpty()); // nothing to save, nothing asked
        // The new catalogue counts as modified even though its properties were cancelled.
        VerifyNewUntitled(form, true);
        // The old datafile on disk is untouched.
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Archive"));
        // Modified after New, so closing asks.
        s->dialogs->QueueAnswer(QMessageBox::No);
        QVERIFY(form.close());
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
    }

    void newOnModifiedCatalogue_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("titleOnDisk");
        // Cancel keeps the old catalogue. No replaces it without saving. Yes saves "Changed in
        // memory" first and then replaces it.
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << "Archive";
        QTest::newRow("No") << int(QMessageBox::No) << true << "Archive";
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true << "Changed in memory";
    }
    void newOnModifiedCatalogue() {
        QFETCH(int, answer);
        QFETCH(bool, replaced);
        QFETCH(QString, titleOnDisk);
        MainWindow& form = StartModifiedNamed();
        const CatalogueView before = form.Session().Document();
        s->dialogs->QueueAnswer(QMessageBox::StandardButton(answer));
        // The properties dialog is queued only when New goes on, since Cancel never reaches it.
        if (replaced)
            s->dialogs->QueueDialog("InfoDialogForm",
                                    [](QDialog&) { return int(QDialog::Rejected); });
        s->Trigger("FileNewAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
        const MessageRequest& question = s->dialogs->Messages().front();
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(question.icon, QMessageBox::Question);
        if (replaced) {
            VerifyNewUntitled(form, true);
        } else {
            // The document still compares equal to the one taken before, so it was not replaced.
            QVERIFY(form.Session().Document() == before);
            QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
            QVERIFY(form.Session().Modified());
            QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium"));
        }
        QCOMPARE(TitleInFile(s->Path("a.shv")), titleOnDisk);
    }

    // ---- Open ----

    void openChosenDatafile() {
        // The datafile lies in a subfolder so that the current-directory change made by the dialog
        // can be seen.
        QDir().mkdir(s->Path("sub"));
        WriteCatalogue(s->Path("sub/a.shv"), "Archive", {"First", "Second"});
        MainWindow& form = s->Start();
        s->dialogs->QueueFileName(s->Path("sub/a.shv"));
        s->Trigger("FileOpenAction");
        QVERIFY(s->dialogs->Messages().isEmpty());
        QCOMPARE(s->dialogs->FileDialogs().size(), 1);
        const FileDialogOptions& dialog = s->dialogs->FileDialogs().front();
        // The file dialog must be an open dialog, not a save dialog.
        QVERIFY(!s->dialogs->FileDialogWasSave().front());
        QCOMPARE(dialog.title, QStringLiteral("Open Shelvarium datafile"));
        QCOMPARE(dialog.filter, QStringLiteral("Shelvarium datafiles (*.shv)"));
        QCOMPARE(dialog.defaultSuffix, QStringLiteral("shv"));
        QVERIFY(dialog.initialName.isEmpty());

        QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium"));
        QCOMPARE(form.Session().FileName(), s->Path("sub/a.shv"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        // Opening makes the first disc, "First", the current one.
        QCOMPARE(DiscTitle(form.Session().CurrentDisc()), QStringLiteral("First"));
        // The dialog leaves the current directory in the chosen folder.
        QCOMPARE(CurrentFolder(), QFileInfo(s->Path("sub")).canonicalFilePath());
        // The temporary file is looked for in "sub", which the load used as its current directory.
        QVERIFY(!QFileInfo::exists(s->Path("sub/Shelvarium.tmp")));
    }

    // Answering No and then cancelling the file dialog with an empty name must leave everything as
    // it was, including the modified flag.
    void openAnsweredNoThenCancelled() {
        MainWindow& form = StartModifiedNamed();
        const CatalogueView before = form.Session().Document();
        s->dialogs->QueueAnswer(QMessageBox::No);
        s->dialogs->QueueFileName(QString());
        s->Trigger("FileOpenAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
        QCOMPARE(s->dialogs->FileDialogs().size(), 1);
        QVERIFY(form.Session().Document() == before);
        QCOMPARE(Title(form), QStringLiteral("Changed in memory"));
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        // A cancelled dialog leaves the current directory where it was.
        QCOMPARE(CurrentFolder(), s->Folder());
    }

    // Answering Cancel in the save question ends Open before any file dialog is shown.
    void openCancelledInTheQuestion() {
        MainWindow& form = StartModifiedNamed();
        s->dialogs->QueueAnswer(QMessageBox::Cancel);
        s->Trigger("FileOpenAction");
        QVERIFY(s->dialogs->FileDialogs().isEmpty());
        QVERIFY(form.Session().Modified());
    }

    // Reopening the same file after No drops the in-memory changes, and the title comes back from
    // disk.
    void reopenTheOpenFileAfterNo() {
        MainWindow& form = StartModifiedNamed();
        s->dialogs->QueueAnswer(QMessageBox::No);
        s->dialogs->QueueFileName(s->Path("a.shv"));
        s->Trigger("FileOpenAction");
        QCOMPARE(Title(form), QStringLiteral("Archive"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium"));
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }

    // A file that fails to open never becomes the name of the catalogue that stays, which
    // keeps its name and state.
    void failedOpenKeepsTheCatalogue_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("messageStart");
        // A missing file's message starts with "Cannot open file". A single byte is enough to
        // break the stream.
        QTest::newRow("missing") << "missing.shv" << QByteArray() << "Cannot open file";
        QTest::newRow("broken stream")
            << "bad.shv" << QByteArray("\x07", 1) << "Error reading Shelvarium datafile.";
        QTest::newRow("not a catalogue")
            << "bad.shv" << StoredDeflate("<?xml version=\"1.0\"?><Other/>")
            << "Interface not supported";
        // An empty start matches any text, so this row only needs some non-empty error message.
        QTest::newRow("not XML") << "bad.shv" << StoredDeflate("plain text") << "";
    }
    void failedOpenKeepsTheCatalogue() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, messageStart);
        // For the missing row, no file is written at all.
        if (file != "missing.shv")
            WriteBytes(s->Path(file), bytes);
        MainWindow& form = StartModifiedNamed();
        const CatalogueView before = form.Session().Document();
        s->dialogs->QueueAnswer(QMessageBox::No);
        s->dialogs->QueueFileName(s->Path(file));
        // The first answer, No, goes to the save question. This Ok goes to the error message.
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("FileOpenAction");
        // Exactly two messages appear: the save question and the error.
        QCOMPARE(s->dialogs->Messages().size(), 2);
        const MessageRequest& error = s->dialogs->Messages().at(1);
        QCOMPARE(error.icon, QMessageBox::Critical);
        QVERIFY(!error.text.isEmpty());
        QVERIFY2(error.text.startsWith(messageStart), qPrintable(error.text));

        QVERIFY(form.Session().Document() == before);
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
        QVERIFY(form.Session().Modified());
        QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium"));
        QCOMPARE(s->EnabledActions(), kIdleModified);
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());

        // Saving now writes the catalogue's own file, never the one that failed.
        s->Trigger("FileSaveAction");
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Changed in memory"));
        // The file that failed to open still holds its original bytes.
        if (file != "missing.shv") {
            QFile failed(s->Path(file));
            QVERIFY(failed.open(QIODevice::ReadOnly));
            QCOMPARE(failed.readAll(), bytes);
        }
    }

    // ---- Save and Save As ----

    void saveNamedCatalogue() {
        // A named catalogue saves straight to its file, with no file dialog.
        MainWindow& form = StartModifiedNamed();
        s->Trigger("FileSaveAction");
        QVERIFY(s->dialogs->FileDialogs().isEmpty());
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Changed in memory"));
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium")); // unchanged
        // A successful save removes its temporary file.
        QVERIFY(!QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // Another process loading or saving in the same current directory holds it: the Save waits
    // for it with its status text showing and the window still handling paint events and
    // timers, then saves.
    void saveWaitsForAnotherProcessInTheFolder() {
        // A forked child takes an exclusive flock on the current directory and holds it for 800
        // ms.
        MainWindow& form = StartModifiedNamed();
        int ready[2];
        // The pipe tells the parent that the lock is really held before the save starts, so the
        // save must meet the lock.
        QCOMPARE(::pipe(ready), 0);
        const pid_t holder = ::fork();
        QVERIFY(holder >= 0);
        if (holder == 0) {
            const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            char byte = locked ? '1' : '0';
            // The child reports '1' only if both the open and the flock succeeded.
            [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
            ::usleep(800 * 1000);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // read blocks until the child has written its byte.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(byte, '1');

        QStringList seen;
        // The probe fires only while the event loop runs. Five or more samples at 50 ms therefore
        // show that timers kept running during the wait.
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { seen << form.statusBar()->currentMessage(); });
        probe.start(50);
        QElapsedTimer clock;
        clock.start();
        s->Trigger("FileSaveAction");
        const qint64 waited = clock.elapsed();
        probe.stop();
        int status = 0;
        ::waitpid(holder, &status, 0);

        // The child holds the lock for 800 ms after signalling, so at least 500 ms of that remains
        // for the save to wait, leaving margin for the time taken to start the save.
        QVERIFY2(waited >= 500, qPrintable(QString::number(waited)));
        QVERIFY2(seen.size() >= 5, qPrintable(seen.join(QLatin1Char('|'))));
        // The first sample already shows the save's status text.
        QCOMPARE(seen.front(), QStringLiteral("Saving datafile..."));
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Changed in memory"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QVERIFY(!QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // A close while a save runs on its worker waits for the save's end and then closes, with
    // no save question: the catalogue is saved by then.
    void closeDuringSaveWaitsThenCloses() {
        // Triggering the action directly does not wait for the work to finish, so the save is
        // still running on its worker when close is called.
        MainWindow& form = StartModifiedNamed();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        s->Action("FileSaveAction")->trigger();
        QVERIFY(form.Working());
        // close refuses while the save runs, and the window stays visible.
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        // The window then hides on its own once the save ends, within a 30 second limit.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30'000);
        QVERIFY(!form.Working());
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Changed in memory"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->dialogs->MessageTexts(), QStringList());
        QVERIFY(!QFileInfo::exists(s->Path("Shelvarium.tmp")));
    }

    // An untitled catalogue has no file name, so Save opens a save-type file dialog.
    void saveUnnamedGoesThroughSaveAs() {
        MainWindow& form = s->Start();
        form.Session().SetModified(true);
        s->dialogs->QueueFileName(s->Path("named.shv"));
        s->Trigger("FileSaveAction");
        QCOMPARE(s->dialogs->FileDialogs().size(), 1);
        QVERIFY(s->dialogs->FileDialogWasSave().front());
        QCOMPARE(form.Session().FileName(), s->Path("named.shv"));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(TitleInFile(s->Path("named.shv")), QStringLiteral("Untitled"));
    }

    // The name "music" has no suffix, and the save must write "music.shv" only.
    void saveAsAddsTheExtension() {
        QDir().mkdir(s->Path("sub"));
        MainWindow& form = s->Start();
        form.Session().Document().SetTitle("Music");
        form.Session().SetModified(true);
        s->dialogs->QueueFileName(s->Path("sub/music"));
        form.findChild<QAction*>("FileSaveAsItem")->trigger(); // the menu's "S&ave As"
        // The menu action is triggered directly, so the test waits for the save to finish here.
        s->WaitForWork();
        const FileDialogOptions& dialog = s->dialogs->FileDialogs().front();
        QCOMPARE(dialog.title, QStringLiteral("Save Shelvarium datafile"));
        QCOMPARE(dialog.filter, QStringLiteral("Shelvarium datafiles (*.shv)"));
        QCOMPARE(dialog.defaultSuffix, QStringLiteral("shv"));
        // The suggested name is the catalogue's title with ".shv" added.
        QCOMPARE(dialog.initialName, QStringLiteral("Music.shv"));
        QCOMPARE(form.Session().FileName(), s->Path("sub/music.shv"));
        QCOMPARE(TitleInFile(s->Path("sub/music.shv")), QStringLiteral("Music"));
        QVERIFY(!QFileInfo::exists(s->Path("sub/music")));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(form.windowTitle(), QStringLiteral("Untitled - Shelvarium")); // unchanged
        // The save dialog also leaves the current directory in the chosen folder.
        QCOMPARE(CurrentFolder(), QFileInfo(s->Path("sub")).canonicalFilePath());
        QVERIFY(!QFileInfo::exists(s->Path("sub/Shelvarium.tmp")));
    }

    // The replace question names the full path, followed by a line break.
    void saveAsAsksBeforeReplacing() {
        WriteCatalogue(s->Path("old.shv"), "Old");
        MainWindow& form = s->Start();
        form.Session().SetModified(true);
        const QString replaceQuestion =
            s->Path("old.shv") + " already exists.\nDo you want to replace it?";

        // No: the dialog comes back, and another name is chosen.
        s->dialogs->QueueFileName(s->Path("old.shv"));
        // Answering No brings back the file dialog with the refused name filled in, and old.shv
        // stays untouched.
        s->dialogs->QueueAnswer(QMessageBox::No);
        s->dialogs->QueueFileName(s->Path("other.shv"));
        s->Trigger("FileSaveAsAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{replaceQuestion});
        QCOMPARE(s->dialogs->FileDialogs().size(), 2);
        QCOMPARE(s->dialogs->FileDialogs().at(1).initialName, s->Path("old.shv"));
        QCOMPARE(TitleInFile(s->Path("old.shv")), QStringLiteral("Old"));
        QCOMPARE(TitleInFile(s->Path("other.shv")), QStringLiteral("Untitled"));
        QCOMPARE(form.Session().FileName(), s->Path("other.shv"));

        // Yes: replaced.
        s->dialogs->QueueFileName(s->Path("old.shv"));
        // Answering Yes overwrites old.shv with the untitled catalogue.
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Trigger("FileSaveAsAction");
        QCOMPARE(TitleInFile(s->Path("old.shv")), QStringLiteral("Untitled"));
        QCOMPARE(form.Session().FileName(), s->Path("old.shv"));
    }

    // An empty name from the Save As dialog leaves the file name, the modified flag and the file
    // unchanged.
    void saveAsCancelledChangesNothing() {
        MainWindow& form = StartModifiedNamed();
        s->dialogs->QueueFileName(QString());
        s->Trigger("FileSaveAsAction");
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
        QVERIFY(form.Session().Modified());
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Archive"));
    }

    // A save that fails shows the file layer's message, keeps the catalogue modified and stops
    // the command that asked for it.
    void failedSave() {
        // The rename keeps the original datafile in "moved". A plain file then takes the folder's
        // name, so dir/a.shv cannot be written.
        QDir().mkdir(s->Path("dir"));
        WriteCatalogue(s->Path("dir/a.shv"), "Archive");
        MainWindow& form = s->Start({s->Path("dir/a.shv")});
        form.Session().SetModified(true);
        // The datafile's folder becomes a regular file: nothing can be written below it.
        QVERIFY(QDir().rename(s->Path("dir"), s->Path("moved")));
        WriteBytes(s->Path("dir"), "not a folder");
        const CatalogueView before = form.Session().Document();

        // Save
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("FileSaveAction");
        QCOMPARE(s->dialogs->Messages().size(), 1);
        // A copy is taken, so it stays valid while later messages are added to the list.
        const MessageRequest error = s->dialogs->Messages().back();
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.caption, QStringLiteral("Shelvarium"));
        // The error text names the path that could not be written.
        QVERIFY2(error.text.contains(s->Path("dir/a.shv")), qPrintable(error.text));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        QVERIFY(!QApplication::overrideCursor());

        // New, answered Yes: the save fails and New does not go on.
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("FileNewAction");
        // mid(1) skips the first error. New then adds the question and the same error again.
        QCOMPARE(s->dialogs->MessageTexts().mid(1), (QStringList{kSaveQuestion, error.text}));
        QVERIFY(form.Session().Document() == before);
        QCOMPARE(form.Session().FileName(), s->Path("dir/a.shv"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Archive - Shelvarium"));

        // Open, answered Yes: no file dialog follows the failed save.
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("FileOpenAction");
        QVERIFY(s->dialogs->FileDialogs().isEmpty());
        // The document still compares equal, so Open did not replace it.
        QVERIFY(form.Session().Document() == before);

        // Closing, answered Yes: the window stays open.
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        // close returns false at once. The save runs afterwards on the worker.
        QVERIFY(!form.close());
        s->WaitForWork(); // the save, whose error then shows
        // There are seven messages in all: the Save error, two from New, two from Open and two
        // from closing.
        QCOMPARE(s->dialogs->Messages().size(), 7);
        QVERIFY(form.isVisible());
        QVERIFY(form.Session().Modified());

        // The old datafile was never touched.
        QCOMPARE(TitleInFile(s->Path("moved/a.shv")), QStringLiteral("Archive"));

        // A final No lets the window close, which uses up the last queued answer.
        s->dialogs->QueueAnswer(QMessageBox::No);
        QVERIFY(form.close());
    }

    // A Save As whose writing fails has already taken the new name; the catalogue stays
    // modified.
    void failedSaveAs() {
        // The catalogue is saved to a path under /proc, where the write fails.
        MainWindow& form = s->Start();
        form.Session().SetModified(true);
        s->dialogs->QueueFileName(QStringLiteral("/proc/catalogue.shv"));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("FileSaveAsAction");
        QCOMPARE(s->dialogs->Messages().size(), 1);
        QCOMPARE(s->dialogs->Messages().front().icon, QMessageBox::Critical);
        // The new name is kept even though the write failed.
        QCOMPARE(form.Session().FileName(), QStringLiteral("/proc/catalogue.shv"));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
        // The dialog moved the current directory to /proc, so it is set back to the session's
        // folder.
        QDir::setCurrent(s->Folder());
    }

    // ---- Closing ----

    void closeModifiedUnnamedYesThenSaveAsCancelled() {
        // New with its properties cancelled leaves an untitled, modified catalogue.
        MainWindow& form = s->Start();
        s->dialogs->QueueDialog("InfoDialogForm", [](QDialog&) { return int(QDialog::Rejected); });
        s->Trigger("FileNewAction");
        QVERIFY(form.Session().Modified());
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueFileName(QString());
        // Answering Yes and then cancelling the Save As still closes the window.
        QVERIFY(form.close());
        QVERIFY(!form.isVisible());
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{kSaveQuestion});
        QCOMPARE(s->dialogs->FileDialogs().size(), 1);
        // The suggested name is the title with ".shv" added.
        QCOMPARE(s->dialogs->FileDialogs().front().initialName, QStringLiteral("Untitled.shv"));
        // Nothing was written to the session's folder.
        QCOMPARE(QDir(s->Folder()).entryList(QDir::Files), QStringList{});
    }

    // Answering Cancel to Exit keeps the window open and the catalogue as it was.
    void closeAnsweredCancelStaysOpen() {
        MainWindow& form = StartModifiedNamed();
        s->dialogs->QueueAnswer(QMessageBox::Cancel);
        s->Trigger("FileExitAction");
        QVERIFY(form.isVisible());
        QVERIFY(form.Session().Modified());
        QCOMPARE(form.Session().FileName(), s->Path("a.shv"));
    }

    // Answering Yes to Exit saves the in-memory title and then closes the window.
    void closeAnsweredYesSaves() {
        MainWindow& form = StartModifiedNamed();
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Trigger("FileExitAction");
        QVERIFY(!form.isVisible());
        QCOMPARE(TitleInFile(s->Path("a.shv")), QStringLiteral("Changed in memory"));
    }

    // A named, clean catalogue: Save is off, and New, Open and closing ask nothing.
    void namedCleanAsksNothing() {
        WriteCatalogue(s->Path("a.shv"), "Archive");
        WriteCatalogue(s->Path("b.shv"), "Books");
        MainWindow& form = s->Start({s->Path("a.shv")});
        // Save is disabled while the catalogue is named and clean.
        QVERIFY(!s->Action("FileSaveAction")->isEnabled());
        s->dialogs->QueueFileName(s->Path("b.shv"));
        // b.shv opens without any question, since a.shv was clean.
        s->Trigger("FileOpenAction");
        QCOMPARE(form.windowTitle(), QStringLiteral("Books - Shelvarium"));
        s->Trigger("FileExitAction");
        QVERIFY(!form.isVisible());
        // No message was shown in the whole test.
        QVERIFY(s->dialogs->Messages().isEmpty());
    }
};

SHELVARIUM_APP_TEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
