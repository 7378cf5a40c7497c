#include "app/MainFormUnit.h"

#include "app/ShelvariumApplication.h"
#include "catalogue/FolderLock.h"
#include "catalogue/ShelvariumDatafile.h"
#include "common/DialogService.h"
#include "common/ZepViewAbout.h"
#include "desktop/FileTypeRegistration.h"
#include "desktop/OvcComponentState.h"
#include "desktop/OvcFormState.h"
#include "desktop/OvcIniFileStore.h"
#include "dialogs/BrowseCommands.h"
#include "dialogs/DiscInfoDockingFormUnit.h"
#include "reader/DiscImage.h"
#include "reader/ZepDirectoryReader.h"
#include "reading/DiscAddCommand.h"
#include "reading/DiscRescanCommand.h"
#include "reading/ReadingDiscFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

// The pictures live in the library; a static library's resources must be pulled in by name.
static void InitIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace shelvarium {

namespace {

const QString kTitleSuffix = QStringLiteral(" - Shelvarium");

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QStringList ResourceFiles(const char* folder, int count) {
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral(":/icons/%1/%2.svg")
                     .arg(QLatin1String(folder))
                     .arg(i, 2, 10, QLatin1Char('0'));
    return files;
}

FileDialogOptions DatafileDialog(const QString& title, const QString& initialName) {
    FileDialogOptions options;
    options.title = title;
    options.filter = QString::fromUtf8(kDatafileFilter);
    options.defaultSuffix = QStringLiteral("shv");
    options.initialName = initialName;
    options.changeDirectory = true; // "Shelvarium.tmp" then goes beside the chosen file
    return options;
}

// A picture for a tree node: the plain picture, and the selected one for a selected node.
QIcon NodeIcon(const QIcon& plain, const QIcon& selected) {
    QIcon icon;
    for (int size : {16, 32}) {
        icon.addPixmap(plain.pixmap(size, size), QIcon::Normal);
        icon.addPixmap(selected.pixmap(size, size), QIcon::Selected);
    }
    return icon;
}

// One node of the catalogue tree. Text, picture and ID live in the node itself rather than in
// QTreeWidgetItem's generic role list: a catalogue has a hundred thousand of them. It also
// remembers the position of its disc in Discs, so that a node whose ID is unusable still
// leads to its disc.
class TTreeNode final : public QTreeWidgetItem {
public:
    TTreeNode(std::string_view text, std::optional<qint32> id, const QIcon& icon, std::size_t disc)
        : QTreeWidgetItem(UserType), text_(ToQString(text)), icon_(icon), disc_(disc),
          id_(id.value_or(0)), hasId_(id.has_value()) {}

    QVariant data(int column, int role) const override {
        if (column == 0) {
            switch (role) {
            case Qt::DisplayRole:
                return text_;
            case Qt::DecorationRole:
                return icon_;
            case kTreeNodeIdRole:
                return hasId_ ? QVariant(id_) : QVariant();
            default:
                break;
            }
        }
        return QTreeWidgetItem::data(column, role);
    }

    const QString& Text() const { return text_; }
    std::size_t Disc() const { return disc_; }
    std::optional<qint32> ID() const { return hasId_ ? std::optional<qint32>(id_) : std::nullopt; }

private:
    QString text_;
    QIcon icon_;
    std::size_t disc_;
    qint32 id_;
    bool hasId_;
};

// The catalogue tree. It can be made to lay out its pending changes at once, so that the levels
// above a deep node can then be opened one at a time: Qt lays out levels that were opened while
// a layout was pending all together, one stack frame per level.
class TCatalogueTree final : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    void LayOutNow() { executeDelayedItemsLayout(); }

protected:
    // A click below or beside the nodes keeps the selection, so the highlight never leaves the
    // node whose disc the panel and the file list show. What follows such a press (a drag, the
    // release) is not taken as a selection either.
    void mousePressEvent(QMouseEvent* event) override {
        pressedOutside_ = !indexAt(event->position().toPoint()).isValid();
        if (pressedOutside_) {
            event->accept();
            return;
        }
        QTreeWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressedOutside_ && event->buttons() != Qt::NoButton) {
            event->accept();
            return;
        }
        QTreeWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (std::exchange(pressedOutside_, false)) {
            event->accept();
            return;
        }
        QTreeWidget::mouseReleaseEvent(event);
    }

private:
    bool pressedOutside_ = false;
};

// Puts nodes in the tree's order: alphabetical by collator, equal texts in the order given.
void SortNodes(std::vector<TTreeNode*>& nodes, const TTreeOrder& order) {
    if (nodes.size() > 1)
        std::stable_sort(nodes.begin(), nodes.end(), [&](const TTreeNode* a, const TTreeNode* b) {
            return order.Less(a->Text(), b->Text());
        });
}

QList<QTreeWidgetItem*> AsItems(const std::vector<TTreeNode*>& nodes) {
    return QList<QTreeWidgetItem*>(nodes.begin(), nodes.end());
}

// Empties tree without recursion. Qt deletes a node's children from the node's destructor,
// one stack frame per level, which a hand-edited catalogue nested deep enough would overflow;
// here every node goes once its children are gone, its first child always next.
void DeleteNodes(QTreeWidget* tree) {
    // Open nodes are kept as persistent indexes, which every removal walks: closed first, a
    // tree opened deep down by a search goes in linear time.
    tree->collapseAll();
    const QList<QTreeWidgetItem*> discs = tree->invisibleRootItem()->takeChildren();
    std::vector<QTreeWidgetItem*> path;
    for (QTreeWidgetItem* disc : discs) {
        path.push_back(disc);
        while (!path.empty()) {
            QTreeWidgetItem* node = path.back();
            if (node->childCount() > 0) {
                path.push_back(node->child(0));
            } else {
                path.pop_back();
                delete node; // leaves its parent, whose next child moves up to the front
            }
        }
    }
    tree->clear();
}

} // namespace

std::optional<qint32> ParseDirectoryID(std::string_view text) {
    const std::size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == sign)
        return std::nullopt;
    // Only the text that the number writes back reads as that number: no leading zeros, no
    // "-0", no "+" (from_chars refuses that one itself) and nothing after the digits.
    if (text[sign] == '0' && text.size() > 1)
        return std::nullopt;
    qint32 value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

TTreeOrder::TTreeOrder() {
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    for (QCollator* collator : {&letters_, &full_}) {
        collator->setLocale(locale);
        collator->setNumericMode(false);
        collator->setIgnorePunctuation(false);
    }
    letters_.setCaseSensitivity(Qt::CaseInsensitive);
    full_.setCaseSensitivity(Qt::CaseSensitive);
}

bool TTreeOrder::Less(const QString& a, const QString& b) const {
    if (const int letters = letters_.compare(a, b); letters != 0)
        return letters < 0;
    // The same letters and accents: the first difference in case decides, lower case first.
    if (a.size() == b.size()) {
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i] == b[i])
                continue;
            if (a[i].toLower() == b[i].toLower() && a[i].isLower() != b[i].isLower())
                return a[i].isLower();
            break;
        }
    }
    return full_.compare(a, b) < 0;
}

IXMLDirectoryType FindDirectory(const IXMLDirectoryType& directory, std::string_view idText) {
    std::vector<IXMLDirectoryType> pending{directory};
    while (!pending.empty()) {
        IXMLDirectoryType current = std::move(pending.back());
        pending.pop_back();
        if (current.ID() == idText)
            return current;
        // Pushed last to first, so that the first child is looked at next: pre-order.
        const IXMLDirectoriesType children = current.Directories();
        for (std::size_t i = children.ItemCount(); i-- > 0;)
            pending.push_back(children.Directory(i));
    }
    return {};
}

TImageList::TImageList(const QString& name, const QStringList& files, QObject* parent)
    : QObject(parent) {
    setObjectName(name);
    for (const QString& file : files)
        images_ << QIcon(file);
}

// ---- Construction ----

TMainForm::TMainForm(const QStringList& arguments, std::unique_ptr<DialogService> dialogs,
                     QWidget* parent)
    : TMainForm(arguments, TMainFormSetup{std::move(dialogs), QString(), {}}, parent) {}

TMainForm::TMainForm(const QStringList& arguments, TMainFormSetup setup, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(setup.Dialogs)),
      settingsDirectory_(setup.SettingsDirectory.isEmpty()
                             ? shelvarium::SettingsDirectory(QCoreApplication::applicationDirPath())
                             : setup.SettingsDirectory),
      addDialogEnvironment_(std::move(setup.AddDialogEnvironment)) {
    InitIconResources();
    if (!dialogs_)
        dialogs_ = std::make_unique<QtDialogService>();
    if (auto* app = TShelvariumApplication::Instance())
        app->SetDialogService(dialogs_.get());

    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Shelvarium - Browse or share your CD and DVD archive"));
    ImageList = new TImageList(QStringLiteral("ImageList"), ResourceFiles("actions", 14), this);
    TreeViewImageList =
        new TImageList(QStringLiteral("TreeViewImageList"), ResourceFiles("tree", 4), this);
    setWindowIcon(TreeViewImageList->Image(0));
    discIcon_ = NodeIcon(TreeViewImageList->Image(0), TreeViewImageList->Image(1));
    directoryIcon_ = NodeIcon(TreeViewImageList->Image(2), TreeViewImageList->Image(3));

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateControls();
    PlaceOnScreen();
    setAcceptDrops(true); // disc image files dropped here are added as discs

    FormCreate(arguments);
    RestorePlacement();
}

TMainForm::~TMainForm() {
    // A window destroyed without a granted close (the program ending otherwise) keeps its
    // placement all the same.
    if (formState_ && formState_->SavePending())
        SavePlacement();
    FormDestroy();
    DeleteNodes(TreeView); // before Qt's own, recursive deletion of what is left
    if (busyCursor_)
        QApplication::restoreOverrideCursor();
    if (auto* app = TShelvariumApplication::Instance(); app && app->Dialogs() == dialogs_.get())
        app->SetDialogService(nullptr);
}

void TMainForm::CreateActions() {
    ActionManager = new QObject(this);
    ActionManager->setObjectName(QStringLiteral("ActionManager"));
    FileNewAction = NewAction("FileNewAction", "File", QStringLiteral("&New"), -1,
                              &TMainForm::FileNewActionExecute);
    FileOpenAction = NewAction("FileOpenAction", "File", QStringLiteral("&Open"), 2,
                               &TMainForm::FileOpenActionExecute);
    FileSaveAction = NewAction("FileSaveAction", "File", QStringLiteral("&Save"), 13,
                               &TMainForm::FileSaveActionExecute);
    FileSaveAsAction = NewAction("FileSaveAsAction", "File", QStringLiteral("Save As"), -1,
                                 &TMainForm::FileSaveAsActionExecute);
    FileInfoAction = NewAction("FileInfoAction", "File", QStringLiteral("&Properties"), 4,
                               &TMainForm::FileInfoActionExecute);
    FileExitAction = NewAction("FileExitAction", "File", QStringLiteral("E&xit"), -1,
                               &TMainForm::FileExitActionExecute);
    DiscAddAction = NewAction("DiscAddAction", "Disc", QStringLiteral("&Add"), 7,
                              &TMainForm::DiscAddActionExecute);
    DiscRemoveAction = NewAction("DiscRemoveAction", "Disc", QStringLiteral("&Remove"), 8,
                                 &TMainForm::DiscRemoveActionExecute);
    DiscInfoAction = NewAction("DiscInfoAction", "Disc", QStringLiteral("Edit &properties"), 4,
                               &TMainForm::DiscInfoActionExecute);
    SearchAction = NewAction("SearchAction", "Disc", QStringLiteral("&Search"), 9,
                             &TMainForm::SearchActionExecute);
    AboutAction = NewAction("AboutAction", "About", QStringLiteral("&About"), 5,
                            &TMainForm::AboutActionExecute);
    DiscStopReadingAction =
        NewAction("DiscStopReadingAction", "Reading", QStringLiteral("&Stop reading"), 6,
                  &TMainForm::DiscStopReadingActionExecute);
    DiscRescanAction = NewAction("DiscRescanAction", "Disc", QStringLiteral("Rescan..."), -1,
                                 &TMainForm::DiscRescanActionExecute);
}

QAction* TMainForm::NewAction(const char* name, const char* category, const QString& caption,
                              int imageIndex, Handler handler) {
    auto* action = new QAction(caption, ActionManager);
    action->setObjectName(QLatin1String(name));
    action->setProperty("Category", QLatin1String(category));
    action->setProperty("ImageIndex", imageIndex);
    if (imageIndex >= 0)
        action->setIcon(ImageList->Image(imageIndex));
    // Commands come alive only through ShowStatus and SetModified.
    action->setEnabled(false);
    // Each command runs inside its own guard, so an error never unwinds through Qt's code.
    connect(action, &QAction::triggered, this,
            [this, action, handler] { RunCommand([&] { (this->*handler)(action); }); });
    actions_ << action;
    return action;
}

QAction* TMainForm::NewItem(QAction* source, const QString& caption, const char* name) {
    auto* item = new QAction(caption, this);
    item->setObjectName(QLatin1String(name));
    auto follow = [item, source] {
        item->setIcon(source->icon());
        item->setEnabled(source->isEnabled());
        item->setVisible(source->isVisible());
    };
    follow();
    connect(source, &QAction::changed, item, follow);
    connect(item, &QAction::triggered, source, [source] { source->trigger(); });
    return item;
}

void TMainForm::CreateMenus() {
    ActionMainMenuBar = new QMenuBar(this);
    ActionMainMenuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    ActionMainMenuBar->setAccessibleName(QStringLiteral("Menu bar"));
    setMenuBar(ActionMainMenuBar);

    // The light highlight of the classic XP menus.
    QPalette menuPalette = ActionMainMenuBar->palette();
    menuPalette.setColor(QPalette::Highlight, QColor(226, 225, 219));
    menuPalette.setColor(QPalette::HighlightedText, menuPalette.color(QPalette::WindowText));
    ActionMainMenuBar->setPalette(menuPalette);

    auto addMenu = [&](const char* name, const QString& caption, QList<QAction*> items) {
        QMenu* menu = ActionMainMenuBar->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        menu->setPalette(menuPalette);
        menu->addActions(items);
    };
    QAction* saveAsItem = NewItem(FileSaveAsAction, QStringLiteral("S&ave As"), "FileSaveAsItem");
    QAction* searchItem = NewItem(SearchAction, QStringLiteral("S&earch"), "SearchItem");
    addMenu("FileMenu", QStringLiteral("&File"),
            {FileNewAction, FileOpenAction, FileSaveAction, saveAsItem, FileInfoAction,
             FileExitAction});
    // "&Add" from disc image files: enabled exactly when "&Add" is.
    auto* addImageItem = new QAction(QStringLiteral("Add image..."), this);
    addImageItem->setObjectName(QStringLiteral("DiscAddImageItem"));
    auto followAdd = [this, addImageItem] { addImageItem->setEnabled(DiscAddAction->isEnabled()); };
    followAdd();
    connect(DiscAddAction, &QAction::changed, addImageItem, followAdd);
    connect(addImageItem, &QAction::triggered, this,
            [this] { RunCommand([this] { DiscAdd->DiscAddImageActionExecute(); }); });
    addMenu("DiscMenu", QStringLiteral("&Disc"),
            {DiscAddAction, addImageItem, DiscRemoveAction, DiscInfoAction, DiscRescanAction,
             searchItem});
    addMenu("AboutMenu", QStringLiteral("&About"), {AboutAction});
}

void TMainForm::CreateToolBar() {
    ActionToolBar = new QToolBar(this);
    ActionToolBar->setObjectName(QStringLiteral("ActionToolBar"));
    ActionToolBar->setAccessibleName(QStringLiteral("Tool bar"));
    ActionToolBar->setMovable(false);
    ActionToolBar->setFloatable(false);
    ActionToolBar->setIconSize(QSize(16, 16));
    ActionToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::TopToolBarArea, ActionToolBar);
    // No menu to hide the tool bar: it is part of the window.
    setContextMenuPolicy(Qt::NoContextMenu);

    ActionToolBar->addActions({FileOpenAction, FileSaveAction, DiscAddAction, DiscRemoveAction,
                               DiscInfoAction, findChild<QAction*>(QStringLiteral("SearchItem"))});
}

void TMainForm::CreateControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(10);
    Splitter1->setChildrenCollapsible(false);
    layout->addWidget(Splitter1);

    TreeView = new TCatalogueTree(Splitter1);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setAccessibleName(QStringLiteral("Catalogue"));
    TreeView->setAccessibleDescription(QStringLiteral("Discs and their directories"));
    TreeView->setHeaderHidden(true);
    TreeView->setColumnCount(1);
    TreeView->setIndentation(19);
    TreeView->setIconSize(QSize(16, 16));
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(TreeView, &QTreeWidget::itemClicked, this,
            [this] { RunCommand([this] { TreeViewClick(TreeView); }); });

    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* columnLayout = new QVBoxLayout(Panel2);
    columnLayout->setContentsMargins(0, 0, 0, 0);

    Splitter2 = new QSplitter(Qt::Vertical, Panel2);
    Splitter2->setObjectName(QStringLiteral("Splitter2"));
    Splitter2->setHandleWidth(10);
    columnLayout->addWidget(Splitter2);

    DiscHostPanel = new QWidget(Splitter2);
    DiscHostPanel->setObjectName(QStringLiteral("DiscHostPanel"));
    DiscHostPanel->setAccessibleName(QStringLiteral("Disc properties"));
    auto* hostLayout = new QVBoxLayout(DiscHostPanel);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    FilesPanel = new QWidget(Splitter2);
    FilesPanel->setObjectName(QStringLiteral("FilesPanel"));
    auto* filesLayout = new QVBoxLayout(FilesPanel);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(2);
    FilesLabel = new QLabel(QStringLiteral("Files"), FilesPanel);
    FilesLabel->setObjectName(QStringLiteral("FilesLabel"));
    FilesListBox = new QListWidget(FilesPanel);
    FilesListBox->setObjectName(QStringLiteral("FilesListBox"));
    FilesListBox->setAccessibleName(QStringLiteral("Files"));
    FilesListBox->setAccessibleDescription(QStringLiteral("File names of the selected directory"));
    FilesListBox->setUniformItemSizes(true);
    FilesLabel->setBuddy(FilesListBox);
    filesLayout->addWidget(FilesLabel);
    filesLayout->addWidget(FilesListBox, 1);
    // In a small window the list gives way down to one line, before the disc panel's fields.
    FilesListBox->setMinimumHeight(FilesListBox->fontMetrics().height() +
                                   2 * FilesListBox->frameWidth() + 4);

    // Extra width and height go to the tree and the file list; the disc panel keeps its size.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({355, 311});
    // Neither part can be squeezed below what it needs: the disc panel keeps its one-line
    // fields whole at the smallest window size, where its memo and the file list give way.
    Splitter2->setChildrenCollapsible(false);
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({270, 120});

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setAccessibleName(QStringLiteral("Status"));
    setStatusBar(StatusBar);

    setCentralWidget(central);
}

void TMainForm::PlaceOnScreen() {
    setMinimumSize(564, 342);
    resize(686, 538);
    if (QScreen* s = screen()) {
        QRect area = s->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// ---- Start and end ----

void TMainForm::FormCreate(const QStringList& arguments) {
    // Every start binds the datafiles to this program as it runs now; a failure changes nothing
    // here.
    RegisterFileType(QStringLiteral(".shv"), QStringLiteral("Shelvarium"),
                     QStringLiteral("Shelvarium datafile"));

    // While another process loads or saves in the same current directory, a load or save here
    // waits for it with its status text showing and the window painting, but taking no input.
    SetLockWaitHandler([this](const std::string&) {
        waitingForFolder_ = true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        QThread::msleep(20);
        waitingForFolder_ = false;
    });

    ReadingDiscForm = std::make_unique<TReadingDiscForm>();
    ReadingDiscForm->BindStopReadingAction(DiscStopReadingAction);
    DirReader = std::make_unique<TDirReader>();

    DiscInfoDockingForm = std::make_unique<TDiscInfoDockingForm>();
    DiscInfoDockingForm->HostIn(DiscHostPanel);
    DiscInfoDockingForm->SetEditable(false);

    // The add command sets the reader up (recursion, every file, the import's callbacks, the
    // tree rebuild at the end of a walk) once the panel it clears exists.
    TDiscAddHost host;
    host.MainWindow = this;
    host.Dialogs = &Dialogs();
    host.Document = &Document;
    host.CurrentDisc = &CurrentDisc;
    host.DirReader = DirReader.get();
    host.ReadingDiscForm = ReadingDiscForm.get();
    host.DiscInfoDockingForm = DiscInfoDockingForm.get();
    host.ShowStatus = [this](const QString& text) { ShowStatus(text); };
    host.RebuildTree = [this] { RebuildTree(); };
    host.PrepareAddDialog = [directory = settingsDirectory_](TAddTreeDialogForm& dialog) {
        // The dialog's choices from the last time win over its own defaults; the dialog saves
        // them itself whenever it closes and after "...".
        auto* state = new TOvcComponentState(TOvcIniFileStore(directory), &dialog);
        state->Restore();
        dialog.OnSaveSettings = [state] { state->Save(); };
    };
    host.Environment = addDialogEnvironment_;
    DiscAdd = std::make_unique<TDiscAddCommand>(std::move(host));

    TDiscRescanHost rescanHost;
    rescanHost.MainWindow = this;
    rescanHost.Dialogs = &Dialogs();
    rescanHost.Document = &Document;
    rescanHost.CurrentDisc = &CurrentDisc;
    rescanHost.Reading = DiscAdd.get();
    rescanHost.RebuildTree = [this] { RebuildTree(); };
    rescanHost.Environment = addDialogEnvironment_;
    DiscRescan = std::make_unique<TDiscRescanCommand>(std::move(rescanHost));

    if (arguments.size() == 1 && QFileInfo(arguments.front()).isFile()) {
        // Kept absolute: the file dialogs move the current directory later.
        const QString path = QFileInfo(arguments.front()).absoluteFilePath();
        RunCommand([&] { OpenDatafile(path); });
    }
    // No argument, or a file that failed to load: begin with a new catalogue all the same.
    if (!Document)
        RunCommand([this] { FileNewActionExecute(nullptr); });
    ShowStatus(QString());
    SetModified(false);
}

void TMainForm::FormDestroy() {
    SetLockWaitHandler({});
    // The commands first: the reader's callbacks point into them.
    DiscRescan.reset();
    DiscAdd.reset();
    // The panel itself belongs to DiscHostPanel and goes with the window.
    DiscInfoDockingForm.reset();
    DirReader.reset();
    ReadingDiscForm.reset();
}

void TMainForm::RestorePlacement() {
    formState_ = new TOvcFormState(TOvcIniFileStore(settingsDirectory_), this);
    // Without a usable stored placement the window keeps its designed size, centred on the
    // screen, as PlaceOnScreen left it.
    RunCommand([this] { formState_->Restore(); });
}

void TMainForm::SavePlacement() {
    RunCommand([this] { formState_->Save(); });
}

CommandCallbacks TMainForm::Callbacks() {
    CommandCallbacks callbacks;
    callbacks.execDialog = [this](QDialog* dialog) { return Dialogs().Exec(*dialog); };
    callbacks.information = [this](const QString& text) { Dialogs().ShowInformation(this, text); };
    callbacks.confirm = [this](const QString& text) {
        return Dialogs().Confirm(this, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
    };
    callbacks.parent = this;
    return callbacks;
}

bool TMainForm::FormCloseQuery() {
    return QuerySaveChanges();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // During a read the close waits: the read is stopped, and once it has ended the window is
    // asked to close again, with the save question over the whole catalogue.
    if (DiscAdd && DiscAdd->DeferClose()) {
        event->ignore();
        return;
    }
    // A load or save waiting for another process cannot be given up half-way.
    if (waitingForFolder_) {
        event->ignore();
        return;
    }
    bool canClose = false;
    RunCommand([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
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
            TDiscImage::IsImageFile(QFile::encodeName(url.toLocalFile()).toStdString()))
            images << url.toLocalFile();
    return images;
}

} // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (DiscAddAction->isEnabled() && !DroppedImages(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QStringList images = DroppedImages(event->mimeData());
    if (images.isEmpty() || !DiscAddAction->isEnabled())
        return;
    event->acceptProposedAction();
    // After the drop has ended, so that the program the files came from is not kept waiting
    // while the dialogs are open.
    QTimer::singleShot(0, this, [this, images] {
        if (DiscAddAction->isEnabled())
            RunCommand([&] { DiscAdd->AddImages(images); });
    });
}

bool TMainForm::event(QEvent* event) {
    // Menu entries would otherwise wipe the one status text with their (empty) status tips.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

// ---- Status line and modified flag ----

void TMainForm::ShowStatus(const QString& text) {
    const bool busy = !text.isEmpty();
    if (busy && !busyCursor_)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!busy && busyCursor_)
        QApplication::restoreOverrideCursor();
    busyCursor_ = busy;

    for (QAction* action : actions_) {
        if (action == DiscStopReadingAction)
            action->setEnabled(busy);
        else if (action == FileSaveAction)
            action->setEnabled(!busy && Modified);
        else if (action == DiscRescanAction)
            action->setEnabled(!busy && TDiscRescanCommand::CanRescan(CurrentDisc));
        else
            action->setEnabled(!busy);
    }
    if (busy)
        StatusBar->showMessage(text);
    else
        StatusBar->clearMessage();
    repaint();
}

void TMainForm::SetModified(bool value) {
    Modified = value;
    FileSaveAction->setEnabled(value);
}

void TMainForm::UpdateCaption() {
    setWindowTitle(ToQString(Document.Title()) + kTitleSuffix);
}

bool TMainForm::RunCommand(const std::function<void()>& command) {
    try {
        command();
        return true;
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

void TMainForm::ShowException(std::exception_ptr error) {
    // An operation cut short must not leave the busy cursor and the commands switched off.
    if (!StatusBar->currentMessage().isEmpty())
        ShowStatus(QString());
    if (auto* app = TShelvariumApplication::Instance(); app && app->Dialogs() == dialogs_.get())
        app->ShowException(error);
    else
        Dialogs().ShowError(this, ExceptionText(error));
}

bool TMainForm::QuerySaveChanges() {
    if (!Modified)
        return true;
    switch (Dialogs().Confirm(this,
                              QStringLiteral("Shelvarium datafile has changed.\n"
                                             "Do you want to save this file first?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                              QMessageBox::Yes)) {
    case QMessageBox::Yes:
        FileSaveActionExecute(nullptr);
        return true;
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

// ---- Datafile ----

bool TMainForm::OpenDatafile(const QString& path) {
    // The file becomes FileName only once it has loaded: the catalogue that stays in memory
    // after a failure must not be saved over the file that failed.
    const QString previous = FileName;
    FileName = path;
    bool loaded = false;
    try {
        loaded = LoadDatafile();
    } catch (...) {
        FileName = previous;
        throw;
    }
    if (!loaded) {
        FileName = previous;
        return false;
    }
    UpdateCaption();
    IXMLDiscsType discs = Document.Discs();
    CurrentDisc = discs.ItemCount() >= 1 ? discs.Disc(0) : IXMLDiscType();
    try {
        RebuildTree();
    } catch (...) {
        // The file is open and unchanged even when the first disc could not be shown.
        SetModified(false);
        throw;
    }
    SetModified(false);
    return true;
}

bool TMainForm::LoadDatafile() {
    ShowStatus(QStringLiteral("Loading datafile..."));
    IXMLShelvariumDataType loaded;
    try {
        loaded = ReadDatafile(QFile::encodeName(FileName).toStdString(), [this] {
            Dialogs().ShowError(this, QStringLiteral("Error reading Shelvarium datafile."));
        });
    } catch (...) {
        ShowStatus(QString());
        throw;
    }
    if (loaded)
        Document = loaded;
    ShowStatus(QString());
    return static_cast<bool>(loaded);
}

void TMainForm::SaveDatafile() {
    ShowStatus(QStringLiteral("Saving datafile..."));
    try {
        WriteDatafile(Document, QFile::encodeName(FileName).toStdString());
    } catch (...) {
        ShowStatus(QString());
        throw;
    }
    SetModified(false);
    ShowStatus(QString());
}

// ---- Tree ----

void TMainForm::RebuildTree(QObject*) {
    // Also the end of every read: the reading window goes, the main window takes input again.
    if (ReadingDiscForm)
        ReadingDiscForm->hide();
    setEnabled(true);
    ShowStatus(QStringLiteral("Building tree..."));
    DeleteNodes(TreeView);
    directoryIndex_.Clear(Document);
    repaint();

    // Each disc's subtree is built and ordered before it joins the tree, so that the view
    // hears of it once rather than once per node, and so that no sorting of Qt's own (which
    // recurses once per level) is needed.
    treeOrder_ = TTreeOrder();
    const IXMLDiscsType discs = Document.Discs();
    std::vector<TTreeNode*> discNodes;
    discNodes.reserve(discs.ItemCount());
    for (std::size_t i = 0; i < discs.ItemCount(); ++i) {
        const IXMLDiscType disc = discs.Disc(i);
        const IXMLDirectoryType root = disc.Root();
        const std::optional<qint32> id = ParseDirectoryID(root.ID());
        auto* node = new TTreeNode(disc.Title(), id, discIcon_, i);
        if (id)
            directoryIndex_.Add(*id, i, root, node);
        AddDirectoryNodes(root, node, i);
        discNodes.push_back(node);
    }
    SetModified(true);

    ShowStatus(QStringLiteral("Sorting tree..."));
    SortNodes(discNodes, treeOrder_);
    TreeView->addTopLevelItems(AsItems(discNodes));
    if (QTreeWidgetItem* node = DiscNode(CurrentDisc)) {
        TreeView->setCurrentItem(node);
        node->setExpanded(true);
        TreeView->scrollToItem(node);
    }
    TreeViewClick(TreeView);
    ShowStatus(QString());
}

void TMainForm::AddDirectoryNodes(const IXMLDirectoryType& directory, QTreeWidgetItem* parentNode,
                                  std::size_t disc) {
    // A stack instead of recursion: a hand-edited catalogue may nest without limit. The walk
    // takes the directories in document order, each before its subdirectories, which is the
    // order in which the index keeps the first of equal IDs. The nodes of one directory's
    // subdirectories are made together and join their parent in the tree's order at once.
    struct Pending {
        IXMLDirectoryType directory;
        TTreeNode* node;
    };
    std::vector<Pending> pending;
    std::vector<TTreeNode*> siblings;
    auto addChildren = [&](const IXMLDirectoryType& parent, QTreeWidgetItem* parentItem) {
        const IXMLDirectoriesType children = parent.Directories();
        const std::size_t count = children.ItemCount();
        if (count == 0)
            return;
        const std::size_t first = pending.size();
        siblings.clear();
        for (std::size_t i = 0; i < count; ++i) {
            IXMLDirectoryType child = children.Directory(i);
            auto* node =
                new TTreeNode(child.Name(), ParseDirectoryID(child.ID()), directoryIcon_, disc);
            siblings.push_back(node);
            pending.push_back({std::move(child), node});
        }
        std::reverse(pending.begin() + std::ptrdiff_t(first), pending.end());
        SortNodes(siblings, treeOrder_);
        parentItem->addChildren(AsItems(siblings));
    };
    addChildren(directory, parentNode);
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (const std::optional<qint32> id = next.node->ID())
            directoryIndex_.Add(*id, disc, next.directory, next.node);
        addChildren(next.directory, next.node);
    }
}

QTreeWidgetItem* TMainForm::DiscNode(const IXMLDiscType& disc) const {
    if (!disc)
        return nullptr;
    const IXMLDiscsType discs = Document.Discs();
    std::size_t position = 0;
    while (position < discs.ItemCount() && !(discs.Disc(position) == disc))
        ++position;
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) {
        auto* node = static_cast<TTreeNode*>(TreeView->topLevelItem(i));
        if (node->Disc() == position)
            return node;
    }
    return nullptr;
}

void TMainForm::TreeViewClick(QObject*) {
    ShowStatus(QStringLiteral("Processing..."));
    IXMLDiscType disc;
    IXMLDirectoryType directory;
    const QList<QTreeWidgetItem*> selected = TreeView->selectedItems();
    if (!selected.isEmpty()) {
        const auto* node = static_cast<const TTreeNode*>(selected.front());
        const IXMLDiscsType discs = Document.Discs();
        const std::optional<qint32> id = node->ID();
        const auto found = id ? directoryIndex_.Find(*id) : std::nullopt;
        if (found && found->disc < discs.ItemCount()) {
            disc = discs.Disc(found->disc);
            directory = found->directory;
        } else if (node->Disc() < discs.ItemCount()) {
            // An ID that is not a plain number leads nowhere: the node's own disc, no files.
            disc = discs.Disc(node->Disc());
        }
    }
    CurrentDisc = disc;
    // Emptied first: when the panel cannot show the disc, no files of another node remain.
    FilesListBox->clear();
    ShowDiscInfo(CurrentDisc, *DiscInfoDockingForm);
    if (directory) {
        const IXMLFilenamesType files = directory.Filenames();
        QStringList names;
        names.reserve(qsizetype(files.ItemCount()));
        for (std::size_t i = 0; i < files.ItemCount(); ++i)
            names << ToQString(files.Filename(i).Text());
        FilesListBox->addItems(names);
    }
    ShowStatus(QString());
}

// ---- File commands ----

void TMainForm::FileNewActionExecute(QObject* sender) {
    if (sender && !QuerySaveChanges())
        return;
    FileName.clear();
    Document = CreateCatalogue();
    Document.SetTitle("Untitled");
    Document.SetLastDirectoryID("");
    CurrentDisc = IXMLDiscType();
    FilesListBox->clear();
    UpdateCaption();
    RebuildTree();
    if (sender)
        FileInfoActionExecute(sender);
}

void TMainForm::FileOpenActionExecute(QObject*) {
    if (!QuerySaveChanges())
        return;
    QString path = Dialogs().GetOpenFileName(
        this, DatafileDialog(QStringLiteral("Open Shelvarium datafile"), QString()));
    if (path.isEmpty())
        return;
    OpenDatafile(path);
}

void TMainForm::FileSaveActionExecute(QObject*) {
    if (!FileName.isEmpty())
        SaveDatafile();
    else
        FileSaveAsActionExecute(nullptr);
}

void TMainForm::FileSaveAsActionExecute(QObject*) {
    QString path = Dialogs().GetSaveFileName(
        this, DatafileDialog(QStringLiteral("Save Shelvarium datafile"),
                             ToQString(Document.Title()) + QStringLiteral(".shv")));
    if (path.isEmpty())
        return;
    FileName = path;
    SaveDatafile();
}

void TMainForm::FileExitActionExecute(QObject*) {
    close();
}

void TMainForm::FileInfoActionExecute(QObject*) {
    if (!EditIndexProperties(Document, Callbacks()))
        return;
    UpdateCaption();
    SetModified(true);
}

// ---- Disc commands ----

void TMainForm::DiscRemoveActionExecute(QObject*) {
    if (!RemoveDisc(Document, CurrentDisc, Callbacks()))
        return;
    CurrentDisc = IXMLDiscType();
    directoryIndex_.Clear(); // the removed disc's directories are no longer to be found
    RebuildTree();
}

void TMainForm::DiscInfoActionExecute(QObject*) {
    if (EditDiscProperties(CurrentDisc, Callbacks()))
        RebuildTree();
}

void TMainForm::AboutActionExecute(QObject*) {
    ShowAbout(2003, false, this);
}

void TMainForm::DiscAddActionExecute(QObject*) {
    DiscAdd->DiscAddActionExecute();
}

void TMainForm::DiscStopReadingActionExecute(QObject*) {
    DiscAdd->DiscStopReadingActionExecute();
}

void TMainForm::DiscRescanActionExecute(QObject*) {
    DiscRescan->DiscRescanActionExecute();
}

// ---- Search ----

void TMainForm::SearchActionExecute(QObject*) {
    const std::optional<SearchRequest> request = AskSearch(Callbacks());
    if (!request)
        return;
    // The busy cursor while the walk runs; a hit's message box shows the arrow over it.
    struct BusyCursor {
        BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        ~BusyCursor() { QApplication::restoreOverrideCursor(); }
        BusyCursor(const BusyCursor&) = delete;
        BusyCursor& operator=(const BusyCursor&) = delete;
    } busy;
    TreeView->collapseAll();
    const bool searchedAll = SearchCatalogue(
        Document, request->text, request->options,
        [this](const SearchHit& hit) {
            return ShowSearchHit(hit) ? SearchStep::Continue : SearchStep::Stop;
        },
        SearchScope::FirstDirectoryHitPerDisc);
    if (searchedAll)
        Dialogs().ShowInformation(this, QStringLiteral("Search done"));
}

bool TMainForm::ShowSearchHit(const SearchHit& hit) {
    const IXMLDirectoryType directory = hit.directory ? hit.directory : hit.disc.Root();
    if (QTreeWidgetItem* node = DirectoryNode(hit.discIndex, directory)) {
        // Opened from the top down, after the pending layout and each level laid out as it
        // opens, so that no depth of nesting costs Qt a stack frame per level (as its own
        // opening in scrollTo, or levels opened while a layout is pending, would).
        static_cast<TCatalogueTree*>(TreeView)->LayOutNow();
        std::vector<QTreeWidgetItem*> above;
        for (QTreeWidgetItem* parentNode = node->parent(); parentNode;
             parentNode = parentNode->parent())
            above.push_back(parentNode);
        for (auto level = above.rbegin(); level != above.rend(); ++level)
            (*level)->setExpanded(true);
        node->setExpanded(true);
        TreeView->scrollToItem(node);
        TreeView->setCurrentItem(node);
        TreeViewClick(TreeView);
    }
    MessageRequest question;
    question.icon = QMessageBox::Information;
    question.caption = QString::fromUtf8(kApplicationTitle);
    question.text = QStringLiteral("Keyword found in disc ") + ToQString(hit.disc.Title()) +
                    QStringLiteral("\nContinue search?");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::Yes;
    return Dialogs().Message(this, question) == QMessageBox::Yes;
}

QTreeWidgetItem* TMainForm::DirectoryNode(std::size_t disc,
                                          const IXMLDirectoryType& directory) const {
    // The index answers at once when the directory's ID leads to this very directory.
    if (const std::optional<qint32> id = ParseDirectoryID(directory.ID())) {
        const auto entry = directoryIndex_.Find(*id);
        if (entry && entry->node && entry->disc == disc && entry->directory == directory)
            return entry->node;
    }
    // Otherwise (an ID that is no plain number, or one that another directory carries first)
    // from the disc's node down, level by level, along the directory's ancestors.
    TTreeNode* node = nullptr;
    for (int i = 0; i < TreeView->topLevelItemCount() && !node; ++i) {
        auto* candidate = static_cast<TTreeNode*>(TreeView->topLevelItem(i));
        if (candidate->Disc() == disc)
            node = candidate;
    }
    if (!node)
        return nullptr;
    std::vector<IXMLDirectoryType> path; // from the directory up to just below the Root
    for (IXMLDirectoryType d = directory; d && d.NodeName() == "Directory";
         d = d.Parent().Parent().AsDirectory())
        path.push_back(d);
    for (auto level = path.rbegin(); level != path.rend(); ++level) {
        const std::optional<qint32> id = ParseDirectoryID(level->ID());
        const QString name = ToQString(level->Name());
        TTreeNode* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i) {
            auto* child = static_cast<TTreeNode*>(node->child(i));
            if (child->ID() == id && child->Text() == name)
                next = child;
        }
        if (!next)
            break; // the nearest node above it
        node = next;
    }
    return node;
}

} // namespace shelvarium
