// The tree after one disc changed (added, removed, edited, rescanned) changes that disc's rows
// only, and shows what a rebuild of the whole tree would; a large catalogue is shown without
// making the rows below its closed discs.
#include "support/TreeTestSupport.h"

#include <QPersistentModelIndex>

#include <string>

using namespace apptest;

namespace {

// What the window shows of the catalogue: the visible rows with selection and open marks, the
// current row, the file list, the disc panel, the modified mark and the enabled commands.
struct Shown {
    QStringList rows;
    QStringList current;
    QStringList files;
    QStringList panel;
    bool modified = false;
    QStringList enabled;
};

Shown Look(const MainWindow& form, const Session& s) {
    Shown shown;
    shown.rows = VisibleLines(Tree(form));
    shown.current = PathOf(CurrentNode(Tree(form)));
    shown.files = FileList(form);
    shown.panel = Panel(form);
    shown.modified = form.Session().Modified();
    shown.enabled = s.EnabledActions();
    return shown;
}

void Compare(const Shown& inPlace, const Shown& rebuilt) {
    QCOMPARE(inPlace.rows, rebuilt.rows);
    QCOMPARE(inPlace.current, rebuilt.current);
    QCOMPARE(inPlace.files, rebuilt.files);
    QCOMPARE(inPlace.panel, rebuilt.panel);
    QCOMPARE(inPlace.modified, rebuilt.modified);
    QCOMPARE(inPlace.enabled, rebuilt.enabled);
}

} // namespace

class TestTreeUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString folder_; // a small directory tree on disk, read as the disc "Mine"
    std::unique_ptr<Session> s;

    // "Music" (root 1: Rock 2 with Live 3, Jazz 4) and "Photos" (root 5: 2005 6), in this
    // document order.
    static CatalogueBuilder TwoDiscs() {
        CatalogueBuilder c;
        DiscView music = c.Disc("Music", "1", {"readme.txt"});
        DirectoryView rock = c.Dir(music.Root(), "Rock", "2", {"r.mp3"});
        c.Dir(rock, "Live", "3", {"live.mp3"});
        c.Dir(music.Root(), "Jazz", "4", {"j.mp3"});
        DiscView photos = c.Disc("Photos", "5", {"index.html"});
        c.Dir(photos.Root(), "2005", "6", {"p.jpg"});
        return c;
    }

    // Adds folder_ through the add dialog as the disc titled title.
    void AddDisc(const QString& title) {
        AddFolder(*s, {folder_, title, true, QString(), QString()});
    }

    // Rescans the current disc from its recorded folder and applies what was read.
    void Rescan() {
        s->dialogs->QueueDialog("RescanDialogForm", [](QDialog& d) {
            d.findChild<QPushButton*>("AddButton")->click();
            return d.result();
        });
        s->dialogs->QueueDialog("RescanReportDialogForm", [](QDialog& d) {
            d.findChild<QPushButton*>("ApplyButton")->click();
            return d.result();
        });
        s->Trigger("DiscRescanAction");
    }

private slots:
    void init() {
        QVERIFY(temp_.isValid());
        folder_ = temp_.filePath(QStringLiteral("disc"));
        QDir(folder_).removeRecursively();
        for (const char* dir : {"a/b", "c"})
            MakeDir(folder_ + QLatin1Char('/') + QLatin1String(dir));
        for (const char* file : {"x", "a/y", "a/b/z", "c/w"})
            MakeFile(folder_ + QLatin1Char('/') + QLatin1String(file));
        s = std::make_unique<Session>();
    }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // The user has opened another disc and selected a directory; after the change the window
    // shows what RebuildTree shows afterwards, and the rows of the discs that did not change
    // are the same rows as before (a rebuild would have made them all anew).
    void inPlaceMatchesRebuild_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("discs"); // the top-level rows afterwards
        QTest::newRow("add") << "add" << QStringList{"Mine", "Music", "Photos", "Zebra"};
        QTest::newRow("remove") << "remove" << QStringList{"Mine", "Photos"};
        QTest::newRow("edit title") << "edit title" << QStringList{"Mine", "Photos", "Zulu"};
        QTest::newRow("rescan") << "rescan" << QStringList{"Mine", "Music", "Photos"};
    }
    void inPlaceMatchesRebuild() {
        QFETCH(QString, change);
        QFETCH(QStringList, discs);
        MainWindow& form = Open(*s, TwoDiscs());
        AddDisc(QStringLiteral("Mine"));
        form.Session().SetModified(false);
        QTreeView* tree = Tree(form);
        Node(tree, {"Photos"})->setExpanded(true); // opened by the user
        const QPersistentModelIndex photos = Node(tree, {"Photos"})->Index();
        if (change == QLatin1String("rescan")) {
            Click(tree, Node(tree, {"Mine", "a", "b"}));
            MakeDir(folder_ + QStringLiteral("/a/new"));
            MakeFile(folder_ + QStringLiteral("/a/new/n"));
            QFile::remove(folder_ + QStringLiteral("/c/w"));
            Rescan();
        } else if (change == QLatin1String("add")) {
            Click(tree, Node(tree, {"Music", "Rock", "Live"}));
            AddDisc(QStringLiteral("Zebra"));
        } else if (change == QLatin1String("remove")) {
            Click(tree, Node(tree, {"Music", "Rock"}));
            s->dialogs->QueueAnswer(QMessageBox::Yes);
            s->Trigger("DiscRemoveAction");
        } else {
            Click(tree, Node(tree, {"Music", "Rock", "Live"}));
            s->dialogs->QueueDialog("DiscDialogForm", [](QDialog& d) {
                d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(QStringLiteral("Zulu"));
                d.findChild<QPushButton*>("OkButton")->click();
                return d.result();
            });
            s->Trigger("DiscInfoAction");
        }
        QCOMPARE(TopLevelTexts(tree), discs);
        QVERIFY(photos.isValid()); // not made anew
        QVERIFY(form.Session().Modified());
        const Shown inPlace = Look(form, *s);
        QVERIFY(!inPlace.current.isEmpty() || change == QLatin1String("remove"));

        form.RebuildTree();
        QVERIFY(!photos.isValid()); // a rebuild does make every row anew
        Compare(inPlace, Look(form, *s));
        // Every row below, made now, as a rebuild makes them.
        const QStringList lines = TreeLines(tree);
        form.RebuildTree();
        QCOMPARE(TreeLines(tree), lines);
    }

    // Index properties changes no row: the tree, its selection and the file list stay as they
    // were, the same rows, and only the window title and the modified mark change.
    void indexPropertiesLeavesTheTree() {
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        Node(tree, {"Photos"})->setExpanded(true);
        Click(tree, Node(tree, {"Music", "Rock"}));
        const QStringList rows = VisibleLines(tree);
        const QPersistentModelIndex rock = Node(tree, {"Music", "Rock"})->Index();
        s->dialogs->QueueDialog("InfoDialogForm", [](QDialog& d) {
            d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(QStringLiteral("Renamed"));
            d.findChild<QPushButton*>("OkButton")->click();
            return d.result();
        });
        s->Trigger("FileInfoAction");
        QCOMPARE(form.windowTitle(), QStringLiteral("Renamed - Shelvarium"));
        QVERIFY(form.Session().Modified());
        QCOMPARE(VisibleLines(tree), rows);
        QVERIFY(rock.isValid());
        QCOMPARE(tree->currentIndex(), QModelIndex(rock));
        QCOMPARE(FileList(form), QStringList{"r.mp3"});
    }

    // A disc changed in place is found again by a click on its directories, with their files.
    void clickAfterInPlaceEdit() {
        MainWindow& form = Open(*s, TwoDiscs());
        AddDisc(QStringLiteral("Mine"));
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"Mine", "a"}));
        QCOMPARE(FileList(form), QStringList{"y"});
        MakeFile(folder_ + QStringLiteral("/a/y2"));
        Rescan();
        Click(tree, Node(tree, {"Mine", "a"}));
        QStringList files = FileList(form); // in the order the folder gave them
        files.sort();
        QCOMPARE(files, (QStringList{"y", "y2"}));
        Click(tree, Node(tree, {"Photos", "2005"}));
        QCOMPARE(FileList(form), QStringList{"p.jpg"});
        QCOMPARE(Panel(form).front(), QStringLiteral("Photos"));
    }

    // Shown at first, only the discs and the first level of the current disc have rows; the
    // rest are made when they are opened.
    void firstShowMakesNoRowsBelowClosedDiscs() {
        CatalogueBuilder c;
        int id = 0;
        auto next = [&id] { return std::to_string(++id); };
        for (int d = 0; d < 40; ++d) {
            const std::string title = "Disc " + std::to_string(d);
            DiscView disc = c.Disc(title.c_str(), next().c_str());
            for (int a = 0; a < 30; ++a) {
                const std::string name = "Album " + std::to_string(a);
                DirectoryView album = c.Dir(disc.Root(), name.c_str(), next().c_str());
                for (int t = 0; t < 5; ++t) {
                    const std::string sub = "CD " + std::to_string(t);
                    c.Dir(album, sub.c_str(), next().c_str(), {"track.mp3"});
                }
            }
        }
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        QAbstractItemModel* model = tree->model();
        QCOMPARE(model->rowCount(), 40);
        int made = 0;
        for (int d = 0; d < model->rowCount(); ++d) {
            const QModelIndex disc = model->index(d, 0);
            QVERIFY(model->hasChildren(disc));
            if (!tree->isExpanded(disc)) {
                QCOMPARE(model->rowCount(disc), 0);
                continue;
            }
            QCOMPARE(disc.data().toString(), QStringLiteral("Disc 0"));
            QCOMPARE(model->rowCount(disc), 30);
            for (int a = 0; a < model->rowCount(disc); ++a)
                QCOMPARE(model->rowCount(model->index(a, 0, disc)), 0);
            ++made;
        }
        QCOMPARE(made, 1);
        // Opened, a closed disc shows its albums.
        TreeNode other = Node(tree, {"Disc 7"});
        QCOMPARE(other->childCount(), 30);
        Click(tree, Node(tree, {"Disc 7", "Album 3", "CD 2"}));
        QCOMPARE(FileList(form), QStringList{"track.mp3"});
        QCOMPARE(Panel(form).front(), QStringLiteral("Disc 7"));
    }
};

SHELVARIUM_APP_TEST_MAIN(TestTreeUpdate)
#include "tst_treeupdate.moc"
