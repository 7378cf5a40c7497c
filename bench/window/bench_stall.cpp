// The longest stall of the main window's event loop while it opens the big archive, adds a
// folder of 200,000 files, saves and searches: the lateness of a 5 ms repeating timer, from the
// command's trigger until a moment after its end. The window runs offscreen with scripted
// dialogs, as the GUI tests drive it.
//
//   build/bench/window/bench_stall [--names N] [--dir PARENT]
#include "CatalogueGenerator.h"

#include "app/MainWindow.h"
#include "catalogue/ShelvariumDatafile.h"
#include "support/ScriptedDialogService.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace shelvarium;

constexpr int kTickMs = 5;
constexpr double kTargetMs = 50;

// The lateness of the ticks of a 5 ms timer on the window's thread: how long the event loop
// was kept from it.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worst_ = std::max(worst_, now - last_ - qint64(kTickMs) * 1'000'000);
            last_ = now;
        });
    }
    void Start() {
        clock_.start();
        last_ = clock_.nsecsElapsed();
        worst_ = 0;
        timer_.start();
    }
    double WorstMs() const { return double(worst_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

void Check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// 20 folders, 10 below each, 99 below each of those, ten files in each and in the top: 200,200
// files in 20,020 folders.
void MakeFiles(int fd) {
    char name[32];
    for (int f = 0; f < 10; ++f) {
        std::snprintf(name, sizeof name, "file-%02d.dat", f);
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        Check(file >= 0, "create file");
        ::close(file);
    }
}

int MakeFolder(int parent, const char* name) {
    Check(::mkdirat(parent, name, 0755) == 0, "mkdir");
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open folder");
    MakeFiles(fd);
    return fd;
}

void MakeTree(const std::string& root) {
    Check(::mkdir(root.c_str(), 0755) == 0, "mkdir");
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(top >= 0, "open root");
    MakeFiles(top);
    char name[32];
    for (int a = 0; a < 20; ++a) {
        std::snprintf(name, sizeof name, "top-%02d", a);
        const int fa = MakeFolder(top, name);
        for (int b = 0; b < 10; ++b) {
            std::snprintf(name, sizeof name, "middle-%02d", b);
            const int fb = MakeFolder(fa, name);
            for (int c = 0; c < 99; ++c) {
                std::snprintf(name, sizeof name, "leaf-%02d", c);
                ::close(MakeFolder(fb, name));
            }
            ::close(fb);
        }
        ::close(fa);
    }
    ::close(top);
}

// Triggers the command and turns the event loop until the window's work has ended and a few
// more ticks have come (the end's own work on the window's thread is measured too).
double Measure(MainWindow& form, const char* action, ScriptedDialogService& dialogs) {
    StallMeter meter;
    meter.Start();
    QEventLoop loop;
    QElapsedTimer took;
    took.start();
    QTimer::singleShot(0, &form, [&] {
        form.findChild<QAction*>(QLatin1String(action))->trigger();
        QTimer* poll = new QTimer(&loop);
        QObject::connect(poll, &QTimer::timeout, &loop, [&, poll] {
            if (form.Working() || !dialogs.Unused().isEmpty())
                return;
            poll->stop();
            QTimer::singleShot(30, &loop, &QEventLoop::quit);
        });
        poll->start(1);
    });
    loop.exec();
    const double worst = meter.WorstMs();
    std::printf("%-8s stall %7.1f ms  (target <= %.0f ms, %s)  whole %.2f s\n", action + 0, worst,
                kTargetMs, worst <= kTargetMs ? "met" : "MISSED", double(took.elapsed()) / 1000.0);
    if (!dialogs.Unexpected().isEmpty())
        std::printf("  unexpected: %s\n", qPrintable(dialogs.Unexpected().join('|')));
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::size_t names = 2'000'000;
    QString parent = QDir::tempPath();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--names") == 0)
            names = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--dir") == 0)
            parent = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir work(parent + QStringLiteral("/shelvarium-bench-stall-XXXXXX"));
    if (!work.isValid())
        return 1;
    QDir::setCurrent(work.path()); // "Shelvarium.tmp" goes here
    const QString datafile = work.filePath(QStringLiteral("archive.shv"));
    const std::string tree = QFile::encodeName(work.filePath(QStringLiteral("tree"))).toStdString();
    try {
        std::printf("generating %zu names and a tree of 200,200 files...\n", names);
        std::fflush(stdout);
        WriteDatafile(bench::GenerateCatalogue(bench::ArchiveOfNames(names)),
                      QFile::encodeName(datafile).toStdString());
        MakeTree(tree);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    auto scripted = std::make_unique<ScriptedDialogService>();
    ScriptedDialogService& dialogs = *scripted;
    MainWindowSetup setup;
    setup.Dialogs = std::move(scripted);
    setup.SettingsDirectory = work.path();
    setup.AddDialogEnvironment.Volumes = [] { return QList<Volume>{}; };
    MainWindow form({}, std::move(setup));
    form.show();

    dialogs.QueueFileName(datafile);
    Measure(form, "FileOpenAction", dialogs);

    const QString folder = QFile::decodeName(tree.c_str());
    dialogs.QueueDialog(QStringLiteral("AddTreeDialogForm"), [folder](QDialog& d) {
        d.findChild<QRadioButton*>(QStringLiteral("CustomDirectoryRadioButton"))->setChecked(true);
        d.findChild<QComboBox*>(QStringLiteral("RootFromHistoryComboBox"))->setEditText(folder);
        d.findChild<QCheckBox*>(QStringLiteral("IncludeFilenamesCheckBox"))->setChecked(true);
        d.findChild<QLineEdit*>(QStringLiteral("TitleLabeledEdit"))
            ->setText(QStringLiteral("Bench"));
        d.findChild<QPushButton*>(QStringLiteral("AddButton"))->click();
        return d.result();
    });
    Measure(form, "DiscAddAction", dialogs);

    Measure(form, "FileSaveAction", dialogs);

    // A text found nowhere: the walk goes over every name, then "Search done".
    dialogs.QueueDialog(QStringLiteral("SearchDialogForm"), [](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("SearchTextEdit"))
            ->setText(QStringLiteral("no-such-name-anywhere"));
        if (auto* files = d.findChild<QCheckBox*>(QStringLiteral("SearchInFilenameCheckBox")))
            files->setChecked(true);
        d.findChild<QPushButton*>(QStringLiteral("SearchButton"))->click();
        return d.result();
    });
    dialogs.QueueAnswer(QMessageBox::Ok);
    Measure(form, "SearchAction", dialogs);
    return 0;
}
