// The main window's commands: the action table, the menus and the tool bar that show them, and
// which of them are enabled while the window is idle or busy. What each command does is the
// window's; this unit only makes, shows and switches them.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMainWindow;

namespace shelvarium {

class IconList;

class MainActions : public QObject {
    Q_OBJECT
public:
    // The actions of the table, all disabled, with their pictures from images; the object is
    // the window's "ActionManager".
    MainActions(const IconList& images, QObject* parent);

    // Puts the menu bar ActionMainMenuBar and the tool bar ActionToolBar into window.
    void CreateBars(QMainWindow& window);

    // The enabling rule of the status line: busy leaves only Stop reading enabled; idle enables
    // every command but Stop reading, Save only when modified and Rescan only when canRescan.
    void Enable(bool busy, bool modified, bool canRescan);

    // The twelve commands of the table, Rescan and Find, in table order.
    const QList<QAction*>& All() const { return actions_; }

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
    // Disc > "&Find...": the find window.
    QAction* FindAction = nullptr;
    // Disc > "Add image...": enabled exactly when "&Add" is.
    QAction* DiscAddImageItem = nullptr;

private:
    QAction* NewAction(const char* name, const char* category, const QString& caption,
                       int imageIndex);
    // A menu or tool-bar entry with a caption of its own; all else follows source.
    QAction* NewItem(QAction* source, const QString& caption, const char* name,
                     QObject* parent) const;

    const IconList& images_;
    QList<QAction*> actions_;
};

} // namespace shelvarium
