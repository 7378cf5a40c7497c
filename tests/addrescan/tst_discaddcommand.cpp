// The "&Add" and "&Stop reading" commands with the real dialog, reader, import and reading
// window, on a temporary tree, with a plain widget standing in for the main window.
#include "addrescan/AddDiscDialog.h"
#include "addrescan/DiscAddCommand.h"
#include "addrescan/ReadingWindow.h"
#include "dialogs/DiscPanel.h"
#include "support/MessagePass.h"
#include "support/ReadGate.h"
#include "support/ScratchMount.h"
#include "support/ScriptedDialogService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace shelvarium;
using apptest::AtEachMessagePass;
using apptest::ReadGate;

namespace {

// Builds a QString from UTF-8 bytes using the view's own length, so the text needs no terminating
// null. Catalogue views hand out their text this way, and every comparison below goes through
// here.
QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Creates an empty file with POSIX open. O_CREAT without O_TRUNC leaves an existing file's content
// alone, and O_CLOEXEC keeps the descriptor out of processes started later, such as xorriso and
// fuseiso. Any failure aborts the whole run with qFatal, because the trees built here are needed
// by every test.
void MakeFile(const QString& path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("cannot create %s", qPrintable(path));
    ::close(fd);
}

// mkpath creates every missing parent and also succeeds when the directory already exists. Any
// other failure aborts the run, as in MakeFile.
void MakeDir(const QString& path) {
    if (!QDir().mkpath(path))
        qFatal("cannot create %s", qPrintable(path));
}

// The main window as far as the commands see it: a window whose close waits for a read.
class StandInMainWindow : public QWidget {
public:
    // Null whenever no command exists. Fixture clears it before replacing or destroying its
    // command, so closeEvent never calls into a command that is gone.
    DiscAddCommand* command = nullptr;
    // Counts closes the command deferred, which left the window open. closeDuringRead expects
    // exactly one.
    int closesDeferred = 0;
    // Counts closes that went through. A granted close hides the window, which closeDuringRead
    // checks after the read.
    int closesGranted = 0;

protected:
    // DeferClose decides. When it returns true the event is ignored, so the window stays visible
    // and the command is left to close it later. With no command bound, every close is granted.
    void closeEvent(QCloseEvent* event) override {
        if (command && command->DeferClose()) {
            ++closesDeferred;
            event->ignore();
            return;
        }
        ++closesGranted; // the save question would come here
        event->accept();
    }
};

// Everything the main window hands the commands, and what they did to it.
struct Fixture {
    // Declared first, so it is destroyed last, after the command, panel and reading window that
    // refer to it.
    StandInMainWindow window;
    // Replaces real dialog and message-box runs. Tests queue a script per dialog name and an
    // answer per box, then read back what ran, which boxes showed and anything unexpected.
    ScriptedDialogService dialogs;
    CatalogueModel model;
    DirectoryReader reader;
    ReadingDiscWindow readingForm;
    std::unique_ptr<DiscPanel> panel = std::make_unique<DiscPanel>();
    // Starts disabled. From then on only ShowStatus switches it: it is enabled while a status text
    // is shown and disabled when the status is emptied.
    QAction stopAction{QStringLiteral("&Stop reading")};
    // Every status text in the order shown. A read that starts and ends gives exactly "Reading
    // disc information..." followed by "".
    QStringList statuses;
    // Counts calls to ShowCurrentDisc, the point where the command hands the finished disc back to
    // the main window.
    int rebuilds = 0;
    // At each rebuild: whether the reading window was hidden and the main window enabled.
    bool restoredAtRebuild = true;
    // Optional hook run after each status is recorded. Tests use it to sample the windows at the
    // start of a read, or to remove the source just before the walk.
    std::function<void(const QString&)> onStatus;
    std::unique_ptr<DiscAddCommand> command;
    // True: the "System item" list shows this machine's mounted volumes.
    bool systemVolumes = false;

    // Lays out the window, hosts the panel read-only and shows the window. It then binds the stop
    // action to the reading window, so the window's button follows the action. Finally Rebuild({})
    // makes the first command, with an empty volume list.
    Fixture() {
        auto* layout = new QVBoxLayout(&window);
        auto* host = new QWidget(&window);
        layout->addWidget(host);
        panel->HostIn(host);
        panel->SetEditable(false);
        window.resize(686, 538);
        window.show();
        stopAction.setEnabled(false);
        readingForm.BindStopReadingAction(&stopAction);
        // The lambda reads `command` each time it fires, so it always reaches the command of the
        // latest Rebuild. Using &window as context drops the connection when the window is
        // destroyed.
        QObject::connect(&stopAction, &QAction::triggered, &window,
                         [this] { command->DiscStopReadingActionExecute(); });
        Rebuild({});
    }
    // The command is declared last and so destroyed first. Clearing the pointer here keeps the
    // window from reaching it through closeEvent in between.
    ~Fixture() { window.command = nullptr; }

    // The open catalogue as the commands left it, for reading.
    CatalogueView Document() const { return model.Document(); }
    // Installs a catalogue made by the test, such as a fresh CreateCatalogue() given a last
    // directory ID, before the command runs.
    void SetDocument(const CatalogueView& document) {
        model.ReplaceDocument(document, Replacement::New);
    }

    // A fresh command over this window, with volumes in the "System item" list.
    void Rebuild(QList<Volume> volumes, std::function<void(AddDiscDialog&)> prepare = nullptr) {
        // The old command goes before the new one is built, and the window forgets it first. The
        // host then receives pointers to this fixture's parts, which must outlive the command.
        window.command = nullptr;
        command.reset();
        DiscAddHost h;
        h.MainWindow = &window;
        h.Dialogs = &dialogs;
        h.Model = &model;
        h.DirReader = &reader;
        h.ReadingDiscForm = &readingForm;
        h.DiscInfoDockingForm = panel.get();
        // The stop action is enabled exactly while a status is shown. The test hook runs last, so
        // it already sees the recorded text and the updated action.
        h.ShowStatus = [this](const QString& text) {
            statuses << text;
            stopAction.setEnabled(!text.isEmpty());
            if (onStatus)
                onStatus(text);
        };
        // ANDed over every rebuild, so a single rebuild that finds the reading window still
        // visible, or the main window still disabled, leaves restoredAtRebuild false for good.
        h.ShowCurrentDisc = [this] {
            ++rebuilds;
            restoredAtRebuild = restoredAtRebuild && !readingForm.isVisible() && window.isEnabled();
        };
        h.PrepareAddDialog = std::move(prepare);
        // A fixed day, so the read date stored on the disc does not depend on when the test runs.
        h.Environment.Today = [] { return QDate(2024, 2, 29); };
        // The given volumes are captured by value and returned on each call. With systemVolumes
        // set, Environment.Volumes is left as DiscAddHost has it, which realDiscImage uses to list
        // the machine's own mounts.
        if (!systemVolumes)
            h.Environment.Volumes = [volumes] { return volumes; };
        // The window learns of the command only once it exists, so closes before this point are
        // always granted.
        command = std::make_unique<DiscAddCommand>(std::move(h));
        window.command = command.get();
    }

    // Runs the add command as the main window's handler does, catching what it throws; the
    // read, if any, is then under way on its worker.
    QString Start() {
        // Anything DiscAddActionExecute throws comes back as its message, and a normal return
        // gives an empty string. When a read starts, this returns while the walk still runs on the
        // worker, which is what Start-based tests rely on.
        try {
            command->DiscAddActionExecute();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }
    // Waits until the read has ended and its result is taken.
    void WaitForRead() { QTRY_VERIFY_WITH_TIMEOUT(!command->Reading(), 60'000); }
    // Start and wait.
    QString Add() {
        // The error is taken before waiting. A synchronous throw still leaves Reading() false, so
        // the wait then passes at once.
        const QString error = Start();
        WaitForRead();
        return error;
    }
    // The files the held read has put into its disc so far.
    unsigned long FilesRead() const {
        // Takes the count from the import's current disc while the gate holds the walk. The value
        // is a snapshot to compare with the final count after a stop or close.
        return ReadCounter(command->Import().CurrentDisc().FileCount());
    }
};

// Looks the child up by object name. When none is found it logs the name and returns null.
template <class T> T* Find(QWidget* dialog, const char* name) {
    T* child = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        qWarning("no control %s", name);
    return child;
}

// A user's way through the dialog: a source, file names or not, the disc's fields, then "&Add".
struct Choice {
    // Defaults to the custom directory route. The fields that follow control which controls User
    // touches at all.
    const char* radio = "CustomDirectoryRadioButton";
    // A null string leaves the history box untouched, while an empty but non-null string would be
    // typed. virtualDisc relies on the null case.
    QString directory;   // typed into the history box
    // −1 leaves the list alone and types the title. An index chooses that list entry instead and
    // leaves the title field alone.
    int shellEntry = -1; // chosen in the "System item" list
    bool includeFilenames = true;
    QString title = QStringLiteral("Backup 7");
    // False clicks Cancel instead of Add.
    bool add = true;
};

// Sets the controls in a fixed order: radio, list entry, directory text, the file-name box, then
// the title (only without a list entry), the remaining disc fields and the two-line memo. It ends
// by clicking Add or Cancel and returns the result code the click left on the dialog.
ScriptedDialogService::DialogScript User(Choice choice) {
    return [choice](QDialog& d) {
        Find<QRadioButton>(&d, choice.radio)->setChecked(true);
        if (choice.shellEntry >= 0)
            Find<QComboBox>(&d, "RootFromShellComboBox")->setCurrentIndex(choice.shellEntry);
        if (!choice.directory.isNull())
            Find<QComboBox>(&d, "RootFromHistoryComboBox")->setEditText(choice.directory);
        Find<QCheckBox>(&d, "IncludeFilenamesCheckBox")->setChecked(choice.includeFilenames);
        if (choice.shellEntry < 0)
            Find<QLineEdit>(&d, "TitleLabeledEdit")->setText(choice.title);
        Find<QLineEdit>(&d, "VendorLabeledEdit")->setText(QStringLiteral("Verbatim"));
        Find<QComboBox>(&d, "MediaTypeComboBox")->setEditText(QStringLiteral("DVD-R"));
        Find<QLineEdit>(&d, "CreationDateLabeledEdit")->setText(QStringLiteral("2001-05-06"));
        Find<QPlainTextEdit>(&d, "DiscMemo")->setPlainText(QStringLiteral("first\nsecond"));
        Find<QPushButton>(&d, choice.add ? "AddButton" : "CancelButton")->click();
        return d.result();
    };
}

// The catalogue below a directory element: "name(ID)[files]{children}", children and files
// sorted so that the listing order of the file system does not matter.
QString Shape(const DirectoryView& dir) {
    // Builds the string bottom-up. The example tree's root, whose name is empty, gives
    // "[readme.txt,setup.exe]{docs[a.pdf]{img[p.png]{}},tools[]{}}". Children are sorted as whole
    // strings, so their files take part in the order.
    QStringList files;
    for (std::size_t i = 0; i < dir.Filenames().ItemCount(); ++i)
        files << Text(dir.Filenames().Filename(i).Text());
    files.sort();
    QStringList children;
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i)
        children << Shape(dir.Directories().Directory(i));
    children.sort();
    return QStringLiteral("%1[%2]{%3}")
        .arg(Text(dir.Name()), files.join(QLatin1Char(',')), children.join(QLatin1Char(',')));
}

// Every Directory element's ID below dir, by name path, and every element's parent ID.
void CollectIds(const DirectoryView& dir, const QString& path, std::map<QString, int>& ids,
                std::map<QString, int>& parents) {
    // Keys are name paths from the given directory, such as "/docs" and "/docs/img". IDs are
    // parsed with toInt, so text that is not a number counts as 0. The directory passed in gets no
    // entry of its own, only its descendants.
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i) {
        const DirectoryView child = dir.Directories().Directory(i);
        const QString p = path + QLatin1Char('/') + Text(child.Name());
        ids[p] = Text(child.ID()).toInt();
        parents[p] = Text(dir.ID()).toInt();
        CollectIds(child, p, ids, parents);
    }
}

// Counts the file names of dir and of every directory below it.
std::size_t CountFiles(const DirectoryView& dir) {
    std::size_t n = dir.Filenames().ItemCount();
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i)
        n += CountFiles(dir.Directories().Directory(i));
    return n;
}

// Counts directories below dir, not dir itself. For the example tree's root this gives 3: docs,
// img and tools.
std::size_t CountDirectories(const DirectoryView& dir) {
    std::size_t n = dir.Directories().ItemCount();
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i)
        n += CountDirectories(dir.Directories().Directory(i));
    return n;
}

// Every ID of the disc, the root's included.
std::set<int> AllIds(const DirectoryView& dir) {
    // Duplicates collapse in the set, so a size smaller than the directory count plus one would
    // show an ID used twice.
    std::set<int> ids{Text(dir.ID()).toInt()};
    for (std::size_t i = 0; i < dir.Directories().ItemCount(); ++i)
        ids.merge(AllIds(dir.Directories().Directory(i)));
    return ids;
}

} // namespace

class TstDiscAddCommand : public QObject {
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed, after the last test.
    QTemporaryDir temp_;
    QString example_; // the worked example's tree
    QString large_;   // 20 directories of 1,000 files
    // Split evenly, kLargeFiles / 20 gives 1,000 files in each of d0 to d19.
    static constexpr int kLargeFiles = 20'000;

private slots:
    // The example tree has 3 directories (docs, docs/img, tools) and 4 files; tools stays empty.
    // The large tree is built once here and shared by every test that needs a long walk.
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
        for (int d = 0; d < 20; ++d) {
            const QString dir = QStringLiteral("%1/d%2").arg(large_).arg(d);
            MakeDir(dir);
            for (int f = 0; f < kLargeFiles / 20; ++f)
                MakeFile(QStringLiteral("%1/file%2.dat").arg(dir).arg(f));
        }
    }

    // Checks the reading window on its own, with no command: layout, fixed size, missing title-bar
    // buttons, binding to an action, centring and refused closes.
    void readingWindow() {
        QAction stop(QStringLiteral("&Stop reading"));
        int triggered = 0;
        QObject::connect(&stop, &QAction::triggered, [&] { ++triggered; });
        QWidget window;
        window.resize(686, 538);
        window.move(100, 100);
        window.show();
        ReadingDiscWindow form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Reading disc information..."));
        QVERIFY(!form.parent()); // a window of its own, usable while the main window is not
        QVERIFY(form.width() >= 389 && form.height() >= 92);
        // Equal minimum and maximum sizes make the window's size fixed.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(form.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QVERIFY(form.findChild<QWidget*>(QStringLiteral("LabelPanel"))
                    ->isAncestorOf(form.DiscTitleLabel()));
        QVERIFY(form.findChild<QWidget*>(QStringLiteral("LabelPanel"))
                    ->isAncestorOf(form.CurrentDirectoryLabel()));
        QWidget* buttons = form.findChild<QWidget*>(QStringLiteral("ButtonPanel"));
        QVERIFY(buttons->isAncestorOf(form.StopReadingButton()));
        QCOMPARE(buttons->height(), 41);
        QCOMPARE(form.StopReadingButton()->objectName(), QStringLiteral("StopReadingButton"));
        QCOMPARE(form.StopReadingButton()->focusPolicy(), Qt::NoFocus);
        QVERIFY(form.DiscTitleLabel()->font().bold());

        // The button follows the command: caption, enabled state, and a click runs it.
        stop.setEnabled(false);
        // After binding, the button takes its caption and enabled state from the action and
        // follows later changes to it.
        form.BindStopReadingAction(&stop);
        QCOMPARE(form.StopReadingButton()->text(), QStringLiteral("&Stop reading"));
        QVERIFY(!form.StopReadingButton()->isEnabled());
        stop.setEnabled(true);
        QVERIFY(form.StopReadingButton()->isEnabled());

        window.setEnabled(false); // as during a read
        form.ShowFor(&window, QStringLiteral("MY DISC"));
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.DiscTitleLabel()->text(), QStringLiteral("MY DISC"));
        QCOMPARE(form.CurrentDirectoryLabel()->text(), QString());
        QVERIFY(form.isEnabled());
        // Centred on the main window, give or take its own frame.
        QVERIFY(
            (form.frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <=
            10);
        // Triggered exactly once: the button's click runs the bound action and nothing else.
        QTest::mouseClick(form.StopReadingButton(), Qt::LeftButton);
        QCOMPARE(triggered, 1);

        // A long path is shown shortened in the middle; the window keeps its size.
        const QSize size = form.size();
        // 13 + 300 + 5 characters, far wider than the window.
        const QString path = QStringLiteral("/media/cdrom/") + QString(300, QLatin1Char('x')) +
                             QStringLiteral("/end/");
        form.SetCurrentDirectory(path);
        // The label keeps the whole path as its text, so any shortening happens only in how it is
        // drawn.
        QCOMPARE(form.CurrentDirectoryLabel()->text(), path);
        QCOMPARE(form.size(), size);
        QVERIFY(form.rect().contains(form.CurrentDirectoryLabel()->geometry()));

        // Close requests are refused; only the program hides it.
        QVERIFY(form.windowHandle());
        // Three ways of asking for a close: through the native window, through QWidget::close,
        // which returns false when refused, and through closeAllWindows. The window stays visible
        // after each, and only hide() removes it.
        form.windowHandle()->close();
        QVERIFY(!form.close());
        QApplication::closeAllWindows();
        QVERIFY(form.isVisible());
        form.hide();
        QVERIFY(!form.isVisible());
    }

    // "typed" types the example path, "typed/" adds a trailing slash, and "volume" picks the
    // volume from the System item list. lastId "41" makes the new root 42, while "x" and "none"
    // give 1.
    void fullAdd_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("includeFilenames");
        QTest::addColumn<QString>("lastId"); // of the catalogue before; "none" for no catalogue
        QTest::newRow("typed, with file names, ID 41") << "typed" << true << "41";
        QTest::newRow("typed with delimiter, without file names") << "typed/" << false << "41";
        QTest::newRow("system item, fresh catalogue") << "volume" << true << "none";
        QTest::newRow("typed, catalogue without a number") << "typed" << true << "x";
    }
    void fullAdd() {
        QFETCH(QString, route);
        QFETCH(bool, includeFilenames);
        QFETCH(QString, lastId);
        Fixture f;
        // Without this branch the model has no catalogue, and the command must make one.
        if (lastId != QLatin1String("none")) {
            f.SetDocument(CreateCatalogue());
            f.Document().SetTitle("Archive");
            f.Document().SetLastDirectoryID(lastId.toStdString());
        }
        const int first = lastId.toInt() + 1; // "x" and "none" count as 0
        // The main panel shows some other disc until the new one is taken over.
        f.panel->TitleLabeledEdit()->setText(QStringLiteral("previous"));

        Choice choice;
        choice.includeFilenames = includeFilenames;
        if (route == QLatin1String("volume")) {
            // The only volume is labelled MY_DISC and mounted at the example tree. The disc title
            // is expected as "MY DISC", and the vendor stays empty because this route's script
            // types no fields.
            f.Rebuild({Volume{QStringLiteral("MY_DISC"), example_, QStringLiteral("iso9660"),
                              QStringLiteral("/dev/sr0")}});
            choice.radio = "SystemItemRadioButton";
            choice.shellEntry = 0; // Computer first: then MY_DISC, as a user picks it
        } else {
            // The trailing slash must not change the stored tree, since the expected shape is the
            // same for both typed rows.
            choice.directory = example_ + (route.endsWith(QLatin1Char('/')) ? "/" : "");
        }
        ScriptedDialogService::DialogScript user = User(choice);
        // This script fills in none of the disc's text fields. That is why media type, creation
        // date and memo are only compared on the typed routes.
        if (route == QLatin1String("volume"))
            user = [](QDialog& d) {
                // Away from the preselected entry and back, as a user picking it does.
                Find<QComboBox>(&d, "RootFromShellComboBox")->setCurrentIndex(0);
                Find<QComboBox>(&d, "RootFromShellComboBox")->setCurrentIndex(1);
                Find<QRadioButton>(&d, "SystemItemRadioButton")->setChecked(true);
                Find<QCheckBox>(&d, "IncludeFilenamesCheckBox")->setChecked(false);
                Find<QCheckBox>(&d, "IncludeFilenamesCheckBox")->setChecked(true);
                Find<QPushButton>(&d, "AddButton")->click();
                return d.result();
            };
        // Answers the dialog run under that object name, once.
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), user);

        // What the user sees while the disc is read.
        bool seenWhileReading = false;
        // Samples at the moment the read's status is set: the reading window is shown with the
        // chosen title, the main window is disabled, the stop button is enabled with its caption,
        // and the command reports a running read. All of these must hold together.
        f.onStatus = [&](const QString& text) {
            if (text != QLatin1String("Reading disc information..."))
                return;
            seenWhileReading =
                f.readingForm.isVisible() && !f.window.isEnabled() &&
                f.readingForm.windowTitle() == QLatin1String("Reading disc information...") &&
                f.readingForm.DiscTitleLabel()->text() ==
                    (route == QLatin1String("volume") ? "MY DISC" : "Backup 7") &&
                f.readingForm.StopReadingButton()->isEnabled() &&
                f.readingForm.StopReadingButton()->text() == QLatin1String("&Stop reading") &&
                f.command->Reading();
        };

        // The walk lets the message loop run (at its default pace), so windows repaint.
        bool messagesDuringRead = false;
        // The flag becomes true at the first message pass that happens while the command is
        // reading.
        AtEachMessagePass(&f.window, [&] {
            messagesDuringRead = messagesDuringRead || f.command->Reading();
            return messagesDuringRead || f.rebuilds > 0;
        });

        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(f.dialogs.MessageTexts(), QStringList());
        QVERIFY(seenWhileReading);
        QVERIFY(messagesDuringRead);
        // Exactly two statuses: one set as the read starts, and the empty one that ends it.
        QCOMPARE(f.statuses, QStringList({"Reading disc information...", ""}));
        QCOMPARE(f.rebuilds, 1);
        QVERIFY(f.restoredAtRebuild);
        QVERIFY(!f.readingForm.isVisible());
        QVERIFY(f.window.isEnabled());
        QVERIFY(!f.command->Reading());
        QVERIFY(f.readingForm.CurrentDirectoryLabel()->text().startsWith(example_));
        QCOMPARE(f.panel->TitleLabeledEdit()->text(), QString()); // emptied for the new disc

        QVERIFY(f.Document());
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(1));
        const DiscView disc = f.Document().Discs().Disc(0);
        QVERIFY(f.model.CurrentDisc() == disc);
        QCOMPARE(Text(disc.Title()), route == QLatin1String("volume") ? "MY DISC" : "Backup 7");
        QCOMPARE(Text(disc.Vendor()), route == QLatin1String("volume") ? "" : "Verbatim");
        QCOMPARE(Text(disc.ReadDate()), QStringLiteral("2024-02-29"));
        if (route != QLatin1String("volume")) {
            QCOMPARE(Text(disc.MediaType()), QStringLiteral("DVD-R"));
            QCOMPARE(Text(disc.CreationDate()), QStringLiteral("2001-05-06"));
            // The two-line memo is stored with its line break written as the four characters
            // backslash, r, backslash, n.
            QCOMPARE(Text(disc.Memo()), QStringLiteral("first\\r\\nsecond"));
        }
        QCOMPARE(Text(disc.DirCount()), QStringLiteral("3"));
        // Without file names the file count stays empty, not "0". The directory count is 3 on
        // every row.
        QCOMPARE(Text(disc.FileCount()), includeFilenames ? QStringLiteral("4") : QString());

        const DirectoryView root = disc.Root();
        // The root takes the next ID after the catalogue's last one: 41 gives 42.
        QCOMPARE(Text(root.ID()).toInt(), first);
        QCOMPARE(Text(root.Name()), QString());
        QCOMPARE(Shape(root),
                 includeFilenames
                     ? QStringLiteral("[readme.txt,setup.exe]{docs[a.pdf]{img[p.png]{}},"
                                      "tools[]{}}")
                     : QStringLiteral("[]{docs[]{img[]{}},tools[]{}}"));
        std::map<QString, int> ids, parents;
        CollectIds(root, QString(), ids, parents);
        QCOMPARE(parents[QStringLiteral("/docs")], first);
        QCOMPARE(parents[QStringLiteral("/tools")], first);
        QCOMPARE(parents[QStringLiteral("/docs/img")], ids[QStringLiteral("/docs")]);
        // IDs follow the walk: each one new, parents before children, the last one recorded.
        QCOMPARE(AllIds(root), std::set<int>({first, first + 1, first + 2, first + 3}));
        QCOMPARE(ids[QStringLiteral("/docs/img")], ids[QStringLiteral("/docs")] + 1);
        QCOMPARE(Text(f.Document().LastDirectoryID()), QString::number(first + 3));
        // The import lets go of the catalogue after the read.
        QVERIFY(!f.command->Import().LastXMLDirectory);
    }

    // Links and mounts through the whole command: a volume ("System item") is read without
    // leaving its file system, a custom directory crosses into mounted file systems but not
    // into pseudo ones, and no link is followed. Mount rows are skipped, saying why, where
    // mounting is refused.
    void linksAndMounts_data() {
        // Each row builds a small tree in its own temporary directory and gives the expected
        // shape. A link always appears as a file name and is never entered.
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("asVolume");
        QTest::addColumn<QString>("shape");
        // b links to a, so the root lists the file b and only the real a holds "file".
        QTest::newRow("link to a folder inside") << "inside" << false << "[b]{a[file]{}}";
        QTest::newRow("link to an ancestor") << "ancestor" << false << "[]{a[up]{}}";
        // Read as a volume, the link to /proc/self is just the file name "self".
        QTest::newRow("link to /proc/self") << "proc-self" << true << "[self]{}";
        // Read as a volume, the mount point m is listed but its tmpfs content is not. Read as a
        // custom directory, inner is included.
        QTest::newRow("mount point below a volume") << "tmpfs" << true << "[]{m[]{}}";
        QTest::newRow("mount point below a custom directory")
            << "tmpfs" << false << "[]{m[inner]{}}";
        // The proc mount point is listed and stays empty.
        QTest::newRow("proc below a custom directory") << "proc" << false << "[]{p[]{}}";
    }
    void linksAndMounts() {
        QFETCH(QString, row);
        QFETCH(bool, asVolume);
        QFETCH(QString, shape);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString top = temp.path();
        const std::string bytes = QFile::encodeName(top).toStdString();
        std::unique_ptr<test::ScratchMount> mount; // unmounted before temp is removed
        if (row == QLatin1String("inside")) {
            MakeDir(top + QStringLiteral("/a"));
            MakeFile(top + QStringLiteral("/a/file"));
            QVERIFY(QFile::link(QStringLiteral("a"), top + QStringLiteral("/b")));
        } else if (row == QLatin1String("ancestor")) {
            MakeDir(top + QStringLiteral("/a"));
            QVERIFY(QFile::link(QStringLiteral(".."), top + QStringLiteral("/a/up")));
        } else if (row == QLatin1String("proc-self")) {
            QVERIFY(QFile::link(QStringLiteral("/proc/self"), top + QStringLiteral("/self")));
        } else if (row == QLatin1String("tmpfs")) {
            MakeDir(top + QStringLiteral("/m"));
            // The file inner is created after the mount, so it lives on the tmpfs and appears only
            // when the walk enters it.
            mount = std::make_unique<test::ScratchMount>("shv-test", bytes + "/m", "tmpfs");
            if (mount->Refused())
                QSKIP(mount->Why().c_str());
            MakeFile(top + QStringLiteral("/m/inner"));
        } else if (row == QLatin1String("proc")) {
            MakeDir(top + QStringLiteral("/p"));
            mount = std::make_unique<test::ScratchMount>("proc", bytes + "/p", "proc");
            if (mount->Refused())
                QSKIP(mount->Why().c_str());
        }
        Fixture f;
        Choice choice;
        if (asVolume) {
            // Entry 1 is TREE, since entry 0 is the Computer entry, as in fullAdd.
            f.Rebuild({Volume{QStringLiteral("TREE"), top, QStringLiteral("ext4"),
                              QStringLiteral("/dev/sdz1")}});
            choice.radio = "SystemItemRadioButton";
            choice.shellEntry = 1;
        } else {
            choice.directory = top;
        }
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(Shape(f.Document().Discs().Disc(0).Root()), shape);
    }

    // Once for real: a disc image made with xorriso and mounted through FUSE below /media (the
    // kernel here has no iso9660 driver for a loop mount) is preselected and read whole.
    void realDiscImage() {
        // Missing tools fail the test, while a missing /dev/fuse only skips it.
        const QString xorriso = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
        const QString fuseiso = QStandardPaths::findExecutable(QStringLiteral("fuseiso"));
        QVERIFY2(!xorriso.isEmpty() && !fuseiso.isEmpty(),
                 "xorriso and fuseiso are missing: run tools/setup.sh");
        if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse: FUSE is not available here");
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString source = temp.filePath(QStringLiteral("source"));
        MakeDir(source + QStringLiteral("/docs/img"));
        MakeDir(source + QStringLiteral("/tools"));
        MakeFile(source + QStringLiteral("/readme.txt"));
        MakeFile(source + QStringLiteral("/docs/a.pdf"));
        MakeFile(source + QStringLiteral("/docs/img/p.png"));
        const QString image = temp.filePath(QStringLiteral("disc.iso"));
        QProcess make;
        // Builds an image of the source tree with the volume ID SHV_TEST and the Joliet and Rock
        // Ridge extensions, using the mkisofs-compatible options.
        make.start(xorriso,
                   {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                    QStringLiteral("-V"), QStringLiteral("SHV_TEST"), QStringLiteral("-J"),
                    QStringLiteral("-R"), QStringLiteral("-o"), image, source});
        QVERIFY(make.waitForFinished(60'000));
        QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());

        QVERIFY(QDir().mkpath(QStringLiteral("/media")));
        // The process ID in the name keeps parallel runs from sharing a mount point.
        const QString point = QStringLiteral("/media/shv-test-%1").arg(::getpid());
        QVERIFY(QDir().mkpath(point));
        // Runs on every way out of the test, including skips and failed checks. It unmounts with
        // fusermount -u, falls back to a lazy detach when that fails, and then removes the
        // directory. mounted is set only after fuseiso succeeded.
        struct Unmount {
            QString point;
            bool mounted = false;
            ~Unmount() {
                if (mounted && QProcess::execute(QStringLiteral("fusermount"),
                                                 {QStringLiteral("-u"), point}) != 0)
                    ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
                QDir().rmdir(point);
            }
        } unmount{point};
        QProcess mountImage;
        mountImage.start(fuseiso, {image, point});
        QVERIFY(mountImage.waitForFinished(60'000));
        if (mountImage.exitCode() != 0)
            QSKIP(qPrintable(QStringLiteral("fuseiso refused the mount: ") +
                             QString::fromLocal8Bit(mountImage.readAllStandardError())));
        unmount.mounted = true;

        Fixture f;
        // Must come before Rebuild, which reads the flag to leave the machine's own volume list in
        // place.
        f.systemVolumes = true;
        f.Rebuild({});
        QString preselected;
        // Records the source the dialog chose on its own before anything is touched, then adds
        // with file names.
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), [&](QDialog& d) {
            auto& dialog = static_cast<AddDiscDialog&>(d);
            preselected = dialog.SourceDirectory();
            Find<QCheckBox>(&d, "IncludeFilenamesCheckBox")->setChecked(true);
            Find<QPushButton>(&d, "AddButton")->click();
            return d.result();
        });
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        // The image reports no size; it is listed and, as the disc just inserted, preselected
        // (unless this machine has a real disc or removable volume mounted before it).
        QCOMPARE(preselected, point);
        const DiscView disc = f.Document().Discs().Disc(0);
        QCOMPARE(Shape(disc.Root()),
                 QStringLiteral("[readme.txt]{docs[a.pdf]{img[p.png]{}},tools[]{}}"));
        // 3 directories and 3 files, because this source has no setup.exe.
        QCOMPARE(Text(disc.DirCount()), QStringLiteral("3"));
        QCOMPARE(Text(disc.FileCount()), QStringLiteral("3"));
    }

    // Cancel must leave everything as it was: no disc, the last ID still "7", the reader's hook as
    // the test set it, no status, no rebuild and no current disc.
    void cancel() {
        Fixture f;
        f.SetDocument(CreateCatalogue());
        f.Document().SetLastDirectoryID("7");
        int fileEvents = 0;
        f.reader.OnFileFound = [&](DirectoryReader&, const std::string&) { ++fileEvents; };
        Choice choice;
        choice.directory = example_;
        choice.add = false;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.DialogsRun(), QStringList({"AddTreeDialogForm"}));
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(0));
        QCOMPARE(Text(f.Document().LastDirectoryID()), QStringLiteral("7"));
        QVERIFY(f.reader.OnFileFound); // unchanged
        // Calling the hook proves it is still the test's own lambda, not a replacement.
        f.reader.OnFileFound(f.reader, "x");
        QCOMPARE(fileEvents, 1);
        QCOMPARE(f.rebuilds, 0);
        QCOMPARE(f.statuses, QStringList());
        QVERIFY(!f.model.CurrentDisc());
    }

    // Three sources the command refuses: the Computer entry, a path that does not exist, and the
    // path of a file.
    void invalidDirectory_data() {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("directory");
        QTest::newRow("Computer entry") << "SystemItemRadioButton" << QString();
        QTest::newRow("missing directory") << "CustomDirectoryRadioButton"
                                           << "/no/such/dir";
        QTest::newRow("a file") << "CustomDirectoryRadioButton"
                                << "readme.txt";
    }
    void invalidDirectory() {
        QFETCH(QString, radio);
        QFETCH(QString, directory);
        Fixture f;
        f.Rebuild({Volume{QStringLiteral("MY_DISC"), example_, QStringLiteral("iso9660"),
                          QStringLiteral("/dev/sr0")}});
        f.SetDocument(CreateCatalogue());
        f.Document().SetLastDirectoryID("7");
        Choice choice;
        choice.radio = radio == QLatin1String("SystemItemRadioButton")
                           ? "SystemItemRadioButton"
                           : "CustomDirectoryRadioButton";
        if (radio == QLatin1String("SystemItemRadioButton"))
            choice.shellEntry = 0; // "Computer"
        else
            choice.directory = directory == QLatin1String("readme.txt")
                                   ? example_ + QStringLiteral("/readme.txt")
                                   : directory;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        // Answers the information box the refusal shows.
        f.dialogs.QueueAnswer(QMessageBox::Ok);
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(f.dialogs.MessageTexts(), QStringList({"Invalid directory."}));
        QCOMPARE(f.dialogs.Messages().at(0).icon, QMessageBox::Information);
        QCOMPARE(f.dialogs.Messages().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(0));
        QCOMPARE(Text(f.Document().LastDirectoryID()), QStringLiteral("7"));
        QCOMPARE(f.statuses, QStringList());
        QCOMPARE(f.rebuilds, 0);
        // The main window was never disabled, so the refusal comes before any read begins.
        QVERIFY(f.window.isEnabled());
    }

    // Both rows lead to a disc with no read: the virtual disc route, and a custom directory with
    // nothing typed.
    void virtualDisc_data() {
        QTest::addColumn<QString>("radio");
        QTest::newRow("virtual disc") << "VirtualDiscRadioButton";
        QTest::newRow("custom directory left empty") << "CustomDirectoryRadioButton";
    }
    void virtualDisc() {
        QFETCH(QString, radio);
        Fixture f;
        Choice choice;
        choice.radio = radio == QLatin1String("VirtualDiscRadioButton")
                           ? "VirtualDiscRadioButton"
                           : "CustomDirectoryRadioButton";
        // Null, so User leaves the history box as the dialog filled it.
        choice.directory = QString(); // nothing typed
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        bool readingWindowShown = false;
        // Samples the reading window each time the stop action changes. Together with the empty
        // statuses, this shows no read was started.
        QObject::connect(&f.stopAction, &QAction::changed, [&] {
            readingWindowShown = readingWindowShown || f.readingForm.isVisible();
        });
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QVERIFY(!readingWindowShown);
        QCOMPARE(f.statuses, QStringList()); // no read: straight to the rebuild
        QCOMPARE(f.rebuilds, 1);
        QVERIFY(f.Document()); // a fresh catalogue was made for it
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(1));
        const DiscView disc = f.Document().Discs().Disc(0);
        QVERIFY(f.model.CurrentDisc() == disc);
        QCOMPARE(Text(disc.Title()), QStringLiteral("Backup 7"));
        // The catalogue is fresh, so the root gets ID 1 and the last ID becomes "1".
        QCOMPARE(Text(disc.Root().ID()), QStringLiteral("1"));
        QCOMPARE(disc.Root().Directories().ItemCount(), std::size_t(0));
        QCOMPARE(disc.Root().Filenames().ItemCount(), std::size_t(0));
        QCOMPARE(Text(disc.DirCount()), QString());
        QCOMPARE(Text(disc.FileCount()), QString());
        QCOMPARE(Text(f.Document().LastDirectoryID()), QStringLiteral("1"));
    }

    // The hook runs on each new dialog before its script. The script sees the radio the hook
    // checked ("1"), and the save callback runs once, after Add.
    void preparedDialogSeesSettings() {
        // The hook where the main window restores the dialog's kept settings.
        Fixture f;
        QStringList seen;
        int saves = 0;
        f.Rebuild({}, [&](AddDiscDialog& dialog) {
            Find<QRadioButton>(&dialog, "VirtualDiscRadioButton")->setChecked(true);
            dialog.OnSaveSettings = [&] { ++saves; };
        });
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), [&](QDialog& d) {
            seen << QString::number(Find<QRadioButton>(&d, "VirtualDiscRadioButton")->isChecked());
            Find<QPushButton>(&d, "AddButton")->click();
            return d.result();
        });
        QCOMPARE(f.Add(), QString());
        QCOMPARE(seen, QStringList({"1"}));
        QCOMPARE(saves, 1);
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(1));
    }

    void stopThroughButton() {
        ReadGate gate; // outlives the fixture's reader
        Fixture f;
        f.SetDocument(CreateCatalogue());
        Choice choice;
        choice.directory = large_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        // Holds the walk at the given count, 2,500 here, far below the 20,000 files of the large
        // tree. That leaves time to click while the read is still running.
        gate.HoldAt(f.reader, kLargeFiles / 8);
        QCOMPARE(f.Start(), QString());
        QVERIFY(gate.WaitUntilHeld());
        // The walk is well under way: click.
        const unsigned long filesAtClick = f.FilesRead();
        QVERIFY(f.reader.Active() && f.readingForm.isVisible() && !f.window.isEnabled() &&
                f.readingForm.StopReadingButton()->isEnabled());
        // The label is updated through the event loop, so QTRY keeps processing events until the
        // path of a d directory shows.
        QTRY_VERIFY(f.readingForm.CurrentDirectoryLabel()->text().startsWith(large_ +
                                                                             QStringLiteral("/d")));
        QTest::mouseClick(f.readingForm.StopReadingButton(), Qt::LeftButton);
        gate.Release();
        f.WaitForRead();
        QVERIFY(filesAtClick > 0);
        const DiscView disc = f.Document().Discs().Disc(0);
        // The walk ended at once: not one file after the click, and far from all of them.
        const unsigned long files = ReadCounter(disc.FileCount());
        // The count is exactly the one taken at the click.
        QCOMPARE(files, filesAtClick);
        QVERIFY(files < unsigned(kLargeFiles));
        // What was read stays, consistent with its counts.
        QCOMPARE(CountFiles(disc.Root()), std::size_t(files));
        QCOMPARE(CountDirectories(disc.Root()), std::size_t(ReadCounter(disc.DirCount())));
        // Directory IDs are unique and the root adds one. In this fresh catalogue they run from 1,
        // so with 3 directories read the IDs are 1 to 4 and the last ID is "4".
        QCOMPARE(AllIds(disc.Root()).size(), CountDirectories(disc.Root()) + 1);
        QCOMPARE(Text(f.Document().LastDirectoryID()),
                 QString::number(CountDirectories(disc.Root()) + 1));
        QCOMPARE(f.rebuilds, 1);
        QVERIFY(f.restoredAtRebuild);
        QVERIFY(!f.readingForm.isVisible());
        QVERIFY(f.window.isEnabled());
        QCOMPARE(f.statuses, QStringList({"Reading disc information...", ""}));
        // The empty status disabled the action, and the bound button followed it.
        QVERIFY(!f.stopAction.isEnabled());
        QVERIFY(!f.readingForm.StopReadingButton()->isEnabled());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
    }

    // The window's thread runs its event loop while a slow read goes on: the command returns
    // with the read under way, and a timer keeps firing until the read's end.
    void eventLoopRunsDuringRead() {
        Fixture f;
        f.SetDocument(CreateCatalogue());
        // Each call to the reader's ProcessMessages sleeps 40 ms. That slows the walk of the small
        // example tree enough that the read clearly outlasts Start.
        f.reader.ProcessMessagesInterval = {};
        f.reader.ProcessMessages = [] { QThread::msleep(40); };
        Choice choice;
        choice.directory = example_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        QCOMPARE(f.Start(), QString());
        QVERIFY(f.command->Reading());
        QVERIFY(f.readingForm.isVisible());
        QVERIFY(!f.window.isEnabled());
        int ticksWhileReading = 0;
        QTimer tick;
        // Ticks every 5 ms on the window's thread and counts only while the command reports a
        // read. Five or more ticks show the thread was not blocked by the walk.
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (f.command->Reading())
                ++ticksWhileReading;
        });
        tick.start();
        f.WaitForRead();
        QVERIFY2(ticksWhileReading >= 5, qPrintable(QString::number(ticksWhileReading)));
        QCOMPARE(f.rebuilds, 1);
        QCOMPARE(Text(f.Document().Discs().Disc(0).FileCount()), QStringLiteral("4"));
    }

    // An error that ends the walk on the worker: the windows are restored, what was read
    // stays, and then the error box shows it, on the window's thread.
    void errorOnWorkerShown() {
        Fixture f;
        f.SetDocument(CreateCatalogue());
        f.reader.ProcessMessagesInterval = {};
        int entries = 0; // on the worker only
        // Throws on the 500th call, which happens well inside the 20,000-file tree and on the
        // worker, after Start has returned.
        f.reader.ProcessMessages = [&entries] {
            if (++entries == 500)
                throw CatalogueError("The disc cannot be read.");
        };
        Choice choice;
        choice.directory = large_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        bool shownAfterRestore = false;
        // Runs when the box is answered, and checks that the box came on the window's thread after
        // the rebuild and after the windows were restored.
        f.dialogs.QueueAnswer(QMessageBox::Ok, [&] {
            shownAfterRestore =
                QThread::currentThread() == QCoreApplication::instance()->thread() &&
                f.rebuilds == 1 && f.window.isEnabled() && !f.readingForm.isVisible();
        });
        // Empty: the error happens on the worker, so it is not thrown out of Start but shown in
        // the critical box.
        QCOMPARE(f.Add(), QString());
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(f.dialogs.MessageTexts(), QStringList({"The disc cannot be read."}));
        QCOMPARE(f.dialogs.Messages().at(0).icon, QMessageBox::Critical);
        QVERIFY(shownAfterRestore);
        const DiscView disc = f.Document().Discs().Disc(0);
        const unsigned long files = ReadCounter(disc.FileCount());
        QVERIFY(files > 0 && files < unsigned(kLargeFiles));
        QCOMPARE(CountFiles(disc.Root()), std::size_t(files));
        QCOMPARE(f.statuses, QStringList({"Reading disc information...", ""}));
    }

    void refusedStopWhenSourceGone() {
        ReadGate gate;
        Fixture f;
        f.SetDocument(CreateCatalogue());
        Choice choice;
        choice.directory = large_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        f.dialogs.QueueAnswer(QMessageBox::Ok);
        // The name the tree is moved to while held. It is renamed back before any check can fail.
        const QString moved = large_ + QStringLiteral("-moved");
        gate.HoldAt(f.reader, kLargeFiles / 8);
        QCOMPARE(f.Start(), QString());
        QVERIFY(gate.WaitUntilHeld());
        // The disc is taken out: the walk goes on with what it holds open.
        const bool renamed = QDir().rename(large_, moved);
        // Clicked after the source is gone. This brings up the expected critical box, and the walk
        // goes on over what it already has open.
        QTest::mouseClick(f.readingForm.StopReadingButton(), Qt::LeftButton);
        gate.Release();
        f.WaitForRead();
        // Renamed back before the checks, because a failing QVERIFY returns from the test and
        // would leave large_ missing for the tests after it.
        const bool renamedBack = !renamed || QDir().rename(moved, large_);
        QVERIFY(renamed);
        QVERIFY(renamedBack);
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(f.dialogs.MessageTexts(),
                 QStringList({"Directory not exists (ZepDirectoryReader, line 196)"}));
        QCOMPARE(f.dialogs.Messages().at(0).icon, QMessageBox::Critical);
        // The refused stop let the walk run to its end.
        const DiscView disc = f.Document().Discs().Disc(0);
        // All 20,000 files in 20 directories: the stop did not cut the walk short.
        QCOMPARE(Text(disc.FileCount()), QString::number(kLargeFiles));
        QCOMPARE(Text(disc.DirCount()), QStringLiteral("20"));
        QCOMPARE(f.rebuilds, 1);
        QVERIFY(!f.readingForm.isVisible());
        QVERIFY(f.window.isEnabled());
    }

    void sourceVanishesBeforeStart() {
        Fixture f;
        f.SetDocument(CreateCatalogue());
        const QString doomed = temp_.filePath(QStringLiteral("doomed"));
        MakeDir(doomed + QStringLiteral("/sub"));
        Choice choice;
        choice.directory = doomed;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        // Between the check and the start, as if the disc were ejected at that moment.
        f.onStatus = [&](const QString& text) {
            if (text == QLatin1String("Reading disc information..."))
                QDir(doomed).removeRecursively();
        };
        // This failure is thrown synchronously, so Start returns its message, unlike the worker
        // error above.
        QCOMPARE(f.Add(), QStringLiteral("Directory not exists (ZepDirectoryReader, line 235)"));
        QVERIFY(!f.readingForm.isVisible());
        QVERIFY(f.window.isEnabled());
        QCOMPARE(f.statuses, QStringList({"Reading disc information...", ""}));
        QVERIFY(!f.command->Reading());
        // The disc was created before the start and stays, empty, in the rebuilt tree.
        QCOMPARE(f.rebuilds, 1);
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(1));
        const DiscView disc = f.Document().Discs().Disc(0);
        // The disc made before the start keeps its root with ID 1, with no directories and an
        // empty directory count.
        QCOMPARE(Text(disc.Root().ID()), QStringLiteral("1"));
        QCOMPARE(disc.Root().Directories().ItemCount(), std::size_t(0));
        QCOMPARE(Text(disc.DirCount()), QString());
        // The reader is idle and usable again.
        QVERIFY(!f.reader.Active());
    }

    void closeDuringRead() {
        ReadGate gate;
        Fixture f;
        f.SetDocument(CreateCatalogue());
        // Waits for the window to be mapped, so the close below goes through a real window.
        QVERIFY(QTest::qWaitForWindowExposed(&f.window));
        Choice choice;
        choice.directory = large_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        gate.HoldAt(f.reader, kLargeFiles / 8);
        QCOMPARE(f.Start(), QString());
        QVERIFY(gate.WaitUntilHeld());
        const unsigned long filesAtClose = f.FilesRead();
        // Deferred: the window stays visible, the command records a pending close, and no save
        // question is reached while the walk runs.
        f.window.close(); // the window manager's close button
        QVERIFY(f.window.isVisible());
        QVERIFY(f.command->ClosePending());
        QCOMPARE(f.window.closesDeferred, 1);
        QCOMPARE(f.window.closesGranted, 0); // no save question under the running walk
        // The read ends while a box (such as the error box of a refused stop) is open: the
        // close is asked again with the complete catalogue, but only once the box is answered.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Shelvarium"),
                        QStringLiteral("error"), QMessageBox::Ok, &f.window);
        int grantedWhileBoxOpen = -1;
        int rebuildsWhileBoxOpen = -1;
        // Both timers use the box as context, so they fire inside box.exec()'s nested loop.
        // Releasing the gate at once lets the read end while the box is still open.
        QTimer::singleShot(0, &box, [&] { gate.Release(); });
        // Samples at 500 ms: the read has been rebuilt into the tree, but the pending close is not
        // asked again while the box stays open.
        QTimer::singleShot(500, &box, [&] {
            grantedWhileBoxOpen = f.window.closesGranted;
            rebuildsWhileBoxOpen = f.rebuilds;
            box.done(0);
        });
        box.exec();
        QCOMPARE(rebuildsWhileBoxOpen, 1);
        QCOMPARE(grantedWhileBoxOpen, 0);
        // After the box is answered, the command repeats the close and the window grants it.
        QTRY_COMPARE(f.window.closesGranted, 1);
        QVERIFY(!f.window.isVisible());
        QVERIFY(!f.command->ClosePending());
        QVERIFY(!f.command->Reading());
        QCOMPARE(f.window.closesDeferred, 1);
        // The read stopped early and kept what it found.
        const DiscView disc = f.Document().Discs().Disc(0);
        QCOMPARE(ReadCounter(disc.FileCount()), filesAtClose);
        QVERIFY(filesAtClose > 0 && filesAtClose < unsigned(kLargeFiles));
        QCOMPARE(CountFiles(disc.Root()), std::size_t(filesAtClose));
        QCOMPARE(f.rebuilds, 1);
    }

    void addWhileReadingIsIgnored() {
        ReadGate gate;
        Fixture f;
        f.SetDocument(CreateCatalogue());
        Choice choice;
        choice.directory = large_;
        f.dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), User(choice));
        // Held after only 10 files, so the read is certainly still running when Add is called
        // again.
        gate.HoldAt(f.reader, 10);
        QCOMPARE(f.Start(), QString());
        QVERIFY(gate.WaitUntilHeld());
        QVERIFY(f.command->Reading());
        // A second add while reading runs no dialog and makes no disc; only the one queued dialog
        // is ever run.
        f.command->DiscAddActionExecute(); // no second dialog, no second disc
        QTest::mouseClick(f.readingForm.StopReadingButton(), Qt::LeftButton);
        gate.Release();
        f.WaitForRead();
        QCOMPARE(f.dialogs.DialogsRun(), QStringList({"AddTreeDialogForm"}));
        QCOMPARE(f.dialogs.Unexpected(), QStringList());
        QCOMPARE(f.Document().Discs().ItemCount(), std::size_t(1));
        QCOMPARE(f.rebuilds, 1);
    }
};

// Creates the application and runs the private slots in order, starting with initTestCase, which
// builds the trees the later tests share.
QTEST_MAIN(TstDiscAddCommand)
#include "tst_discaddcommand.moc"
