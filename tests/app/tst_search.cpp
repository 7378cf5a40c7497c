// The "&Search" command as a user meets it: the search dialog, each hit shown in the tree, the
// panel and the file list while its question is open, "Search done", and a catalogue that the
// search leaves exactly as it was.
#include "support/DocumentXml.h"
#include "support/TreeTestSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <functional>

using namespace apptest;

namespace {

QString Question(const QString& title) {
    return QStringLiteral("Keyword found in disc ") + title + QStringLiteral("\nContinue search?");
}

// The check boxes of the search dialog in their order; a letter stands for a ticked box.
struct Fields {
    bool title = true, vendor = true, memo = true, directory = true, filename = false;
};

// The user types text into the search dialog, sets the boxes and presses "&Search" (or leaves
// with "&Cancel" or the close box).
ScriptedDialogService::DialogScript SearchFor(const QString& text, Fields fields = {},
                                              const QString& leaveBy = "SearchButton") {
    return [text, fields, leaveBy](QDialog& dialog) {
        dialog.show();
        auto* edit = dialog.findChild<QLineEdit*>("SearchTextEdit");
        QTest::keyClicks(edit, text);
        const std::pair<const char*, bool> boxes[] = {
            {"SearchInTitleCheckBox", fields.title},
            {"SearchInVendorCheckBox", fields.vendor},
            {"SearchInMemoCheckBox", fields.memo},
            {"SearchInDirectoryCheckBox", fields.directory},
            {"SearchInFilenameCheckBox", fields.filename}};
        for (const auto& [name, ticked] : boxes) {
            auto* box = dialog.findChild<QCheckBox*>(QLatin1String(name));
            if (box->isChecked() != ticked)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        }
        if (leaveBy == QLatin1String("close box"))
            dialog.close();
        else
            QTest::mouseClick(dialog.findChild<QPushButton*>(leaveBy), Qt::LeftButton);
        return dialog.result();
    };
}

// What the user sees at one moment: the selected node's path, whether it is open and on screen,
// the disc in the panel and the file list.
struct Seen {
    QStringList selected;
    bool expanded = false;
    bool onScreen = false;
    QString panelTitle;
    QStringList files;
};

Seen Look(const MainWindow& form) {
    Seen seen;
    QTreeView* tree = Tree(form);
    const QList<TreeNode> selected = SelectedNodes(tree);
    if (selected.size() == 1) {
        TreeNode node = selected.front();
        seen.selected = PathOf(node);
        seen.expanded = node->isExpanded();
        bool open = true;
        for (TreeNode p = node->parent(); p; p = p->parent())
            open = open && p->isExpanded();
        // Scrolled into view from top to bottom; a node deep enough may lie to the right, where
        // its indentation leaves it a rectangle of negative width.
        const QRect rect = tree->visualRect(node->Index()).normalized();
        seen.onScreen =
            open && rect.isValid() && rect.top() >= 0 && rect.bottom() < tree->viewport()->height();
    }
    seen.panelTitle = Panel(form).front();
    seen.files = FileList(form);
    return seen;
}

// Nodes that are open, by path.
QStringList OpenNodes(const QTreeView* tree) {
    QStringList open;
    std::vector<TreeNode> pending;
    for (int i = 0; i < TopLevelCount(tree); ++i)
        pending.push_back(TopLevel(tree, i));
    while (!pending.empty()) {
        TreeNode node = pending.back();
        pending.pop_back();
        if (node->isExpanded())
            open << PathOf(node).join(QLatin1Char('/'));
        for (int i = 0; i < node->childCount(); ++i)
            pending.push_back(node->child(i));
    }
    open.sort();
    return open;
}

} // namespace

class TestSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // The two discs of the beach example, in this document order: "Holiday 2005" (vendor
    // Kodak, memo "Photos of the beach"; Beach with two pictures, Town) and "Backup" (no vendor,
    // no memo; Docs holding "Beach house").
    static CatalogueBuilder Beach() {
        CatalogueBuilder c;
        DiscView holiday = c.Disc("Holiday 2005", "1");
        holiday.SetVendor("Kodak");
        holiday.SetMemo("Photos of the beach");
        c.Dir(holiday.Root(), "Beach", "2", {"BEACH01.JPG", "beach02.jpg"});
        c.Dir(holiday.Root(), "Town", "3", {"hall.jpg"});
        DiscView backup = c.Disc("Backup", "4");
        backup.SetVendor("");
        DirectoryView docs = c.Dir(backup.Root(), "Docs", "5", {"letter.txt"});
        c.Dir(docs, "Beach house", "6", {"plan.pdf"});
        return c;
    }

    // The search dialog comes first, so it is queued before the answers to the questions.
    void QueueSearch(const ScriptedDialogService::DialogScript& user) {
        s->dialogs->QueueDialog("SearchDialogForm", user);
    }
    void TriggerSearch() {
        QAction* action = s->Action("SearchAction");
        QVERIFY(action->isEnabled());
        action->trigger();
        QCOMPARE(s->dialogs->DialogsRun().count(QStringLiteral("SearchDialogForm")), 1);
        s->WaitForWork(); // the walk runs on its worker
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // The beach example answered Yes throughout: the memo, the directory "Beach", then
    // "Beach house" in the other disc, then "Search done".
    void beachExample() {
        MainWindow& form = Open(*s, Beach());
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Backup", "Holiday 2005"}));
        Node(tree, {"Backup"})->setExpanded(true); // opened by the user; the search closes it
        const std::string before = Xml(form.Session().Document());

        std::vector<Seen> seen;
        QStringList openAtFirstHit, openAtThirdHit;
        auto look = [&] { seen.push_back(Look(form)); };
        QueueSearch(SearchFor(QStringLiteral("beach")));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] {
            look();
            openAtFirstHit = OpenNodes(tree);
        });
        s->dialogs->QueueAnswer(QMessageBox::Yes, look);
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] {
            look();
            openAtThirdHit = OpenNodes(tree);
        });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();

        QCOMPARE(s->dialogs->MessageTexts(),
                 (QStringList{Question("Holiday 2005"), Question("Holiday 2005"),
                              Question("Backup"), QStringLiteral("Search done")}));
        for (int i = 0; i < 3; ++i) {
            const MessageRequest& box = s->dialogs->Messages().at(i);
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(box.caption, QStringLiteral("Shelvarium"));
            QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        }
        const MessageRequest& done = s->dialogs->Messages().back();
        QCOMPARE(done.icon, QMessageBox::Information);
        QCOMPARE(done.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

        QCOMPARE(seen.size(), std::size_t(3));
        // 1: the memo; the disc node, opened by one level.
        QCOMPARE(seen[0].selected, QStringList{"Holiday 2005"});
        QVERIFY(seen[0].expanded);
        QVERIFY(seen[0].onScreen);
        QCOMPARE(seen[0].panelTitle, QStringLiteral("Holiday 2005"));
        QCOMPARE(seen[0].files, QStringList());
        // 2: the directory "Beach" with its pictures.
        QCOMPARE(seen[1].selected, (QStringList{"Holiday 2005", "Beach"}));
        QVERIFY(seen[1].onScreen);
        QCOMPARE(seen[1].panelTitle, QStringLiteral("Holiday 2005"));
        QCOMPARE(seen[1].files, (QStringList{"BEACH01.JPG", "beach02.jpg"}));
        // 3: "Beach house" below "Docs" in the other disc.
        QCOMPARE(seen[2].selected, (QStringList{"Backup", "Docs", "Beach house"}));
        QVERIFY(seen[2].onScreen);
        QCOMPARE(seen[2].panelTitle, QStringLiteral("Backup"));
        QCOMPARE(seen[2].files, QStringList{"plan.pdf"});
        // The search began with every disc closed; the paths opened for earlier hits stay
        // open, and nothing else is opened.
        QCOMPARE(openAtFirstHit, QStringList{"Holiday 2005"});
        QCOMPARE(openAtThirdHit, (QStringList{"Backup", "Backup/Docs", "Backup/Docs/Beach house",
                                              "Holiday 2005", "Holiday 2005/Beach"}));

        // The last hit stays shown; the catalogue is untouched and still clean.
        QCOMPARE(Look(form).selected, (QStringList{"Backup", "Docs", "Beach house"}));
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(1));
        QCOMPARE(Xml(form.Session().Document()), before);
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    // No (or closing the question) ends the search at once, without "Search done".
    // The walk shows the busy cursor from the first disc to the last, also after a hit has
    // been shown; the cursor is the default one again once the search has ended.
    void busyCursorWhileTheWalkRuns() {
        Open(*s, Beach());
        QApplication::processEvents();
        QVERIFY(!QApplication::overrideCursor());
        QStringList cursors;
        auto look = [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            cursors << (cursor && cursor->shape() == Qt::WaitCursor ? "busy" : "default");
        };
        QueueSearch(SearchFor(QStringLiteral("beach")));
        for (int hit = 0; hit < 3; ++hit)
            s->dialogs->QueueAnswer(QMessageBox::Yes, look);
        s->dialogs->QueueAnswer(QMessageBox::Ok, look);
        TriggerSearch();
        QCOMPARE(cursors, (QStringList{"busy", "busy", "busy", "busy"}));
        QVERIFY(!QApplication::overrideCursor());
    }

    void answerNoStops_data() {
        QTest::addColumn<int>("yeses");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("at the memo") << 0 << QStringList{"Holiday 2005"} << QStringList();
        QTest::newRow("at Beach") << 1 << QStringList{"Holiday 2005", "Beach"}
                                  << QStringList{"BEACH01.JPG", "beach02.jpg"};
        QTest::newRow("at Beach house")
            << 2 << QStringList{"Backup", "Docs", "Beach house"} << QStringList{"plan.pdf"};
    }
    void answerNoStops() {
        QFETCH(int, yeses);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, files);
        MainWindow& form = Open(*s, Beach());
        QueueSearch(SearchFor(QStringLiteral("BEACH")));
        for (int i = 0; i < yeses; ++i)
            s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::No);
        TriggerSearch();
        QCOMPARE(s->dialogs->Messages().size(), yeses + 1);
        QVERIFY(!s->dialogs->MessageTexts().contains(QStringLiteral("Search done")));
        const Seen now = Look(form);
        QCOMPARE(now.selected, selected);
        QCOMPARE(now.files, files);
        QVERIFY(!form.Session().Modified());
    }

    // "&Cancel" or the close box: nothing happens, the tree stays open as it was.
    void cancelled_data() {
        QTest::addColumn<QString>("leaveBy");
        QTest::newRow("Cancel") << "CancelButton";
        QTest::newRow("close box") << "close box";
    }
    void cancelled() {
        QFETCH(QString, leaveBy);
        MainWindow& form = Open(*s, Beach());
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"Backup", "Docs"}));
        const QStringList open = OpenNodes(tree);
        QVERIFY(open.contains(QStringLiteral("Backup")));
        const std::string before = Xml(form.Session().Document());
        QueueSearch(SearchFor(QStringLiteral("beach"), {}, leaveBy));
        TriggerSearch();
        QVERIFY(s->dialogs->Messages().isEmpty());
        QCOMPARE(OpenNodes(tree), open);
        QCOMPARE(Look(form).selected, (QStringList{"Backup", "Docs"}));
        QCOMPARE(FileList(form), QStringList{"letter.txt"});
        QCOMPARE(Xml(form.Session().Document()), before);
        QVERIFY(!form.Session().Modified());
    }

    // Searches that find nothing: "Search done" at once; the tree is closed, and the current
    // disc, the panel and the file list stay as they were.
    // The walk runs on a worker: the command returns to the event loop at once, each hit is
    // asked about on the window's thread while the walk waits, and the window refuses to
    // close until the search ends.
    void walkOffTheWindowThreadCannotBeClosed() {
        CatalogueBuilder c;
        c.Disc("Needle", "1");
        FilenameListView files = c.Disc("Big", "2").Root().Filenames();
        for (int i = 0; i < 200'000; ++i)
            files.Append().SetText("f.txt");
        MainWindow& form = Open(*s, c);
        Fields fields;
        fields.vendor = fields.memo = fields.directory = false;
        fields.filename = true;
        QueueSearch(SearchFor(QStringLiteral("needle"), fields));
        bool workingAtHit = false, closedAtHit = true;
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] {
            workingAtHit = form.Working();
            closedAtHit = form.close();
        });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        QAction* action = s->Action("SearchAction");
        action->trigger();
        QVERIFY(form.Working());
        QVERIFY(s->dialogs->Messages().isEmpty()); // the hit comes through the event loop
        s->WaitForWork();
        QCOMPARE(s->dialogs->MessageTexts(), (QStringList{Question("Needle"), "Search done"}));
        QVERIFY(workingAtHit);
        QVERIFY(!closedAtHit);
        QVERIFY(form.isVisible());
        QVERIFY(!QApplication::overrideCursor());
    }

    void nothingFound_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("anyBox");
        QTest::newRow("empty text") << QString() << true;
        QTest::newRow("text that is nowhere") << "seaside" << true;
        QTest::newRow("no box ticked") << "beach" << false;
        QTest::newRow("file name without its box") << "letter" << true;
        QTest::newRow("accents match exactly") << QStringLiteral("BÉACH") << true;
    }
    void nothingFound() {
        QFETCH(QString, text);
        QFETCH(bool, anyBox);
        CatalogueBuilder c = Beach();
        c.doc.Discs().Disc(0).Root().Directories().Directory(0).SetName("Béach");
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"Backup", "Docs"}));
        const Seen before = Look(form);
        Fields fields;
        if (!anyBox)
            fields = {false, false, false, false, false};
        QueueSearch(SearchFor(text, fields));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Search done"});
        QCOMPARE(OpenNodes(tree), QStringList());
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(1));
        const Seen after = Look(form);
        QCOMPARE(after.selected, before.selected);
        QCOMPARE(after.panelTitle, before.panelTitle);
        QCOMPARE(after.files, before.files);
        QVERIFY(!form.Session().Modified());
    }

    void emptyCatalogue() {
        MainWindow& form = s->Start();
        QueueSearch(SearchFor(QStringLiteral("beach")));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Search done"});
        QVERIFY(!form.Session().Modified());
    }

    // A modified catalogue stays modified, with Save still on.
    void modifiedStaysModified() {
        MainWindow& form = Open(*s, Beach());
        form.Session().SetModified(true);
        QueueSearch(SearchFor(QStringLiteral("beach")));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();
        QCOMPARE(s->dialogs->Messages().size(), 4);
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);
    }

    // With only "Filename" ticked: a file of a disc's root selects the disc node, a file
    // deeper down its directory, whose files are listed, the match among them.
    void fileNames() {
        CatalogueBuilder c = Beach();
        c.doc.Discs().Disc(1).Root().Filenames().Append().SetText("readme.txt");
        MainWindow& form = Open(*s, c);
        std::vector<Seen> seen;
        QueueSearch(SearchFor(QStringLiteral("E"), {false, false, false, false, true}));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] { seen.push_back(Look(form)); });
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] { seen.push_back(Look(form)); });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();
        QCOMPARE(s->dialogs->MessageTexts(),
                 (QStringList{Question("Holiday 2005"), Question("Backup"), "Search done"}));
        QCOMPARE(seen.size(), std::size_t(2));
        // First in pre-order: Beach's own pictures come before Town's.
        QCOMPARE(seen[0].selected, (QStringList{"Holiday 2005", "Beach"}));
        QCOMPARE(seen[0].files, (QStringList{"BEACH01.JPG", "beach02.jpg"}));
        QCOMPARE(seen[1].selected, QStringList{"Backup"});
        QCOMPARE(seen[1].files, QStringList{"readme.txt"});
    }

    // Hand-edited catalogues: a hit whose ID another directory carries first, or whose ID is
    // no number, is still selected at its own node, found through its place in the disc. The
    // click on it then shows what a click on that node always shows: its own disc and
    // directory, or, for an ID that is no number, its disc without files.
    void hitWithUnusualID_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("ID of a directory in the other disc") << "2";
        QTest::newRow("ID that is no number") << "x7";
        QTest::newRow("no ID at all") << "";
    }
    void hitWithUnusualID() {
        QFETCH(QString, id);
        CatalogueBuilder c;
        DiscView first = c.Disc("First", "1");
        c.Dir(first.Root(), "Sand", "2", {"sand.txt"});
        DiscView second = c.Disc("Second", "3");
        DirectoryView outer = c.Dir(second.Root(), "Outer", "4");
        c.Dir(outer, "Sand", "9", {"other.txt"}); // same name, another place
        c.Dir(outer, "Shore", id.toUtf8().constData(), {"shore.txt"});
        MainWindow& form = Open(*s, c);
        std::vector<Seen> seen;
        QueueSearch(SearchFor(QStringLiteral("shore")));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] { seen.push_back(Look(form)); });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        TriggerSearch();
        QCOMPARE(s->dialogs->MessageTexts(), (QStringList{Question("Second"), "Search done"}));
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].selected, (QStringList{"Second", "Outer", "Shore"}));
        QVERIFY(seen[0].onScreen);
        const bool repeated = id == QLatin1String("2");
        QCOMPARE(seen[0].panelTitle, QStringLiteral("Second"));
        QCOMPARE(seen[0].files, repeated ? QStringList{"shore.txt"} : QStringList());
    }

    // A hit tens of thousands of levels down (each with a sibling below it, Qt's slowest case)
    // is opened, shown and clicked without exhausting the stack.
    void deepHit() {
        constexpr int kDepth = 35000;
        CatalogueBuilder c;
        DiscView disc = c.Disc("Deep", "1");
        DirectoryView dir = disc.Root();
        for (int level = 1; level <= kDepth; ++level) {
            const std::string id = std::to_string(level + 1);
            const std::string leafId = std::to_string(kDepth + 10 + level);
            c.Dir(dir, "x", leafId.c_str());
            // Appended: GCC 12 at -O3 warns falsely about "literal" + string (-Wrestrict).
            dir = c.Dir(dir, std::string("L").append(std::to_string(level)).c_str(), id.c_str(),
                        level == kDepth ? QStringList{"needle.txt"} : QStringList{});
        }
        MainWindow& form = Open(*s, c);
        std::vector<Seen> seen;
        QueueSearch(SearchFor(QStringLiteral("needle"), {false, false, false, false, true}));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] { seen.push_back(Look(form)); });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        const auto start = std::chrono::steady_clock::now();
        TriggerSearch();
        const auto took = std::chrono::steady_clock::now() - start;
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].selected.size(), kDepth + 1);
        QCOMPARE(seen[0].selected.back(), QStringLiteral("L%1").arg(kDepth));
        QVERIFY(seen[0].onScreen);
        QCOMPARE(seen[0].files, QStringList{"needle.txt"});
        qInfo("hit %d levels down shown in %lld ms", kDepth,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
};

SHELVARIUM_APP_TEST_MAIN(TestSearch)
#include "tst_search.moc"
