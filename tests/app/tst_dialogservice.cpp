// The dialog service: the file-dialog rules every window shares, the scripted double that the
// GUI tests rely on, and the real Qt boxes behind it.
#include "support/ScriptedDialogService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace shelvarium;

namespace {

// Builds the options of a save dialog for datafiles. The default suffix "shv" is the one the
// suffix tests expect to see appended, and initialName lets the replace test check which name each
// file dialog started from.
FileDialogOptions Options(const QString& initialName = {}) {
    FileDialogOptions o;
    o.title = QStringLiteral("Save Shelvarium datafile");
    o.filter = QStringLiteral("Shelvarium datafiles (*.shv)");
    o.defaultSuffix = QStringLiteral("shv");
    o.initialName = initialName;
    return o;
}

// Creates an empty file at path, so the open and replace tests meet a name that exists; opening
// for writing creates the file, and QFile closes it when it goes out of scope. A failing QVERIFY
// here only returns from this helper, so the calling test carries on.
void Touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// Directories are compared by canonical path because the same folder can be spelled differently,
// for instance through a symbolic link in the temporary path. canonicalFilePath gives an empty
// string for a path that does not exist.
QString Canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

// One QTemporaryDir serves the whole object, so files and folders made by one test (old.shv, v1.2,
// sub) are still there for later tests. Every test runs with that directory as the current one,
// because relative names are resolved against it and a chosen folder can become current.
class TestDialogService : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Saved in init and restored in cleanup, so a test that moves the current directory does not
    // leave the next test, or the process, inside another folder.
    QString previousDir;

    // Expected names are built as absolute paths in the temporary directory, because the service
    // answers with absolute names.
    QString Path(const QString& name) const { return QDir(dir.path()).absoluteFilePath(name); }

private slots:
    void init() {
        previousDir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    void cleanup() { QDir::setCurrent(previousDir); }

    // ---- Scripted service ----

    void answersAndRecordsQuestions() {
        // The scripted service answers from its queue and shows nothing. The queued No is returned
        // even though Yes is the default button, and the text is recorded exactly as given, line
        // break included.
        ScriptedDialogService dialogs;
        dialogs.QueueAnswer(QMessageBox::No);
        auto answer = dialogs.Confirm(nullptr, "Save?\nReally?", QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::Yes);
        QCOMPARE(answer, QMessageBox::No);
        QCOMPARE(dialogs.MessageTexts(), QStringList{"Save?\nReally?"});
        // A confirmation without a caption of its own gets the application caption and the
        // Question icon.
        QCOMPARE(dialogs.Messages().front().caption, QStringLiteral("Shelvarium"));
        QCOMPARE(dialogs.Messages().front().icon, QMessageBox::Question);
        // Unexpected lists requests that had no matching queued answer, and Unused lists queued
        // answers that no request took; both being empty means script and code matched one to one.
        QVERIFY(dialogs.Unexpected().isEmpty());
        QVERIFY(dialogs.Unused().isEmpty());
    }

    void errorBox() {
        ScriptedDialogService dialogs;
        // Even an error box takes a queued answer: Ok, its only button (the Yes queued further
        // down is reported).
        dialogs.QueueAnswer(QMessageBox::Ok);
        dialogs.ShowError(nullptr, "Disk full.");
        const MessageRequest& box = dialogs.Messages().front();
        QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text, QStringLiteral("Disk full."));
    }

    // A box nobody queued an answer for is closed (its escape answer) and reported.
    void unexpectedRequestsAreReported() {
        ScriptedDialogService dialogs;
        // Nothing is queued here, so the box is closed with its escape answer, which is Cancel
        // because Cancel is among the buttons. The text is reported under the prefix "message box:
        // ".
        auto answer = dialogs.Confirm(nullptr, "Surprise?",
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                      QMessageBox::Yes);
        QCOMPARE(answer, QMessageBox::Cancel);
        QCOMPARE(dialogs.Unexpected(), QStringList{"message box: Surprise?"});

        // A file name is queued, but a box comes first. The box becomes the second unexpected
        // request, and the file name stays in the queue, reported by Unused as "file name a.shv".
        dialogs.QueueFileName("a.shv");
        dialogs.ShowError(nullptr, "Out of order"); // a box where a file dialog was queued
        QCOMPARE(dialogs.Unexpected().size(), 2);
        QCOMPARE(dialogs.Unused(), QStringList{"file name a.shv"});

        ScriptedDialogService other;
        // An answer that is not among the box's buttons counts as unexpected too.
        other.QueueAnswer(QMessageBox::Yes); // not a button of an error box
        other.ShowError(nullptr, "Failed.");
        QCOMPARE(other.Unexpected().size(), 1);
    }

    void whileShownRunsDuringTheBox() {
        ScriptedDialogService dialogs;
        int calls = 0;
        // The callback queued with an answer runs once, while the box is up, and not when it is
        // queued. GUI tests use it to look at the state at the moment of a question.
        dialogs.QueueAnswer(QMessageBox::Ok, [&] { ++calls; });
        QCOMPARE(calls, 0);
        dialogs.ShowInformation(nullptr, "No disc selected.");
        QCOMPARE(calls, 1);
        QCOMPARE(dialogs.Messages().front().icon, QMessageBox::Information);
    }

    // ---- The rules of the file dialogs ----

    void saveAddsTheDefaultSuffix_data() {
        // Rows: a name without an extension gets ".shv", a name with its own extension keeps it, a
        // dot in a folder name does not count as an extension, and an upper-case ".SHV" is left
        // alone.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no extension") << "music"
                                      << "music.shv";
        QTest::newRow("own extension") << "music.bak"
                                       << "music.bak";
        QTest::newRow("dotted folder") << "v1.2/music"
                                       << "v1.2/music.shv";
        QTest::newRow("upper case") << "MUSIC.SHV"
                                    << "MUSIC.SHV";
    }
    void saveAddsTheDefaultSuffix() {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        // The folder has to exist, or the folder rule would raise a warning instead. On later rows
        // mkdir simply returns false because the folder is already there.
        QDir().mkdir(Path("v1.2"));
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path(typed));
        QCOMPARE(dialogs.GetSaveFileName(nullptr, Options()), Path(chosen));
        QVERIFY(dialogs.Unexpected().isEmpty());
    }

    void relativeNamesAreMadeAbsolute() {
        ScriptedDialogService dialogs;
        // A relative name is resolved against the current directory, which init set to the
        // temporary directory: "music" becomes Path("music.shv").
        dialogs.QueueFileName("music");
        QCOMPARE(dialogs.GetSaveFileName(nullptr, Options()), Path("music.shv"));
    }

    void openAddsTheSuffixOnlyToAMissingName() {
        // "plain" exists without a suffix, so open returns it unchanged. "missing" does not exist,
        // so the suffix is appended, and the open dialog accepts missing.shv even though no such
        // file exists.
        Touch(Path("plain"));
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path("plain"));
        dialogs.QueueFileName(Path("missing"));
        QCOMPARE(dialogs.GetOpenFileName(nullptr, Options()), Path("plain"));
        QCOMPARE(dialogs.GetOpenFileName(nullptr, Options()), Path("missing.shv"));
    }

    // Trace: the user types "old", the suffix turns it into old.shv, and that file exists, so the
    // replace question is asked. No reopens the dialog. The second pick, old.shv, asks again, and
    // Yes accepts it. The result is two questions and two file dialogs.
    void replaceQuestion() {
        Touch(Path("old.shv"));
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path("old")); // the suffix makes it the existing file
        dialogs.QueueAnswer(QMessageBox::No);
        dialogs.QueueFileName(Path("old.shv"));
        dialogs.QueueAnswer(QMessageBox::Yes);
        QCOMPARE(dialogs.GetSaveFileName(nullptr, Options("Catalogue.shv")), Path("old.shv"));
        const QString question = Path("old.shv") + " already exists.\nDo you want to replace it?";
        QCOMPARE(dialogs.MessageTexts(), (QStringList{question, question}));
        // The replace question takes the dialog's title as its caption rather than the application
        // name, and offers only Yes and No.
        QCOMPARE(dialogs.Messages().front().caption, QStringLiteral("Save Shelvarium datafile"));
        QCOMPARE(dialogs.Messages().front().buttons, QMessageBox::Yes | QMessageBox::No);
        // After No the dialog came back with the name the user had chosen.
        QCOMPARE(dialogs.FileDialogs().size(), 2);
        // The first dialog starts from the caller's initialName; the second starts from the full
        // name the suffix produced.
        QCOMPARE(dialogs.FileDialogs().at(0).initialName, QStringLiteral("Catalogue.shv"));
        QCOMPARE(dialogs.FileDialogs().at(1).initialName, Path("old.shv"));
        QVERIFY(dialogs.Unexpected().isEmpty());
    }

    void openDoesNotAskToReplace() {
        Touch(Path("old.shv"));
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path("old.shv"));
        QCOMPARE(dialogs.GetOpenFileName(nullptr, Options()), Path("old.shv"));
        QVERIFY(dialogs.Messages().isEmpty());
    }

    // Sequence: a file in a folder that does not exist gives a warning (answered with Ok), then
    // the dialog comes back, and an empty name there means the user gave up, so the result is
    // empty. The warning names the folder, not the file.
    void folderMustExist() {
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path("nowhere/a.shv"));
        dialogs.QueueAnswer(QMessageBox::Ok);
        dialogs.QueueFileName(QString()); // then the user gives up
        QVERIFY(dialogs.GetSaveFileName(nullptr, Options()).isEmpty());
        QCOMPARE(dialogs.MessageTexts(),
                 QStringList{Path("nowhere") +
                             "\nThe folder does not exist.\nCheck the folder name and try again."});
        QCOMPARE(dialogs.Messages().front().icon, QMessageBox::Warning);
        QVERIFY(dialogs.Unexpected().isEmpty());
        // A failed choice leaves the current directory where init put it.
        QCOMPARE(Canonical(QDir::currentPath()), Canonical(dir.path()));
    }

    void chosenFolderBecomesTheCurrentDirectory() {
        QDir().mkdir(Path("sub"));
        ScriptedDialogService dialogs;
        dialogs.QueueFileName(Path("sub/a.shv"));
        dialogs.GetSaveFileName(nullptr, Options());
        QCOMPARE(Canonical(QDir::currentPath()), Canonical(Path("sub")));

        // Resets the directory so the second half can tell a move into sub from staying where it
        // is.
        QDir::setCurrent(dir.path());
        FileDialogOptions stay = Options();
        // With changeDirectory off, even a successful open into sub leaves the current directory
        // alone; b.shv need not exist for an open.
        stay.changeDirectory = false;
        dialogs.QueueFileName(Path("sub/b.shv"));
        dialogs.GetOpenFileName(nullptr, stay);
        QCOMPARE(Canonical(QDir::currentPath()), Canonical(dir.path()));
    }

    void cancelledDialogChangesNothing() {
        ScriptedDialogService dialogs;
        // An empty queued name stands for Cancel: an empty result, no message, and no change of
        // directory.
        dialogs.QueueFileName(QString());
        QVERIFY(dialogs.GetOpenFileName(nullptr, Options()).isEmpty());
        QCOMPARE(Canonical(QDir::currentPath()), Canonical(dir.path()));
        QVERIFY(dialogs.Messages().isEmpty());
    }

    void folderBrowser() {
        ScriptedDialogService dialogs;
        dialogs.QueueFolder(Path("sub"));
        // The browser's title is recorded. A second call with nothing queued returns empty and is
        // reported as "folder browser: " plus the title.
        QCOMPARE(dialogs.GetFolder(nullptr, "Select directory", "/"), Path("sub"));
        QCOMPARE(dialogs.FolderBrowsers(), QStringList{"Select directory"});
        QVERIFY(dialogs.GetFolder(nullptr, "Select directory", "/").isEmpty());
        QCOMPARE(dialogs.Unexpected(), QStringList{"folder browser: Select directory"});
    }

    // ---- Modal dialogs ----

    void execRunsTheQueuedScriptByName() {
        QDialog dialog;
        dialog.setObjectName("AddDialogForm");
        auto* edit = new QLineEdit(&dialog);
        edit->setObjectName("TitleLabeledEdit");
        ScriptedDialogService dialogs;
        // Exec looks up the queued script by the dialog's objectName. The script fills the fields
        // itself, and its return value becomes the dialog's result.
        dialogs.QueueDialog("AddDialogForm", [](QDialog& d) {
            d.findChild<QLineEdit*>("TitleLabeledEdit")->setText("Holiday");
            return int(QDialog::Accepted);
        });
        QCOMPARE(dialogs.Exec(dialog), int(QDialog::Accepted));
        // Code that reads result() after Exec sees the script's answer.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(edit->text(), QStringLiteral("Holiday"));
        QCOMPARE(dialogs.DialogsRun(), QStringList{"AddDialogForm"});
        QVERIFY(!dialog.isVisible()); // no nested event loop, no window
        QVERIFY(dialogs.Unexpected().isEmpty());
    }

    void execOfAnotherDialogIsRejected() {
        QDialog dialog;
        dialog.setObjectName("SearchDialogForm");
        ScriptedDialogService dialogs;
        bool ran = false;
        dialogs.QueueDialog("InfoDialogForm", [&](QDialog&) {
            ran = true;
            return int(QDialog::Accepted);
        });
        // A script queued under another object name is not run: Exec returns Rejected and reports
        // the request.
        QCOMPARE(dialogs.Exec(dialog), int(QDialog::Rejected));
        QVERIFY(!ran);
        QCOMPARE(dialogs.Unexpected().size(), 1);
    }

    // ---- The real boxes ----

    void qtErrorBox() {
        // The real service shows a modal QMessageBox whose exec runs a nested event loop. The
        // zero-delay timer therefore fires inside that loop, finds the box as the active modal
        // widget, records what it shows and clicks Ok.
        QtDialogService dialogs;
        // A wait cursor is pushed first, to check that the box switches to an arrow while it is up
        // and that the wait cursor is back afterwards.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::CursorShape cursor = Qt::WaitCursor;
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failing QVERIFY here only leaves the lambda, so seen stays false and the
            // QTRY_VERIFY below fails after its timeout.
            QVERIFY(box);
            seen = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            cursor = QApplication::overrideCursor()->shape();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        dialogs.ShowError(nullptr, "Cannot create file.");
        QTRY_VERIFY(seen);
        QCOMPARE(title, QStringLiteral("Shelvarium"));
        QCOMPARE(text, QStringLiteral("Cannot create file."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(cursor, Qt::ArrowCursor); // the user gets a pointer to answer with
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Pops the cursor this test pushed, so later tests start without an override.
        QApplication::restoreOverrideCursor();
    }

    void qtQuestionClosedWithEscape() {
        QtDialogService dialogs;
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            seen = true;
            // Escape on a Yes/No/Cancel question gives Cancel, not the default Yes.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        auto answer = dialogs.Confirm(nullptr, "Save first?",
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                      QMessageBox::Yes);
        QTRY_VERIFY(seen);
        QCOMPARE(answer, QMessageBox::Cancel);
    }
};

// QTEST_MAIN creates a QApplication, which the real boxes and widgets need.
QTEST_MAIN(TestDialogService)
#include "tst_dialogservice.moc"
