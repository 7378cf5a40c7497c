// The main window with sizes and times against names only, on the offscreen platform:
// - launch: from the window's start with the million-name catalogue (20 discs) named on the
//   command line to the first paint of its tree, with every file's size and time recorded
//   against the same catalogue without them; each launch in a new process, the best of the runs
//   of each kept, the two alternating;
// - a folder of 10,000 files with sizes and times: from its selection in the tree to the end of
//   the paint of the file list (the first and the worst of the later ones), against 50 ms.
//
//   build/bench/window/bench_file_list [runs]   (default 3)
#include "BenchPaint.h"
#include "CatalogueGenerator.h"

#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/ScriptedDialogService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace shelvarium;
using Clock = std::chrono::steady_clock;
using bench::PaintSpy;
using bench::WaitForPaint;

namespace {

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::unique_ptr<MainWindow> MakeWindow(const QString& path, const QString& settings) {
    MainWindowSetup setup;
    setup.Dialogs = std::make_unique<ScriptedDialogService>();
    setup.SettingsDirectory = settings;
    return std::make_unique<MainWindow>(QStringList{path}, std::move(setup));
}

// In a child process: the launch up to the first paint of the tree.
int LaunchChild(const QString& path, const QString& settings) {
    const Clock::time_point start = Clock::now();
    std::unique_ptr<MainWindow> form = MakeWindow(path, settings);
    PaintSpy spy(form->findChild<QTreeView*>(QStringLiteral("TreeView"))->viewport());
    form->show();
    std::printf("%.6f\n", Seconds(start, WaitForPaint(spy)));
    std::fflush(stdout);
    std::_Exit(0); // the process's memory goes with it, unmeasured
}

double RunChild(const QString& path, const QString& settings) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), path, settings});
    if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "a launch failed\n");
        std::exit(1);
    }
    return QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ShelvariumApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return LaunchChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const QString settings = folder.filePath(QStringLiteral("settings"));
    QDir().mkpath(settings);

    const QString plain = folder.filePath(QStringLiteral("names.shv"));
    const QString sized = folder.filePath(QStringLiteral("sizes.shv"));
    bench::GeneratorSize size;
    WriteDatafile(bench::GenerateCatalogue(size), QFile::encodeName(plain).toStdString());
    size.sizesAndTimes = true;
    WriteDatafile(bench::GenerateCatalogue(size), QFile::encodeName(sized).toStdString());

    double bestPlain = 1e9, bestSized = 1e9;
    for (int run = 0; run < runs; ++run) {
        bestPlain = std::min(bestPlain, RunChild(plain, settings));
        bestSized = std::min(bestSized, RunChild(sized, settings));
    }
    std::printf("launch to first paint, 1M names      names only %8.1f ms   with sizes %8.1f ms"
                "   ratio %.2f (target <= 1.2)\n",
                bestPlain * 1e3, bestSized * 1e3, bestSized / bestPlain);

    // One disc whose root holds 10,000 files with sizes and times.
    bench::GeneratorSize folderSize;
    folderSize.discs = 1;
    folderSize.level1 = 0;
    folderSize.level2 = 0;
    folderSize.level3 = 0;
    folderSize.filesPerDirectory = 10000;
    folderSize.sizesAndTimes = true;
    const QString big = folder.filePath(QStringLiteral("folder.shv"));
    WriteDatafile(bench::GenerateCatalogue(folderSize), QFile::encodeName(big).toStdString());
    std::unique_ptr<MainWindow> form = MakeWindow(big, settings);
    auto* tree = form->findChild<QTreeView*>(QStringLiteral("TreeView"));
    auto* files = form->findChild<QTreeView*>(QStringLiteral("FilesListBox"));
    PaintSpy treeSpy(tree->viewport());
    form->show();
    WaitForPaint(treeSpy);
    PaintSpy filesSpy(files->viewport());
    double first = 0, worst = 0;
    for (int click = 0; click < 1 + 5; ++click) {
        // Away and back, so that each click shows the folder anew.
        tree->clearSelection();
        form->TreeViewClick(tree);
        WaitForPaint(filesSpy);
        tree->setCurrentIndex(tree->model()->index(0, 0));
        const Clock::time_point start = Clock::now();
        form->TreeViewClick(tree);
        files->viewport()->update();
        const double seconds = Seconds(start, WaitForPaint(filesSpy));
        if (click == 0)
            first = seconds;
        else
            worst = std::max(worst, seconds);
    }
    std::printf("a folder of %d files to the paint of the list: first %.1f ms, worst later %.1f ms"
                " (target <= 50)\n",
                files->model()->rowCount(), first * 1e3, worst * 1e3);
    return 0;
}
