// The find window over the big archive (2M names by default), on the offscreen platform: from
// the window's first opening to the end of the name index's build (made a disc at a time between
// the window's events) against the load of the same datafile; then, for each keystroke of typed
// sequences of real-looking words, from the keystroke to the paint of the first rows (p95 and
// worst), and the longest stall of the window's event loop meanwhile.
//
//   build/bench/find/bench_find_window [names]   (default 2,000,000)
#include "BenchPaint.h"
#include "CatalogueGenerator.h"

#include "app/MainWindow.h"
#include "app/ShelvariumApplication.h"
#include "catalogue/ShelvariumDatafile.h"
#include "find/FindResultsModel.h"
#include "find/FindWindow.h"
#include "support/ScriptedDialogService.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace shelvarium;
using Clock = std::chrono::steady_clock;
using bench::PaintSpy;

namespace {

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs the event loop until done() holds; false after two minutes.
template <typename Done> bool RunUntil(const Done& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ShelvariumApplication app(argc, argv);
    const std::size_t names = argc > 1 ? std::size_t(std::atol(argv[1])) : 2000000;

    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    const QString settings = folder.filePath(QStringLiteral("settings"));
    QDir().mkpath(settings);
    const QString archive = folder.filePath(QStringLiteral("archive.shv"));
    std::printf("generating %zu names...\n", names);
    std::fflush(stdout);
    WriteDatafile(bench::GenerateCatalogue(bench::ArchiveOfNames(names)),
                  QFile::encodeName(archive).toStdString());

    Clock::time_point start = Clock::now();
    ReadDatafile(QFile::encodeName(archive).toStdString(), [] {});
    const double load = Ms(start, Clock::now());

    MainWindowSetup setup;
    setup.Dialogs = std::make_unique<ScriptedDialogService>();
    setup.SettingsDirectory = settings;
    MainWindow form(QStringList{archive}, std::move(setup));
    form.show();
    if (!RunUntil([&] { return !form.Working() && form.isEnabled(); }))
        return 1;

    // A timer's lateness while the index is built and while the user types.
    double worstStall = 0;
    Clock::time_point last = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        worstStall = std::max(worstStall, Ms(last, now) - 5);
        last = now;
    });

    start = Clock::now();
    last = start;
    tick.start();
    form.findChild<QAction*>(QStringLiteral("FindAction"))->trigger();
    FindWindow* finder = form.Finder();
    if (!finder || !RunUntil([&] { return finder->Settled(); }))
        return 1;
    const double build = Ms(start, Clock::now());
    std::printf("index built a disc at a time %8.1f ms   load %8.1f ms   ratio %.2f\n", build, load,
                build / load);
    std::printf("  longest stall of the window meanwhile %6.1f ms\n", worstStall);

    auto* edit = finder->findChild<QLineEdit*>(QStringLiteral("FindEdit"));
    auto* view = finder->findChild<QTableView*>(QStringLiteral("FindResultsView"));
    PaintSpy spy(view->viewport());
    for (const std::string typed :
         {"recording take 05 session 0012", "sunset beach holiday photos 19", "track 07 album 3"}) {
        std::vector<double> times;
        worstStall = 0;
        edit->clear();
        RunUntil([&] { return finder->Settled(); });
        bool shown = false;
        const QMetaObject::Connection shownNote =
            QObject::connect(finder, &FindWindow::RowsShown, [&] { shown = true; });
        for (std::size_t n = 1; n <= typed.size(); ++n) {
            start = Clock::now();
            shown = false;
            edit->setText(QString::fromStdString(typed.substr(0, n)));
            // The rows of this keystroke shown (its first ones, or all when there are few), then
            // painted.
            RunUntil([&] { return shown; });
            spy.painted = false;
            view->viewport()->update();
            RunUntil([&] { return spy.painted; });
            times.push_back(Ms(start, Clock::now()));
        }
        QObject::disconnect(shownNote);
        RunUntil([&] { return finder->Settled(); });
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        const double p95 = sorted[std::min(sorted.size() - 1, (sorted.size() * 95 + 99) / 100 - 1)];
        std::printf("typing \"%s\" (%zu keystrokes, %zu hits at the end): keystroke to painted "
                    "rows p95 %.1f ms, worst %.1f ms; longest stall %.1f ms\n",
                    typed.c_str(), times.size(), finder->Results().HitCount(), p95, sorted.back(),
                    worstStall);
    }
    return 0;
}
