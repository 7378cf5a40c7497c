// The ID index of the catalogue tree: the first directory recorded under an ID wins, wherever
// in the range of IDs it lies, and the index keeps its document alive.
#include "app/DirectoryIndex.h"
#include "dialogs/MemoText.h"

#include <QTest>

#include <climits>
#include <string>
#include <vector>

using namespace shelvarium;

namespace {

// A catalogue of one disc whose root holds one directory per name, named after its place.
struct Fixture {
    IXMLShelvariumDataType doc = CreateCatalogue();
    std::vector<IXMLDirectoryType> dirs;
    explicit Fixture(int count) {
        IXMLDirectoryType root = doc.Discs().Append().Root();
        for (int i = 0; i < count; ++i) {
            IXMLDirectoryType d = root.Directories().Append();
            // Appended: GCC 12 at -O3 warns falsely about "literal" + string (-Wrestrict).
            d.SetName(std::string("d").append(std::to_string(i)));
            dirs.push_back(d);
        }
    }
};

QString Name(const std::optional<TDirectoryIndex::Entry>& entry) {
    if (!entry)
        return QStringLiteral("<none>");
    return FromDocument(entry->directory.Name());
}

} // namespace

class TestDirectoryIndex : public QObject {
    Q_OBJECT
private slots:
    void sequentialIds() {
        Fixture f(1000);
        TDirectoryIndex index;
        index.Clear(f.doc);
        for (int i = 0; i < 1000; ++i)
            index.Add(i + 1, std::size_t(i % 7), f.dirs[std::size_t(i)]);
        QCOMPARE(index.Count(), std::size_t(1000));
        for (int i = 0; i < 1000; ++i) {
            const auto entry = index.Find(i + 1);
            QVERIFY(entry);
            QCOMPARE(entry->directory, f.dirs[std::size_t(i)]);
            QCOMPARE(entry->disc, std::size_t(i % 7));
        }
        QVERIFY(!index.Find(0));
        QVERIFY(!index.Find(1001));
        QVERIFY(!index.Find(-1));
        QVERIFY(!index.Find(INT_MAX));
    }

    // The first directory given an ID keeps it, in every part of the range: small, large,
    // negative and at both ends of 32 bits.
    void firstOfEqualIdsWins_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("zero") << 0;
        QTest::newRow("small") << 5;
        QTest::newRow("large") << 1000000;
        QTest::newRow("largest") << INT_MAX;
        QTest::newRow("negative") << -7;
        QTest::newRow("smallest") << INT_MIN;
    }
    void firstOfEqualIdsWins() {
        QFETCH(int, id);
        Fixture f(3);
        TDirectoryIndex index;
        index.Clear(f.doc);
        index.Add(id, 0, f.dirs[0]);
        index.Add(id, 1, f.dirs[1]);
        QCOMPARE(Name(index.Find(id)), QStringLiteral("d0"));
        QCOMPARE(index.Find(id)->disc, std::size_t(0));
        QCOMPARE(index.Count(), std::size_t(1));
    }

    // An ID far above the others is recorded aside; when the plain IDs later grow past it,
    // a second directory with that ID still does not displace the first.
    void farIdStaysFirstWhenTheRangeGrowsPastIt() {
        const int far = 10000;
        Fixture f(far + 2);
        TDirectoryIndex index;
        index.Clear(f.doc);
        index.Add(far, 0, f.dirs[0]);
        for (int i = 1; i <= far + 1; ++i)
            index.Add(i == far ? far : i + far, 1, f.dirs[std::size_t(i)]);
        QCOMPARE(Name(index.Find(far)), QStringLiteral("d0"));
        QCOMPARE(index.Find(far)->disc, std::size_t(0));
        QCOMPARE(index.Count(), std::size_t(far + 1));
        for (int i = 1; i <= 10; ++i)
            QCOMPARE(Name(index.Find(i + far)), QStringLiteral("d%1").arg(i));
    }

    // The index holds its document: the entries stay valid when everyone else has let go.
    void keepsTheDocumentAlive() {
        TDirectoryIndex index;
        {
            Fixture f(2);
            index.Clear(f.doc);
            index.Add(1, 0, f.dirs[1]);
        }
        QCOMPARE(Name(index.Find(1)), QStringLiteral("d1"));
        index.Clear();
        QVERIFY(!index.Find(1));
        QCOMPARE(index.Count(), std::size_t(0));
    }
};

QTEST_GUILESS_MAIN(TestDirectoryIndex)
#include "tst_directoryindex.moc"
