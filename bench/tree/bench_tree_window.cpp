// The main window itself, with its lazy tree, on generated catalogues, on the offscreen
// platform, all in one run:
//
// - launch: from the start of the window (the datafile named on the command line) to the first
//   paint of its tree, against a plain QTreeWidget window that loads the same datafile, makes
//   one item per directory, sorts once, selects and opens the first disc and paints; at the
//   million-name catalogue (20 discs);
// - Edit properties -> OK in the big archive of 2M names (200 discs): from the click on "&Ok"
//   to the next paint of the tree showing the new title, and the whole command; RebuildTree
//   (the full reset that New and Open still make) up to its paint beside it;
// - the first click after the load, which indexes the directory IDs, and a later one.
//
// Usage: bench_tree_window [runs] [names]   (default 3 runs, the best of each figure kept;
//        the big archive of 2,000,000 names)
#include "CatalogueGenerator.h"
#include "ReferenceTree.h"
#include "app/CatalogueTreeModel.h"
#include "app/MainFormUnit.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/ScriptedDialogService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace shelvarium;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Notes every paint of a widget.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until spy has seen a paint and the loop has handled it; the time then.
Clock::time_point WaitForPaint(PaintSpy& spy) {
    QElapsedTimer timer;
    timer.start();
    while (!spy.painted && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!spy.painted) {
        std::fprintf(stderr, "no paint within two minutes\n");
        std::exit(1);
    }
    const Clock::time_point now = Clock::now();
    spy.painted = false;
    return now;
}

std::unique_ptr<TMainForm> MakeWindow(const QString& path, const QString& settings,
                                      ScriptedDialogService*& dialogs) {
    TMainFormSetup setup;
    auto scripted = std::make_unique<ScriptedDialogService>();
    dialogs = scripted.get();
    setup.Dialogs = std::move(scripted);
    setup.SettingsDirectory = settings;
    QStringList arguments;
    if (!path.isEmpty())
        arguments << path;
    return std::make_unique<TMainForm>(arguments, std::move(setup));
}

QTreeView* TreeOf(const TMainForm& form) {
    return form.findChild<QTreeView*>(QStringLiteral("TreeView"));
}

// The window's launch, up to the first paint of its tree.
double LaunchWindow(const QString& path, const QString& settings) {
    const Clock::time_point start = Clock::now();
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<TMainForm> form = MakeWindow(path, settings, dialogs);
    PaintSpy spy(TreeOf(*form)->viewport());
    form->show();
    const Clock::time_point painted = WaitForPaint(spy);
    form->hide();
    form.reset(); // freed outside the measurement
    return Seconds(start, painted);
}

// The reference: the datafile loaded, one QTreeWidgetItem per directory, each level added at
// once, one sort, the first disc selected and opened, painted in a window of the tree's size.
double LaunchReference(const std::string& path, QSize size) {
    const Clock::time_point start = Clock::now();
    IXMLShelvariumDataType doc = ReadDatafile(path, [] {});
    auto tree = std::make_unique<QTreeWidget>();
    PaintSpy spy(tree->viewport());
    QTreeWidgetItem* firstDisc = bench::FillReferenceTree(*tree, doc);
    tree->resize(size);
    tree->setCurrentItem(firstDisc);
    firstDisc->setExpanded(true);
    tree->scrollToItem(firstDisc);
    tree->show();
    const Clock::time_point painted = WaitForPaint(spy);
    tree->hide();
    tree.reset();
    doc = IXMLShelvariumDataType();
    return Seconds(start, painted);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TShelvariumApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t names = argc > 2 ? std::size_t(std::atol(argv[2])) : 2000000;

    QTemporaryDir folder;
    QDir::setCurrent(folder.path()); // "Shelvarium.tmp" goes here
    // The file-type binding and the settings go to the temporary folder, not the user's home.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const QString settings = folder.path();

    // ---- Launch at the million-name catalogue ----
    const QString million = folder.filePath(QStringLiteral("million.shv"));
    WriteDatafile(bench::GenerateCatalogue(), QFile::encodeName(million).toStdString());
    QSize treeSize;
    {
        // The first windows of the process pay for fonts and styles.
        ScriptedDialogService* dialogs = nullptr;
        std::unique_ptr<TMainForm> warm = MakeWindow(QString(), settings, dialogs);
        warm->show();
        QCoreApplication::processEvents();
        treeSize = TreeOf(*warm)->size();
    }
    LaunchReference(QFile::encodeName(million).toStdString(), treeSize);
    double window = 1e9, reference = 1e9, load = 1e9;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        IXMLShelvariumDataType loaded =
            ReadDatafile(QFile::encodeName(million).toStdString(), [] {});
        load = std::min(load, Seconds(start, Clock::now()));
        loaded = IXMLShelvariumDataType(); // freed outside the measurement
        window = std::min(window, LaunchWindow(million, settings));
        reference = std::min(reference,
                             LaunchReference(QFile::encodeName(million).toStdString(), treeSize));
    }
    QFile::remove(million);

    // ---- Edit properties in the big archive ----
    const QString archive = folder.filePath(QStringLiteral("archive.shv"));
    WriteDatafile(bench::GenerateCatalogue(bench::ArchiveOfNames(names)),
                  QFile::encodeName(archive).toStdString());
    ScriptedDialogService* dialogs = nullptr;
    const Clock::time_point openStart = Clock::now();
    std::unique_ptr<TMainForm> form = MakeWindow(archive, settings, dialogs);
    QTreeView* tree = TreeOf(*form);
    PaintSpy spy(tree->viewport());
    form->show();
    const double open = Seconds(openStart, WaitForPaint(spy));
    const int discs = tree->model()->rowCount();

    // The first click indexes every directory ID of the catalogue; a later one finds its
    // directory at once. Both on the last disc's first directory.
    TCatalogueTreeModel& model = form->Tree().Model();
    const IXMLDiscsType discList = form->Session().Document().Discs();
    const std::size_t lastDisc = discList.ItemCount() - 1;
    const QModelIndex lastIndex =
        model.DirectoryIndex(lastDisc, discList.Disc(lastDisc).Root().Directories().Directory(0));
    double firstClick = 0, laterClick = 1e9;
    for (int click = 0; click < 1 + runs; ++click) {
        tree->setCurrentIndex(lastIndex);
        const Clock::time_point start = Clock::now();
        form->TreeViewClick(tree);
        const double seconds = Seconds(start, Clock::now());
        if (click == 0)
            firstClick = seconds;
        else
            laterClick = std::min(laterClick, seconds);
    }

    double okToPaint = 1e9, command = 1e9, rebuild = 1e9;
    bool shown = true;
    for (int run = 0; run < runs; ++run) {
        // The first disc in document order, selected as a click selects it; its new title
        // sorts it to another place.
        const IXMLDiscType disc = form->Session().Document().Discs().Disc(0);
        tree->setCurrentIndex(model.DiscIndex(0));
        form->TreeViewClick(tree);
        const QString title = QStringLiteral("~ renamed %1").arg(run);
        Clock::time_point ok;
        dialogs->QueueDialog(QStringLiteral("DiscDialogForm"), [&](QDialog& dialog) {
            dialog.findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit"))->setText(title);
            ok = Clock::now();
            dialog.findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
            return dialog.result();
        });
        QCoreApplication::processEvents();
        spy.painted = false;
        const Clock::time_point start = Clock::now();
        form->DiscInfoActionExecute(nullptr);
        const Clock::time_point painted = WaitForPaint(spy);
        okToPaint = std::min(okToPaint, Seconds(ok, painted));
        command = std::min(command, Seconds(start, painted));
        shown = shown && tree->currentIndex().data().toString() == title &&
                QString::fromUtf8(disc.Title().data(), qsizetype(disc.Title().size())) == title;

        QCoreApplication::processEvents();
        spy.painted = false;
        const Clock::time_point rebuildStart = Clock::now();
        form->RebuildTree();
        rebuild = std::min(rebuild, Seconds(rebuildStart, WaitForPaint(spy)));
    }
    form->Session().SetModified(false); // no save question at the end
    form.reset();

    std::printf("best of %d runs; times in ms\n", runs);
    std::printf("launch to first paint, 1M names (20 discs)\n");
    std::printf("  window                 %8.1f\n", window * 1e3);
    std::printf("  plain QTreeWidget      %8.1f\n", reference * 1e3);
    std::printf("  ratio                  %8.2f  (target <= 0.5)\n", window / reference);
    std::printf("  the load alone         %8.1f  (ReadDatafile, in both launches)\n", load * 1e3);
    std::printf("  window less the load   %8.1f  (window, menus, panel, tree, first paint)\n",
                (window - load) * 1e3);
    std::printf("  reference less load    %8.1f  (QTreeWidget filled, sorted, first paint)\n",
                (reference - load) * 1e3);
    std::printf("big archive: %zu names asked, %d discs; opened to first paint in %.1f ms\n", names,
                discs, open * 1e3);
    std::printf("  Edit properties: OK to the new title painted %8.1f  (target <= 300)%s\n",
                okToPaint * 1e3, shown ? "" : "  NEW TITLE NOT SHOWN");
    std::printf("  Edit properties: whole command to paint      %8.1f\n", command * 1e3);
    std::printf("  RebuildTree (full reset) to paint           %8.1f\n", rebuild * 1e3);
    std::printf("  first click (indexes every directory ID)    %8.1f\n", firstClick * 1e3);
    std::printf("  later click                                  %8.3f\n", laterClick * 1e3);
    return shown ? 0 : 1;
}
