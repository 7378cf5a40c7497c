// The file list's rows: sizes and times read from the catalogue (unknown where absent or not a
// number or time), the order of each column, the folder's summary, the window's list shown as
// names only for a folder read without sizes, and the disc panel's size line.
#include "app/FileListModel.h"
#include "support/TreeTestSupport.h"

#include <QHeaderView>
#include <QTreeView>

using namespace apptest;

namespace {

// Holds the raw attribute text of one file. A null pointer leaves the attribute out entirely,
// while an empty string still writes the attribute with an empty value.
struct FileRecord {
    const char* name;
    const char* size;     // nullptr: absent
    const char* modified; // nullptr: absent
};

// Appends files to directory with the given attributes, as a hand-edited catalogue might hold.
void AddFiles(const DirectoryView& directory, const std::vector<FileRecord>& files) {
    // Each record becomes a new filename entry after any already present. Size and Modified are
    // written only for non-null pointers, so a row can have either, both or neither.
    for (const FileRecord& record : files) {
        FilenameView file = directory.Filenames().Append();
        file.SetText(record.name);
        if (record.size)
            file.DomNode().append_attribute("Size").set_value(record.size);
        if (record.modified)
            file.DomNode().append_attribute("Modified").set_value(record.modified);
    }
}

// The root of a new disc whose files are files.
DirectoryView Folder(CatalogueBuilder& c, const std::vector<FileRecord>& files) {
    // Makes a new disc named "Disc" in c and fills its root. The tests keep c alive while they use
    // the returned view.
    DirectoryView root = c.Disc("Disc", "1").Root();
    AddFiles(root, files);
    return root;
}

// Collects one column's display text for every row in the model's current order. This lets a test
// compare a whole sorted order as a single list.
QStringList Column(const FileListModel& rows, int column) {
    QStringList texts;
    for (int row = 0; row < rows.rowCount(); ++row)
        texts << rows.index(row, column).data().toString();
    return texts;
}

} // namespace

class TestFileListModel : public QObject {
    Q_OBJECT

private slots:
    // Fixing the locale and the zone makes the texts below the same on every machine. The locale
    // gives comma thousands separators and a dot decimal point, as in "1,434,112 bytes".
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        qputenv("TZ", "UTC");
    }

    // Sizes are shown with one decimal in units of 1000. For example, 1434112 bytes is 1.434 MB
    // and shows as "1.4 MB". Sizes below 1000 are shown in plain bytes.
    void readsSizesAndTimes_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("modified");
        QTest::addColumn<QString>("sizeShown");
        QTest::addColumn<QString>("exact");
        QTest::addColumn<qint64>("seconds"); // -2: none
        // 2024-05-01T12:34:56Z is 1714566896 seconds after 1970-01-01T00:00:00Z.
        QTest::newRow("plain") << "1434112"
                               << "2024-05-01T12:34:56Z"
                               << "1.4 MB"
                               << "1,434,112 bytes" << qint64(1714566896);
        QTest::newRow("zero") << "0"
                              << "1970-01-01T00:00:00Z"
                              << "0 bytes"
                              << "0 bytes" << qint64(0);
        // Times before 1970 give negative seconds. Here -1 is a real time, which is why -2 marks
        // no time.
        QTest::newRow("before 1970") << "5"
                                     << "1969-12-31T23:59:59Z"
                                     << "5 bytes"
                                     << "5 bytes" << qint64(-1);
        // The largest qint64 size is still read and shows as 9.2 EB, since 9223372036854775807 /
        // 10^18 is about 9.22. The year-9999 time is 253402300799 seconds.
        QTest::newRow("largest") << "9223372036854775807"
                                 << "9999-12-31T23:59:59Z"
                                 << "9.2 EB"
                                 << "9,223,372,036,854,775,807 bytes" << qint64(253402300799);
        // One more than the largest qint64 is treated as unknown, even though it still fits in 64
        // unsigned bits.
        QTest::newRow("beyond a file's largest size") << "9223372036854775808"
                                                      << ""
                                                      << ""
                                                      << "" << qint64(-2);
        // A number with a unit suffix is rejected whole; its leading digits are not read as a
        // size.
        QTest::newRow("not numbers") << "12kB"
                                     << "yesterday"
                                     << ""
                                     << "" << qint64(-2);
        // A minus sign makes the size unknown, and an impossible month makes the time unknown.
        QTest::newRow("negative, month 13") << "-1"
                                            << "2024-13-01T00:00:00Z"
                                            << ""
                                            << "" << qint64(-2);
        // A time without a zone is treated as unknown, not read as local time.
        QTest::newRow("beyond 64 bits, no zone") << "18446744073709551616"
                                                 << "2024-05-01T12:34:56"
                                                 << ""
                                                 << "" << qint64(-2);
        // Empty strings still produce the attributes, with empty values, so this row covers
        // present but empty attributes.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "" << qint64(-2);
    }
    // Seconds -2 stands for no time; an exact size "" for no size.
    void readsSizesAndTimes() {
        QFETCH(QString, size);
        QFETCH(QString, modified);
        QFETCH(QString, sizeShown);
        QFETCH(QString, exact);
        QFETCH(qint64, seconds);
        CatalogueBuilder c;
        // The FileRecord pointers point into these arrays, so the arrays are named to keep them
        // valid while Folder runs.
        const QByteArray sizeText = size.toUtf8(), modifiedText = modified.toUtf8();
        const DirectoryView folder =
            Folder(c, {{"a.bin", sizeText.constData(), modifiedText.constData()}});
        const std::vector<FileListEntry> entries = FileListEntries(folder);
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].name, QStringLiteral("a.bin"));
        // An empty exact text in the table means the entry must have no size.
        QCOMPARE(entries[0].size.has_value(), !exact.isEmpty());
        QCOMPARE(entries[0].modified.has_value(), seconds != -2);
        if (entries[0].modified)
            QCOMPARE(*entries[0].modified, seconds);

        FileListModel rows;
        rows.SetEntries(entries);
        // Details count as present when at least one of size or time is known.
        QCOMPARE(rows.HasDetails(), !exact.isEmpty() || seconds != -2);
        // The display text is the short size and the tooltip is the exact byte count. Both are ""
        // when the size is unknown.
        QCOMPARE(rows.index(0, FileListModel::SizeColumn).data().toString(), sizeShown);
        QCOMPARE(rows.index(0, FileListModel::SizeColumn).data(Qt::ToolTipRole).toString(), exact);
        // Only whether the time text is empty is checked, so its format is free.
        QCOMPARE(rows.index(0, FileListModel::ModifiedColumn).data().toString().isEmpty(),
                 seconds == -2);
        // Reading created nothing: an absent attribute stays absent.
        if (size.isEmpty())
            QVERIFY(!folder.Filenames().Filename(0).DomNode().attribute("Missing"));
    }

    // A column of -1 asks for the unsorted order, which must bring back the catalogue's own order.
    void sortsByEachColumn_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("document order")
            << -1 << int(Qt::AscendingOrder) << QStringList{"b.txt", "Apple", "apple", "c", "é"};
        // Names compare without regard to case, with "apple" before "Apple". "é" comes after "c".
        QTest::newRow("names") << int(FileListModel::NameColumn) << int(Qt::AscendingOrder)
                               << QStringList{"apple", "Apple", "b.txt", "c", "é"};
        QTest::newRow("names down") << int(FileListModel::NameColumn) << int(Qt::DescendingOrder)
                                    << QStringList{"é", "c", "b.txt", "Apple", "apple"};
        // Unknown sizes first, equal sizes in document order.
        QTest::newRow("sizes") << int(FileListModel::SizeColumn) << int(Qt::AscendingOrder)
                               << QStringList{"c", "é", "Apple", "apple", "b.txt"};
        // Descending is not a plain reversal. Unknown sizes still come last in document order ("c"
        // before "é"), and equal sizes still come in document order ("Apple" before "apple").
        QTest::newRow("sizes down") << int(FileListModel::SizeColumn) << int(Qt::DescendingOrder)
                                    << QStringList{"b.txt", "Apple", "apple", "c", "é"};
        // "apple" and "é" have no time and come first in document order. The rest follow from 2023
        // to 2025.
        QTest::newRow("times") << int(FileListModel::ModifiedColumn) << int(Qt::AscendingOrder)
                               << QStringList{"apple", "é", "c", "b.txt", "Apple"};
    }
    void sortsByEachColumn() {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, names);
        CatalogueBuilder c;
        // "é" has the size "x", which reads as unknown just as "c"'s absent size does.
        const DirectoryView folder = Folder(c, {{"b.txt", "1000000", "2024-01-01T00:00:00Z"},
                                                {"Apple", "20", "2025-01-01T00:00:00Z"},
                                                {"apple", "20", nullptr},
                                                {"c", nullptr, "2023-01-01T00:00:00Z"},
                                                {"é", "x", nullptr}});
        FileListModel rows;
        rows.SetEntries(FileListEntries(folder));
        // Sorting first by another order ensures the checked order comes from the second sort, not
        // from the starting order.
        rows.sort(FileListModel::NameColumn, Qt::DescendingOrder); // from another order
        rows.sort(column, Qt::SortOrder(order));
        QCOMPARE(Column(rows, FileListModel::NameColumn), names);
    }

    // The summary gives the count and the total of the known sizes. For example, 999 + 1 = 1000
    // bytes shows as "1.0 kB". With no known size, the size part is dropped.
    void summarisesTheFolder_data() {
        QTest::addColumn<QStringList>("sizes"); // "" for none
        QTest::addColumn<QString>("summary");
        QTest::newRow("no files") << QStringList{} << "0 files";
        QTest::newRow("names only") << QStringList{"", ""} << "2 files";
        QTest::newRow("one") << QStringList{"1500"} << "1 file, 1.5 kB";
        QTest::newRow("some without") << QStringList{"999", "", "1"} << "3 files, 1.0 kB";
    }
    void summarisesTheFolder() {
        QFETCH(QStringList, sizes);
        QFETCH(QString, summary);
        std::vector<FileListEntry> entries;
        // Entries are built directly without a catalogue. "" becomes no size and any other text is
        // read as a number.
        for (const QString& size : sizes)
            entries.push_back(
                {QStringLiteral("f"),
                 size.isEmpty() ? std::nullopt : std::optional<std::uint64_t>(size.toULongLong()),
                 std::nullopt});
        FileListModel rows;
        rows.SetEntries(entries);
        QCOMPARE(rows.Summary(), summary);
    }

    // In the window: a folder read with sizes shows the columns and its summary; a folder of an
    // older catalogue shows its names alone, as a plain list.
    void windowShowsColumnsOnlyWhereRecorded() {
        CatalogueBuilder c;
        // The third argument gives "Old" names only, with no Size or Modified attributes.
        DiscView old = c.Disc("Old", "1", {"x.txt", "y.txt"});
        DiscView sized = c.Disc("Sized", "2");
        // TotalSize 4700000012 and Capacity 4700372992 both show as "4.7 GB". Free 372980 rounds
        // to "373.0 kB".
        sized.DomNode().append_attribute("TotalSize").set_value("4700000012");
        sized.DomNode().append_attribute("Capacity").set_value("4700372992");
        sized.DomNode().append_attribute("Free").set_value("372980");
        AddFiles(sized.Root(), {{"big.iso", "4700000000", "2024-05-01T12:34:56Z"},
                                {"small.txt", "12", "2024-05-02T00:00:00Z"}});
        Session s;
        MainWindow& form = Open(s, c);
        auto* list = form.findChild<QTreeView*>("FilesListBox");
        auto* summary = form.findChild<QLabel*>("FolderSummaryLabel");
        QVERIFY(list && summary);
        auto* tree = form.findChild<QTreeView*>("TreeView");

        // "Old" has no details, so the header and the Size column are hidden and the summary has
        // no size part. With no size attributes on the disc, the disc size line is hidden too.
        Click(tree, Node(tree, {"Old"}));
        QCOMPARE(FileList(form), (QStringList{"x.txt", "y.txt"}));
        QVERIFY(list->isHeaderHidden());
        QVERIFY(list->isColumnHidden(FileListModel::SizeColumn));
        QCOMPARE(summary->text(), QStringLiteral("2 files"));
        auto* discSize = form.findChild<QLabel*>("DiscSizeLabel");
        QVERIFY(discSize && discSize->isHidden());

        Click(tree, Node(tree, {"Sized"}));
        QCOMPARE(FileList(form), (QStringList{"big.iso", "small.txt"}));
        QVERIFY(!list->isHeaderHidden());
        QVERIFY(!list->isColumnHidden(FileListModel::SizeColumn));
        QVERIFY(!list->isColumnHidden(FileListModel::ModifiedColumn));
        // 4700000000 + 12 = 4700000012 bytes, which shows as "4.7 GB".
        QCOMPARE(summary->text(), QStringLiteral("2 files, 4.7 GB"));
        QVERIFY(!discSize->isHidden());
        QCOMPARE(discSize->text(), QStringLiteral("Size: 4.7 GB of 4.7 GB, 373.0 kB free"));
        QCOMPARE(discSize->toolTip(),
                 QStringLiteral("4,700,000,012 bytes of 4,700,372,992 bytes, 372,980 bytes free"));
        // A click on the Size header sorts by size; the order then stays for the next folder.
        list->header()->setSortIndicator(FileListModel::SizeColumn, Qt::AscendingOrder);
        // Ascending by size puts small.txt (12 bytes) before big.iso.
        QCOMPARE(FileList(form), (QStringList{"small.txt", "big.iso"}));
    }
};

SHELVARIUM_APP_TEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
