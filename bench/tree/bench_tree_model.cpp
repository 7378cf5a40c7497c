// The catalogue tree as a lazy item model against a plain QTreeWidget filled with the same
// directories, from the start of the load to the first paint of the tree's window, at 10k, 1M
// and 2M file names, all measured in the same run on the offscreen platform.
//
// The model's paint grows with the rows in sight: at 10k names a catalogue of 2 discs leaves
// most of the window empty, so a second one of 20 discs, as many as the 1M catalogue has, is
// measured too.
//
// Both launches read the same datafile, then make their tree: the model its disc rows and the
// first disc's directories (the window opens with that disc selected and open); the reference
// one item per directory, from a walk of the document, sorted once with Qt's own comparison.
// Both select and open the first disc and are shown in windows of the same size. "tree" is the
// part after the load, up to the first paint.
//
// Then, on the model at each size: an edit of the first disc's title (DiscChanged) up to the
// next paint, and the row of the last disc's deepest directory (what a search hit reveals).
//
// Sizes are named by file names and discs: 10k/2d, 10k/20d, 1M/20d, 2M/40d and 2M/200d.
//
// Usage: bench_tree_model [runs] [largest]   (default 3 runs; the best of each figure is kept,
//        the model's tree measured 5 times as often; largest 1 stops at 1M names, 2 (the
//        default) adds 2M names on 40 discs, 3 also 2M names on 200 discs)
#include "CatalogueGenerator.h"
#include "ReferenceTree.h"
#include "app/CatalogueTree.h"
#include "app/CatalogueTreeModel.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace shelvarium;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A tree window that notes the end of its latest paint.
template <class Base> class TimedTree : public Base {
public:
    std::optional<Clock::time_point> painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        Base::paintEvent(event);
        painted = Clock::now();
    }
};

template <class Tree> Clock::time_point WaitForPaint(Tree& tree) {
    tree.painted.reset();
    QElapsedTimer timer;
    timer.start();
    while (!tree.painted && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!tree.painted) {
        std::fprintf(stderr, "no paint within a minute\n");
        std::exit(1);
    }
    return *tree.painted;
}

constexpr int kWidth = 400;
constexpr int kHeight = 600;

CatalogueView Load(const std::string& path) {
    CatalogueView doc = ReadDatafile(path, [] {});
    if (!doc) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return doc;
}

QIcon Picture(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

CatalogueTreeModel::Order TreeOrder() {
    return TreeCollation();
}

struct ModelFigures {
    double tree = 1e9;   // after the load, to the first paint
    double edit = 1e9;   // DiscChanged of the first disc's new title, up to the next paint
    double reveal = 1e9; // the row of the last disc's deepest directory, levels above made
};

// The model's part of a launch, on a loaded document.
void LaunchModel(const CatalogueView& doc, ModelFigures& best) {
    const Clock::time_point loaded = Clock::now();
    CatalogueTreeModel model(Picture(Qt::red), Picture(Qt::blue), TreeOrder());
    model.Reset(doc);
    TimedTree<QTreeView> view;
    view.setHeaderHidden(true);
    view.setUniformRowHeights(true); // as the window's tree
    view.setModel(&model);
    view.resize(kWidth, kHeight);
    const QModelIndex first = model.DiscIndex(0);
    view.setCurrentIndex(first);
    view.expand(first);
    view.scrollTo(first);
    view.show();
    const Clock::time_point painted = WaitForPaint(view);

    // Edit properties: a new title that sorts last; the window then selects and opens the row.
    pugi::xml_attribute title = doc.DomNode().child("Discs").child("Disc").attribute("Title");
    const std::string oldTitle = title.value();
    title.set_value("~ renamed");
    const Clock::time_point edited = Clock::now();
    model.DiscChanged(0);
    view.setCurrentIndex(model.DiscIndex(0));
    view.expand(model.DiscIndex(0));
    view.scrollTo(model.DiscIndex(0));
    view.update();
    const Clock::time_point repainted = WaitForPaint(view);
    title.set_value(oldTitle.c_str());

    // The deepest directory of the last disc, as a search hit there would show it.
    pugi::xml_node last = doc.DomNode().child("Discs").last_child();
    std::size_t lastIndex = 0;
    for (pugi::xml_node d = doc.DomNode().child("Discs").first_child(); d != last;
         d = d.next_sibling())
        ++lastIndex;
    pugi::xml_node deepest = last.child("Root");
    while (pugi::xml_node children = deepest.child("Directories").last_child())
        deepest = children;
    const Clock::time_point before = Clock::now();
    const QModelIndex hit = model.DirectoryIndex(lastIndex, doc.ViewOf(deepest).AsDirectory());
    const Clock::time_point found = Clock::now();
    if (!hit.isValid() || model.DirectoryOf(hit).DomNode() != deepest) {
        std::fprintf(stderr, "the deepest directory has no row\n");
        std::exit(1);
    }
    best.tree = std::min(best.tree, Seconds(loaded, painted));
    best.edit = std::min(best.edit, Seconds(edited, repainted));
    best.reveal = std::min(best.reveal, Seconds(before, found));
}

// The reference's part of a launch: one QTreeWidgetItem per directory, each level added at
// once, then one sort.
double LaunchReference(const CatalogueView& doc) {
    const Clock::time_point loaded = Clock::now();
    auto tree = std::make_unique<TimedTree<QTreeWidget>>();
    QTreeWidgetItem* firstDisc = bench::FillReferenceTree(*tree, doc);
    tree->resize(kWidth, kHeight);
    tree->setCurrentItem(firstDisc);
    firstDisc->setExpanded(true);
    tree->scrollToItem(firstDisc);
    tree->show();
    const Clock::time_point painted = WaitForPaint(*tree);
    tree->hide();
    tree.reset(); // freed outside the measurement
    return Seconds(loaded, painted);
}

struct Size {
    const char* label;
    bench::GeneratorSize size;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ShelvariumApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 2;

    QTemporaryDir folder;
    QDir::setCurrent(folder.path()); // "Shelvarium.tmp" goes here

    // Two catalogues of 10k names: one of 2 discs, whose rows do not fill the window, and one
    // of 20 discs, whose rows fill it as those of the larger catalogues do.
    std::vector<Size> sizes{
        {"10k/2d", {2, 10, 10, 4, 10}}, {"10k/20d", {20, 10, 4, 0, 10}}, {"1M/20d", {}}};
    if (largest >= 2)
        sizes.push_back({"2M/40d", {40, 10, 10, 49, 10}});
    if (largest >= 3) // the shape of a large archive: many discs
        sizes.push_back({"2M/200d", {200, 10, 10, 9, 10}});

    struct Row {
        std::string label;
        std::size_t names = 0;
        double load = 1e9;
        ModelFigures model;
        double reference = 1e9;
    };
    std::vector<Row> rows;
    for (const Size& size : sizes) {
        const std::string path =
            QFile::encodeName(
                folder.filePath(
                    QString::fromLatin1(size.label).replace(QLatin1Char('/'), QLatin1Char('-')) +
                    ".shv"))
                .toStdString();
        const bench::GeneratorSize& s = size.size;
        Row row;
        row.label = size.label;
        row.names =
            s.discs * (1 + s.level1 * (1 + s.level2 * (1 + s.level3))) * s.filesPerDirectory;
        WriteDatafile(bench::GenerateCatalogue(s), path);
        CatalogueView doc;
        for (int run = 0; run < runs; ++run) {
            doc = CatalogueView(); // one document at a time
            const Clock::time_point start = Clock::now();
            doc = Load(path);
            row.load = std::min(row.load, Seconds(start, Clock::now()));
        }
        if (rows.empty()) { // the first windows of the process pay for fonts and styles
            ModelFigures ignored;
            LaunchModel(doc, ignored);
            LaunchReference(doc);
        }
        // The model's part is short and easily disturbed: measured more often.
        for (int run = 0; run < 5 * runs; ++run)
            LaunchModel(doc, row.model);
        for (int run = 0; run < runs; ++run)
            row.reference = std::min(row.reference, LaunchReference(doc));
        rows.push_back(row);
        QFile::remove(QString::fromStdString(path));
    }

    std::printf("best of %d loads, %d model trees and %d reference trees; times in ms\n", runs,
                5 * runs, runs);
    std::printf("launch = load + tree; tree = after the load, up to the first paint\n");
    std::printf("%-7s %9s | %7s | %7s %7s | %7s %7s | %7s %7s | %7s %7s\n", "size", "names", "load",
                "tree", "launch", "rf tree", "rf lnch", "launch", "tree", "edit", "reveal");
    for (const Row& r : rows)
        std::printf("%-7s %9zu | %7.1f | %7.2f %7.1f | %7.1f %7.1f | %7.2f %7.4f | %7.2f %7.3f\n",
                    r.label.c_str(), r.names, r.load * 1e3, r.model.tree * 1e3,
                    (r.load + r.model.tree) * 1e3, r.reference * 1e3, (r.load + r.reference) * 1e3,
                    (r.load + r.model.tree) / (r.load + r.reference), r.model.tree / r.reference,
                    r.model.edit * 1e3, r.model.reveal * 1e3);
    std::printf("(rf: the reference; the two ratio columns: model / reference, for the whole "
                "launch and for the tree alone)\n");
    for (std::size_t i = 2; i < rows.size(); ++i)
        for (std::size_t small : {0, 1})
            std::printf("tree at %s / tree at %s: model %.2f (target <= 1.5), reference %.1f\n",
                        rows[i].label.c_str(), rows[small].label.c_str(),
                        rows[i].model.tree / rows[small].model.tree,
                        rows[i].reference / rows[small].reference);
    return 0;
}
