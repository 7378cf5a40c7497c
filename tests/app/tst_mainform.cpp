// The main window as it is built: controls, commands, menus, tool bar, pictures, the status
// line's switching of the commands, accessibility, and the error box for escaped exceptions.
#include "support/AppTestSupport.h"
#include "support/TreeTestSupport.h"

#include <QAccessible>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using namespace apptest;

namespace {

// A control whose event handler fails, like a command with a bug would.
class FailingObject : public QObject {
public:
    // Keeps the callable that the User event runs; the lambda in exceptionsFromEventHandlers picks
    // which kind of exception it throws.
    explicit FailingObject(std::function<void()> fail) : fail_(std::move(fail)) {}
    // Only QEvent::User runs fail_, and it runs before the base handler. If fail_ throws,
    // QObject::event is never reached and the exception leaves this function.
    // exceptionsFromEventHandlers expects that to end in exactly one error box, not in an
    // exception out of sendEvent.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            fail_();
        // Every other event type goes straight to QObject, so the object behaves normally apart
        // from the User event.
        return QObject::event(e);
    }

private:
    // Held by value and called on each User event; an empty function here would throw
    // std::bad_function_call when called.
    std::function<void()> fail_;
};

// Returns the texts in the list's order with their ampersands kept, so the comparisons below
// include mnemonics, e.g. "E&xit" rather than "Exit".
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        texts << a->text();
    return texts;
}

// A null interface yields the text "<no interface>" instead of a null dereference, so a control
// without accessibility shows up as a readable QCOMPARE mismatch.
QString AccessibleName(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Renders the icon at 16x16 and returns true on the first pixel with alpha above zero. An icon
// that gives no 16x16 pixmap, such as a null icon, fails at the size check. A fully transparent
// picture also counts as not visible.
bool HasVisiblePixels(const QIcon& icon) {
    QImage image = icon.pixmap(16, 16).toImage();
    if (image.size() != QSize(16, 16))
        return false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

// Each test slot runs with a fresh Session: init creates it and cleanup destroys it. No window,
// dialog queue or status state carries over from one test to the next.
class TestMainForm : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        // The check on queued dialog answers runs while the session still exists, before reset
        // destroys it.
        s->VerifyDialogsAnswered();
        s.reset();
    }

    void windowAtStart() {
        MainWindow& form = s->Start();
        QCOMPARE(form.windowTitle(), QStringLiteral("Untitled - Shelvarium"));
        QCOMPARE(form.size(), QSize(686, 538));
        QCOMPARE(form.minimumSize(), QSize(564, 342));
        // Qt clamps a resize to minimumSize, so asking for 400x200 gives 564x342, which the next
        // line checks.
        form.resize(400, 200);
        QCOMPARE(form.size(), QSize(564, 342));
        QVERIFY(form.Session().FileName().isEmpty());
        QVERIFY(!form.Session().Modified());
        QVERIFY(!form.Session().CurrentDisc());
    }

    void controls() {
        MainWindow& form = s->Start();
        QVERIFY(form.findChild<QMenuBar*>("ActionMainMenuBar"));
        // menuBar() must return the very object found by name, not a second bar created on demand.
        QCOMPARE(form.menuBar(), form.findChild<QMenuBar*>("ActionMainMenuBar"));
        QVERIFY(form.findChild<QToolBar*>("ActionToolBar"));
        QCOMPARE(form.statusBar(), form.findChild<QStatusBar*>("StatusBar"));
        auto* tree = form.findChild<QTreeView*>("TreeView");
        QVERIFY(tree);
        QCOMPARE(tree->indentation(), 19);
        QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
        // No catalogue was given at start, so the tree has no rows, matching the empty session
        // checked in windowAtStart.
        QCOMPARE(TopLevelCount(tree), 0);
        auto* splitter1 = form.findChild<QSplitter*>("Splitter1");
        auto* splitter2 = form.findChild<QSplitter*>("Splitter2");
        QVERIFY(splitter1 && splitter2);
        QCOMPARE(splitter1->orientation(), Qt::Horizontal);
        QCOMPARE(splitter2->orientation(), Qt::Vertical);
        QCOMPARE(splitter1->handleWidth(), 10);
        QCOMPARE(splitter2->handleWidth(), 10);
        auto* panel2 = form.findChild<QWidget*>("Panel2");
        auto* host = form.findChild<QWidget*>("DiscHostPanel");
        auto* filesPanel = form.findChild<QWidget*>("FilesPanel");
        QVERIFY(panel2 && host && filesPanel);
        // splitter1 holds the tree on the left and Panel2 on the right. splitter2 holds the disc
        // host panel above the files panel.
        QCOMPARE(splitter1->widget(0), tree);
        QCOMPARE(splitter1->widget(1), panel2);
        QCOMPARE(splitter2->widget(0), host);
        QCOMPARE(splitter2->widget(1), filesPanel);
        auto* label = form.findChild<QLabel*>("FilesLabel");
        auto* list = form.findChild<QTreeView*>("FilesListBox");
        QVERIFY(label && list);
        QCOMPARE(label->text(), QStringLiteral("Files"));
        QCOMPARE(label->parentWidget(), filesPanel);
        QCOMPARE(list->parentWidget(), filesPanel);
        QCOMPARE(list->model()->rowCount(), 0);
    }

    // The right-hand column starts 311 wide with the disc panel 270 high, and extra room
    // goes to the tree and the file list.
    void initialProportions() {
        MainWindow& form = s->Start();
        // Sizes are only meaningful after the window has been shown and laid out, so the test
        // waits for exposure before measuring.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* panel2 = form.findChild<QWidget*>("Panel2");
        auto* host = form.findChild<QWidget*>("DiscHostPanel");
        auto* tree = form.findChild<QWidget*>("TreeView");
        QCOMPARE(panel2->width(), 311);
        QCOMPARE(host->height(), 270);
        const int treeWidth = tree->width();
        form.resize(886, 538);
        // Layout can settle after resize returns, so QTRY polls. Going from 686 to 886 wide adds
        // 200 pixels, and all 200 must go to the tree while Panel2 stays at 311.
        QTRY_COMPARE(tree->width(), treeWidth + 200);
        QCOMPARE(panel2->width(), 311);
    }

    // However small the window, the disc panel's one-line fields and their captions keep the
    // height they need, whole and inside the panel; the memo and the file list give way first
    // and still show at least a line.
    void oneLineFieldsKeepTheirHeight_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("designed") << QSize(686, 538);
        QTest::newRow("a little smaller") << QSize(600, 420);
        // The smallest row equals the minimum size checked in windowAtStart, the tightest layout
        // the window allows.
        QTest::newRow("smallest") << QSize(564, 342);
    }
    void oneLineFieldsKeepTheirHeight() {
        QFETCH(QSize, size);
        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.resize(size);
        // QTRY waits until the window system has actually applied the new size.
        QTRY_COMPARE(form.size(), size);
        auto* host = form.findChild<QWidget*>("DiscHostPanel");
        // Lets the pending layout requests run, so the geometry read below is the one for the new
        // size.
        QApplication::processEvents();
        QStringList fields = {"TitleLabeledEdit",    "CreationDateLabeledEdit",
                              "VendorLabeledEdit",   "ReadDateLabeledEdit",
                              "MediaTypeComboBox",   "DirCountLabeledEdit",
                              "FileCountLabeledEdit"};
        // Each field except the combo box has a caption named after it plus "Label", e.g.
        // "TitleLabeledEdit" gives "TitleLabeledEditLabel". The combo box's caption and the memo's
        // caption are listed by name.
        QStringList captions = {"MediaTypeLabel", "DiscMemoLabel"};
        for (const QString& f : fields)
            if (f != "MediaTypeComboBox")
                captions << f + "Label";
        for (const QString& name : fields + captions) {
            auto* control = host->findChild<QWidget*>(name);
            QVERIFY2(control, qPrintable(name));
            // Maps the control's top-left corner into host coordinates, so the containment check
            // compares like with like even for controls nested inside other widgets.
            const QRect inHost(control->mapTo(host, QPoint(0, 0)), control->size());
            // A control squeezed below its sizeHint height counts as clipped. The message names
            // the control and both heights.
            QVERIFY2(control->height() >= control->sizeHint().height(),
                     qPrintable(QStringLiteral("%1: %2 high, needs %3")
                                    .arg(name)
                                    .arg(control->height())
                                    .arg(control->sizeHint().height())));
            QVERIFY2(host->rect().contains(inHost), qPrintable(name));
        }
        // One line of the window's font is the least the memo and the file list may keep while
        // they give way.
        const int line = form.fontMetrics().height();
        for (const char* name : {"DiscMemo", "FilesListBox"}) {
            auto* control = form.findChild<QWidget*>(name);
            QVERIFY2(control->height() >= line, name);
        }
    }

    // An image of -1 means the action has no picture; any other value is an index into ImageList,
    // and 13 is the highest used.
    void actions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("image");
        QTest::newRow("New") << "FileNewAction"
                             << "File"
                             << "&New" << -1;
        QTest::newRow("Open") << "FileOpenAction"
                              << "File"
                              << "&Open" << 2;
        QTest::newRow("Save") << "FileSaveAction"
                              << "File"
                              << "&Save" << 13;
        QTest::newRow("Save As") << "FileSaveAsAction"
                                 << "File"
                                 << "Save As" << -1;
        QTest::newRow("Properties") << "FileInfoAction"
                                    << "File"
                                    << "&Properties" << 4;
        QTest::newRow("Exit") << "FileExitAction"
                              << "File"
                              << "E&xit" << -1;
        QTest::newRow("Add") << "DiscAddAction"
                             << "Disc"
                             << "&Add" << 7;
        QTest::newRow("Remove") << "DiscRemoveAction"
                                << "Disc"
                                << "&Remove" << 8;
        QTest::newRow("Edit properties") << "DiscInfoAction"
                                         << "Disc"
                                         << "Edit &properties" << 4;
        QTest::newRow("Search") << "SearchAction"
                                << "Disc"
                                << "&Search" << 9;
        QTest::newRow("About") << "AboutAction"
                               << "About"
                               << "&About" << 5;
        QTest::newRow("Stop reading") << "DiscStopReadingAction"
                                      << "Reading"
                                      << "&Stop reading" << 6;
        QTest::newRow("Rescan") << "DiscRescanAction"
                                << "Disc"
                                << "Rescan..." << -1;
    }
    void actions() {
        QFETCH(QString, name);
        QFETCH(QString, category);
        QFETCH(QString, caption);
        QFETCH(int, image);
        MainWindow& form = s->Start();
        QAction* action = s->Action(name);
        QVERIFY(action);
        // Every command must be owned by the ActionManager object; theTablesActionsRescanAndFind
        // relies on this when it lists that object's children.
        QCOMPARE(action->parent(), form.findChild<QObject*>("ActionManager"));
        // Category and ImageIndex are dynamic properties read by name; a missing property gives an
        // empty string or 0, which fails these compares.
        QCOMPARE(action->property("Category").toString(), category);
        QCOMPARE(action->text(), caption);
        QCOMPARE(action->property("ImageIndex").toInt(), image);
        // None of these commands has a shortcut; Find, which has Ctrl+F, is checked in menus.
        QVERIFY(action->shortcut().isEmpty());
        auto* images = form.findChild<IconList*>("ImageList");
        // With a negative index the action must have no icon. Otherwise its icon must have the
        // same cacheKey as the list's image, meaning the two share the same icon data.
        if (image < 0)
            QVERIFY(action->icon().isNull());
        else
            QCOMPARE(action->icon().cacheKey(), images->Image(image).cacheKey());
    }

    // The comparison depends on order, so it also fixes the order in which findChildren returns
    // the ActionManager's actions.
    void theTablesActionsRescanAndFind() {
        MainWindow& form = s->Start();
        QStringList names;
        for (QAction* a : form.findChild<QObject*>("ActionManager")->findChildren<QAction*>())
            names << a->objectName();
        // The rescan command follows the selected disc, so it stays out of the busy and idle
        // lists that the other tests compare; so does Find, which is enabled as the table's.
        QCOMPARE(names, (kAllActions + QStringList{"DiscRescanAction", "FindAction"}));
    }

    void imageLists() {
        MainWindow& form = s->Start();
        auto* actions = form.findChild<IconList*>("ImageList");
        auto* tree = form.findChild<IconList*>("TreeViewImageList");
        QVERIFY(actions && tree);
        // Fourteen action images cover indexes 0 to 13, the range used in actions_data.
        QCOMPARE(actions->Count(), 14);
        QCOMPARE(tree->Count(), 4);
        for (int i = 0; i < actions->Count(); ++i)
            QVERIFY2(HasVisiblePixels(actions->Image(i)), qPrintable(QString::number(i)));
        for (int i = 0; i < tree->Count(); ++i)
            QVERIFY2(HasVisiblePixels(tree->Image(i)), qPrintable(QString::number(i)));
        // Asking for one past the last index must give a null icon rather than fail.
        QVERIFY(actions->Image(14).isNull());
        // Selected and plain pictures differ, or the selection would not show in the tree.
        QVERIFY(tree->Image(0).pixmap(16, 16).toImage() != tree->Image(1).pixmap(16, 16).toImage());
        QVERIFY(tree->Image(2).pixmap(16, 16).toImage() != tree->Image(3).pixmap(16, 16).toImage());
    }

    // Two menu entries show captions that differ from their actions': "S&ave As" for the action
    // "Save As", and "S&earch" for "&Search". entriesWithTheirOwnCaption covers those two entries.
    void menus() {
        MainWindow& form = s->Start();
        QMenuBar* bar = form.menuBar();
        QCOMPARE(Texts(bar->actions()), (QStringList{"&File", "&Disc", "&About"}));
        QList<QAction*> menus = bar->actions();
        QCOMPARE(Texts(menus[0]->menu()->actions()),
                 (QStringList{"&New", "&Open", "&Save", "S&ave As", "&Properties", "E&xit"}));
        QCOMPARE(Texts(menus[1]->menu()->actions()),
                 (QStringList{"&Add", "Add image...", "&Remove", "Edit &properties", "Rescan...",
                              "S&earch", "&Find..."}));
        QCOMPARE(s->Action("FindAction")->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(Texts(menus[2]->menu()->actions()), (QStringList{"&About"}));
        // No menu may contain a separator.
        for (QAction* menu : menus)
            for (QAction* item : menu->menu()->actions())
                QVERIFY(!item->isSeparator());
        // The stop command has no entry in either bar.
        for (QAction* menu : menus)
            QVERIFY(!menu->menu()->actions().contains(s->Action("DiscStopReadingAction")));
    }

    // The bar's actions keep their mnemonics. The buttons show the text with the ampersands and
    // the trailing dots removed, as QToolButton does for its action, so "&Find..." appears as
    // "Find".
    void toolBar() {
        MainWindow& form = s->Start();
        auto* bar = form.findChild<QToolBar*>("ActionToolBar");
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(Texts(bar->actions()), (QStringList{"&Open", "&Save", "&Add", "&Remove",
                                                     "Edit &properties", "S&earch", "&Find..."}));
        QStringList shown;
        for (QAction* a : bar->actions()) {
            // Each bar entry must be drawn as a QToolButton with a picture; a null cast means some
            // other widget stands for that action.
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
            QVERIFY(button);
            QVERIFY(!button->icon().isNull());
            shown << button->text();
        }
        QCOMPARE(shown, (QStringList{"Open", "Save", "Add", "Remove", "Edit properties", "Search",
                                     "Find"}));
    }

    // "S&ave As" and "S&earch" show their own caption; image, state and command are the
    // action's.
    void entriesWithTheirOwnCaption_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("action");
        QTest::newRow("Save As") << "FileSaveAsItem"
                                 << "FileSaveAsAction";
        QTest::newRow("Search") << "SearchItem"
                                << "SearchAction";
    }
    void entriesWithTheirOwnCaption() {
        QFETCH(QString, item);
        QFETCH(QString, action);
        MainWindow& form = s->Start();
        QAction* entry = form.findChild<QAction*>(item);
        QAction* source = s->Action(action);
        QVERIFY(entry && source);
        QCOMPARE(entry->icon().cacheKey(), source->icon().cacheKey());
        QVERIFY(entry->isEnabled());
        // "Processing..." is one of the busy texts in enabledStates, so the entry must turn off
        // with its action and come back when the text is cleared.
        form.ShowStatus("Processing...");
        QVERIFY(!entry->isEnabled());
        form.ShowStatus("");
        QVERIFY(entry->isEnabled());
        // The spy watches the source action, not the entry: triggering the entry must run the
        // action's command exactly once.
        QSignalSpy triggered(source, &QAction::triggered);
        // Each command opens a dialog, so an answer is queued first to close it without blocking.
        // Save As gets an empty file name, meaning cancelled, and Search gets its dialog rejected.
        if (action == "FileSaveAsAction")
            s->dialogs->QueueFileName(QString()); // the dialog, cancelled
        else
            s->dialogs->QueueDialog("SearchDialogForm",
                                    [](QDialog&) { return int(QDialog::Rejected); });
        entry->trigger();
        QCOMPARE(triggered.count(), 1);
    }

    void enabledStates() {
        MainWindow& form = s->Start();
        // At start there is no file and no change, so only the idle-and-clean set of commands is
        // on, and no wait cursor is set.
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QVERIFY(!QApplication::overrideCursor());

        form.Session().SetModified(true);
        QCOMPARE(s->EnabledActions(), kIdleModified);

        // Each of these three status texts counts as busy: the commands drop to the busy set, a
        // wait cursor is pushed, and the text is shown in the status bar.
        for (const char* text : {"Building tree...", "Loading datafile...", "Processing..."}) {
            form.ShowStatus(QString::fromLatin1(text));
            QCOMPARE(s->EnabledActions(), kBusy);
            QVERIFY(QApplication::overrideCursor());
            QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            QCOMPARE(form.statusBar()->currentMessage(), QString::fromLatin1(text));
        }
        // SetModified switches Save alone, busy or not; the next ShowStatus settles it.
        form.Session().SetModified(true);
        QCOMPARE(s->EnabledActions(), (QStringList{"FileSaveAction", "DiscStopReadingAction"}));
        // An empty status text ends the busy state: the override cursor is removed and the
        // commands return to the idle set that matches the modified flag.
        form.ShowStatus("");
        QCOMPARE(s->EnabledActions(), kIdleModified);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(form.statusBar()->currentMessage().isEmpty());

        // Clearing the modified flag while idle goes back to the clean set.
        form.Session().SetModified(false);
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }

    void accessibility() {
        MainWindow& form = s->Start();
        // The tree and the file list must carry accessible names of their own rather than their
        // object names.
        QCOMPARE(AccessibleName(form.findChild<QTreeView*>("TreeView")),
                 QStringLiteral("Catalogue"));
        QCOMPARE(AccessibleName(form.findChild<QTreeView*>("FilesListBox")),
                 QStringLiteral("Files"));
        // The label is the list's buddy, so its mnemonic moves focus to the list.
        QCOMPARE(form.findChild<QLabel*>("FilesLabel")->buddy(),
                 form.findChild<QTreeView*>("FilesListBox"));
        QCOMPARE(AccessibleName(form.statusBar()), QStringLiteral("Status"));
        auto* bar = form.findChild<QToolBar*>("ActionToolBar");
        QCOMPARE(AccessibleName(bar->widgetForAction(s->Action("FileOpenAction"))),
                 QStringLiteral("Open"));
        QCOMPARE(AccessibleName(bar->widgetForAction(form.findChild<QAction*>("SearchItem"))),
                 QStringLiteral("Search"));
        QMenu* fileMenu = form.menuBar()->actions().at(0)->menu();
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(fileMenu);
        QVERIFY(menu);
        QStringList names;
        // The menu's accessible children come in entry order, and their names drop the ampersands,
        // e.g. "S&ave As" is read as "Save As".
        for (int i = 0; i < menu->childCount(); ++i)
            names << menu->child(i)->text(QAccessible::Name);
        QCOMPARE(names, (QStringList{"New", "Open", "Save", "Save As", "Properties", "Exit"}));
    }

    // The status tip of a menu entry must not wipe the status text of a running operation.
    void statusTipsLeaveTheStatusText() {
        MainWindow& form = s->Start();
        form.ShowStatus("Sorting tree...");
        // An empty status tip event, of the kind sent when the pointer leaves a menu entry, would
        // otherwise clear the status bar's message.
        QStatusTipEvent tip(QString{});
        QApplication::sendEvent(&form, &tip);
        QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("Sorting tree..."));
        // Returns to idle so the wait cursor, which is application-wide, does not stay set after
        // this test.
        form.ShowStatus("");
    }

    void exceptionsFromEventHandlers_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        // Kind 0 throws a CatalogueError and kind 1 an AssertionFailure, whose text adds the unit
        // and line in parentheses. Kind 2 throws a plain int, which is shown as "Unknown error.".
        QTest::newRow("error") << 0 << "Cannot open file \"x\". No such file or directory";
        QTest::newRow("assertion") << 1 << "Node has no disc (MainFormUnit, line 42)";
        QTest::newRow("not a std::exception") << 2 << "Unknown error.";
    }
    void exceptionsFromEventHandlers() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        s->Start();
        FailingObject failing([kind] {
            if (kind == 0)
                throw CatalogueError("Cannot open file \"x\". No such file or directory");
            if (kind == 1)
                throw AssertionFailure("Node has no disc", "MainFormUnit", 42);
            throw 42;
        });
        // The answer is queued before the event is sent, so the error box is answered instead of
        // waiting for a user.
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        QEvent event(QEvent::User);
        QApplication::sendEvent(&failing, &event); // returns: nothing crosses the loop
        // Exactly one box must appear for one failure, with the program's caption, the critical
        // icon and only an OK button.
        QCOMPARE(s->dialogs->Messages().size(), 1);
        const MessageRequest& box = s->dialogs->Messages().front();
        QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.text, shown);
    }

    // A command that fails half-way does not leave the window busy with its commands off.
    void failedCommandClearsTheStatus() {
        MainWindow& form = s->Start();
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        // RunCommand returns false when the body throws. The status text set inside the body must
        // not survive the failure: the message is cleared, the cursor restored and the idle
        // commands re-enabled.
        const bool ranThrough = form.RunCommand([&] {
            form.ShowStatus("Building tree...");
            throw CatalogueError("Broken");
        });
        QVERIFY(!ranThrough);
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Broken"});
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }
};

// TestMainForm is declared in this .cpp file with Q_OBJECT, so the moc output included below must
// follow for its slots to be found.
SHELVARIUM_APP_TEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
