// The main window: its layout, the wiring of the catalogue tree, the catalogue session and the
// commands to one another and to the disc panel, the reading window and the dialogs; the
// start-up, the close and the window's placement.
#pragma once

#include "addrescan/AddDiscDialog.h"
#include "app/CatalogueSession.h"
#include "app/CatalogueTree.h"
#include "app/ImageList.h"
#include "catalogue/ShelvariumData.h"
#include "common/DialogService.h"
#include "search/CatalogueSearch.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFileSystemWatcher;
class QLabel;
class QSplitter;
class QStatusBar;
class QThread;
class QTimer;
class QTreeView;

namespace shelvarium {

class DirectoryReader;
class DiscAddCommand;
class DiscRescanCommand;
class FileListView;
class FindWindow;
class LiveNameIndex;
struct FoundPlace;
class DiscPanel;
class MainActions;
class WindowState;
class ReadingDiscWindow;

// What a main window is given besides the command line. The program leaves it all at the
// defaults; tests replace each piece.
struct MainWindowSetup {
    // Answers every box and dialog; none means the Qt ones.
    std::unique_ptr<DialogService> Dialogs;
    // The folder of "Shelvarium.ini"; empty means SettingsDirectory() of the executable's folder.
    QString SettingsDirectory;
    // The volumes and today's date that the add-disc dialog shows; unassigned means the system's.
    AddDiscEnvironment AddDialogEnvironment;
    // Runs once on the directory reader after the add command has set it up; tests set the
    // pause it makes between entries (on the reading thread) here.
    std::function<void(DirectoryReader&)> PrepareReader;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs the start-up with the command-line arguments (without the
    // program's own name): one argument naming an existing file opens it, anything else starts
    // a new untitled catalogue. Then the stored placement is applied; the window is not shown.
    MainWindow(const QStringList& arguments, MainWindowSetup setup, QWidget* parent = nullptr);
    // The same with the default setup but for the dialog service.
    explicit MainWindow(const QStringList& arguments,
                        std::unique_ptr<DialogService> dialogs = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    DialogService& Dialogs() const { return *dialogs_; }

    // True while long work runs on a worker thread (a disc is read, the datafile loaded or
    // saved, a search walks); the window takes no input that could change the catalogue
    // meanwhile.
    bool Working() const;

    // The open catalogue: its name, modified flag, document and current disc.
    CatalogueSession& Session() const { return *session_; }
    // The catalogue tree beside the disc panel.
    CatalogueTree& Tree() const { return *catalogueTree_; }

    // ---- Operations ----
    // A non-empty text: show it with the busy cursor, leave only Stop reading enabled and
    // repaint at once. An empty text: clear both and enable every command but Stop reading,
    // Save only when the catalogue is modified. The only switch of the commands besides the
    // modified flag, which switches Save alone.
    void ShowStatus(const QString& text);
    // Rebuilds the tree from the document, sorted, with the current disc's node selected and
    // expanded by one level, and shows what that node holds; leaves the catalogue modified.
    void RebuildTree(QObject* sender = nullptr);
    // After one disc changed through the model (whose notice has changed that disc's rows
    // alone), the tree shows what a rebuild would. Ends as RebuildTree does: the current disc's
    // node selected and opened, the others closed, the reading window hidden, the catalogue
    // modified and the status cleared. A tree of another document is rebuilt.
    void ShowChangedDisc();
    // Click in the tree: the current disc, the disc panel and the file list follow the selected
    // node. A node whose ID is not a plain number selects its disc and lists no files.
    void TreeViewClick(QObject* sender);
    // Shows directory's files in the file list and their count and size under it; none empties
    // both.
    void ShowFiles(const DirectoryView& directory);
    // A hit of the find window: its folder selected in the tree as a click would, and its file
    // in the file list. Nothing when its disc is gone.
    void ShowFoundPlace(const FoundPlace& place);
    // Window title: the catalogue's Title followed by " - Shelvarium".
    void UpdateCaption();
    // Shows a search hit as a click on its node would, after opening every level above the
    // node (top down) and the node itself by one level and scrolling it into view; then asks
    // "Keyword found in disc <title>" / "Continue search?". True when the answer is Yes. A hit
    // whose own node cannot be found shows the nearest node above it, at least the disc's.
    bool ShowSearchHit(const SearchHit& hit);

    // The folder of "Shelvarium.ini", where the window keeps its placement and the add-disc
    // dialog its choices.
    const QString& SettingsDirectory() const { return settingsDirectory_; }

    // Runs command; an exception it lets through is shown in the error box and ends it (a
    // status text left showing is cleared). True when it ran to its end.
    bool RunCommand(const std::function<void()>& command);

    // ---- Command handlers; sender is the action, or none when code calls them ----
    void FileNewActionExecute(QObject* sender);
    void FileOpenActionExecute(QObject* sender);
    void FileSaveActionExecute(QObject* sender);
    void FileSaveAsActionExecute(QObject* sender);
    void FileInfoActionExecute(QObject* sender);
    void FileExitActionExecute(QObject* sender);
    void DiscAddActionExecute(QObject* sender);
    void DiscRemoveActionExecute(QObject* sender);
    void DiscInfoActionExecute(QObject* sender);
    void SearchActionExecute(QObject* sender);
    void AboutActionExecute(QObject* sender);
    void DiscStopReadingActionExecute(QObject* sender);
    void DiscRescanActionExecute(QObject* sender);
    // Opens the find window, or brings it forward.
    void FindActionExecute(QObject* sender);
    // The find window, once opened; none before.
    FindWindow* Finder() const;

    // The datafile on disk against what was loaded or saved here: reloaded when another
    // program changed it and this catalogue has no changes of its own, otherwise a note that
    // the save will merge. Waits while a read, a load or save, or a dialog is under way.
    void CheckDatafileOnDisk();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Disc image files dropped on the window are added as Disc > "Add image..." adds them.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    using Handler = void (MainWindow::*)(QObject*);

    // Each command runs inside its own guard, so an error never unwinds through Qt's code.
    void Bind(QAction* action, Handler handler);
    void CreateControls();
    void PlaceOnScreen();

    // What the window itself follows of the model's changes (the tree follows the discs).
    void CatalogueChanged(const CatalogueChange& change);

    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    // The placement kept in the settings file: restored once after FormCreate, saved after a
    // granted close or, failing that, before FormDestroy. A failure to save is shown in the
    // error box and stops nothing.
    void RestorePlacement();
    void SavePlacement();
    // The save question of a close; then with whether the close may go on.
    void FormCloseQuery(const std::function<void(bool)>& then);
    // The session's long work: on a worker thread with the window disabled, then on the
    // window's thread (its errors shown); at start-up, before the window is shown, at once.
    void RunOnWorker(std::function<void()> work, std::function<void(std::exception_ptr)> then);
    // The note in the status line that needs no answer.
    void ShowNotice(const QString& text);
    // Watches FileName and its folder for another program's saves.
    void WatchDatafile();
    // After Document was replaced by another version of the catalogue: the tree rebuilt with
    // the disc and folder that were selected, where they still are.
    void ShowReplacedCatalogue();
    void ShowException(std::exception_ptr error);

    std::unique_ptr<DialogService> dialogs_;
    QString settingsDirectory_;
    AddDiscEnvironment addDialogEnvironment_;
    std::function<void(DirectoryReader&)> prepareReader_;
    bool busyCursor_ = false;
    bool started_ = false; // the constructor has ended
    // The worker of a load or save; a close asked meanwhile waits for its end.
    std::unique_ptr<QThread> work_;
    bool closeAfterWork_ = false;
    // The save question of this close was answered (after a save) and need not be asked again.
    bool closeGranted_ = false;
    // Command handlers on the stack (a close from inside one of their dialogs saves inline).
    int commandsRunning_ = 0;
    bool saveInline_ = false;
    // A search's walk runs on its worker: the window takes no input and refuses to close.
    bool searching_ = false;
    std::unique_ptr<QThread> search_;
    bool abandonSearch_ = false; // the window is being destroyed during a search

    IconList* actionIcons_ = nullptr; // the commands' pictures ("ImageList")
    IconList* treeIcons_ = nullptr;   // the tree nodes' pictures ("TreeViewImageList")
    MainActions* actions_ = nullptr;  // the window's ActionManager
    std::unique_ptr<CatalogueSession> session_;
    std::unique_ptr<CatalogueTree> catalogueTree_;
    // The name index of the find window, kept from its first opening on, and the window.
    std::unique_ptr<LiveNameIndex> names_;
    QPointer<QWidget> findWindow_;

    // The reading window (a window of its own) and the one directory reader.
    std::unique_ptr<ReadingDiscWindow> readingWindow_;
    std::unique_ptr<DirectoryReader> directoryReader_;
    // The main window's read-only disc panel lives in discPanelHost_; this is its form.
    std::unique_ptr<DiscPanel> discPanel_;
    // "&Add" and "&Stop reading", with the import that builds a new disc during a read.
    std::unique_ptr<DiscAddCommand> discAdd_;
    std::unique_ptr<DiscRescanCommand> discRescan_;
    // The window's placement in the settings file; a child of the window.
    WindowState* formState_ = nullptr;

    // The controls, named for what they hold; each keeps its design name as its objectName
    // ("StatusBar", "Splitter1", "Panel2", "FilesListBox", ...), by which tests find it.
    QStatusBar* statusBar_ = nullptr;
    QLabel* datafileNotice_ = nullptr;
    QFileSystemWatcher* datafileWatch_ = nullptr;
    QTimer* datafileCheck_ = nullptr;
    QString watchedName_;                    // the name the notice is about
    QTreeView* catalogueTreeView_ = nullptr; // the control of catalogueTree_
    // The tree beside a column that holds the disc panel above the file list.
    QSplitter* treeFilesSplitter_ = nullptr;
    QWidget* discFilesColumn_ = nullptr;
    QWidget* discPanelHost_ = nullptr;
    QSplitter* discFilesSplitter_ = nullptr;
    QWidget* filesPane_ = nullptr;
    QLabel* filesLabel_ = nullptr;
    FileListView* fileList_ = nullptr;
    QLabel* folderSummary_ = nullptr; // the shown folder's file count and size
};

} // namespace shelvarium
