// The catalogue tree of the main window on the million-name catalogue (20 discs, 100,200
// directories): RebuildTree against a bare QTreeWidget filled with the same nodes and sorted
// once, and a click on the last disc's deepest directory against a click on the first disc,
// all measured in the same run on the offscreen platform.
//
// The reference gets its texts ready-made as QStrings and sorts with Qt's plain comparison;
// the rebuild resets the window's lazy tree: it makes the disc rows, sorts them with the
// locale's collation, and makes and shows the rows of the selected disc; the rows below other
// discs wait until they are opened. A click goes from its row to its directory at once. Both
// trees are shown in windows of the same size.
//
// A second round gives every directory a name of its own (the generated names repeat from
// album to album), with longer texts to convert and compare.
//
// Usage: bench_tree [runs]   (default 5; the best run of each is compared)
#include "CatalogueGenerator.h"
#include "app/CatalogueTreeModel.h"
#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/FindDirectory.h"
#include "support/ScriptedDialogService.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace shelvarium;

namespace {

double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The tree's nodes as plain data, in pre-order: text and the index of the parent (-1 for a
// disc).
struct FlatNode {
    QString text;
    int parent;
};

std::vector<FlatNode> Flatten(const CatalogueView& doc) {
    std::vector<FlatNode> nodes;
    struct Pending {
        DirectoryView dir;
        int parent;
    };
    const DiscListView discs = doc.Discs();
    for (std::size_t d = 0; d < discs.ItemCount(); ++d) {
        nodes.push_back({ToQString(discs.Disc(d).Title()), -1});
        std::vector<Pending> pending{{discs.Disc(d).Root(), int(nodes.size()) - 1}};
        while (!pending.empty()) {
            Pending p = pending.back();
            pending.pop_back();
            const DirectoryListView children = p.dir.Directories();
            std::vector<Pending> next;
            for (std::size_t i = 0; i < children.ItemCount(); ++i) {
                nodes.push_back({ToQString(children.Directory(i).Name()), p.parent});
                next.push_back({children.Directory(i), int(nodes.size()) - 1});
            }
            pending.insert(pending.end(), next.rbegin(), next.rend());
        }
    }
    return nodes;
}

// The reference: a bare QTreeWidget emptied, filled and sorted once, subtrees built before
// they join the tree, as the rebuild does.
void FillReference(QTreeWidget& tree, const std::vector<FlatNode>& nodes) {
    tree.setSortingEnabled(false);
    tree.clear();
    std::vector<QTreeWidgetItem*> items(nodes.size());
    QList<QTreeWidgetItem*> top;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, nodes[i].text);
        items[i] = item;
        if (nodes[i].parent < 0)
            top << item;
        else
            items[std::size_t(nodes[i].parent)]->addChild(item);
    }
    tree.addTopLevelItems(top);
    tree.sortItems(0, Qt::AscendingOrder);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ShelvariumApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir folder;
    QDir::setCurrent(folder.path()); // "Shelvarium.tmp" goes here
    // The file-type binding and the settings go to the temporary folder, not the user's home.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const QString path = folder.filePath(QStringLiteral("bench.shv"));
    {
        CatalogueView generated = bench::GenerateCatalogue();
        WriteDatafile(generated, QFile::encodeName(path).toStdString());
    }

    // Opened through the window, as the user opens it: load, then the first rebuild.
    std::unique_ptr<MainWindow> form;
    const double open = Seconds([&] {
        MainWindowSetup setup;
        setup.Dialogs = std::make_unique<ScriptedDialogService>();
        setup.SettingsDirectory = folder.path();
        form = std::make_unique<MainWindow>(QStringList{path}, std::move(setup));
    });
    form->show();
    QCoreApplication::processEvents();
    auto* tree = form->findChild<QTreeView*>(QStringLiteral("TreeView"));
    const CatalogueView doc = form->Session().Document();
    std::printf("opened %d discs in %.3f s (load and first rebuild)\n", tree->model()->rowCount(),
                open);

    // The reference tree, in a window of the tree's size.
    const std::vector<FlatNode> nodes = Flatten(doc);
    QTreeWidget reference;
    reference.setHeaderHidden(true);
    reference.resize(tree->size());
    reference.show();
    QCoreApplication::processEvents();

    // The nodes to click: the first disc in document order, and the last directory of the
    // last disc, as deep as the catalogue goes.
    const DiscListView discs = doc.Discs();
    DirectoryView deepest = discs.Disc(discs.ItemCount() - 1).Root();
    int depth = 0;
    while (deepest.Directories().ItemCount() > 0) {
        deepest = deepest.Directories().Directory(deepest.Directories().ItemCount() - 1);
        ++depth;
    }
    const int deepestId = std::stoi(std::string(deepest.ID()));

    double bestRebuild = 1e9, bestReference = 1e9, bestFirst = 1e9, bestLast = 1e9, bestWalk = 1e9;
    int files = 0;
    for (int run = 0; run < runs; ++run) {
        bestReference = std::min(bestReference, Seconds([&] { FillReference(reference, nodes); }));
        bestRebuild = std::min(bestRebuild, Seconds([&] { form->RebuildTree(); }));

        const QModelIndex first = form->Tree().Model().DiscIndex(0);
        const QModelIndex last =
            form->Tree().Model().DirectoryIndex(discs.ItemCount() - 1, deepest);
        for (int click = 0; click < 10; ++click) {
            bestFirst = std::min(bestFirst, Seconds([&] {
                                     tree->setCurrentIndex(first);
                                     form->TreeViewClick(tree);
                                 }));
            bestLast = std::min(bestLast, Seconds([&] {
                                    tree->setCurrentIndex(last);
                                    form->TreeViewClick(tree);
                                }));
            files = form->findChild<QListWidget*>(QStringLiteral("FilesListBox"))->count();
        }
        // What a click would cost if it looked its directory up by ID: the walk over every disc
        // before.
        bestWalk = std::min(bestWalk, Seconds([&] {
                                const std::string idText = std::to_string(deepestId);
                                for (std::size_t i = 0; i < discs.ItemCount(); ++i)
                                    if (FindDirectory(discs.Disc(i).Root(), idText))
                                        break;
                            }));
    }

    std::printf("nodes: %zu in the tree and in the reference\n", nodes.size());
    std::printf("RebuildTree              %8.1f ms\n", bestRebuild * 1e3);
    std::printf("reference fill + sort    %8.1f ms\n", bestReference * 1e3);
    std::printf("ratio                    %8.2f  (target <= 1.5)\n", bestRebuild / bestReference);
    std::printf("click first disc         %8.3f ms\n", bestFirst * 1e3);
    std::printf("click last disc, depth %d %8.3f ms (%d files listed)\n", depth, bestLast * 1e3,
                files);
    std::printf("ratio                    %8.2f  (target <= 2)\n", bestLast / bestFirst);
    std::printf("walk to that directory   %8.3f ms (what a lookup by ID would cost per click)\n",
                bestWalk * 1e3);

    // Every directory renamed to a name of its own: no text is shared any more.
    for (std::size_t d = 0; d < discs.ItemCount(); ++d) {
        std::vector<DirectoryView> pending{discs.Disc(d).Root()};
        while (!pending.empty()) {
            DirectoryView dir = pending.back();
            pending.pop_back();
            if (!dir.Name().empty())
                dir.SetName(std::string(dir.Name()) + " (" + std::string(dir.ID()) + ")");
            const DirectoryListView children = dir.Directories();
            for (std::size_t i = 0; i < children.ItemCount(); ++i)
                pending.push_back(children.Directory(i));
        }
    }
    const std::vector<FlatNode> unique = Flatten(doc);
    double uniqueRebuild = 1e9, uniqueReference = 1e9;
    for (int run = 0; run < runs; ++run) {
        uniqueReference =
            std::min(uniqueReference, Seconds([&] { FillReference(reference, unique); }));
        uniqueRebuild = std::min(uniqueRebuild, Seconds([&] { form->RebuildTree(); }));
    }
    std::printf("every directory name unique:\n");
    std::printf("RebuildTree              %8.1f ms\n", uniqueRebuild * 1e3);
    std::printf("reference fill + sort    %8.1f ms\n", uniqueReference * 1e3);
    std::printf("ratio                    %8.2f\n", uniqueRebuild / uniqueReference);
    form.reset();
    return 0;
}
