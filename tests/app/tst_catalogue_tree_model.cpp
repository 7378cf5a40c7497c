// The catalogue tree's item model: the rows, texts, IDs and pictures it shows and their order,
// rows made only when a level is first opened, catalogues edited by hand, any depth of nesting,
// and edits of one disc that leave the rows exactly as a fresh start would.
#include "app/CatalogueTree.h"
#include "app/CatalogueTreeModel.h"
#include "support/TreeTestSupport.h"

#include <QAbstractItemModelTester>
#include <QTreeView>

using namespace apptest;

namespace {

QIcon Picture(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// The tree's order as the window takes it: from the default locale at the time.
CatalogueTreeModel::Order TreeOrder() {
    return TreeCollation();
}

// Qt 6.4's model checker runs its checks, fetching rows as it goes, from its slots of the
// model's own change signals, where a fetch would nest one change inside another; this model
// offers no fetch while a change is being announced.
class GuardedModel : public CatalogueTreeModel {
public:
    using CatalogueTreeModel::CatalogueTreeModel;
    bool canFetchMore(const QModelIndex& parent) const override {
        return !announcing && CatalogueTreeModel::canFetchMore(parent);
    }
    bool announcing = false;
};

// A model as the window makes it, watched by Qt's model checker, which fails the test at the
// first breach of the model rules. The checker opens the first levels itself as it looks; a
// test of rows not yet made starts it later.
struct CheckedModel {
    explicit CheckedModel(const CatalogueView& doc, bool watch = true)
        : model(discIcon, directoryIcon, TreeOrder()) {
        if (watch)
            Watch();
        model.Reset(doc);
    }
    void Watch() {
        // Set before the checker's slots run, cleared after them.
        auto set = [this] { model.announcing = true; };
        auto clear = [this] { model.announcing = false; };
        QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, &model, set);
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model, set);
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &model, set);
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeMoved, &model, set);
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.announcing = false; // the checker's first look may have fetched
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, clear);
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, clear);
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, clear);
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model, clear);
    }
    // True when no row below the discs is made.
    bool OnlyDiscs() const {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.rowCount(model.index(row, 0)) != 0)
                return false;
        return true;
    }
    QIcon discIcon = Picture(Qt::red);
    QIcon directoryIcon = Picture(Qt::blue);
    GuardedModel model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Every row in pre-order, every level opened: its text indented two blanks per level, its ID
// ("-" for none) and the position of its disc in Discs.
QStringList Lines(CatalogueTreeModel& model) {
    QStringList lines;
    std::vector<std::pair<QModelIndex, int>> pending;
    for (int row = model.rowCount(); row-- > 0;)
        pending.push_back({model.index(row, 0), 0});
    while (!pending.empty()) {
        auto [index, depth] = pending.back();
        pending.pop_back();
        const QVariant id = model.data(index, kTreeNodeIdRole);
        lines << QString(2 * depth, QLatin1Char(' ')) + index.data().toString() + " #" +
                     (id.isValid() ? QString::number(id.toInt()) : QStringLiteral("-")) + " d" +
                     QString::number(model.DiscOf(index).value_or(999));
        if (model.canFetchMore(index))
            model.fetchMore(index);
        for (int row = model.rowCount(index); row-- > 0;)
            pending.push_back({model.index(row, 0, index), depth + 1});
    }
    return lines;
}

// The same rows as a model made afresh over the document shows them.
QStringList FreshLines(const CatalogueView& doc) {
    CheckedModel fresh(doc);
    return Lines(fresh.model);
}

QStringList Texts(const CatalogueTreeModel& model, const QModelIndex& parent = {}) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row)
        texts << model.index(row, 0, parent).data().toString();
    return texts;
}

std::string Xml(const NodeView& view) {
    struct Writer : pugi::xml_writer {
        std::string text;
        void write(const void* data, std::size_t size) override {
            text.append(static_cast<const char*>(data), size);
        }
    } writer;
    SaveCatalogue(view, writer);
    return writer.text;
}

// Two discs in document order "Music" (root 1) and "Photos" (root 5).
CatalogueBuilder TwoDiscs() {
    CatalogueBuilder c;
    DiscView music = c.Disc("Music", "1", {"readme.txt"});
    DirectoryView rock = c.Dir(music.Root(), "Rock", "2", {"rock1.mp3"});
    c.Dir(rock, "Live", "3", {"live.mp3"});
    c.Dir(music.Root(), "Jazz", "4");
    DiscView photos = c.Disc("Photos", "5");
    c.Dir(photos.Root(), "2005", "6");
    return c;
}

const QStringList kTwoDiscLines = {"Music #1 d0",    "  Jazz #4 d0", "  Rock #2 d0",
                                   "    Live #3 d0", "Photos #5 d1", "  2005 #6 d1"};

} // namespace

class TestCatalogueTreeModel : public QObject {
    Q_OBJECT

private slots:
    // ---- What the rows show ----

    void emptyCatalogue_data() {
        QTest::addColumn<QString>("xml");
        QTest::newRow("no Discs element") << "<ShelvariumData Title=\"t\"/>";
        QTest::newRow("empty Discs") << "<ShelvariumData><Discs/></ShelvariumData>";
        QTest::newRow("Discs without Disc items")
            << "<ShelvariumData><Discs><!-- none --><Disk Title=\"x\"/></Discs></ShelvariumData>";
    }
    void emptyCatalogue() {
        QFETCH(QString, xml);
        const CatalogueView doc = LoadCatalogueFromBuffer(xml.toStdString());
        const std::string before = Xml(doc);
        CheckedModel m(doc);
        QCOMPARE(m.model.rowCount(), 0);
        QVERIFY(!m.model.hasChildren());
        QVERIFY(!m.model.DiscIndex(0).isValid());
        QVERIFY(!m.model.DiscOf(QModelIndex()));
        QVERIFY(Lines(m.model).isEmpty());
        QCOMPARE(Xml(doc), before); // looking adds nothing to the document
    }

    void rowsCarryTextIdPictureAndDisc() {
        CatalogueBuilder c = TwoDiscs();
        CheckedModel m(c.doc);
        QCOMPARE(Lines(m.model), kTwoDiscLines);
        const QModelIndex music = m.model.index(0, 0);
        const QModelIndex rock = m.model.index(1, 0, music);
        for (const QModelIndex& disc : {music, m.model.index(1, 0)})
            QCOMPARE(qvariant_cast<QIcon>(disc.data(Qt::DecorationRole)).cacheKey(),
                     m.discIcon.cacheKey());
        for (const QModelIndex& dir : {rock, m.model.index(0, 0, rock)})
            QCOMPARE(qvariant_cast<QIcon>(dir.data(Qt::DecorationRole)).cacheKey(),
                     m.directoryIcon.cacheKey());
        // The directory behind each row; a disc row stands for its Root.
        QCOMPARE(m.model.DirectoryOf(music), c.doc.Discs().Disc(0).Root());
        QCOMPARE(m.model.DirectoryOf(rock),
                 c.doc.Discs().Disc(0).Root().Directories().Directory(0));
        QCOMPARE(m.model.DirectoryOf(m.model.index(0, 0, m.model.index(1, 0))),
                 c.doc.Discs().Disc(1).Root().Directories().Directory(0));
        QVERIFY(!m.model.DirectoryOf(QModelIndex()));
        // Rows can be selected, not edited.
        QCOMPARE(m.model.flags(rock), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }

    // Alphabetical in the locale, case-sensitive with lower case first, no number sort;
    // equivalent texts keep their document order. The IDs follow the document order.
    void order_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("discs"); // the texts are disc titles, else directory names
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("expected");
        const QStringList cases{"Banana", "cherry", "Apple", "banana", "apple", "Cherry"};
        const QStringList caseOrder{"apple #5",  "Apple #3",  "banana #4",
                                    "Banana #1", "cherry #2", "Cherry #6"};
        QTest::newRow("case, C locale") << QLocale::c() << true << cases << caseOrder;
        QTest::newRow("case, Danish")
            << QLocale(QLocale::Danish, QLocale::Denmark) << false << cases << caseOrder;
        QTest::newRow("digits and accents")
            << QLocale(QLocale::English, QLocale::UnitedStates) << false
            << QStringList{"zoo", "Éclair", "eclair", "Zoo", "2 Two", "10 Ten", "_x", "ant"}
            << QStringList{"_x #7",     "10 Ten #6", "2 Two #5", "ant #8",
                           "eclair #3", "Éclair #2", "zoo #1",   "Zoo #4"};
        const QStringList nordic{"Øst", "Zoo", "Åen", "Ærø"};
        QTest::newRow("Danish alphabet")
            << QLocale(QLocale::Danish, QLocale::Denmark) << true << nordic
            << QStringList{"Zoo #2", "Ærø #4", "Øst #1", "Åen #3"};
        QTest::newRow("Swedish alphabet")
            << QLocale(QLocale::Swedish, QLocale::Sweden) << false << nordic
            << QStringList{"Zoo #2", "Åen #3", "Ærø #4", "Øst #1"};
        QTest::newRow("equal texts, discs")
            << QLocale(QLocale::English, QLocale::UnitedStates) << true
            << QStringList{"Backup", "Backup", "Alpha", "Backup"}
            << QStringList{"Alpha #3", "Backup #1", "Backup #2", "Backup #4"};
        QTest::newRow("equal texts, directories")
            << QLocale(QLocale::English, QLocale::UnitedStates) << false
            << QStringList{"same", "other", "same", "same"}
            << QStringList{"other #2", "same #1", "same #3", "same #4"};
    }
    void order() {
        QFETCH(QLocale, locale);
        QFETCH(bool, discs);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, expected);
        LocaleGuard guard;
        QLocale::setDefault(locale);
        CatalogueBuilder c;
        DiscView holder;
        if (!discs)
            holder = c.Disc("Holder", "100");
        for (int i = 0; i < texts.size(); ++i) {
            const std::string text = texts[i].toStdString();
            const std::string id = std::to_string(i + 1);
            if (discs)
                c.Disc(text.c_str(), id.c_str());
            else
                c.Dir(holder.Root(), text.c_str(), id.c_str());
        }
        CheckedModel m(c.doc);
        const QModelIndex parent = discs ? QModelIndex() : m.model.index(0, 0);
        m.model.fetchMore(parent);
        QStringList rows;
        for (int row = 0; row < m.model.rowCount(parent); ++row) {
            const QModelIndex index = m.model.index(row, 0, parent);
            rows << index.data().toString() + " #" + index.data(kTreeNodeIdRole).toString();
        }
        QCOMPARE(rows, expected);
    }

    // What a hand-edited file may hold: comments, processing instructions, text and foreign
    // elements among the items, a second Directories container (not read, as the collections
    // read only the first), a directory without a Name or ID, IDs that are no plain number, a
    // disc without Title or Root. Reading adds nothing to the document.
    void handEditedCatalogue() {
        const CatalogueView doc = LoadCatalogueFromBuffer(R"(<?xml version="1.0"?>
<ShelvariumData Title="Odd">
  <Discs>
    <!-- a comment -->
    <Disc Title="Beta"><Root Name="" ID="1"><Directories>
        <Note>not a directory</Note>
        <Directory Name="b" ID="006"/>
        <?pi directory?>
        text
        <Directory ID="3"><Directories><Directory Name="deep" ID="x4"/></Directories></Directory>
        <Directory Name="a" ID="-7"/>
      </Directories>
      <Directories><Directory Name="second container" ID="9"/></Directories>
    </Root></Disc>
    <Foreign Title="Aaa"/>
    <Disc Title="Alpha"/>
    <Disc><Root ID="2147483648"><Directories><Directory Name="z" ID="12"/></Directories></Root></Disc>
  </Discs>
  <Discs><Disc Title="second Discs"/></Discs>
</ShelvariumData>)");
        const std::string before = Xml(doc);
        CheckedModel m(doc);
        QCOMPARE(Lines(m.model),
                 (QStringList{" #- d2", "  z #12 d2", "Alpha #- d1", "Beta #1 d0", "   #3 d0",
                              "    deep #- d0", "  a #-7 d0", "  b #- d0"}));
        QCOMPARE(Xml(doc), before);
        // A disc without a Root has no directory to show.
        QVERIFY(!m.model.DirectoryOf(m.model.DiscIndex(1)));
        QCOMPARE(m.model.rowCount(m.model.DiscIndex(1)), 0);
    }

    // ---- Rows made as they are shown ----

    // A view shows the discs without making any row below them; opening a level makes that
    // level, and only it.
    void rowsMadeOnExpand() {
        CatalogueBuilder c = TwoDiscs();
        CheckedModel m(c.doc, false);
        QTreeView view;
        view.setModel(&m.model);
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(m.OnlyDiscs());
        const QModelIndex music = m.model.DiscIndex(0);
        QCOMPARE(music.data().toString(), QStringLiteral("Music"));
        QCOMPARE(m.model.rowCount(music), 0);
        QVERIFY(m.model.hasChildren(music));
        QVERIFY(m.model.canFetchMore(music));
        QCOMPARE(m.model.rowCount(m.model.DiscIndex(1)), 0);

        view.expand(music);
        QCOMPARE(Texts(m.model, music), (QStringList{"Jazz", "Rock"}));
        const QModelIndex rock = m.model.index(1, 0, music);
        QVERIFY(view.visualRect(rock).isValid());
        QVERIFY(!m.model.hasChildren(m.model.index(0, 0, music))); // Jazz: no arrow
        QVERIFY(m.model.hasChildren(rock));
        QCOMPARE(m.model.rowCount(rock), 0);
        QCOMPARE(m.model.rowCount(m.model.DiscIndex(1)), 0);

        // The arrow beside Rock opens it.
        const QRect rect = view.visualRect(rock);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                          QPoint(rect.left() - view.indentation() / 2, rect.center().y()));
        QVERIFY(view.isExpanded(rock));
        QCOMPARE(Texts(m.model, rock), QStringList{"Live"});
        QVERIFY(view.visualRect(m.model.index(0, 0, rock)).isValid());
        m.Watch();
        QCOMPARE(Lines(m.model), kTwoDiscLines);
    }

    // The row of a directory, as a search hit needs it: the levels above are made on the way.
    void directoryIndex_data() {
        QTest::addColumn<int>("disc");
        QTest::addColumn<QString>("target"); // a path of item positions below disc 0's Root
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("own"); // the row found is the directory's own
        QTest::newRow("deepest") << 0 << "0/0"
                                 << "Music/Rock/Live" << true;
        QTest::newRow("middle") << 0 << "1"
                                << "Music/Jazz" << true;
        QTest::newRow("root") << 0 << ""
                              << "Music" << true;
        QTest::newRow("asked under another disc") << 1 << "0/0"
                                                  << "Photos" << false;
        QTest::newRow("second container") << 0 << "0/x"
                                          << "Music/Rock" << false;
        QTest::newRow("no such disc") << 7 << "0"
                                      << "" << false;
    }
    void directoryIndex() {
        QFETCH(int, disc);
        QFETCH(QString, target);
        QFETCH(QString, expected);
        QFETCH(bool, own);
        CatalogueBuilder c = TwoDiscs();
        // Rock also holds a second Directories container, whose directory has no row.
        pugi::xml_node rock = c.doc.Discs().Disc(0).Root().Directories().Directory(0).DomNode();
        rock.append_child("Directories").append_child("Directory").append_attribute("Name") =
            "hidden";
        DirectoryView dir = c.doc.Discs().Disc(0).Root();
        for (const QString& step : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("x"))
                dir = c.doc.ViewOf(rock.last_child().first_child()).AsDirectory();
            else
                dir = dir.Directories().Directory(step.toULong());
        }
        CheckedModel m(c.doc);
        const QModelIndex index = m.model.DirectoryIndex(std::size_t(disc), dir);
        QStringList path;
        for (QModelIndex i = index; i.isValid(); i = i.parent())
            path.prepend(i.data().toString());
        QCOMPARE(path.join(QLatin1Char('/')), expected);
        QCOMPARE(m.model.DirectoryOf(index) == dir, own);
    }

    // A hundred thousand nested directories, each level with a second one to sort against:
    // made down to the bottom, walked up, and dropped again, by edit, removal, reset and
    // destruction, without a stack frame per level.
    void deepNesting() {
        constexpr int kDepth = 100000;
        CatalogueView doc = CreateCatalogue();
        pugi::xml_node discs = doc.DomNode().append_child("Discs");
        pugi::xml_node disc = discs.append_child("Disc");
        disc.append_attribute("Title") = "Deep";
        pugi::xml_node dir = disc.append_child("Root");
        dir.append_attribute("ID") = "1";
        for (int level = 1; level <= kDepth; ++level) {
            pugi::xml_node children = dir.append_child("Directories");
            pugi::xml_node leaf = children.append_child("Directory");
            leaf.append_attribute("Name") = "x"; // first in the document, second in the tree
            leaf.append_attribute("ID") = kDepth + 10 + level;
            dir = children.append_child("Directory");
            // Appended: GCC 12 warns falsely about "literal" + string (-Wrestrict).
            dir.append_attribute("Name") = std::string("L").append(std::to_string(level)).c_str();
            dir.append_attribute("ID") = level + 1;
        }
        auto model = std::make_unique<CheckedModel>(doc);
        CatalogueTreeModel& m = model->model;
        const QModelIndex bottom = m.DirectoryIndex(0, doc.ViewOf(dir).AsDirectory());
        QCOMPARE(bottom.data().toString(), QStringLiteral("L%1").arg(kDepth));
        QCOMPARE(bottom.data(kTreeNodeIdRole), QVariant(kDepth + 1));
        int depth = 0;
        QModelIndex up = bottom;
        for (; up.parent().isValid(); up = up.parent()) {
            QCOMPARE(m.rowCount(up.parent()), 2);
            QCOMPARE(up.row(), 0);
            ++depth;
        }
        QCOMPARE(depth, kDepth);
        QCOMPARE(up, m.DiscIndex(0));
        m.DiscChanged(0); // the disc was open: its first level is made again
        QCOMPARE(Texts(m, m.DiscIndex(0)), (QStringList{"L1", "x"}));
        m.DirectoryIndex(0, doc.ViewOf(dir).AsDirectory());
        m.Reset(doc);
        QCOMPARE(m.rowCount(), 1);
        m.DirectoryIndex(0, doc.ViewOf(dir).AsDirectory());
        model.reset();
    }

    // ---- Edits of one disc ----

    // Each edit changes the document as the command does and tells the model; the rows are
    // then those of a model made afresh, disc positions included. Done with every row made
    // before the edit, and with none made below the discs.
    void editInPlace_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("opened");
        for (const char* edit :
             {"add first", "add last", "add equal title", "add in the middle", "remove first",
              "remove middle", "remove last", "rename to front", "rename to back",
              "rename in place", "rename to an equal title", "rescan", "rescan a leaf",
              "rescan to a leaf", "add, rename, remove"}) {
            QTest::newRow((std::string(edit) + ", opened").c_str()) << edit << true;
            QTest::newRow((std::string(edit) + ", closed").c_str()) << edit << false;
        }
    }
    void editInPlace() {
        QFETCH(QString, edit);
        QFETCH(bool, opened);
        CatalogueBuilder c;
        DiscView b = c.Disc("Beta", "1");
        DirectoryView music = c.Dir(b.Root(), "Music", "2");
        c.Dir(music, "Rock", "3");
        c.Dir(b.Root(), "Docs", "4");
        DiscView d = c.Disc("Delta", "5");
        c.Dir(d.Root(), "Pics", "6");
        c.Disc("Alpha", "7");
        DiscView b2 = c.Disc("Beta", "8");
        c.Dir(b2.Root(), "Other", "9");
        CatalogueView doc = c.doc;
        CheckedModel m(doc, opened);
        if (opened)
            Lines(m.model);
        const QStringList before = FreshLines(doc);

        auto add = [&](const char* title) {
            DiscView disc = doc.Discs().Append();
            disc.SetTitle(title);
            disc.Root().SetID("20");
            c.Dir(disc.Root(), "New", "21");
            m.model.DiscInserted(doc.Discs().ItemCount() - 1);
        };
        auto remove = [&](std::size_t position) {
            const long former = doc.Discs().Remove(doc.Discs().Disc(position));
            QCOMPARE(former, long(position));
            m.model.DiscRemoved(std::size_t(former));
        };
        auto rename = [&](std::size_t position, const char* title) {
            doc.Discs().Disc(position).SetTitle(title);
            m.model.DiscChanged(position);
        };
        auto rescan = [&](std::size_t position, int directories) {
            DiscView fresh = doc.NewDetachedDisc();
            fresh.Root().SetID(std::to_string(30 + position).c_str());
            for (int i = directories; i > 0; --i)
                c.Dir(fresh.Root(), ("fresh " + std::to_string(i)).c_str(),
                      std::to_string(40 + i).c_str());
            doc.Discs().Disc(position).ReplaceRoot(fresh.Root());
            m.model.DiscChanged(position);
        };
        if (edit == "add first") {
            add("Aardvark");
        } else if (edit == "add last") {
            add("Zulu");
        } else if (edit == "add equal title") {
            add("Beta");
        } else if (edit == "add in the middle") {
            // The program only appends; a disc put between others moves the later ones on.
            pugi::xml_node e = doc.DomNode().child("Discs").insert_child_before(
                "Disc", doc.Discs().Disc(1).DomNode());
            e.append_attribute("Title") = "Charlie";
            e.append_child("Root").append_attribute("ID") = "50";
            m.model.DiscInserted(1);
        } else if (edit == "remove first") {
            remove(0);
        } else if (edit == "remove middle") {
            remove(1);
        } else if (edit == "remove last") {
            remove(3);
        } else if (edit == "rename to front") {
            rename(1, "Aaron");
        } else if (edit == "rename to back") {
            rename(0, "Zeta");
        } else if (edit == "rename in place") {
            rename(1, "Charlie");
        } else if (edit == "rename to an equal title") {
            rename(1, "Beta"); // between the two other Betas, by document order
        } else if (edit == "rescan") {
            rescan(0, 3);
        } else if (edit == "rescan a leaf") {
            rescan(2, 2);
        } else if (edit == "rescan to a leaf") {
            rescan(0, 0);
        } else {
            add("Gamma");
            rename(4, "Able");
            remove(0);
            rename(1, "Zed");
            remove(2);
        }
        if (!opened) {
            QVERIFY(m.OnlyDiscs()); // an edit makes no rows of its own
            m.Watch();
        }
        const QStringList after = Lines(m.model);
        QVERIFY(after != before);
        QCOMPARE(after, FreshLines(doc));
        // Each disc row leads to its disc's Root, the new one after a rescan.
        for (int row = 0; row < m.model.rowCount(); ++row) {
            const QModelIndex index = m.model.index(row, 0);
            pugi::xml_node disc = FirstItem(doc.DomNode().child("Discs"), "Disc");
            for (std::size_t i = m.model.DiscOf(index).value(); i > 0; --i)
                disc = NextItem(disc, "Disc");
            QCOMPARE(m.model.DirectoryOf(index).DomNode(), disc.child("Root"));
        }
    }

    // With a view: a disc row moved by an edit keeps its selection and its open state, and a
    // closed leaf that gains directories can be opened.
    void editWithView() {
        CatalogueBuilder c = TwoDiscs();
        c.Disc("Virtual", "7");
        CheckedModel m(c.doc, false); // the virtual disc stays unopened
        QTreeView view;
        view.setModel(&m.model);
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex music = m.model.DiscIndex(0);
        view.setCurrentIndex(music);
        view.expand(music);
        QCOMPARE(Texts(m.model), (QStringList{"Music", "Photos", "Virtual"}));

        c.doc.Discs().Disc(0).SetTitle("Zoo");
        m.model.DiscChanged(0);
        QCOMPARE(Texts(m.model), (QStringList{"Photos", "Virtual", "Zoo"}));
        QCOMPARE(view.currentIndex(), m.model.DiscIndex(0));
        QCOMPARE(view.selectionModel()->selectedIndexes(), QModelIndexList{m.model.DiscIndex(0)});
        QVERIFY(view.isExpanded(m.model.DiscIndex(0)));
        QCOMPARE(Texts(m.model, m.model.DiscIndex(0)), (QStringList{"Jazz", "Rock"}));
        QVERIFY(view.visualRect(m.model.index(1, 0, m.model.DiscIndex(0))).isValid());

        // The virtual disc has no arrow; once it holds a directory it opens like any other.
        const QModelIndex virt = m.model.DiscIndex(2);
        QVERIFY(!m.model.hasChildren(virt));
        c.Dir(c.doc.Discs().Disc(2).Root(), "Added", "8");
        m.model.DiscChanged(2);
        view.expand(m.model.DiscIndex(2));
        QVERIFY(view.isExpanded(m.model.DiscIndex(2)));
        QCOMPARE(Texts(m.model, m.model.DiscIndex(2)), QStringList{"Added"});
        QVERIFY(view.visualRect(m.model.index(0, 0, m.model.DiscIndex(2))).isValid());

        // A removed disc takes its open rows with it; the others stay as they were.
        const long former = c.doc.Discs().Remove(c.doc.Discs().Disc(0));
        m.model.DiscRemoved(std::size_t(former));
        QCOMPARE(Texts(m.model), (QStringList{"Photos", "Virtual"}));
        QVERIFY(view.isExpanded(m.model.DiscIndex(1)));
        QCOMPARE(m.model.DiscIndex(1).data().toString(), QStringLiteral("Virtual"));
        m.Watch();
        QCOMPARE(Lines(m.model), FreshLines(c.doc));
    }
};

SHELVARIUM_APP_TEST_MAIN(TestCatalogueTreeModel)
#include "tst_catalogue_tree_model.moc"
