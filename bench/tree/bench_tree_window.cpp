// The main window itself, with its lazy tree, on generated catalogues, on the offscreen
// platform, all in one run:
//
// - launch: from the start of the window (the datafile named on the command line) to the first
//   paint of its tree, against a plain QTreeWidget window that loads the same datafile as a plain
//   program does (read, inflated to memory, parsed there by pugixml on malloc), makes one item
//   per directory, sorts once, selects and opens the first disc and paints; at the million-name
//   catalogue (20 discs). The same QTreeWidget after the window's own load is shown beside it.
//   Every launch runs in a new process, so that each pays for first touching its memory;
// - Edit properties -> OK in the big archive of 2M names (200 discs): from the click on "&Ok"
//   to the next paint of the tree showing the new title, and the whole command; RebuildTree
//   (the full reset that New and Open still make) up to its paint beside it;
// - a click on the last disc's first directory: the first one and the best of the later ones
//   (the row knows its own directory, so no click walks the discs before it).
//
// Usage: bench_tree_window [runs] [names]   (default 3 runs, the best of each figure kept;
//        the big archive of 2,000,000 names)
#include "BenchPaint.h"
#include "BenchText.h"
#include "CatalogueGenerator.h"
#include "ReferenceTree.h"
#include "app/CatalogueTreeModel.h"
#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/ScriptedDialogService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace shelvarium;
using Clock = std::chrono::steady_clock;
using bench::PaintSpy;
using bench::WaitForPaint;

namespace {

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::unique_ptr<MainWindow> MakeWindow(const QString& path, const QString& settings,
                                       ScriptedDialogService*& dialogs) {
    MainWindowSetup setup;
    auto scripted = std::make_unique<ScriptedDialogService>();
    dialogs = scripted.get();
    setup.Dialogs = std::move(scripted);
    setup.SettingsDirectory = settings;
    QStringList arguments;
    if (!path.isEmpty())
        arguments << path;
    return std::make_unique<MainWindow>(arguments, std::move(setup));
}

QTreeView* TreeOf(const MainWindow& form) {
    return form.findChild<QTreeView*>(QStringLiteral("TreeView"));
}

// The window's launch, up to the first paint of its tree.
double LaunchWindow(const QString& path, const QString& settings) {
    const Clock::time_point start = Clock::now();
    ScriptedDialogService* dialogs = nullptr;
    std::unique_ptr<MainWindow> form = MakeWindow(path, settings, dialogs);
    PaintSpy spy(TreeOf(*form)->viewport());
    form->show();
    const Clock::time_point painted = WaitForPaint(spy);
    form->hide();
    form.reset(); // freed outside the measurement
    return Seconds(start, painted);
}

constexpr unsigned kPlainParse = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;

// How the reference loads the datafile.
enum class Load {
    Plain, // as a plain program does: read, inflated to memory, parsed there by pugixml on malloc
    Ours,  // with the window's own ReadDatafile
};

// A catalogue loaded one way or the other; catalogue is its root element.
struct Loaded {
    CatalogueView ours;
    std::string text;
    pugi::xml_document plain;
    pugi::xml_node catalogue;
};

// A plain load runs in a process whose pugixml is on malloc (see LaunchChild).
void LoadInto(Loaded& loaded, const std::string& path, Load load) {
    if (load == Load::Plain) {
        loaded.text = bench::InflateToMemory(bench::ReadFile(path));
        loaded.plain.load_buffer_inplace(loaded.text.data(), loaded.text.size(), kPlainParse);
        loaded.catalogue = loaded.plain.document_element();
    } else {
        loaded.ours = ReadDatafile(path, [] {});
        loaded.catalogue = loaded.ours.DomNode();
    }
}

// The reference: the datafile loaded, one QTreeWidgetItem per directory, each level added at
// once, one sort, the first disc selected and opened, painted in a window of the tree's size.
double LaunchReference(const std::string& path, QSize size, Load load) {
    const Clock::time_point start = Clock::now();
    Loaded loaded;
    LoadInto(loaded, path, load);
    auto tree = std::make_unique<QTreeWidget>();
    PaintSpy spy(tree->viewport());
    QTreeWidgetItem* firstDisc = bench::FillReferenceTree(*tree, loaded.catalogue);
    tree->resize(size);
    tree->setCurrentItem(firstDisc);
    firstDisc->setExpanded(true);
    tree->scrollToItem(firstDisc);
    tree->show();
    return Seconds(start, WaitForPaint(spy));
}

// The load alone: ReadDatafile, or a plain program's load.
double LoadOnly(const std::string& path, Load load) {
    const Clock::time_point start = Clock::now();
    Loaded loaded;
    LoadInto(loaded, path, load);
    return Seconds(start, Clock::now());
}

// The peak resident memory of this process so far, from /proc/self/status, in KiB.
long PeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// One launch in a process of its own, as a user's launch is: its memory is touched for the
// first time, which is most of a large load's cost. A window shown first pays for fonts and
// styles on both sides. Prints the time in seconds.
int LaunchChild(const QString& step, const QString& path, const QString& settings) {
    // A plain program's pugixml is on malloc. Nothing here is freed after its measurement: the
    // process ends with it.
    if (step == QLatin1String("plain") || step == QLatin1String("load-plain") ||
        step == QLatin1String("memory-bare"))
        pugi::set_memory_management_functions(std::malloc, std::free);
    if (step.startsWith(QLatin1String("memory-"))) {
        // Peak memory: nothing warmed first, so that each side counts all it needs.
        if (step == QLatin1String("memory-window") || step == QLatin1String("memory-empty")) {
            ScriptedDialogService* dialogs = nullptr;
            std::unique_ptr<MainWindow> form = MakeWindow(
                step == QLatin1String("memory-window") ? path : QString(), settings, dialogs);
            PaintSpy spy(TreeOf(*form)->viewport());
            form->show();
            WaitForPaint(spy);
        } else if (step == QLatin1String("memory-bare")) {
            auto* doc = new pugi::xml_document; // never freed: the process ends with it
            if (!doc->load_file(QFile::encodeName(path).constData(), kPlainParse))
                return 3;
        } else if (step != QLatin1String("memory-nothing")) {
            return 2;
        }
        std::printf("%ld\n", PeakKiB());
        std::fflush(stdout);
        std::_Exit(0);
    }
    QSize treeSize;
    {
        ScriptedDialogService* dialogs = nullptr;
        std::unique_ptr<MainWindow> warm = MakeWindow(QString(), settings, dialogs);
        warm->show();
        QCoreApplication::processEvents();
        treeSize = TreeOf(*warm)->size();
    }
    const std::string file = QFile::encodeName(path).toStdString();
    double seconds = -1;
    if (step == QLatin1String("window"))
        seconds = LaunchWindow(path, settings);
    else if (step == QLatin1String("plain"))
        seconds = LaunchReference(file, treeSize, Load::Plain);
    else if (step == QLatin1String("ours"))
        seconds = LaunchReference(file, treeSize, Load::Ours);
    else if (step == QLatin1String("load-plain"))
        seconds = LoadOnly(file, Load::Plain);
    else if (step == QLatin1String("load-ours"))
        seconds = LoadOnly(file, Load::Ours);
    else
        return 2;
    std::printf("%.6f\n", seconds);
    std::fflush(stdout);
    std::_Exit(0); // the process's memory goes with it, unmeasured
}

// Runs one step in a new process; the number it printed (seconds, or KiB).
double RunChild(const QString& step, const QString& path, const QString& settings) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), step, path, settings});
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "the %s step failed\n", qPrintable(step));
        std::exit(1);
    }
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ShelvariumApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return LaunchChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QString::fromLocal8Bit(argv[4]));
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
    double window = 1e9, reference = 1e9, sameLoad = 1e9, load = 1e9, plainLoad = 1e9;
    for (int run = 0; run < runs; ++run) {
        window = std::min(window, RunChild(QStringLiteral("window"), million, settings));
        reference = std::min(reference, RunChild(QStringLiteral("plain"), million, settings));
        sameLoad = std::min(sameLoad, RunChild(QStringLiteral("ours"), million, settings));
        load = std::min(load, RunChild(QStringLiteral("load-ours"), million, settings));
        plainLoad = std::min(plainLoad, RunChild(QStringLiteral("load-plain"), million, settings));
    }

    // ---- Peak memory at the million-name catalogue ----
    const QString millionXml = folder.filePath(QStringLiteral("million.xml"));
    SaveCatalogue(ReadDatafile(QFile::encodeName(million).toStdString(), [] {}),
                  QFile::encodeName(millionXml).toStdString());
    double windowKiB = 1e18, emptyKiB = 1e18, bareKiB = 1e18, nothingKiB = 1e18;
    for (int run = 0; run < runs; ++run) {
        windowKiB =
            std::min(windowKiB, RunChild(QStringLiteral("memory-window"), million, settings));
        emptyKiB = std::min(emptyKiB, RunChild(QStringLiteral("memory-empty"), million, settings));
        bareKiB = std::min(bareKiB, RunChild(QStringLiteral("memory-bare"), millionXml, settings));
        nothingKiB =
            std::min(nothingKiB, RunChild(QStringLiteral("memory-nothing"), million, settings));
    }
    QFile::remove(million);
    QFile::remove(millionXml);

    // ---- Edit properties in the big archive ----
    const QString archive = folder.filePath(QStringLiteral("archive.shv"));
    WriteDatafile(bench::GenerateCatalogue(bench::ArchiveOfNames(names)),
                  QFile::encodeName(archive).toStdString());
    ScriptedDialogService* dialogs = nullptr;
    const Clock::time_point openStart = Clock::now();
    std::unique_ptr<MainWindow> form = MakeWindow(archive, settings, dialogs);
    QTreeView* tree = TreeOf(*form);
    PaintSpy spy(tree->viewport());
    form->show();
    const double open = Seconds(openStart, WaitForPaint(spy));
    const int discs = tree->model()->rowCount();

    // The first click on the last disc's first directory, and the best of the later ones: the
    // row leads to its directory without a walk over the discs before it.
    CatalogueTreeModel& model = form->Tree().Model();
    const DiscListView discList = form->Session().Document().Discs();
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
        const DiscView disc = form->Session().Document().Discs().Disc(0);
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
    std::printf(
        "  plain QTreeWidget      %8.1f  (a plain load: inflate to memory, pugixml parse)\n",
        reference * 1e3);
    std::printf("  ratio                  %8.2f  (target <= 0.5)\n", window / reference);
    std::printf("  QTreeWidget, our load  %8.1f  (the same tree after the window's ReadDatafile)\n",
                sameLoad * 1e3);
    std::printf("  ratio                  %8.2f\n", window / sameLoad);
    std::printf("  our load alone         %8.1f  (ReadDatafile)\n", load * 1e3);
    std::printf("  plain load alone       %8.1f\n", plainLoad * 1e3);
    std::printf("  window less our load   %8.1f  (window, menus, panel, tree, first paint)\n",
                (window - load) * 1e3);
    std::printf("  reference less plain   %8.1f  (QTreeWidget filled, sorted, first paint)\n",
                (reference - plainLoad) * 1e3);
    std::printf("peak memory at 1M names, KiB (least of the runs)\n");
    std::printf("  window with the catalogue %10.0f\n", windowKiB);
    std::printf("  window, empty catalogue   %10.0f\n", emptyKiB);
    std::printf("  bare pugixml load_file    %10.0f  (of the XML, on malloc)\n", bareKiB);
    std::printf("  the same process, no load %10.0f\n", nothingKiB);
    std::printf("  ratio                     %10.3f  (window less empty over bare less nothing; "
                "target <= 1.1)\n",
                (windowKiB - emptyKiB) / (bareKiB - nothingKiB));
    std::printf("big archive: %zu names asked, %d discs; opened to first paint in %.1f ms\n", names,
                discs, open * 1e3);
    std::printf("  Edit properties: OK to the new title painted %8.1f  (target <= 300)%s\n",
                okToPaint * 1e3, shown ? "" : "  NEW TITLE NOT SHOWN");
    std::printf("  Edit properties: whole command to paint      %8.1f\n", command * 1e3);
    std::printf("  RebuildTree (full reset) to paint           %8.1f\n", rebuild * 1e3);
    std::printf("  first click on the last disc                %8.3f\n", firstClick * 1e3);
    std::printf("  later click                                  %8.3f\n", laterClick * 1e3);
    return shown ? 0 : 1;
}
