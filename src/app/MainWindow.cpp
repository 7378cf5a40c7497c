#include "app/MainWindow.h"

#include "about/AboutBox.h"
#include "addrescan/DiscAddCommand.h"
#include "addrescan/DiscRescanCommand.h"
#include "addrescan/ReadingWindow.h"
#include "app/FileListModel.h"
#include "app/FileListView.h"
#include "app/MainActions.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/CatalogueCursor.h"
#include "catalogue/FolderLock.h"
#include "common/DialogService.h"
#include "desktop/ComponentState.h"
#include "desktop/FileTypeRegistration.h"
#include "desktop/IniFileStore.h"
#include "desktop/WindowState.h"
#include "dialogs/BrowseCommands.h"
#include "dialogs/DiscPanel.h"
#include "dialogs/MemoText.h"
#include "dialogs/MergeConflictDialog.h"
#include "find/FindResultsModel.h"
#include "find/FindWindow.h"
#include "find/LiveNameIndex.h"
#include "reader/DirectoryReader.h"
#include "reader/DiscImage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace shelvarium {

namespace {

const QString kTitleSuffix = QStringLiteral(" - Shelvarium");

} // namespace

// ---- Construction ----

MainWindow::MainWindow(const QStringList& arguments, std::unique_ptr<DialogService> dialogs,
                       QWidget* parent)
    : MainWindow(arguments, MainWindowSetup{std::move(dialogs), QString(), {}, {}}, parent) {}

MainWindow::MainWindow(const QStringList& arguments, MainWindowSetup setup, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(setup.Dialogs)),
      settingsDirectory_(setup.SettingsDirectory.isEmpty()
                             ? shelvarium::SettingsDirectory(QCoreApplication::applicationDirPath())
                             : setup.SettingsDirectory),
      addDialogEnvironment_(std::move(setup.AddDialogEnvironment)),
      prepareReader_(std::move(setup.PrepareReader)) {
    if (!dialogs_)
        dialogs_ = std::make_unique<QtDialogService>();
    if (auto* app = ShelvariumApplication::Instance())
        app->SetDialogService(dialogs_.get());

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Shelvarium - Browse or share your CD and DVD archive"));
    actionIcons_ =
        new IconList(QStringLiteral("ImageList"), IconList::ResourceFiles("actions", 14), this);
    treeIcons_ =
        new IconList(QStringLiteral("TreeViewImageList"), IconList::ResourceFiles("tree", 4), this);
    setWindowIcon(treeIcons_->Image(0));

    actions_ = new MainActions(*actionIcons_, this);
    Bind(actions_->FileNewAction, &MainWindow::FileNewActionExecute);
    Bind(actions_->FileOpenAction, &MainWindow::FileOpenActionExecute);
    Bind(actions_->FileSaveAction, &MainWindow::FileSaveActionExecute);
    Bind(actions_->FileSaveAsAction, &MainWindow::FileSaveAsActionExecute);
    Bind(actions_->FileInfoAction, &MainWindow::FileInfoActionExecute);
    Bind(actions_->FileExitAction, &MainWindow::FileExitActionExecute);
    Bind(actions_->DiscAddAction, &MainWindow::DiscAddActionExecute);
    Bind(actions_->DiscRemoveAction, &MainWindow::DiscRemoveActionExecute);
    Bind(actions_->DiscInfoAction, &MainWindow::DiscInfoActionExecute);
    Bind(actions_->SearchAction, &MainWindow::SearchActionExecute);
    Bind(actions_->AboutAction, &MainWindow::AboutActionExecute);
    Bind(actions_->DiscStopReadingAction, &MainWindow::DiscStopReadingActionExecute);
    Bind(actions_->DiscRescanAction, &MainWindow::DiscRescanActionExecute);
    Bind(actions_->FindAction, &MainWindow::FindActionExecute);
    actions_->CreateBars(*this);
    connect(actions_->DiscAddImageItem, &QAction::triggered, this,
            [this] { RunCommand([this] { discAdd_->DiscAddImageActionExecute(); }); });

    CatalogueSessionHost sessionHost;
    sessionHost.Window = this;
    sessionHost.Dialogs = dialogs_.get();
    sessionHost.ShowStatus = [this](const QString& text) { ShowStatus(text); };
    sessionHost.UpdateCaption = [this] { UpdateCaption(); };
    sessionHost.ClearFileList = [this] { ShowFiles({}); };
    sessionHost.RebuildTree = [this] { RebuildTree(); };
    sessionHost.ShowReplacedCatalogue = [this] { ShowReplacedCatalogue(); };
    sessionHost.ResolveConflicts = [this](std::vector<MergeConflict>& conflicts) {
        // Asked while the save's worker waits, with the window disabled for the save: a dialog
        // of a disabled window would be disabled too. Its modality keeps the window's input.
        const bool wasEnabled = isEnabled();
        setEnabled(true);
        struct Restore {
            QWidget* window;
            bool enabled;
            ~Restore() { window->setEnabled(enabled); }
        } restore{this, wasEnabled};
        MergeConflictDialog dialog(conflicts, this);
        if (Dialogs().Exec(dialog) != QDialog::Accepted)
            return false;
        dialog.StoreChoices(conflicts);
        return true;
    };
    sessionHost.ShowNotice = [this](const QString& text) { ShowNotice(text); };
    sessionHost.RunOnWorker = [this](std::function<void()> work,
                                     std::function<void(std::exception_ptr)> then) {
        RunOnWorker(std::move(work), std::move(then));
    };
    sessionHost.ShowError = [this](std::exception_ptr error) { ShowException(error); };
    session_ = std::make_unique<CatalogueSession>(std::move(sessionHost));
    // Save follows the flag at once, busy or not; the next ShowStatus settles it again.
    connect(session_.get(), &CatalogueSession::ModifiedSet, actions_->FileSaveAction,
            &QAction::setEnabled);
    // Every open, save and new ends by setting the flag: the watch follows the file's name.
    connect(session_.get(), &CatalogueSession::ModifiedSet, this, [this] { WatchDatafile(); });

    // Another program's save of the open datafile is noticed by the watch, or, where watches
    // do not reach (a network share), when the window is activated; the check waits a moment so
    // that a burst of notices is one check.
    datafileWatch_ = new QFileSystemWatcher(this);
    datafileCheck_ = new QTimer(this);
    datafileCheck_->setSingleShot(true);
    datafileCheck_->setInterval(250);
    connect(datafileWatch_, &QFileSystemWatcher::fileChanged, datafileCheck_,
            qOverload<>(&QTimer::start));
    connect(datafileWatch_, &QFileSystemWatcher::directoryChanged, datafileCheck_,
            qOverload<>(&QTimer::start));
    connect(datafileCheck_, &QTimer::timeout, this, &MainWindow::CheckDatafileOnDisk);

    CreateControls();
    // After the tree: a change reaches the tree's rows before the window's caption.
    session_->Model().Listen([this](const CatalogueChange& change) { CatalogueChanged(change); });
    PlaceOnScreen();
    setAcceptDrops(true); // disc image files dropped here are added as discs

    FormCreate(arguments);
    RestorePlacement();
    started_ = true;
}

MainWindow::~MainWindow() {
    // A window destroyed without a granted close (the program ending otherwise) keeps its
    // placement all the same.
    if (formState_ && formState_->SavePending())
        SavePlacement();
    FormDestroy();
    catalogueTree_.reset(); // its open rows closed before the view goes
    if (busyCursor_)
        QApplication::restoreOverrideCursor();
    if (auto* app = ShelvariumApplication::Instance(); app && app->Dialogs() == dialogs_.get())
        app->SetDialogService(nullptr);
}

void MainWindow::Bind(QAction* action, Handler handler) {
    connect(action, &QAction::triggered, this, [this, action, handler] {
        ++commandsRunning_;
        RunCommand([&] { (this->*handler)(action); });
        --commandsRunning_;
    });
}

void MainWindow::CreateControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);

    treeFilesSplitter_ = new QSplitter(Qt::Horizontal, central);
    treeFilesSplitter_->setObjectName(QStringLiteral("Splitter1"));
    treeFilesSplitter_->setHandleWidth(10);
    treeFilesSplitter_->setChildrenCollapsible(false);
    layout->addWidget(treeFilesSplitter_);

    catalogueTree_ = std::make_unique<CatalogueTree>(*treeIcons_, treeFilesSplitter_);
    catalogueTree_->Follow(session_->Model());
    catalogueTreeView_ = catalogueTree_->View();
    connect(catalogueTree_.get(), &CatalogueTree::Clicked, this,
            [this] { RunCommand([this] { TreeViewClick(catalogueTreeView_); }); });

    discFilesColumn_ = new QWidget(treeFilesSplitter_);
    discFilesColumn_->setObjectName(QStringLiteral("Panel2"));
    auto* columnLayout = new QVBoxLayout(discFilesColumn_);
    columnLayout->setContentsMargins(0, 0, 0, 0);

    discFilesSplitter_ = new QSplitter(Qt::Vertical, discFilesColumn_);
    discFilesSplitter_->setObjectName(QStringLiteral("Splitter2"));
    discFilesSplitter_->setHandleWidth(10);
    columnLayout->addWidget(discFilesSplitter_);

    discPanelHost_ = new QWidget(discFilesSplitter_);
    discPanelHost_->setObjectName(QStringLiteral("DiscHostPanel"));
    discPanelHost_->setAccessibleName(QStringLiteral("Disc properties"));
    auto* hostLayout = new QVBoxLayout(discPanelHost_);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    filesPane_ = new QWidget(discFilesSplitter_);
    filesPane_->setObjectName(QStringLiteral("FilesPanel"));
    auto* filesLayout = new QVBoxLayout(filesPane_);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(2);
    filesLabel_ = new QLabel(QStringLiteral("Files"), filesPane_);
    filesLabel_->setObjectName(QStringLiteral("FilesLabel"));
    fileList_ = new FileListView(filesPane_);
    fileList_->setObjectName(QStringLiteral("FilesListBox"));
    fileList_->setAccessibleName(QStringLiteral("Files"));
    fileList_->setAccessibleDescription(QStringLiteral("File names of the selected directory"));
    filesLabel_->setBuddy(fileList_);
    folderSummary_ = new QLabel(filesPane_);
    folderSummary_->setObjectName(QStringLiteral("FolderSummaryLabel"));
    folderSummary_->setAccessibleName(QStringLiteral("Folder summary"));
    filesLayout->addWidget(filesLabel_);
    filesLayout->addWidget(fileList_, 1);
    filesLayout->addWidget(folderSummary_);
    ShowFiles({});
    // In a small window the list gives way down to one line, before the disc panel's fields.
    fileList_->setMinimumHeight(fileList_->fontMetrics().height() + 2 * fileList_->frameWidth() +
                                4);

    // Extra width and height go to the tree and the file list; the disc panel keeps its size.
    treeFilesSplitter_->setStretchFactor(0, 1);
    treeFilesSplitter_->setStretchFactor(1, 0);
    treeFilesSplitter_->setSizes({355, 311});
    // Neither part can be squeezed below what it needs: the disc panel keeps its one-line
    // fields whole at the smallest window size, where its memo and the file list give way.
    discFilesSplitter_->setChildrenCollapsible(false);
    discFilesSplitter_->setStretchFactor(0, 0);
    discFilesSplitter_->setStretchFactor(1, 1);
    discFilesSplitter_->setSizes({270, 120});

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("StatusBar"));
    statusBar_->setAccessibleName(QStringLiteral("Status"));
    setStatusBar(statusBar_);
    // Notes that need no answer stay here until the next one; a busy text covers them.
    datafileNotice_ = new QLabel(statusBar_);
    datafileNotice_->setObjectName(QStringLiteral("DatafileNoticeLabel"));
    statusBar_->addWidget(datafileNotice_, 1);

    setCentralWidget(central);
}

void MainWindow::PlaceOnScreen() {
    setMinimumSize(564, 342);
    resize(686, 538);
    if (QScreen* s = screen()) {
        QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// ---- Start and end ----

void MainWindow::FormCreate(const QStringList& arguments) {
    // Every start binds the datafiles to this program as it runs now; a failure changes nothing
    // here.
    RegisterFileType(QStringLiteral(".shv"), QStringLiteral("Shelvarium"),
                     QStringLiteral("Shelvarium datafile"));

    readingWindow_ = std::make_unique<ReadingDiscWindow>();
    readingWindow_->BindStopReadingAction(actions_->DiscStopReadingAction);
    directoryReader_ = std::make_unique<DirectoryReader>();

    discPanel_ = std::make_unique<DiscPanel>();
    discPanel_->HostIn(discPanelHost_);
    discPanel_->SetEditable(false);

    // The add command sets the reader up (recursion, every file, the import's callbacks, the
    // tree rebuild at the end of a walk) once the panel it clears exists.
    DiscAddHost host;
    host.MainWindow = this;
    host.Dialogs = &Dialogs();
    host.Model = &session_->Model();
    host.DirReader = directoryReader_.get();
    host.ReadingDiscForm = readingWindow_.get();
    host.DiscInfoDockingForm = discPanel_.get();
    host.ShowStatus = [this](const QString& text) { ShowStatus(text); };
    host.ShowCurrentDisc = [this] { ShowChangedDisc(); };
    host.PrepareAddDialog = [directory = settingsDirectory_](AddDiscDialog& dialog) {
        // The dialog's choices from the last time win over its own defaults; the dialog saves
        // them itself whenever it closes and after "...".
        auto* state = new ComponentState(IniFileStore(directory), &dialog);
        state->Restore();
        dialog.OnSaveSettings = [state] { state->Save(); };
    };
    host.Environment = addDialogEnvironment_;
    host.ShowError = [this](std::exception_ptr error) { ShowException(error); };
    discAdd_ = std::make_unique<DiscAddCommand>(std::move(host));
    if (prepareReader_)
        prepareReader_(*directoryReader_);

    DiscRescanHost rescanHost;
    rescanHost.MainWindow = this;
    rescanHost.Dialogs = &Dialogs();
    rescanHost.Model = &session_->Model();
    rescanHost.Reading = discAdd_.get();
    rescanHost.ShowCurrentDisc = [this] { ShowChangedDisc(); };
    rescanHost.Environment = addDialogEnvironment_;
    discRescan_ = std::make_unique<DiscRescanCommand>(std::move(rescanHost));

    if (arguments.size() == 1 && QFileInfo(arguments.front()).isFile()) {
        // Kept absolute: the file dialogs move the current directory later.
        const QString path = QFileInfo(arguments.front()).absoluteFilePath();
        RunCommand([&] { session_->OpenDatafile(path); });
    }
    // No argument, or a file that failed to load: begin with a new catalogue all the same.
    if (!session_->Document())
        RunCommand([this] { FileNewActionExecute(nullptr); });
    ShowStatus(QString());
    session_->SetModified(false);
}

void MainWindow::FormDestroy() {
    // A load or save still running (the window is destroyed without a close) is waited for.
    if (work_)
        work_->wait();
    if (search_) {
        // A walk waiting for its hit's question is answered Stop, so that it ends.
        abandonSearch_ = true;
        while (!search_->wait(10))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    // The commands first: the reader's callbacks point into them.
    discRescan_.reset();
    discAdd_.reset();
    // The panel itself belongs to discPanelHost_ and goes with the window.
    discPanel_.reset();
    directoryReader_.reset();
    readingWindow_.reset();
}

void MainWindow::RestorePlacement() {
    formState_ = new WindowState(IniFileStore(settingsDirectory_), this);
    // Without a usable stored placement the window keeps its designed size, centred on the
    // screen, as PlaceOnScreen left it.
    RunCommand([this] { formState_->Restore(); });
}

void MainWindow::SavePlacement() {
    RunCommand([this] { formState_->Save(); });
}

void MainWindow::FormCloseQuery(const std::function<void(bool)>& then) {
    session_->QuerySaveChanges(then);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // During a read the close waits: the read is stopped, and once it has ended the window is
    // asked to close again, with the save question over the whole catalogue.
    if (discAdd_ && discAdd_->DeferClose()) {
        event->ignore();
        return;
    }
    // A load or save cannot be given up half-way: the window closes once it has ended.
    if (work_) {
        closeAfterWork_ = true;
        event->ignore();
        return;
    }
    // A search cannot be given up half-way.
    if (searching_) {
        event->ignore();
        return;
    }
    if (!std::exchange(closeGranted_, false)) {
        // The answer comes at once, or after a save on the worker: then the close is asked
        // again and granted.
        auto asking = std::make_shared<bool>(true);
        bool canClose = false;
        // A close that arrives while a command waits in one of its dialogs saves at once, here:
        // the command goes on after its dialog and may change the catalogue, which a save on
        // the worker would still be reading.
        saveInline_ = commandsRunning_ > 0;
        RunCommand([&] {
            FormCloseQuery([this, asking, &canClose](bool goOn) {
                if (*asking) {
                    canClose = goOn;
                } else if (goOn) {
                    closeGranted_ = true;
                    close();
                }
            });
        });
        *asking = false;
        saveInline_ = false;
        if (!canClose) {
            event->ignore();
            return;
        }
    }
    // A placement that cannot be written is reported; the window closes all the same.
    if (formState_)
        SavePlacement();
    event->accept();
}

namespace {

// The disc image files among what is dragged over the window.
QStringList DroppedImages(const QMimeData* data) {
    QStringList images;
    if (!data || !data->hasUrls())
        return images;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() &&
            DiscImage::IsImageFile(QFile::encodeName(url.toLocalFile()).toStdString()))
            images << url.toLocalFile();
    return images;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (actions_->DiscAddAction->isEnabled() && !DroppedImages(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList images = DroppedImages(event->mimeData());
    if (images.isEmpty() || !actions_->DiscAddAction->isEnabled())
        return;
    event->acceptProposedAction();
    // After the drop has ended, so that the program the files came from is not kept waiting
    // while the dialogs are open.
    QTimer::singleShot(0, this, [this, images] {
        if (actions_->DiscAddAction->isEnabled())
            RunCommand([&] { discAdd_->AddImages(images); });
    });
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        datafileCheck_->start();
    QMainWindow::changeEvent(event);
}

bool MainWindow::event(QEvent* event) {
    // Menu entries would otherwise wipe the one status text with their (empty) status tips.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

// ---- Status line ----

void MainWindow::ShowStatus(const QString& text) {
    const bool busy = !text.isEmpty();
    if (busy && !busyCursor_)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!busy && busyCursor_)
        QApplication::restoreOverrideCursor();
    busyCursor_ = busy;

    actions_->Enable(busy, session_->Modified(),
                     DiscRescanCommand::CanRescan(session_->CurrentDisc()));
    if (busy)
        statusBar_->showMessage(text);
    else
        statusBar_->clearMessage();
    repaint();
}

bool MainWindow::Working() const {
    return work_ || search_ || (discAdd_ && discAdd_->Reading());
}

void MainWindow::RunOnWorker(std::function<void()> work,
                             std::function<void(std::exception_ptr)> then) {
    auto error = std::make_shared<std::exception_ptr>();
    auto guarded = [work = std::move(work), error] {
        try {
            work();
        } catch (...) {
            *error = std::current_exception();
        }
    };
    // The start-up's load runs before the window is shown and its event loop turns: there is
    // nothing to keep responsive, and the window comes up with its catalogue.
    if (!started_ || saveInline_) {
        guarded();
        then(*error);
        return;
    }
    setEnabled(false);
    work_.reset(QThread::create(std::move(guarded)));
    connect(work_.get(), &QThread::finished, this, [this, then = std::move(then), error] {
        work_->wait();
        work_.reset();
        setEnabled(true);
        RunCommand([&] { then(*error); });
        // A close asked meanwhile is asked again, once no more work follows.
        if (closeAfterWork_ && !work_) {
            closeAfterWork_ = false;
            close();
        }
    });
    work_->start();
}

void MainWindow::UpdateCaption() {
    setWindowTitle(FromDocument(session_->Document().Title()) + kTitleSuffix);
}

bool MainWindow::RunCommand(const std::function<void()>& command) {
    try {
        command();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

void MainWindow::ShowException(std::exception_ptr error) {
    // An operation cut short must not leave the busy cursor and the commands switched off.
    if (!statusBar_->currentMessage().isEmpty())
        ShowStatus(QString());
    if (auto* app = ShelvariumApplication::Instance(); app && app->Dialogs() == dialogs_.get())
        app->ShowException(error);
    else
        Dialogs().ShowError(this, ExceptionText(error));
}

// ---- The datafile on disk ----

void MainWindow::ShowNotice(const QString& text) {
    datafileNotice_->setText(text);
}

void MainWindow::WatchDatafile() {
    const QString path = session_->FileName();
    const QString folder = path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
    // A save replaces the file (a new inode), which ends a watch on the file itself: the
    // folder's watch sees the rename, and the file is watched again after each check.
    const QStringList wanted = path.isEmpty() ? QStringList() : QStringList{path};
    if (datafileWatch_->files() != wanted) {
        if (!datafileWatch_->files().isEmpty())
            datafileWatch_->removePaths(datafileWatch_->files());
        if (!path.isEmpty() && QFileInfo::exists(path))
            datafileWatch_->addPath(path);
    }
    const QStringList folders = folder.isEmpty() ? QStringList() : QStringList{folder};
    if (datafileWatch_->directories() != folders) {
        if (!datafileWatch_->directories().isEmpty())
            datafileWatch_->removePaths(datafileWatch_->directories());
        if (!folder.isEmpty())
            datafileWatch_->addPath(folder);
    }
    if (path != watchedName_) {
        watchedName_ = path;
        ShowNotice(QString());
    }
}

void MainWindow::CheckDatafileOnDisk() {
    const QString unreadable =
        QStringLiteral("The datafile has been changed by another program and cannot be read now.");
    if (session_->FileName().isEmpty())
        return;
    // Not while a read, a load or save, or a dialog is under way: once it has ended.
    if (busyCursor_ || searching_ || !isEnabled() || QApplication::activeModalWidget()) {
        datafileCheck_->start(1000);
        return;
    }
    WatchDatafile();
    switch (session_->DatafileOnDisk()) {
    case CatalogueSession::DiskState::Unchanged:
        return;
    case CatalogueSession::DiskState::Unreadable:
        ShowNotice(unreadable);
        return;
    case CatalogueSession::DiskState::Changed:
        break;
    }
    if (session_->Modified()) {
        ShowNotice(QStringLiteral("The datafile has been changed by another program: saving "
                                  "will merge its changes with yours."));
        return;
    }
    RunCommand([&] {
        session_->ReloadDatafile([this, unreadable](bool reloaded) {
            ShowNotice(reloaded ? QStringLiteral("The datafile has been changed by another "
                                                 "program and was loaded again.")
                                : unreadable);
            WatchDatafile();
        });
    });
}

namespace {

// The names from a disc's Root down to directory (empty for the Root itself).
std::vector<std::string> NamePath(DirectoryView directory) {
    std::vector<std::string> names;
    for (; directory && directory.NodeName() == names::kDirectory;
         directory = directory.Parent().Parent().AsDirectory())
        names.emplace_back(directory.Name());
    return {names.rbegin(), names.rend()};
}

// The directory reached from root by names, as far as they lead.
DirectoryView FollowNames(DirectoryView at, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const DirectoryListView children = at.Directories();
        std::size_t i = 0;
        while (i < children.ItemCount() && children.Directory(i).Name() != name)
            ++i;
        if (i == children.ItemCount())
            break;
        at = children.Directory(i);
    }
    return at;
}

} // namespace

void MainWindow::ShowReplacedCatalogue() {
    // What was selected, read from the tree's own (previous) document.
    const CatalogueTree::Place place = catalogueTree_->Selected();
    const std::string rootID(place.disc ? place.disc.Root().ID() : std::string_view());
    const std::string title(place.disc ? place.disc.Title() : std::string_view());
    const std::vector<std::string> names =
        place.directory ? NamePath(place.directory) : std::vector<std::string>();

    // The same disc in the new version: by its Root's ID, else (a disc of this side that the
    // merge numbered anew) the last one with its title.
    const DiscListView discs = session_->Document().Discs();
    std::optional<std::size_t> found;
    for (std::size_t i = 0; place.disc && i < discs.ItemCount(); ++i) {
        const DiscView disc = discs.Disc(i);
        if (!rootID.empty() && disc.Root().ID() == rootID) {
            found = i;
            break;
        }
        if (disc.Title() == title)
            found = i;
    }
    if (found)
        session_->SetCurrentDisc(discs.Disc(*found));
    else
        session_->SetCurrentDisc(discs.ItemCount() >= 1 ? discs.Disc(0) : DiscView());
    RebuildTree();
    if (found && !names.empty() &&
        catalogueTree_->Reveal(*found, FollowNames(discs.Disc(*found).Root(), names)))
        TreeViewClick(catalogueTreeView_);
}

// ---- Tree ----

void MainWindow::RebuildTree(QObject*) {
    // Also the end of every read: the reading window goes, the main window takes input again.
    if (readingWindow_)
        readingWindow_->hide();
    setEnabled(true);
    ShowStatus(QStringLiteral("Building tree..."));
    catalogueTree_->Clear();
    repaint();
    catalogueTree_->Build(session_->Document());
    session_->SetModified(true);
    ShowStatus(QStringLiteral("Sorting tree..."));
    catalogueTree_->Sort();
    catalogueTree_->SelectDisc(session_->CurrentDisc());
    TreeViewClick(catalogueTreeView_);
    ShowStatus(QString());
}

void MainWindow::ShowChangedDisc() {
    // A tree of another document (an add that had to create one) cannot change in place.
    if (!session_->Document() || !(catalogueTree_->Document() == session_->Document())) {
        RebuildTree();
        return;
    }
    // Also the end of every read: the reading window goes, the main window takes input again.
    if (readingWindow_)
        readingWindow_->hide();
    setEnabled(true);
    session_->SetModified(true);
    catalogueTree_->SelectDisc(session_->CurrentDisc());
    TreeViewClick(catalogueTreeView_);
    ShowStatus(QString());
}

void MainWindow::CatalogueChanged(const CatalogueChange& change) {
    using Kind = CatalogueChange::Kind;
    if (change.kind == Kind::IndexPropertiesSet)
        UpdateCaption();
    // The find window's index follows every change of what it holds: names and disc titles.
    if (names_ && change.kind != Kind::IndexPropertiesSet && change.kind != Kind::CurrentDiscSet &&
        change.kind != Kind::ModifiedSet)
        names_->Rebuild(session_->Document());
}

void MainWindow::TreeViewClick(QObject*) {
    ShowStatus(QStringLiteral("Processing..."));
    const CatalogueTree::Place place = catalogueTree_->Selected();
    session_->SetCurrentDisc(place.disc);
    // Emptied first: when the panel cannot show the disc, no files of another node remain.
    ShowFiles({});
    ShowDiscInfo(place.disc, *discPanel_);
    if (place.directory)
        ShowFiles(place.directory);
    ShowStatus(QString());
}

void MainWindow::ShowFiles(const DirectoryView& directory) {
    FileListModel& rows = fileList_->Rows();
    rows.SetEntries(directory ? FileListEntries(directory) : std::vector<FileListEntry>());
    // A folder read without sizes and times shows its names alone, as a plain list.
    fileList_->ShowDetails(rows.HasDetails());
    folderSummary_->setText(directory ? rows.Summary() : QString());
    folderSummary_->setToolTip(directory && rows.TotalSize() > 0 ? ExactSize(rows.TotalSize())
                                                                 : QString());
}

// ---- File commands ----

void MainWindow::FileNewActionExecute(QObject* sender) {
    if (!sender) {
        session_->New();
        return;
    }
    session_->QuerySaveChanges([this, sender](bool goOn) {
        if (!goOn)
            return;
        session_->New();
        FileInfoActionExecute(sender);
    });
}

void MainWindow::FileOpenActionExecute(QObject*) {
    session_->Open();
}

void MainWindow::FileSaveActionExecute(QObject*) {
    session_->Save();
}

void MainWindow::FileSaveAsActionExecute(QObject*) {
    session_->SaveAs();
}

void MainWindow::FileExitActionExecute(QObject*) {
    // Nothing of Exit goes on after the close: its save may run on the worker.
    --commandsRunning_;
    close();
    ++commandsRunning_;
}

void MainWindow::FileInfoActionExecute(QObject*) {
    // The caption follows the model's notice.
    if (!EditIndexProperties(session_->Model(), Dialogs(), this))
        return;
    session_->SetModified(true);
}

// ---- Disc commands ----

void MainWindow::DiscRemoveActionExecute(QObject*) {
    // The model leaves no current disc; the tree has dropped the disc's rows at its notice.
    if (!RemoveDisc(session_->Model(), session_->CurrentDisc(), Dialogs(), this))
        return;
    ShowChangedDisc();
}

void MainWindow::DiscInfoActionExecute(QObject*) {
    if (EditDiscProperties(session_->Model(), session_->CurrentDisc(), Dialogs(), this))
        ShowChangedDisc();
}

void MainWindow::AboutActionExecute(QObject*) {
    ShowAbout(2003, false, this);
}

void MainWindow::DiscAddActionExecute(QObject*) {
    discAdd_->DiscAddActionExecute();
}

void MainWindow::DiscStopReadingActionExecute(QObject*) {
    discAdd_->DiscStopReadingActionExecute();
}

void MainWindow::DiscRescanActionExecute(QObject*) {
    discRescan_->DiscRescanActionExecute();
}

FindWindow* MainWindow::Finder() const {
    return static_cast<FindWindow*>(findWindow_.data());
}

void MainWindow::FindActionExecute(QObject*) {
    if (!names_) {
        names_ = std::make_unique<LiveNameIndex>();
        names_->Rebuild(session_->Document());
    }
    if (!findWindow_) {
        auto* finder = new FindWindow(*names_, Dialogs(), this);
        connect(finder, &FindWindow::ShowPlace, this, [this](const FoundPlace& place) {
            RunCommand([this, place] { ShowFoundPlace(place); });
        });
        findWindow_ = finder;
    }
    findWindow_->show();
    findWindow_->raise();
    findWindow_->activateWindow();
    findWindow_->findChild<QLineEdit*>(QStringLiteral("FindEdit"))->setFocus();
}

namespace {

// The directory of disc whose ID is id (its Root included); none when it has none. A walk with
// the cursor: a disc of many folders builds no item lists for it on the window's thread.
DirectoryView DirectoryWithID(const DiscView& disc, std::string_view id) {
    std::vector<ElementCursor> pending{ElementCursor(disc).Root()};
    while (!pending.empty()) {
        const ElementCursor directory = pending.back();
        pending.pop_back();
        if (directory.Attribute(names::kID) == id)
            return directory.ViewIn(disc).AsDirectory();
        for (ElementCursor child = directory.FirstDirectory(); child; child = child.NextDirectory())
            pending.push_back(child);
    }
    return {};
}

} // namespace

void MainWindow::ShowFoundPlace(const FoundPlace& place) {
    if (!isEnabled())
        return; // a read or a save is under way
    // The disc of the hit where it was when the index was built, else where it went since.
    const DiscListView discs = session_->Document().Discs();
    std::optional<std::size_t> position;
    if (place.discIndex < discs.ItemCount() &&
        discs.Disc(place.discIndex).Root().ID() == place.rootID)
        position = place.discIndex;
    for (std::size_t i = 0; !position && i < discs.ItemCount(); ++i)
        if (discs.Disc(i).Root().ID() == place.rootID)
            position = i;
    if (!position)
        return;
    const DiscView disc = discs.Disc(*position);
    DirectoryView directory = DirectoryWithID(disc, place.directoryID);
    if (!directory)
        directory = disc.Root();
    if (!catalogueTree_->Reveal(*position, directory))
        return;
    TreeViewClick(catalogueTreeView_);
    if (!place.fileName.empty()) {
        const FileListModel& rows = fileList_->Rows();
        const QString name = QString::fromStdString(place.fileName);
        for (int row = 0; row < rows.rowCount(); ++row)
            if (rows.Entry(row).name == name) {
                fileList_->setCurrentIndex(rows.index(row, 0));
                fileList_->scrollTo(rows.index(row, 0));
                break;
            }
    }
    raise();
    activateWindow();
}

// ---- Search ----

void MainWindow::SearchActionExecute(QObject*) {
    const std::optional<SearchRequest> request = AskSearch(Dialogs(), this);
    if (!request)
        return;
    // The busy cursor while the walk runs; a hit's message box shows the arrow over it.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    catalogueTree_->CollapseAll();
    // The walk runs on a worker up to each hit; the hit is shown and asked about here while
    // the worker waits for the answer. Meanwhile the window paints but takes no input.
    searching_ = true;
    qApp->installEventFilter(this);
    struct Outcome {
        bool searchedAll = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    search_.reset(
        QThread::create([this, document = session_->Document(), request = *request, outcome] {
            try {
                outcome->searchedAll = SearchCatalogue(
                    document, request.text, request.options,
                    [this](const SearchHit& hit) {
                        bool goOn = false;
                        std::exception_ptr error;
                        QMetaObject::invokeMethod(
                            this,
                            [&] {
                                if (abandonSearch_)
                                    return; // the window is going: Stop
                                try {
                                    goOn = ShowSearchHit(hit);
                                } catch (...) {
                                    error = std::current_exception();
                                }
                            },
                            Qt::BlockingQueuedConnection);
                        if (error)
                            std::rethrow_exception(error);
                        return goOn ? SearchStep::Continue : SearchStep::Stop;
                    },
                    SearchScope::FirstDirectoryHitPerDisc);
            } catch (...) {
                outcome->error = std::current_exception();
            }
        }));
    connect(search_.get(), &QThread::finished, this, [this, outcome] {
        search_->wait();
        search_.reset();
        qApp->removeEventFilter(this);
        searching_ = false;
        if (outcome->error)
            ShowException(outcome->error);
        else if (outcome->searchedAll)
            RunCommand([this] { Dialogs().ShowInformation(this, QStringLiteral("Search done")); });
        QApplication::restoreOverrideCursor();
    });
    search_->start();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // During a search's walk the window takes no input (its hit boxes are windows of their own).
    if (searching_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::Drop:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::ShowSearchHit(const SearchHit& hit) {
    const DirectoryView directory = hit.directory ? hit.directory : hit.disc.Root();
    if (catalogueTree_->Reveal(hit.discIndex, directory))
        TreeViewClick(catalogueTreeView_);
    MessageRequest question;
    question.icon = QMessageBox::Information;
    question.caption = QString::fromUtf8(kApplicationTitle);
    question.text = QStringLiteral("Keyword found in disc ") + FromDocument(hit.disc.Title()) +
                    QStringLiteral("\nContinue search?");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::Yes;
    return Dialogs().Message(this, question) == QMessageBox::Yes;
}

} // namespace shelvarium
