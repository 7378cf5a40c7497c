// The main window: the catalogue tree, the file list, the disc panel's host, the twelve commands
// with their menus and tool bar, the status line, and the life of the one open catalogue.
#pragma once

#include "app/DirectoryIndex.h"
#include "catalogue/ShelvariumData.h"
#include "common/DialogService.h"
#include "reading/AddDialogFormUnit.h"
#include "search/CatalogueSearch.h"

#include <QCollator>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace shelvarium {

class TDirReader;
class TDiscAddCommand;
class TDiscRescanCommand;
class TDiscInfoDockingForm;
class TOvcFormState;
class TReadingDiscForm;
struct CommandCallbacks;

// The filter of the datafile dialogs. Qt matches it without regard to case, so it also takes
// the upper-case "*.SHV" names that older copies of the program wrote.
inline constexpr const char* kDatafileFilter = "Shelvarium datafiles (*.shv)";

// A fixed list of 16 x 16 pictures addressed by index, shared by actions or tree nodes.
class TImageList : public QObject {
    Q_OBJECT
public:
    TImageList(const QString& name, const QStringList& files, QObject* parent);

    int Count() const { return int(images_.size()); }
    // The picture at index; a null icon for an index outside 0 .. Count() - 1.
    QIcon Image(int index) const { return images_.value(index); }

private:
    QList<QIcon> images_;
};

// The data role under which a tree node gives its directory ID (an int); a node whose ID text is
// not a plain 32-bit decimal integer gives an invalid QVariant there.
inline constexpr int kTreeNodeIdRole = Qt::UserRole;

// A directory ID as a tree node carries it: the value of a plain decimal integer that fits 32
// bits and reads back as the same text ("-" only before a non-zero number, no "+", blanks or
// leading zeros). Anything else gives none.
std::optional<qint32> ParseDirectoryID(std::string_view text);

// The order of the tree's nodes: alphabetical in the default locale, or in US English when
// that locale is C/POSIX, where Qt would compare character codes ("Banana" before "apple");
// of two texts that differ only in case, the one with the lower-case letter at the first
// difference comes first, in every locale ("apple" before "Apple", also in Danish, whose own
// rule puts capitals first).
class TTreeOrder {
public:
    TTreeOrder();
    bool Less(const QString& a, const QString& b) const;

private:
    QCollator letters_; // blind to case
    QCollator full_;    // for differences other than case
};

// The directory of the subtree rooted at directory (itself included) whose ID text equals
// idText, first in pre-order; none when there is none. Walks with its own stack, so any depth
// of nesting is safe.
IXMLDirectoryType FindDirectory(const IXMLDirectoryType& directory, std::string_view idText);

// What a main window is given besides the command line. The program leaves it all at the
// defaults; tests replace each piece.
struct TMainFormSetup {
    // Answers every box and dialog; none means the Qt ones.
    std::unique_ptr<DialogService> Dialogs;
    // The folder of "Shelvarium.ini"; empty means SettingsDirectory() of the executable's folder.
    QString SettingsDirectory;
    // The volumes and today's date that the add-disc dialog shows; unassigned means the system's.
    TAddDialogEnvironment AddDialogEnvironment;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window and runs the start-up with the command-line arguments (without the
    // program's own name): one argument naming an existing file opens it, anything else starts
    // a new untitled catalogue. Then the stored placement is applied; the window is not shown.
    TMainForm(const QStringList& arguments, TMainFormSetup setup, QWidget* parent = nullptr);
    // The same with the default setup but for the dialog service.
    explicit TMainForm(const QStringList& arguments,
                       std::unique_ptr<DialogService> dialogs = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    DialogService& Dialogs() const { return *dialogs_; }

    // ---- The open catalogue ----
    // Full path that Save writes; empty for a catalogue never opened from or saved to a file.
    QString FileName;
    // Changed since it was opened, saved or created at start-up; mirrors Save's enabled state
    // whenever no long operation runs.
    bool Modified = false;
    // Always set once start-up has ended; replaced as a whole by New and Open.
    IXMLShelvariumDataType Document;
    // The disc the panel shows and Remove and Edit properties act on; none is allowed.
    IXMLDiscType CurrentDisc;

    // ---- Operations ----
    // A non-empty text: show it with the busy cursor, leave only Stop reading enabled and
    // repaint at once. An empty text: clear both and enable every command but Stop reading,
    // Save only when Modified. The only switch of the commands besides SetModified.
    void ShowStatus(const QString& text);
    // Sets Modified and Save's enabled state.
    void SetModified(bool value);
    // Asks to save a modified catalogue; false means the user cancelled. A failed save throws,
    // so the caller stops as well.
    bool QuerySaveChanges();
    // Opens the datafile at path. False, with the previous catalogue, its name and its state
    // kept, when the file did not decompress (already reported); other failures throw with the
    // previous catalogue kept likewise.
    bool OpenDatafile(const QString& path);
    // Reads the datafile FileName names into Document. False after a decompression failure,
    // reported with "Error reading Shelvarium datafile."; other failures throw. Document
    // changes only on success; the status line is cleared in every case.
    bool LoadDatafile();
    // Writes Document to FileName and clears Modified; a failure throws with Modified as it was.
    void SaveDatafile();
    // Rebuilds the tree from Document, sorted, with CurrentDisc's node selected and expanded by
    // one level, and shows what that node holds; leaves the catalogue modified.
    void RebuildTree(QObject* sender = nullptr);
    // Adds the nodes of the directories below directory under parentNode, the whole subtree,
    // each node's children in the tree's order, and records the directories in the ID index,
    // in document order, as belonging to disc number disc.
    void AddDirectoryNodes(const IXMLDirectoryType& directory, QTreeWidgetItem* parentNode,
                           std::size_t disc);
    // Click in the tree: CurrentDisc, the disc panel and the file list follow the selected
    // node. A node whose ID is not a plain number selects its disc and lists no files.
    void TreeViewClick(QObject* sender);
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

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    // Disc image files dropped on the window are added as Disc > "Add image..." adds them.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    using Handler = void (TMainForm::*)(QObject*);

    void CreateActions();
    QAction* NewAction(const char* name, const char* category, const QString& caption,
                       int imageIndex, Handler handler);
    // A menu or tool-bar entry with a caption of its own; all else follows source.
    QAction* NewItem(QAction* source, const QString& caption, const char* name);
    void CreateMenus();
    void CreateToolBar();
    void CreateControls();
    void PlaceOnScreen();

    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    // The placement kept in the settings file: restored once after FormCreate, saved after a
    // granted close or, failing that, before FormDestroy. A failure to save is shown in the
    // error box and stops nothing.
    void RestorePlacement();
    void SavePlacement();
    // The node that shows directory (a Root stands for its disc's node) of disc number disc;
    // the nearest node above it when it has none of its own; none without a disc node.
    QTreeWidgetItem* DirectoryNode(std::size_t disc, const IXMLDirectoryType& directory) const;
    CommandCallbacks Callbacks();
    // The top-level node that stands for disc, or none.
    QTreeWidgetItem* DiscNode(const IXMLDiscType& disc) const;
    bool FormCloseQuery();
    void ShowException(std::exception_ptr error);

    std::unique_ptr<DialogService> dialogs_;
    QString settingsDirectory_;
    TAddDialogEnvironment addDialogEnvironment_;
    bool busyCursor_ = false;
    bool waitingForFolder_ = false; // a load or save waits for another process

    // The reading window (a window of its own) and the one directory reader.
    std::unique_ptr<TReadingDiscForm> ReadingDiscForm;
    std::unique_ptr<TDirReader> DirReader;
    // The main window's read-only disc panel lives in DiscHostPanel; this is its form.
    std::unique_ptr<TDiscInfoDockingForm> DiscInfoDockingForm;
    // "&Add" and "&Stop reading", with the import that builds a new disc during a read.
    std::unique_ptr<TDiscAddCommand> DiscAdd;
    std::unique_ptr<TDiscRescanCommand> DiscRescan;
    // The window's placement in the settings file; a child of the window.
    TOvcFormState* formState_ = nullptr;

    // Built with the tree: a directory ID to the first directory in pre-order that carries it
    // (disc by disc in document order), with the position of its disc in Discs.
    TDirectoryIndex directoryIndex_;
    // The order of the tree's nodes, taken anew by every rebuild.
    TTreeOrder treeOrder_;
    QIcon discIcon_;      // pictures 0 and 1 of TreeViewImageList: plain and selected
    QIcon directoryIcon_; // pictures 2 and 3

    TImageList* ImageList = nullptr;
    TImageList* TreeViewImageList = nullptr;

    QObject* ActionManager = nullptr;
    QList<QAction*> actions_; // the twelve, in table order
    QAction* FileNewAction = nullptr;
    QAction* FileOpenAction = nullptr;
    QAction* FileSaveAction = nullptr;
    QAction* FileSaveAsAction = nullptr;
    QAction* FileInfoAction = nullptr;
    QAction* FileExitAction = nullptr;
    QAction* DiscAddAction = nullptr;
    QAction* DiscRemoveAction = nullptr;
    QAction* DiscInfoAction = nullptr;
    QAction* SearchAction = nullptr;
    QAction* AboutAction = nullptr;
    QAction* DiscStopReadingAction = nullptr;
    QAction* DiscRescanAction = nullptr;

    QMenuBar* ActionMainMenuBar = nullptr;
    QToolBar* ActionToolBar = nullptr;
    QStatusBar* StatusBar = nullptr;
    QTreeWidget* TreeView = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* Panel2 = nullptr;
    QWidget* DiscHostPanel = nullptr;
    QSplitter* Splitter2 = nullptr;
    QWidget* FilesPanel = nullptr;
    QLabel* FilesLabel = nullptr;
    QListWidget* FilesListBox = nullptr;
};

} // namespace shelvarium
