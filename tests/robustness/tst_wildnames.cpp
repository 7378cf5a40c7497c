// Names from the wild through the whole chain: a folder on disk read by the real reader and
// import, the catalogue, the saved datafile, the program opening it, what its tree and file list
// show, and the search. Also a catalogue whose bytes no reader produces (made by hand), and a
// tree 5,000 levels deep.
#include "WildTree.h"
#include "WindowSteps.h"
#include "support/TreeTestSupport.h"

#include "reader/DirectoryReader.h"
#include "reader/DiscImport.h"
#include "reader/ProcessLimits.h"
#include "search/CatalogueSearch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <set>
#include <vector>

using namespace apptest;
using namespace robustness;

namespace {

// A name as a file system hands it over, and what the program stores and shows for it.
struct WildName {
    const char* tag;
    QByteArray raw;
    QString shown;
};

QList<WildName> WildNames() {
    return {
        {"newline at the end", "ends with newline\n", QStringLiteral("ends with newline\n")},
        {"a line feed alone", "\n", QStringLiteral("\n")},
        {"tab and carriage return", "tab\there\rand there", QStringLiteral("tab\there\rand there")},
        {"control characters", "bell\x07 esc\x1b soh\x01 us\x1f",
         QStringLiteral("bell\u2407 esc\u241b soh\u2401 us\u241f")},
        {"delete", "del\x7f", QStringLiteral("del\x7f")},
        {"Latin-1 byte", "caf\xe9", QStringLiteral("caf\u00e9")},
        {"bytes never in UTF-8", "\xff\xfe\xc0\xaf", QStringLiteral("\u00ff\u00fe\u00c0\u00af")},
        {"cut-off sequence", "euro \xe2\x82", QStringLiteral("euro \u00e2\u0082")},
        {"surrogate half", "\xed\xa0\x80", QStringLiteral("\u00ed\u00a0\u0080")},
        {"noncharacter U+FFFE", "\xef\xbf\xbe", QStringLiteral("\ufffd")},
        {"noncharacter U+FFFF", "x\xef\xbf\xbfy", QStringLiteral("x\ufffdy")},
        {"UTF-8 text", "\xe6\x97\xa5\xe6\x9c\xac \xc3\x9cml \xe2\x82\xac",
         QStringLiteral("\u65e5\u672c \u00dcml \u20ac")},
        {"four-byte character", "\xf0\x9f\x93\x80 disc", QString::fromUcs4(U"\U0001F4C0 disc")},
        {"quotes, ampersands, angle brackets",
         R"("dq" 'sq' & && &amp; <b>x<\b> ]]> &#10; &lt; <!-- -->)",
         QStringLiteral(R"("dq" 'sq' & && &amp; <b>x<\b> ]]> &#10; &lt; <!-- -->)")},
        {"backslashes", "back\\slash\\n\\", QStringLiteral("back\\slash\\n\\")},
        {"blanks around", "  blanks  ", QStringLiteral("  blanks  ")},
        {"dots", "...", QStringLiteral("...")},
        {"255 ASCII bytes", QByteArray(255, 'n'), QString(255, QLatin1Char('n'))},
        {"255 bytes of UTF-8", QByteArray("\xe2\x82\xac").repeated(85),
         QStringLiteral("\u20ac").repeated(85)},
        {"255 Latin-1 bytes", QByteArray(255, '\xe9'), QStringLiteral("\u00e9").repeated(255)},
    };
}

std::string Bytes(const QByteArray& b) {
    return std::string(b.constData(), std::size_t(b.size()));
}

// Reads the folder root into a new disc titled title, file names included, as "&Add" does.
DiscView ReadDisc(const CatalogueView& document, const std::string& root, const char* title) {
    DiscView disc = AppendDisc(document);
    disc.SetTitle(title);
    ReadFolderIntoDisc(document, disc, root, true);
    return disc;
}

// Every hit of a search for text in directory and file names, in walk order: "dir|<path>" or
// "file|<directory path>|<name>".
QStringList Hits(const CatalogueView& document, std::string_view text) {
    SearchOptions options;
    options.inTitle = options.inVendor = options.inMemo = false;
    options.inDirectoryNames = options.inFilenames = true;
    QStringList hits;
    SearchCatalogue(
        document, text, options,
        [&](const SearchHit& hit) {
            const QString path = FromDocument(DirectoryPath(hit.directory));
            if (hit.field == SearchField::Filename)
                hits << QStringLiteral("file|") + path + QLatin1Char('|') +
                            FromDocument(hit.filename.Text());
            else
                hits << QStringLiteral("dir|") + path;
            return SearchStep::Continue;
        },
        SearchScope::EveryHit);
    return hits;
}

// Every directory name and file name of a catalogue as stored, in document order.
std::vector<std::string> StoredNames(const NodeView& view) {
    std::vector<std::string> names;
    for (const pugi::xpath_node& n :
         view.DomNode().root().select_nodes("//Directory/@Name | //Filename/@Text"))
        names.emplace_back(n.attribute().value());
    return names;
}

// The directory and file names that Python's own XML parser finds in a datafile, sorted; an
// empty list when Python is missing, the names "(unreadable)" when the file is no XML.
QStringList NamesSeenByPython(const QString& datafile) {
#ifdef PYTHON_EXECUTABLE
    QProcess python;
    python.start(QStringLiteral(PYTHON_EXECUTABLE),
                 {QStringLiteral(ROBUSTNESS_DIR "/names_in_datafile.py"), datafile});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {QStringLiteral("(unreadable) ") + QString::fromUtf8(python.readAllStandardError())};
    const QJsonObject seen = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QStringList names;
    for (const char* kind : {"dirs", "files"})
        for (const QJsonValue& v : seen.value(QLatin1String(kind)).toArray())
            names << QLatin1String(kind) + QLatin1Char(':') + v.toString();
    names.sort();
    return names;
#else
    Q_UNUSED(datafile);
    return {};
#endif
}

} // namespace

class TestWildNames : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // One row per wild name, for the _data functions.
    static void NameRows() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("shown");
        for (const WildName& n : WildNames())
            QTest::newRow(n.tag) << n.raw << n.shown;
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // One wild name W as a folder and a file: W/W (file), W/deeper/W/end.txt. Read, saved,
    // readable by an independent XML parser, opened by the program, shown in the tree and the
    // file list, found by the search, and saved again unchanged.
    void throughTheWholeChain_data() { NameRows(); }
    void throughTheWholeChain() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, shown);
        const std::string name = Bytes(raw);
        WildTree disk;
        disk.Dir({name});
        disk.File({name, name});
        disk.Dir({name, "deeper"});
        disk.Dir({name, "deeper", name});
        disk.File({name, "deeper", name, "end.txt"});

        CatalogueView read = CreateCatalogue();
        read.SetTitle("Wild");
        DiscView disc = ReadDisc(read, disk.Root(), "Wild");
        QCOMPARE(FromDocument(disc.DirCount()), QStringLiteral("3"));
        QCOMPARE(FromDocument(disc.FileCount()), QStringLiteral("2"));
        const std::string stored = Bytes(shown.toUtf8());
        QCOMPARE(FromDocument(disc.Root().Directories().Directory(0).Name()), shown);
        QCOMPARE(disc.Root().Directories().Directory(0).Name(), stored);

        const QString datafile = s->Path("wild.shv");
        WriteDatafile(read, QFile::encodeName(datafile).toStdString());
        const QStringList python = NamesSeenByPython(datafile);
        if (!python.isEmpty()) {
            QStringList expected = {"dirs:" + shown, "dirs:" + shown, "dirs:deeper",
                                    "files:" + shown, "files:end.txt"};
            expected.sort();
            QCOMPARE(python, expected);
        }

        MainWindow& form = s->StartShown(datafile);
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree),
                 (QStringList{"Wild", "  " + shown, "    deeper", "      " + shown}));
        TreeNode top = Node(tree, {"Wild", shown});
        QVERIFY(top);
        Click(tree, top);
        QCOMPARE(FileList(form), QStringList{shown});
        Click(tree, Node(tree, {"Wild", shown, "deeper", shown}));
        QCOMPARE(FileList(form), QStringList{"end.txt"});
        QCOMPARE(Panel(form).front(), QStringLiteral("Wild"));

        const QString path = shown + QStringLiteral("/deeper/") + shown;
        QCOMPARE(Hits(form.Session().Document(), stored),
                 (QStringList{"dir|" + shown, "file|" + shown + "|" + shown, "dir|" + path}));

        // Saved again by the program and read back: the same catalogue, byte for byte.
        form.Session().SetFileName(s->Path("again.shv"));
        bool saved = false;
        form.Session().SaveDatafile([&](bool done) { saved = done; });
        QTRY_VERIFY(saved);
        CatalogueView again =
            ReadDatafile(QFile::encodeName(s->Path("again.shv")).toStdString(), {});
        QVERIFY(again);
        QCOMPARE(StoredNames(again), StoredNames(read));
        QCOMPARE(StoredNames(read).size(), std::size_t(5));
    }

    // All the names side by side in one disc: the tree sorts them without trouble, and each
    // node lists its own file.
    void everyNameInOneDisc() {
        WildTree disk;
        for (const WildName& n : WildNames()) {
            disk.Dir({Bytes(n.raw)});
            disk.File({Bytes(n.raw), Bytes(n.raw)});
        }
        CatalogueView read = CreateCatalogue();
        ReadDisc(read, disk.Root(), "Wild");
        WriteDatafile(read, QFile::encodeName(s->Path("wild.shv")).toStdString());
        MainWindow& form = s->StartShown(s->Path("wild.shv"));
        QTreeView* tree = Tree(form);
        TreeNode disc = Node(tree, {"Wild"});
        QCOMPARE(disc->childCount(), WildNames().size());
        for (const WildName& n : WildNames()) {
            TreeNode node = Node(tree, {"Wild", n.shown});
            QVERIFY2(node, n.tag);
            Click(tree, node);
            QCOMPARE(FileList(form), QStringList{n.shown});
        }
    }

    // Folders nested 5,000 levels deep: read, saved, opened, every level shown, the deepest
    // folder's file listed and found.
    void fiveThousandLevels() {
        constexpr int kDepth = 5000;
        WildTree disk;
        disk.Chain(kDepth, "d", "bottom.txt");
        CatalogueView read = CreateCatalogue();
        DiscView disc = ReadDisc(read, disk.Root(), "Deep");
        QCOMPARE(FromDocument(disc.DirCount()), QString::number(kDepth));
        QCOMPARE(FromDocument(disc.FileCount()), QStringLiteral("1"));
        WriteDatafile(read, QFile::encodeName(s->Path("deep.shv")).toStdString());

        MainWindow& form = s->StartShown(s->Path("deep.shv"));
        QTreeView* tree = Tree(form);
        TreeNode node = Node(tree, {"Deep"});
        int depth = 0;
        while (node->childCount() == 1 && node->child(0)->text(0) == QLatin1String("d")) {
            node = node->child(0);
            ++depth;
        }
        QCOMPARE(depth, kDepth);
        QCOMPARE(node->childCount(), 0);
        // Selected without scrolling there: Qt lays out levels opened from the bottom up
        // recursively, one call per level.
        tree->setAutoScroll(false);
        tree->setCurrentIndex(node->Index());
        form.TreeViewClick(tree);
        QCOMPARE(FileList(form), QStringList{"bottom.txt"});

        QStringList levels(kDepth, QStringLiteral("d"));
        QCOMPARE(Hits(form.Session().Document(), "bottom.txt"),
                 QStringList{"file|" + levels.join(QLatin1Char('/')) + "|bottom.txt"});

        // Found with "&Search": the hit's node is opened level by level and selected.
        Click(tree, Node(tree, {"Deep"}));
        int selectedDepth = -1;
        QStringList files;
        s->dialogs->QueueDialog("SearchDialogForm", SearchNames(QStringLiteral("bottom")));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] {
            const QStringList path = SelectedPath(form);
            selectedDepth = int(path.size()) - 1;
            files = FileList(form);
        });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("SearchAction");
        QCOMPARE(selectedDepth, kDepth);
        QCOMPARE(files, QStringList{"bottom.txt"});
    }

    // A catalogue made by hand or by another tool may hold bytes that the reader never
    // stores: invalid UTF-8 and control characters. The program opens it, shows each invalid
    // byte as the replacement character, finds the names by their readable part, and saves
    // them back as they were.
    void bytesNoReaderStores() {
        CatalogueBuilder c;
        DiscView disc = c.Disc("Hand", "1", {});
        DirectoryView latin = c.Dir(disc.Root(), "caf\xe9", "2");
        latin.Filenames().Append().SetText("x\xff\xfe.txt");
        c.Dir(disc.Root(), "soh\x01 nl\n", "3");
        c.Write(s->Path("hand.shv"));

        MainWindow& form = s->StartShown(s->Path("hand.shv"));
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree), (QStringList{"Hand", QStringLiteral("  caf\ufffd"),
                                               QStringLiteral("  soh\x01 nl\n")}));
        Click(tree, Node(tree, {"Hand", QStringLiteral("caf\ufffd")}));
        QCOMPARE(FileList(form), QStringList{QStringLiteral("x\ufffd\ufffd.txt")});
        QCOMPARE(Hits(form.Session().Document(), "CAF"),
                 QStringList{QStringLiteral("dir|caf\ufffd")});
        QCOMPARE(Hits(form.Session().Document(), "x\xff"),
                 QStringList{QStringLiteral("file|caf\ufffd|x\ufffd\ufffd.txt")});

        form.Session().SetFileName(s->Path("again.shv"));
        bool saved = false;
        form.Session().SaveDatafile([&](bool done) { saved = done; });
        QTRY_VERIFY(saved);
        CatalogueView again =
            ReadDatafile(QFile::encodeName(s->Path("again.shv")).toStdString(), {});
        QVERIFY(again);
        DirectoryListView dirs = again.Discs().Disc(0).Root().Directories();
        QCOMPARE(dirs.Directory(0).Name(), std::string_view("caf\xe9"));
        QCOMPARE(dirs.Directory(0).Filenames().Filename(0).Text(),
                 std::string_view("x\xff\xfe.txt"));
        QCOMPARE(dirs.Directory(1).Name(), std::string_view("soh\x01 nl\n"));
    }

    // The same names added with "&Add" through the add-disc dialog, saved with "Save As",
    // opened with "&Open" and found with "&Search", all through the main window.
    void addedOpenedAndFoundThroughTheWindow_data() { NameRows(); }
    void addedOpenedAndFoundThroughTheWindow() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, shown);
        const std::string name = Bytes(raw);
        WildTree disk;
        disk.Dir({name});
        disk.File({name, name});
        disk.Dir({name, "deeper"});
        disk.Dir({name, "deeper", name});
        disk.File({name, "deeper", name, "end.txt"});
        const QStringList lines = {"Wild", "  " + shown, "    deeper", "      " + shown};

        MainWindow& form = s->Start();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        s->dialogs->QueueDialog("AddTreeDialogForm",
                                AddFolder(QFile::decodeName(disk.Root().c_str()), "Wild"));
        s->Trigger("DiscAddAction");
        QCOMPARE(TreeLines(Tree(form)), lines);
        s->dialogs->QueueFileName(s->Path("wild.shv"));
        s->Trigger("FileSaveAsAction");
        QVERIFY(!form.Session().Modified());

        s->dialogs->QueueFileName(s->Path("wild.shv"));
        s->Trigger("FileOpenAction");
        QCOMPARE(form.Session().FileName(), s->Path("wild.shv"));
        QTreeView* tree = Tree(form);
        QCOMPARE(TreeLines(tree), lines);
        Click(tree, Node(tree, {"Wild", shown, "deeper", shown}));
        QCOMPARE(FileList(form), QStringList{"end.txt"});

        // A line break cannot be typed into the search box; the longest part without one is.
        QString text;
        for (const QString& part : shown.split(QRegularExpression(QStringLiteral("[\\t\\n\\r]"))))
            if (part.size() > text.size())
                text = part;
        if (text.isEmpty())
            return;
        QStringList seen;
        s->dialogs->QueueDialog("SearchDialogForm", SearchNames(text));
        s->dialogs->QueueAnswer(QMessageBox::Yes, [&] {
            seen = SelectedPath(form) + QStringList{"|"} + FileList(form);
        });
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("SearchAction");
        QCOMPARE(s->dialogs->MessageTexts(),
                 (QStringList{"Keyword found in disc Wild\nContinue search?", "Search done"}));
        QCOMPARE(seen, (QStringList{"Wild", shown, "|", shown}));
    }

    // The add-disc dialog holds the folder as text, so a folder whose own path is no UTF-8
    // cannot be named there; the names below a folder that can be are read as bytes.
    void sourceFolderWhosePathIsNoText() {
        WildTree disk;
        disk.Dir({"caf\xe9"});
        disk.File({"caf\xe9", "inside.txt"});
        MainWindow& form = s->Start();
        const QString folder = QFile::decodeName((disk.Root() + "/caf\xe9").c_str());
        s->dialogs->QueueDialog("AddTreeDialogForm", AddFolder(folder, "Latin"));
        s->dialogs->QueueAnswer(QMessageBox::Ok);
        s->Trigger("DiscAddAction");
        QCOMPARE(s->dialogs->MessageTexts(), QStringList{"Invalid directory."});
        QCOMPARE(form.Session().Document().Discs().ItemCount(), std::size_t(0));
    }
};

int main(int argc, char** argv) {
    // As the program does at start: deep trees need one descriptor per level.
    shelvarium::RaiseOpenFileLimit();
    shelvarium::ShelvariumApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestWildNames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wildnames.moc"
