// The catalogue tree and the file list as a user meets them: what the tree shows and in which
// order, what a click on a node shows, the reselection after a rebuild, the status texts, and
// catalogues edited by hand (IDs that are no plain numbers, deep nesting, duplicated IDs).
#include "support/TreeTestSupport.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>

using namespace apptest;

namespace {

QImage Picture(const QIcon& icon, QIcon::Mode mode) {
    return icon.pixmap(16, 16, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestTree : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // Two discs in document order "Music" (root 1) and "Photos" (root 5), with directories
    // and files in every directory.
    static CatalogueBuilder TwoDiscs() {
        CatalogueBuilder c;
        DiscView music = c.Disc("Music", "1", {"readme.txt", "index.m3u"});
        DirectoryView rock = c.Dir(music.Root(), "Rock", "2", {"rock1.mp3"});
        c.Dir(rock, "Live", "3", {"live.mp3"});
        c.Dir(music.Root(), "Jazz", "4", {"jazz1.mp3", "jazz2.mp3"});
        DiscView photos = c.Disc("Photos", "5", {"thumbs.db"});
        c.Dir(photos.Root(), "2005", "6", {"beach.jpg", "sea.jpg"});
        return c;
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // ---- What the tree shows ----

    void emptyCatalogue() {
        MainWindow& form = Open(*s, TwoDiscs());
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
        // New from the menu empties everything that showed the previous catalogue.
        s->dialogs->QueueDialog("InfoDialogForm", [](QDialog&) { return int(QDialog::Rejected); });
        s->Action("FileNewAction")->trigger();
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelCount(tree), 0);
        QVERIFY(SelectedNodes(tree).isEmpty());
        QVERIFY(FileList(form).isEmpty());
        QCOMPARE(Panel(form), EmptyPanel());
        QVERIFY(!form.Session().CurrentDisc());
        QVERIFY(form.Session().Modified());
        QVERIFY(s->Action("FileSaveAction")->isEnabled());
    }

    void nodesCarryTextIdAndPictures() {
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree),
                 (QStringList{"Music", "  Jazz", "  Rock", "    Live", "Photos", "  2005"}));
        auto id = [&](const QStringList& path) {
            return Node(tree, path)->data(0, kTreeNodeIdRole);
        };
        QCOMPARE(id({"Music"}), QVariant(1));
        QCOMPARE(id({"Music", "Rock"}), QVariant(2));
        QCOMPARE(id({"Music", "Rock", "Live"}), QVariant(3));
        QCOMPARE(id({"Music", "Jazz"}), QVariant(4));
        QCOMPARE(id({"Photos"}), QVariant(5));
        QCOMPARE(id({"Photos", "2005"}), QVariant(6));

        auto* images = form.findChild<IconList*>("TreeViewImageList");
        for (const QStringList& path : {QStringList{"Music"}, QStringList{"Photos"}}) {
            const QIcon icon = Node(tree, path)->icon(0);
            QCOMPARE(Picture(icon, QIcon::Normal), Picture(images->Image(0), QIcon::Normal));
            QCOMPARE(Picture(icon, QIcon::Selected), Picture(images->Image(1), QIcon::Normal));
        }
        for (const QStringList& path :
             {QStringList{"Music", "Rock", "Live"}, QStringList{"Photos", "2005"}}) {
            const QIcon icon = Node(tree, path)->icon(0);
            QCOMPARE(Picture(icon, QIcon::Normal), Picture(images->Image(2), QIcon::Normal));
            QCOMPARE(Picture(icon, QIcon::Selected), Picture(images->Image(3), QIcon::Normal));
        }
        // Nobody renames a node in place: neither F2 nor a double click opens an editor.
        TreeNode jazz = Node(tree, {"Music", "Jazz"});
        tree->setFocus();
        tree->setCurrentIndex(jazz->Index());
        QTest::keyClick(tree, Qt::Key_F2);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                           tree->visualRect(jazz->Index()).center());
        QVERIFY(!tree->findChild<QLineEdit*>());
        QCOMPARE(jazz->text(0), QStringLiteral("Jazz"));
    }

    // Opening selects the first disc of the document, expanded by one level only, and shows
    // its fields and root files; the other discs stay collapsed.
    void openSelectsFirstDiscExpandedOneLevel() {
        CatalogueBuilder c = TwoDiscs();
        c.doc.Discs().Disc(0).SetTitle("Zebra"); // first in the document, last in the tree
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Photos", "Zebra"}));
        TreeNode zebra = Node(tree, {"Zebra"});
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{zebra});
        QCOMPARE(CurrentNode(tree), zebra);
        QVERIFY(zebra->isExpanded());
        QVERIFY(!Node(tree, {"Zebra", "Rock"})->isExpanded());
        QVERIFY(!Node(tree, {"Photos"})->isExpanded());
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(Panel(form), (QStringList{"Zebra", "Vendor of Music", "CD-R", "2005-08-01",
                                           "2006-01-02", "3", "2", ""}));
        QCOMPARE(FileList(form), (QStringList{"readme.txt", "index.m3u"}));
        QVERIFY(!form.Session().Modified());
    }

    // The rebuild says what it does, with the busy cursor, and ends with an empty status line.
    void statusTexts() {
        MainWindow& form = Open(*s, TwoDiscs());
        QSignalSpy spy(form.statusBar(), &QStatusBar::messageChanged);
        QStringList cursors;
        connect(form.statusBar(), &QStatusBar::messageChanged, &form,
                [&] { cursors << (QApplication::overrideCursor() ? "busy" : "normal"); });
        form.RebuildTree();
        QStringList texts;
        for (const QList<QVariant>& args : spy)
            texts << args.at(0).toString();
        QCOMPARE(texts, (QStringList{"Building tree...", "Sorting tree...", "Processing...", ""}));
        QCOMPARE(cursors, (QStringList{"busy", "busy", "busy", "normal"}));
        QVERIFY(form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleModified);

        spy.clear();
        Click(Tree(form), Node(Tree(form), {"Photos"}));
        texts.clear();
        for (const QList<QVariant>& args : spy)
            texts << args.at(0).toString();
        QCOMPARE(texts, (QStringList{"Processing...", ""}));
    }

    // Alphabetical and case-sensitive, lower case first, whatever the process's locale; in
    // the C locale Qt alone would put every capital first.
    void sortOrder_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("fr_FR") << QLocale(QLocale::French, QLocale::France);
        QTest::newRow("da_DK") << QLocale(QLocale::Danish, QLocale::Denmark);
    }
    void sortOrder() {
        QFETCH(QLocale, locale);
        LocaleGuard guard;
        QLocale::setDefault(locale);
        CatalogueBuilder c;
        int id = 0;
        for (const char* title : {"Banana", "cherry", "Apple", "banana", "apple", "Cherry"}) {
            const std::string rootId = std::to_string(++id);
            c.Disc(title, rootId.c_str());
        }
        DiscView disc = c.doc.Discs().Disc(4); // "apple"
        for (const char* name :
             {"zoo", "Éclair", "eclair", "Zoo", "2 Two", "10 Ten", "_x", "ant"}) {
            const std::string dirId = std::to_string(++id);
            c.Dir(disc.Root(), name, dirId.c_str());
        }
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelTexts(tree),
                 (QStringList{"apple", "Apple", "banana", "Banana", "cherry", "Cherry"}));
        QStringList dirs;
        for (int i = 0; i < Node(tree, {"apple"})->childCount(); ++i)
            dirs << Node(tree, {"apple"})->child(i)->text(0);
        // Digits before letters, character by character (no number sort); accents after the
        // plain letter, case after accents.
        QCOMPARE(dirs,
                 (QStringList{"_x", "10 Ten", "2 Two", "ant", "eclair", "Éclair", "zoo", "Zoo"}));
    }

    // The letters follow the locale's alphabet.
    void localeAlphabet_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << QStringList{"Åen", "Ærø", "Øst", "Zoo"};
        QTest::newRow("da_DK") << QLocale(QLocale::Danish, QLocale::Denmark)
                               << QStringList{"Zoo", "Ærø", "Øst", "Åen"};
        QTest::newRow("sv_SE") << QLocale(QLocale::Swedish, QLocale::Sweden)
                               << QStringList{"Zoo", "Åen", "Ærø", "Øst"};
    }
    void localeAlphabet() {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, order);
        LocaleGuard guard;
        QLocale::setDefault(locale);
        CatalogueBuilder c;
        int id = 0;
        for (const char* title : {"Øst", "Zoo", "Åen", "Ærø"}) {
            const std::string rootId = std::to_string(++id);
            c.Disc(title, rootId.c_str());
        }
        MainWindow& form = Open(*s, c);
        QCOMPARE(TopLevelTexts(Tree(form)), order);
    }

    // Two discs with one title are two nodes, each leading to its own fields and files.
    void twoDiscsWithTheSameTitle() {
        CatalogueBuilder c;
        c.Disc("Backup", "1", {"first.zip"}).SetVendor("Kodak");
        c.Disc("Backup", "2", {"second.zip"}).SetVendor("Fuji");
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Backup", "Backup"}));
        for (int i : {1, 0}) {
            TreeNode node = TopLevel(tree, i);
            Click(tree, node);
            const int disc = node->data(0, kTreeNodeIdRole).toInt() - 1;
            QCOMPARE(form.Session().CurrentDisc(),
                     form.Session().Document().Discs().Disc(std::size_t(disc)));
            QCOMPARE(Panel(form).at(1),
                     disc == 0 ? QStringLiteral("Kodak") : QStringLiteral("Fuji"));
            QCOMPARE(FileList(form), QStringList{disc == 0 ? "first.zip" : "second.zip"});
        }
    }

    // A virtual disc (nothing read, empty counters) is a leaf whose click shows no files.
    void virtualDiscIsALeaf() {
        CatalogueBuilder c = TwoDiscs();
        DiscView virt = c.Disc("Virtual", "7");
        virt.SetDirCount("");
        virt.SetFileCount("");
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        TreeNode node = Node(tree, {"Virtual"});
        QVERIFY(node);
        QCOMPARE(node->childCount(), 0);
        Click(tree, node);
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(2));
        QCOMPARE(Panel(form), (QStringList{"Virtual", "Vendor of Virtual", "CD-R", "2005-08-01",
                                           "2006-01-02", "", "", ""}));
        QVERIFY(FileList(form).isEmpty());
    }

    // ---- Clicks ----

    void clickDirectoryOfAnotherDisc() {
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0)); // Music
        Click(tree, Node(tree, {"Photos", "2005"}));
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(1));
        QCOMPARE(Panel(form).front(), QStringLiteral("Photos"));
        QCOMPARE(FileList(form), (QStringList{"beach.jpg", "sea.jpg"}));
        Click(tree, Node(tree, {"Music", "Rock", "Live"}));
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
        QCOMPARE(FileList(form), QStringList{"live.mp3"});
        QVERIFY(!form.Session().Modified()); // looking changes nothing
    }

    // Moving the selection with the keyboard changes nothing until the next click.
    void keyboardDoesNotClick() {
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_End);
        QCOMPARE(CurrentNode(tree), Node(tree, {"Photos"}));
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
        QCOMPARE(FileList(form), (QStringList{"readme.txt", "index.m3u"}));
        Click(tree, Node(tree, {"Photos"}));
        QCOMPARE(Panel(form).front(), QStringLiteral("Photos"));
        QCOMPARE(FileList(form), QStringList{"thumbs.db"});
    }

    // Clicking the expand arrow opens a node but is no click on it.
    void expandArrowIsNoClick() {
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        TreeNode photos = Node(tree, {"Photos"});
        const QRect rect = tree->visualRect(photos->Index());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(rect.left() - tree->indentation() / 2, rect.center().y()));
        QVERIFY(photos->isExpanded());
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
    }

    // A click (or a double click, or a drag) on the empty part of the tree keeps the
    // highlighted node, the disc panel and the file list; Remove then asks about that disc.
    void clickOnEmptyPartKeepsTheSelection_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("click") << "click";
        QTest::newRow("double click") << "double click";
        QTest::newRow("drag onto a node") << "drag";
    }
    void clickOnEmptyPartKeepsTheSelection() {
        QFETCH(QString, gesture);
        MainWindow& form = Open(*s, TwoDiscs());
        QTreeView* tree = Tree(form);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TreeNode live = Node(tree, {"Music", "Rock", "Live"});
        Click(tree, live);
        QCOMPARE(FileList(form), QStringList{"live.mp3"});
        const QPoint empty(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
        QVERIFY(!tree->indexAt(empty).isValid());
        QWidget* viewport = tree->viewport();
        if (gesture == "click") {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, empty);
        } else if (gesture == "double click") {
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, empty);
        } else {
            const QPoint photos = tree->visualRect(Node(tree, {"Photos"})->Index()).center();
            QTest::mousePress(viewport, Qt::LeftButton, {}, empty);
            QMouseEvent move(QEvent::MouseMove, photos, viewport->mapToGlobal(photos), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, photos);
        }
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{live});
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
        QCOMPARE(FileList(form), QStringList{"live.mp3"});

        s->dialogs->QueueAnswer(QMessageBox::No);
        form.findChild<QAction*>("DiscRemoveAction")->trigger();
        QCOMPARE(s->dialogs->MessageTexts().last(),
                 QStringLiteral("Remove 'Music' from Shelvarium?"));
    }

    // A hand-edited file may repeat an ID in another disc: each node still shows its own disc
    // and its own directory's files, as the walk over the discs shows them where IDs are unique.
    static CatalogueBuilder RepeatedIds() {
        CatalogueBuilder c = TwoDiscs();
        DiscView extra = c.Disc("Extra", "8", {"extra.txt"});
        c.Dir(extra.Root(), "Copy of Live", "3", {"copy.mp3"}); // repeats Live's ID
        c.Dir(extra.Root(), "Copy of Music", "1", {"m.txt"});   // repeats Music's root ID
        return c;
    }
    void clickShowsItsOwnDirectory_data() {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<int>("disc"); // position in Discs
        QTest::addColumn<QStringList>("files");
        QTest::newRow("Music") << QStringList{"Music"} << 0
                               << QStringList{"readme.txt", "index.m3u"};
        QTest::newRow("Jazz") << QStringList{"Music", "Jazz"} << 0
                              << QStringList{"jazz1.mp3", "jazz2.mp3"};
        QTest::newRow("Rock") << QStringList{"Music", "Rock"} << 0 << QStringList{"rock1.mp3"};
        QTest::newRow("Live") << QStringList{"Music", "Rock", "Live"} << 0
                              << QStringList{"live.mp3"};
        QTest::newRow("Photos") << QStringList{"Photos"} << 1 << QStringList{"thumbs.db"};
        QTest::newRow("2005") << QStringList{"Photos", "2005"} << 1
                              << QStringList{"beach.jpg", "sea.jpg"};
        QTest::newRow("Extra") << QStringList{"Extra"} << 2 << QStringList{"extra.txt"};
        QTest::newRow("ID of Live repeated")
            << QStringList{"Extra", "Copy of Live"} << 2 << QStringList{"copy.mp3"};
        QTest::newRow("ID of a disc's root repeated")
            << QStringList{"Extra", "Copy of Music"} << 2 << QStringList{"m.txt"};
    }
    void clickShowsItsOwnDirectory() {
        QFETCH(QStringList, path);
        QFETCH(int, disc);
        QFETCH(QStringList, files);
        MainWindow& form = Open(*s, RepeatedIds());
        QTreeView* tree = Tree(form);
        QCOMPARE(int(AllNodes(tree).size()), 9);
        // From a node of another disc, so that the click has to change the current disc.
        Click(tree, Node(tree, {disc == 0 ? "Photos" : "Music"}));
        Click(tree, Node(tree, path));
        const DiscView own = form.Session().Document().Discs().Disc(std::size_t(disc));
        QCOMPARE(form.Session().CurrentDisc(), own);
        QCOMPARE(Panel(form).front(), FromDocument(own.Title()));
        QCOMPARE(FileList(form), files);
    }

    // The disc commands act on the disc of the clicked node, not on another disc that holds a
    // directory with the same ID first.
    void commandsActOnTheClickedNodesDisc() {
        CatalogueBuilder c = RepeatedIds();
        // Each disc read from a folder of its own, which Rescan offers again.
        QStringList sources;
        for (std::size_t disc = 0; disc < 3; ++disc) {
            const QString source = s->Path(QStringLiteral("source%1").arg(disc));
            QVERIFY(QDir().mkpath(source));
            sources << QFileInfo(source).canonicalFilePath();
            c.doc.Discs().Disc(disc).DomNode().append_attribute("SourcePath") =
                sources.last().toUtf8().constData();
        }
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"Extra", "Copy of Live"}));
        QString offered;
        s->dialogs->QueueDialog("RescanDialogForm", [&](QDialog& dialog) {
            offered = dialog.findChild<QComboBox*>("RootFromHistoryComboBox")->currentText();
            return int(QDialog::Rejected);
        });
        s->Action("DiscRescanAction")->trigger();
        QCOMPARE(offered, sources.at(2));
        QString edited;
        s->dialogs->QueueDialog("DiscDialogForm", [&](QDialog& dialog) {
            edited = dialog.findChild<QLineEdit*>("TitleLabeledEdit")->text();
            return int(QDialog::Rejected);
        });
        s->Action("DiscInfoAction")->trigger();
        QCOMPARE(edited, QStringLiteral("Extra"));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Action("DiscRemoveAction")->trigger();
        QCOMPARE(s->dialogs->MessageTexts().last(),
                 QStringLiteral("Remove 'Extra' from Shelvarium?"));
        QCOMPARE(TopLevelTexts(tree), (QStringList{"Music", "Photos"}));
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(2));
        Click(tree, Node(tree, {"Music", "Rock", "Live"}));
        QCOMPARE(FileList(form), QStringList{"live.mp3"});
    }

    // ---- Hand-edited catalogues ----

    void parseDirectoryID_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<int>("value");
        QTest::newRow("one") << "1" << true << 1;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("negative") << "-5" << true << -5;
        QTest::newRow("smallest") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("minus alone") << "-" << false << 0;
        QTest::newRow("minus zero") << "-0" << false << 0;
        QTest::newRow("leading zero") << "007" << false << 0;
        QTest::newRow("negative leading zero") << "-07" << false << 0;
        QTest::newRow("plus") << "+5" << false << 0;
        QTest::newRow("blank before") << " 5" << false << 0;
        QTest::newRow("blank after") << "5 " << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("letter after") << "12a" << false << 0;
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("far too large") << "99999999999999999999" << false << 0;
        QTest::newRow("too small") << "-2147483649" << false << 0;
        QTest::newRow("hex") << "0x10" << false << 0;
        QTest::newRow("decimal point") << "1.0" << false << 0;
    }
    void parseDirectoryID() {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QFETCH(int, value);
        const std::string utf8 = text.toStdString();
        const std::optional<qint32> id = ParseDirectoryID(utf8);
        QCOMPARE(id.has_value(), plain);
        if (plain)
            QCOMPARE(*id, value);
    }

    // A directory whose ID is no plain number still shows; clicking it shows its disc and no
    // files, never the files of a directory whose ID reads as the same number.
    void unusableIdShowsDirectoryWithoutFiles_data() {
        QTest::addColumn<QString>("badId");
        QTest::newRow("leading zeros") << "006";
        QTest::newRow("letters") << "six";
        QTest::newRow("empty") << "";
        QTest::newRow("too large") << "4294967302"; // 6 modulo 2^32
        QTest::newRow("plus sign") << "+6";
        QTest::newRow("blank") << " 6";
    }
    void unusableIdShowsDirectoryWithoutFiles() {
        QFETCH(QString, badId);
        CatalogueBuilder c = TwoDiscs(); // 6 is Photos/2005
        const std::string bad = badId.toStdString();
        DiscView odd = c.Disc("Odd", "9", {"odd-root.txt"});
        c.Dir(odd.Root(), "Broken", bad.c_str(), {"hidden.txt"});
        MainWindow& form = Open(*s, c);
        QVERIFY(s->dialogs->Messages().isEmpty());
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree), (QStringList{"Music", "  Jazz", "  Rock", "    Live", "Odd",
                                               "  Broken", "Photos", "  2005"}));
        TreeNode broken = Node(tree, {"Odd", "Broken"});
        QVERIFY(!broken->data(0, kTreeNodeIdRole).isValid());
        Click(tree, broken);
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(2));
        QCOMPARE(Panel(form).front(), QStringLiteral("Odd"));
        QVERIFY(FileList(form).isEmpty());
        QVERIFY(s->dialogs->Messages().isEmpty());
        // The rest of the tree works as ever.
        Click(tree, Node(tree, {"Photos", "2005"}));
        QCOMPARE(FileList(form), (QStringList{"beach.jpg", "sea.jpg"}));
        Click(tree, Node(tree, {"Odd"}));
        QCOMPARE(FileList(form), QStringList{"odd-root.txt"});
    }

    // A disc whose root ID is no plain number can still be selected, reselected and edited.
    void unusableRootId() {
        CatalogueBuilder c;
        DiscView odd = c.Disc("Odd", "x1", {"root.txt"});
        c.Dir(odd.Root(), "Sub", "2", {"sub.txt"});
        c.Disc("Plain", "3", {"plain.txt"});
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        TreeNode node = Node(tree, {"Odd"});
        QCOMPARE(SelectedNodes(tree), QList<TreeNode>{node});
        QVERIFY(node->isExpanded());
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
        QCOMPARE(Panel(form).front(), QStringLiteral("Odd"));
        QVERIFY(FileList(form).isEmpty());
        Click(tree, Node(tree, {"Odd", "Sub"}));
        QCOMPARE(FileList(form), QStringList{"sub.txt"});
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(0));
    }

    // Tens of thousands of nested directories, each level with a second subdirectory to sort
    // against, build, show, click, rebuild, save and close: far deeper than Qt's own
    // recursive sorting and deletion of tree nodes could take.
    void deepNesting() {
        constexpr int kDepth = 50000;
        CatalogueBuilder c;
        DiscView disc = c.Disc("Deep", "1");
        DirectoryView dir = disc.Root();
        for (int level = 1; level <= kDepth; ++level) {
            const std::string id = std::to_string(level + 1);
            const std::string leafId = std::to_string(kDepth + 10 + level);
            // Appended: GCC 12 at -O3 warns falsely about "literal" + string (-Wrestrict).
            const std::string name = std::string("L").append(std::to_string(level));
            c.Dir(dir, "x", leafId.c_str()); // first in the document, second in the tree
            dir = c.Dir(dir, name.c_str(), id.c_str(),
                        level == kDepth ? QStringList{"bottom.txt"} : QStringList{});
        }
        c.Disc("Shallow", std::to_string(kDepth + 2).c_str(), {"s.txt"});
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        TreeNode node = Node(tree, {"Deep"});
        int depth = 0;
        while (node->childCount() > 0) {
            QCOMPARE(node->childCount(), 2);
            QCOMPARE(node->child(1)->text(0), QStringLiteral("x"));
            node = node->child(0);
            ++depth;
        }
        QCOMPARE(depth, kDepth);
        QCOMPARE(node->text(0), QStringLiteral("L%1").arg(kDepth));
        QCOMPARE(node->data(0, kTreeNodeIdRole), QVariant(kDepth + 1));
        // Selected as a search would, without scrolling there: Qt would open every level
        // above it, and its layout of levels opened from the bottom up recurses per level.
        tree->setAutoScroll(false);
        tree->setCurrentIndex(node->Index());
        form.TreeViewClick(tree);
        QCOMPARE(FileList(form), QStringList{"bottom.txt"});
        QVERIFY(FindDirectory(form.Session().Document().Discs().Disc(0).Root(),
                              std::to_string(kDepth + 1)));
        Click(tree, Node(tree, {"Shallow"}));
        QCOMPARE(FileList(form), QStringList{"s.txt"});
        form.RebuildTree();
        QCOMPARE(TopLevelCount(tree), 2);
        // Saved; the session then closes the window, nodes and all.
        s->Trigger("FileSaveAction");
        QVERIFY(!form.Session().Modified());
        QCOMPARE(TitleInFile(s->Path("c.shv")), QStringLiteral("Test archive"));
    }

    // A memo that cannot be decoded (a hand-edited octal escape above 255) is reported when
    // its disc is shown; the disc is still selected, its fields and files are not shown, and
    // the catalogue stays as it was opened.
    void undecodableMemoOnClick() {
        CatalogueBuilder c = TwoDiscs();
        c.doc.Discs().Disc(1).SetMemo("bad \\400");
        MainWindow& form = Open(*s, c);
        QTreeView* tree = Tree(form);
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        Click(tree, Node(tree, {"Photos", "2005"}));
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Numeric constant too large."});
        QCOMPARE(s->dialogs->Messages().front().icon, QMessageBox::Critical);
        QCOMPARE(form.Session().CurrentDisc(), form.Session().Document().Discs().Disc(1));
        QCOMPARE(Panel(form), EmptyPanel());
        QVERIFY(FileList(form).isEmpty());
        QVERIFY(form.statusBar()->currentMessage().isEmpty());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(s->EnabledActions(), kIdleClean);
        QCOMPARE(FromDocument(form.Session().Document().Discs().Disc(1).Memo()),
                 QStringLiteral("bad \\400"));
        Click(tree, Node(tree, {"Music"}));
        QCOMPARE(Panel(form).front(), QStringLiteral("Music"));
    }

    // The same when it is the first disc that opening selects: the file opens, clean.
    void undecodableMemoOnOpen() {
        CatalogueBuilder c = TwoDiscs();
        c.doc.Discs().Disc(0).SetMemo("\\777");
        c.Write(s->Path("c.shv"));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        MainWindow& form = s->Start({s->Path("c.shv")});
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Numeric constant too large."});
        QCOMPARE(form.Session().FileName(), s->Path("c.shv"));
        QCOMPARE(TopLevelTexts(Tree(form)), (QStringList{"Music", "Photos"}));
        QVERIFY(!form.Session().Modified());
        QCOMPARE(s->EnabledActions(), kIdleClean);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestTree)
#include "tst_tree.moc"
