// The catalogue tree on its own, without a main window: the build in the tree's order, what the
// selected node stands for, and a node revealed for a search hit.
#include "app/CatalogueTree.h"
#include "app/FileListModel.h"
#include "app/ImageList.h"
#include "support/TreeTestSupport.h"

#include <QTreeView>

using namespace apptest;

namespace {

// The file names of directory, in document order, as the file list shows them.
QStringList FileNames(const DirectoryView& directory) {
    QStringList names;
    for (const FileListEntry& entry : FileListEntries(directory))
        names << entry.name;
    return names;
}

} // namespace

class TestCatalogueTree : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> parent_;
    std::unique_ptr<IconList> images_;
    std::unique_ptr<CatalogueTree> tree_;

    // "beta" (root 1; "Sub" 2 with "Deep" 3, "Alpha dir" 4) and "Alpha" (root 5, no
    // directories), in this document order.
    static CatalogueBuilder Catalogue() {
        CatalogueBuilder c;
        DiscView beta = c.Disc("beta", "1", {"b.txt"});
        DirectoryView sub = c.Dir(beta.Root(), "Sub", "2", {"s.txt"});
        c.Dir(sub, "Deep", "3", {"d1.txt", "d2.txt"});
        c.Dir(beta.Root(), "Alpha dir", "4");
        c.Disc("Alpha", "5");
        return c;
    }

    void Build(const CatalogueBuilder& c) {
        tree_->Clear();
        tree_->Build(c.doc);
        tree_->Sort();
    }

private slots:
    void init() {
        parent_ = std::make_unique<QWidget>();
        images_ = std::make_unique<IconList>(QStringLiteral("TreeViewImageList"),
                                             IconList::ResourceFiles("tree", 4), nullptr);
        tree_ = std::make_unique<CatalogueTree>(*images_, parent_.get());
    }
    void cleanup() {
        tree_.reset();
        parent_.reset();
    }

    void buildsInTheTreesOrder() {
        Build(Catalogue());
        QCOMPARE(TreeLines(tree_->View()),
                 (QStringList{"Alpha", "beta", "  Alpha dir", "  Sub", "    Deep"}));
        QVERIFY(SelectedNodes(tree_->View()).isEmpty());
        const CatalogueTree::Place none = tree_->Selected();
        QVERIFY(!none.disc && !none.directory);
    }

    // A disc node stands for the disc's Root; the disc of the current disc is selected and
    // opened by one level.
    void selectDisc() {
        const CatalogueBuilder c = Catalogue();
        Build(c);
        const DiscView beta = c.doc.Discs().Disc(0);
        tree_->SelectDisc(beta);
        TreeNode node = Node(tree_->View(), {"beta"});
        QVERIFY(node->isSelected());
        QVERIFY(node->isExpanded());
        QVERIFY(!Node(tree_->View(), {"beta", "Sub"})->isExpanded());
        const CatalogueTree::Place place = tree_->Selected();
        QVERIFY(place.disc == beta);
        QVERIFY(place.directory == beta.Root());
        QCOMPARE(FileNames(place.directory), QStringList{"b.txt"});
    }

    // Every level above the hit's node is opened, the node itself by one level, and selected.
    void revealDirectory() {
        const CatalogueBuilder c = Catalogue();
        Build(c);
        const DirectoryView deep = FindDirectory(c.doc.Discs().Disc(0).Root(), "3");
        QVERIFY(tree_->Reveal(0, deep));
        TreeNode node = Node(tree_->View(), {"beta", "Sub", "Deep"});
        QVERIFY(node->isSelected());
        QVERIFY(Node(tree_->View(), {"beta"})->isExpanded());
        QVERIFY(Node(tree_->View(), {"beta", "Sub"})->isExpanded());
        const CatalogueTree::Place place = tree_->Selected();
        QVERIFY(place.directory == deep);
        QCOMPARE(FileNames(place.directory), (QStringList{"d1.txt", "d2.txt"}));
        QVERIFY(!tree_->Reveal(7, deep)); // no such disc
    }

    // After Clear no node is left and the last build's directories are not found any more.
    void clearForgets() {
        Build(Catalogue());
        tree_->Clear();
        QCOMPARE(TopLevelCount(tree_->View()), 0);
        QVERIFY(!tree_->Selected().disc);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestCatalogueTree)
#include "tst_cataloguetree.moc"
