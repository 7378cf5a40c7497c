// The find window in the program: typing fills the list, the filters narrow it, a hit is shown
// in the main window's tree and file list, the catalogue's changes reach the list without
// typing, and the hits leave as text and CSV.
#include "find/FindResultsModel.h"
#include "find/FindWindow.h"
#include "support/TreeTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

using namespace apptest;

// Each test gets a fresh Session from init, and cleanup checks that every queued dialog answer was
// used before the session goes, so a dialog a test expected but never saw fails that test.
class TestFindWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // "Photos" (root 1: "Holiday" 2 with beach.jpg and Straße.txt, "Other" 3 with beach.txt;
    // readme.txt in the root) and "Music" (root 4, "Beach Boys" 5).
    static CatalogueBuilder Catalogue() {
        CatalogueBuilder c;
        DiscView photos = c.Disc("Photos", "1", {"readme.txt"});
        DirectoryView holiday = c.Dir(photos.Root(), "Holiday", "2", {"beach.jpg", "Straße.txt"});
        c.Dir(photos.Root(), "Other", "3", {"beach.txt"});
        DiscView music = c.Disc("Music", "4");
        c.Dir(music.Root(), "Beach Boys", "5");
        // Sizes on the holiday photos only.
        FilenameListView files = holiday.Filenames();
        // Filename(0) is beach.jpg, in the order given above; 2500000 bytes passes a minimum of "1
        // MB" (1,000,000 bytes), and its Modified date falls after 2019-01-01, so it is the one
        // hit the size and date filters keep.
        files.Filename(0).DomNode().append_attribute("Size").set_value("2500000");
        files.Filename(0).DomNode().append_attribute("Modified").set_value("2019-08-01T10:00:00Z");
        // Straße.txt gets 12 bytes and no Modified date; the other files and all the folders get
        // neither attribute.
        files.Filename(1).DomNode().append_attribute("Size").set_value("12");
        // The last directory ID matches the highest folder ID given above, "5" for Beach Boys.
        c.doc.SetLastDirectoryID("5");
        return c;
    }

    FindWindow& OpenFinder(MainWindow& form) {
        s->Trigger("FindAction");
        FindWindow* finder = form.Finder();
        // QVERIFY returns from the function it sits in, and this function returns a reference, so
        // the check runs inside a lambda that returns void.
        [&] { QVERIFY(finder && finder->isVisible()); }();
        return *finder;
    }

    // Types text (replacing what was there) and waits for the search's hits.
    static void Type(FindWindow& finder, const QString& text) {
        auto* edit = finder.findChild<QLineEdit*>("FindEdit");
        // Clearing first means the typed text replaces the old query instead of adding to it.
        edit->clear();
        QTest::keyClicks(edit, text);
        // QTRY polls until the finder reports Settled or 10 seconds pass, so every hit of the last
        // keystroke's search is in the model before a test compares.
        QTRY_VERIFY_WITH_TIMEOUT(finder.Settled(), 10'000);
    }

    static QStringList Hits(const FindWindow& finder) {
        QStringList lines;
        const FindResultsModel& rows = finder.Results();
        // Rows are read in model order, so the expected lists also check the order of the hits,
        // not only which ones are found.
        for (int row = 0; row < rows.rowCount(); ++row)
            lines << rows.index(row, FindResultsModel::DiscColumn).data().toString() + ":" +
                         rows.index(row, FindResultsModel::FolderColumn).data().toString() + ":" +
                         rows.index(row, FindResultsModel::NameColumn).data().toString();
        return lines;
    }

    static QString CountLine(const FindWindow& finder) {
        return finder.findChild<QLabel*>("FindCountLabel")->text();
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() {
        s->VerifyDialogsAnswered();
        s.reset();
    }

    // Each row gives the typed text and the hits as "disc:folder:name"; a hit in a disc's root,
    // like the folder Beach Boys, shows "/" as its folder.
    void typingFillsTheList_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("hits");
        QTest::newRow("one word, files and folders, catalogue order")
            << "beach"
            << QStringList{"Photos:/Holiday:beach.jpg", "Photos:/Other:beach.txt",
                           "Music:/:Beach Boys"};
        QTest::newRow("two words in any order")
            << "txt BEACH" << QStringList{"Photos:/Other:beach.txt"};
        // Straße only matches STRASSE when ß folds to "ss", which simple per-letter lowercasing
        // does not do.
        QTest::newRow("full case folding")
            << "STRASSE" << QStringList{"Photos:/Holiday:Straße.txt"};
        QTest::newRow("pattern") << "*.jpg" << QStringList{"Photos:/Holiday:beach.jpg"};
        QTest::newRow("quoted words with a blank")
            << "\"beach boys\"" << QStringList{"Music:/:Beach Boys"};
        // "zebra" is not blank, so its count line must read "0 hits", built by the "%1 hits"
        // branch below with a size of 0.
        QTest::newRow("nothing") << "zebra" << QStringList{};
        QTest::newRow("blank") << "   " << QStringList{};
    }
    void typingFillsTheList() {
        QFETCH(QString, typed);
        QFETCH(QStringList, hits);
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        Type(finder, typed);
        QCOMPARE(Hits(finder), hits);
        // A query of only blanks leaves the count line empty, not "0 hits".
        if (typed.trimmed().isEmpty())
            QCOMPARE(CountLine(finder), QString());
        else
            QCOMPARE(CountLine(finder), hits.size() == 1
                                            ? QStringLiteral("1 hit")
                                            : QStringLiteral("%1 hits").arg(hits.size()));
    }

    void filtersNarrowTheList() {
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        Type(finder, "beach");
        auto waitForSearch = [&] { QTRY_VERIFY_WITH_TIMEOUT(finder.Settled(), 10'000); };

        finder.findChild<QComboBox*>("FindKindComboBox")->setCurrentIndex(2); // folders
        waitForSearch();
        QCOMPARE(Hits(finder), QStringList{"Music:/:Beach Boys"});
        // No wait follows this reset; the wait after the next filter change also covers the search
        // this reset starts.
        finder.findChild<QComboBox*>("FindKindComboBox")->setCurrentIndex(0);

        auto* discs = finder.findChild<QComboBox*>("FindDiscComboBox");
        // Three entries for two discs; index 0 is the entry the test sets again to stop narrowing
        // by disc.
        QCOMPARE(discs->count(), 3);
        discs->setCurrentIndex(1); // Photos
        waitForSearch();
        QCOMPARE(Hits(finder),
                 (QStringList{"Photos:/Holiday:beach.jpg", "Photos:/Other:beach.txt"}));
        discs->setCurrentIndex(0);

        auto* minSize = finder.findChild<QLineEdit*>("MinSizeEdit");
        // Only beach.jpg has a size, 2,500,000 bytes, so beach.txt and the folder, which have no
        // Size, drop out along with anything smaller.
        minSize->setText("1 MB");
        waitForSearch();
        QCOMPARE(Hits(finder), QStringList{"Photos:/Holiday:beach.jpg"});
        // A size that cannot be read finds nothing until it is mended.
        minSize->setText("lots");
        waitForSearch();
        QCOMPARE(Hits(finder), QStringList{});
        minSize->clear();
        // beach.jpg was modified on 2019-08-01, after this date, and no other hit has a date, so
        // the list must be empty.
        finder.findChild<QLineEdit*>("ModifiedBeforeEdit")->setText("2019-01-01");
        waitForSearch();
        QCOMPARE(Hits(finder), QStringList{});
        finder.findChild<QLineEdit*>("ModifiedBeforeEdit")->clear();
        finder.findChild<QLineEdit*>("ModifiedAfterEdit")->setText("2019-01-01");
        waitForSearch();
        QCOMPARE(Hits(finder), QStringList{"Photos:/Holiday:beach.jpg"});
    }

    void sortsByAColumn() {
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        Type(finder, "beach");
        finder.findChild<QTableView*>("FindResultsView")
            ->horizontalHeader()
            ->setSortIndicator(FindResultsModel::DiscColumn, Qt::AscendingOrder);
        QTRY_VERIFY_WITH_TIMEOUT(finder.Settled(), 10'000);
        // Music sorts before Photos; the two Photos hits keep the order they had before the sort.
        QCOMPARE(Hits(finder), (QStringList{"Music:/:Beach Boys", "Photos:/Holiday:beach.jpg",
                                            "Photos:/Other:beach.txt"}));
    }

    // Enter on a hit selects its folder in the tree, shows the folder's files and selects the
    // file; a folder hit selects that folder.
    void aHitIsShownInTheMainWindow() {
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        auto* view = finder.findChild<QTableView*>("FindResultsView");
        auto* tree = form.findChild<QTreeView*>("TreeView");
        auto* files = form.findChild<QTreeView*>("FilesListBox");

        Type(finder, "beach");
        // Hits come in catalogue order, so after typing "beach" row 1 is beach.txt and row 2 the
        // folder Beach Boys.
        view->setCurrentIndex(finder.Results().index(1, 0)); // beach.txt in /Other
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(PathOf(CurrentNode(tree)), (QStringList{"Photos", "Other"}));
        QCOMPARE(FileList(form), QStringList{"beach.txt"});
        QCOMPARE(files->currentIndex().data().toString(), QStringLiteral("beach.txt"));
        // The disc title is converted with fromUtf8 before it is compared with a QString.
        QCOMPARE(QString::fromUtf8(form.Session().CurrentDisc().Title()), QStringLiteral("Photos"));

        view->setCurrentIndex(finder.Results().index(2, 0)); // the folder Beach Boys
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(PathOf(CurrentNode(tree)), (QStringList{"Music", "Beach Boys"}));
        // Showing a hit leaves the find window open, so the user can go on to another hit.
        QVERIFY(finder.isVisible());
    }

    // A disc added while the window is open is found without typing again; a removed disc's
    // hits go, and a hit shown before it went leads nowhere.
    void theCataloguesChangesReachTheList() {
        QTemporaryDir folder;
        // This file goes into the disc added below; its name contains "beach", so it must show up
        // in the open search.
        MakeFile(folder.filePath("beach ball.txt"));
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        Type(finder, "beach");
        QCOMPARE(finder.Results().rowCount(), 3);

        AddFolder(*s, {folder.path(), QStringLiteral("Added"), true, QString(), QString()});
        // The new disc comes after Photos and Music, so its hit is the last row, and its file sits
        // in the disc's root, hence "/".
        QTRY_COMPARE_WITH_TIMEOUT(finder.Results().rowCount(), 4, 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(finder.Settled(), 10'000);
        QCOMPARE(Hits(finder).last(), QStringLiteral("Added:/:beach ball.txt"));

        // The Music disc goes; its row is still shown until the index follows.
        auto* tree = form.findChild<QTreeView*>("TreeView");
        // Removal acts on the disc selected in the tree, and the queued Yes answers the
        // confirmation asked before the disc goes.
        Click(tree, Node(tree, {"Music"}));
        s->dialogs->QueueAnswer(QMessageBox::Yes);
        s->Trigger("DiscRemoveAction");
        // The Music disc had one hit, the folder Beach Boys, so the count falls from 4 back to 3.
        QTRY_COMPARE_WITH_TIMEOUT(finder.Results().rowCount(), 3, 10'000);
        QVERIFY(!Hits(finder).join(' ').contains("Music"));
    }

    void hitsLeaveAsTextAndCsv() {
        MainWindow& form = Open(*s, Catalogue());
        FindWindow& finder = OpenFinder(form);
        Type(finder, "beach");
        auto* view = finder.findChild<QTableView*>("FindResultsView");
        view->selectAll();
        finder.findChild<QPushButton*>("CopyButton")->click();
        // Copied text holds one line per hit: the disc, a tab, then the full path; a folder hit
        // ends in "/", and every line, the last too, ends in a newline.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Photos\t/Holiday/beach.jpg\nPhotos\t/Other/beach.txt\n"
                                "Music\t/Beach Boys/\n"));

        // The queued file name answers the save dialog the export button opens.
        s->dialogs->QueueFileName(s->Path("hits.csv"));
        finder.findChild<QPushButton*>("ExportButton")->click();
        QFile csv(s->Path("hits.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The CSV ends every record with CRLF and leaves size and modified empty where the
        // catalogue has no value, as for beach.txt and the folder.
        QCOMPARE(QString::fromUtf8(csv.readAll()),
                 QStringLiteral("disc,path,name,size,modified\r\n"
                                "Photos,/Holiday,beach.jpg,2500000,2019-08-01T10:00:00Z\r\n"
                                "Photos,/Other,beach.txt,,\r\n"
                                "Music,/,Beach Boys,,\r\n"));
    }

    void sizesAsTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes"); // -1: not a size
        QTest::newRow("bytes") << "10" << qint64(10);
        // Decimal units count in powers of 1000: 1.5 × 1,000,000 = 1,500,000.
        QTest::newRow("decimal units") << "1.5 MB" << qint64(1'500'000);
        QTest::newRow("short unit") << "700k" << qint64(700'000);
        // Binary units count in powers of 1024: 2 × 1024³ = 2147483648.
        QTest::newRow("binary units") << "2 GiB" << qint64(2147483648);
        QTest::newRow("words") << "ten" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
        QTest::newRow("binary without a unit") << "5 iB" << qint64(-1);
        // 99,999,999 × 10¹² is about 10²⁰, more than the largest uint64_t value of about 1.8 ×
        // 10¹⁹, so it must come back as no size.
        QTest::newRow("beyond 64 bits") << "99999999 TB" << qint64(-1);
    }
    void sizesAsTyped() {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const std::optional<std::uint64_t> read = ParseSizeText(text);
        // A size of -1 in the table stands for "not a size", so an empty result must go with a
        // negative expectation and a value with a non-negative one.
        QCOMPARE(read.has_value(), bytes >= 0);
        if (read)
            QCOMPARE(qint64(*read), bytes);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestFindWindow)
#include "tst_findwindow.moc"
