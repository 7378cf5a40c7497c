/*
 * Builds the main window's actions, shows them in a menu bar and a tool bar, and switches them on
 * and off as a group. The constructor makes each table action through NewAction, which disables it
 * and records it in actions_. CreateBars reads those pointers, so it must run after the
 * constructor; it adds entries made by NewItem that mirror a table action under a caption of their
 * own. Enable walks actions_ alone, so the mirroring entries and DiscAddImageItem follow through
 * the changed signal of the action they copy.
 */
#include "app/MainActions.h"

#include "app/ImageList.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace shelvarium {

MainActions::MainActions(const IconList& images, QObject* parent)
    : QObject(parent), images_(images) {
    setObjectName(QStringLiteral("ActionManager"));
    // An image index of -1 leaves the action without a picture. Any other number indexes images,
    // and an index outside 0 .. Count() - 1 yields a null icon.
    FileNewAction = NewAction("FileNewAction", "File", QStringLiteral("&New"), -1);
    FileOpenAction = NewAction("FileOpenAction", "File", QStringLiteral("&Open"), 2);
    FileSaveAction = NewAction("FileSaveAction", "File", QStringLiteral("&Save"), 13);
    FileSaveAsAction = NewAction("FileSaveAsAction", "File", QStringLiteral("Save As"), -1);
    FileInfoAction = NewAction("FileInfoAction", "File", QStringLiteral("&Properties"), 4);
    FileExitAction = NewAction("FileExitAction", "File", QStringLiteral("E&xit"), -1);
    DiscAddAction = NewAction("DiscAddAction", "Disc", QStringLiteral("&Add"), 7);
    DiscRemoveAction = NewAction("DiscRemoveAction", "Disc", QStringLiteral("&Remove"), 8);
    DiscInfoAction = NewAction("DiscInfoAction", "Disc", QStringLiteral("Edit &properties"), 4);
    SearchAction = NewAction("SearchAction", "Disc", QStringLiteral("&Search"), 9);
    AboutAction = NewAction("AboutAction", "About", QStringLiteral("&About"), 5);
    // Stop reading is the only action that Enable switches on while busy.
    DiscStopReadingAction =
        NewAction("DiscStopReadingAction", "Reading", QStringLiteral("&Stop reading"), 6);
    DiscRescanAction = NewAction("DiscRescanAction", "Disc", QStringLiteral("Rescan..."), -1);
    // The picture of Search: both look for names.
    FindAction = NewAction("FindAction", "Disc", QStringLiteral("&Find..."), 9);
    // Only Find gets a keyboard shortcut.
    FindAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
}

QAction* MainActions::NewAction(const char* name, const char* category, const QString& caption,
                                int imageIndex) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    // Category and ImageIndex are stored as dynamic properties, readable later through property().
    action->setProperty("Category", QLatin1String(category));
    action->setProperty("ImageIndex", imageIndex);
    if (imageIndex >= 0)
        action->setIcon(images_.Image(imageIndex));
    // Commands come alive only through the status line and the modified flag.
    action->setEnabled(false);
    // actions_ keeps the creation order that All returns, and it is the list that Enable walks.
    actions_ << action;
    return action;
}

QAction* MainActions::NewItem(QAction* source, const QString& caption, const char* name,
                              QObject* parent) const {
    auto* item = new QAction(caption, parent);
    item->setObjectName(QLatin1String(name));
    // The caption is the one thing not copied, since the item has its own. The copy runs once so
    // the item starts out matching, then again on every change to source.
    auto follow = [item, source] {
        item->setIcon(source->icon());
        item->setEnabled(source->isEnabled());
        item->setVisible(source->isVisible());
    };
    follow();
    // The item is the context of this connection, so the connection ends when the item is
    // destroyed.
    connect(source, &QAction::changed, item, follow);
    // Triggering the item triggers source, so whatever is connected to source runs for both.
    connect(item, &QAction::triggered, source, [source] { source->trigger(); });
    return item;
}

void MainActions::CreateBars(QMainWindow& window) {
    auto* menuBar = new QMenuBar(&window);
    menuBar->setObjectName(QStringLiteral("ActionMainMenuBar"));
    menuBar->setAccessibleName(QStringLiteral("Menu bar"));
    window.setMenuBar(menuBar);

    // The light highlight of the classic XP menus.
    QPalette menuPalette = menuBar->palette();
    menuPalette.setColor(QPalette::Highlight, QColor(226, 225, 219));
    menuPalette.setColor(QPalette::HighlightedText, menuPalette.color(QPalette::WindowText));
    menuBar->setPalette(menuPalette);

    auto addMenu = [&](const char* name, const QString& caption, QList<QAction*> items) {
        QMenu* menu = menuBar->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        // Each menu is a separate popup window that does not take the bar's palette, so the
        // palette is set on each menu as well.
        menu->setPalette(menuPalette);
        menu->addActions(items);
    };
    // Save As and Search appear in the menus through mirroring items, which have captions and
    // access keys different from their actions.
    QAction* saveAsItem =
        NewItem(FileSaveAsAction, QStringLiteral("S&ave As"), "FileSaveAsItem", &window);
    QAction* searchItem = NewItem(SearchAction, QStringLiteral("S&earch"), "SearchItem", &window);
    addMenu("FileMenu", QStringLiteral("&File"),
            {FileNewAction, FileOpenAction, FileSaveAction, saveAsItem, FileInfoAction,
             FileExitAction});
    DiscAddImageItem = new QAction(QStringLiteral("Add image..."), &window);
    DiscAddImageItem->setObjectName(QStringLiteral("DiscAddImageItem"));
    // Only the enabled state is copied: the item keeps its own caption and has no picture.
    auto followAdd = [this] { DiscAddImageItem->setEnabled(DiscAddAction->isEnabled()); };
    followAdd();
    connect(DiscAddAction, &QAction::changed, DiscAddImageItem, followAdd);
    addMenu("DiscMenu", QStringLiteral("&Disc"),
            {DiscAddAction, DiscAddImageItem, DiscRemoveAction, DiscInfoAction, DiscRescanAction,
             searchItem, FindAction});
    addMenu("AboutMenu", QStringLiteral("&About"), {AboutAction});

    auto* toolBar = new QToolBar(&window);
    toolBar->setObjectName(QStringLiteral("ActionToolBar"));
    toolBar->setAccessibleName(QStringLiteral("Tool bar"));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    window.addToolBar(Qt::TopToolBarArea, toolBar);
    // No menu to hide the tool bar: it is part of the window.
    window.setContextMenuPolicy(Qt::NoContextMenu);
    // The tool bar shows searchItem, so its button reads "S&earch" and still follows SearchAction.
    toolBar->addActions({FileOpenAction, FileSaveAction, DiscAddAction, DiscRemoveAction,
                         DiscInfoAction, searchItem, FindAction});
}

// For example, busy false, modified false and canRescan true leave Stop reading and Save off, and
// Rescan and every other action, Find included, on. With busy true, only Stop reading is on.
void MainActions::Enable(bool busy, bool modified, bool canRescan) {
    for (QAction* action : actions_) {
        if (action == DiscStopReadingAction)
            action->setEnabled(busy);
        else if (action == FileSaveAction)
            action->setEnabled(!busy && modified);
        else if (action == DiscRescanAction)
            action->setEnabled(!busy && canRescan);
        else
            action->setEnabled(!busy);
    }
}

} // namespace shelvarium
