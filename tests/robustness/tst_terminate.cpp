// The program ended by SIGTERM, SIGINT or SIGHUP at random moments, as a session logout, Ctrl+C
// or `kill` ends it: outside a load or save the process ends at once; during one, the operation
// is finished or abandoned and cleaned up first. The datafile on disk is always the old or the
// new one, complete, and nothing else stays behind. Real processes: the program itself while it
// starts with a datafile, and the main window saving, reading discs or showing a modal dialog
// (tests/robustness/driver.cpp).
#include "ChildProcess.h"
#include "WildTree.h"
#include "catalogue/ShelvariumData.h"
#include "catalogue/ShelvariumDatafile.h"
#include "dialogs/MemoText.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace shelvarium;
using robustness::Child;

namespace {

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

constexpr int kDirectories = 1000;

// A catalogue titled "Original" large enough that saving it takes a while: directories with
// long names and files.
void WriteLargeCatalogue(const QString& path) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle("Original");
    DiscView disc = doc.Discs().Append();
    disc.SetTitle("Big");
    disc.Root().SetID("1");
    unsigned long id = 1;
    for (int d = 0; d < kDirectories; ++d) {
        DirectoryView dir = disc.Root().Directories().Append();
        dir.SetName("directory number " + std::to_string(d) + " of the big disc");
        dir.SetID(std::to_string(++id));
        for (int f = 0; f < 40; ++f)
            dir.Filenames().Append().SetText("file " + std::to_string(d * 40 + f) + ".dat");
    }
    doc.SetLastDirectoryID(std::to_string(id));
    WriteDatafile(doc, QFile::encodeName(path).toStdString());
}

// The title of the catalogue in a datafile, after checking that it is complete; "(broken)" when
// it cannot be read or lacks directories.
QString CompleteTitle(const QString& path) {
    try {
        CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
        if (!doc || doc.Discs().ItemCount() != 1 ||
            doc.Discs().Disc(0).Root().Directories().ItemCount() != kDirectories)
            return QStringLiteral("(broken)");
        return QString::fromUtf8(doc.Title().data(), qsizetype(doc.Title().size()));
    } catch (const std::exception& e) {
        return QStringLiteral("(broken) ") + QString::fromUtf8(e.what());
    }
}

} // namespace

class TestTerminate : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

    // What a run left in folder besides the datafile.
    static QStringList Leftovers(const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("c.shv"));
        names.sort();
        return names;
    }

    static void RemoveLeftovers(const QString& folder) {
        for (const QString& name : Leftovers(folder))
            QFile::remove(QDir(folder).filePath(name));
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(robustness::PrepareHome(home_.path()));
    }

    // A session's end (SIGTERM, SIGHUP) or Ctrl+C (SIGINT) at any moment of a save by the main
    // window's Save command: the save is finished or abandoned, what it made is removed, and the
    // process ends by the signal; the datafile is the complete old or new catalogue.
    void terminatedWhileSaving_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("trials");
        QTest::newRow("SIGTERM") << int(SIGTERM) << 100;
        QTest::newRow("SIGINT") << int(SIGINT) << 30;
        QTest::newRow("SIGHUP") << int(SIGHUP) << 30;
    }
    void terminatedWhileSaving() {
        QFETCH(int, signal);
        QFETCH(int, trials);
        QTemporaryDir folder;
        const QString datafile = folder.filePath(QStringLiteral("c.shv"));
        WriteLargeCatalogue(datafile);
        const QByteArray original = ReadBytes(datafile);

        // How long one save takes here, so that the signals spread over whole saves.
        std::chrono::microseconds perSave{};
        {
            Child child(QStringLiteral(DRIVER), {QStringLiteral("save"), datafile}, folder.path(),
                        home_.path());
            QVERIFY(child.WaitForLine("saving 1", std::chrono::seconds(60)));
            const auto start = std::chrono::steady_clock::now();
            QVERIFY(child.WaitForLine("saved 4", std::chrono::seconds(120)));
            perSave = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start) /
                      4;
            child.Signal(SIGTERM);
            child.Wait();
        }
        std::mt19937 random(20240229 + signal);
        std::uniform_int_distribution<long> delay(0, 3 * perSave.count());
        int oldSeen = 0, newSeen = 0;
        for (int trial = 0; trial < trials; ++trial) {
            WriteBytes(datafile, original);
            RemoveLeftovers(folder.path());
            Child child(QStringLiteral(DRIVER), {QStringLiteral("save"), datafile}, folder.path(),
                        home_.path());
            QVERIFY(child.Started());
            QVERIFY(child.WaitForLine("saving 1", std::chrono::seconds(60)));
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.Signal(signal);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signal,
                     qPrintable(QStringLiteral("trial %1: status %2").arg(trial).arg(status)));
            const QString title = CompleteTitle(datafile);
            QVERIFY2(title == QLatin1String("Original") || title == QLatin1String("Version A") ||
                         title == QLatin1String("Version B"),
                     qPrintable(QStringLiteral("trial %1: %2").arg(trial).arg(title)));
            if (title == QLatin1String("Original")) {
                QCOMPARE(ReadBytes(datafile), original);
                ++oldSeen;
            } else {
                ++newSeen;
            }
            // Neither "Shelvarium.tmp" nor a partial datafile stays behind.
            QVERIFY2(Leftovers(folder.path()).isEmpty(),
                     qPrintable(QStringLiteral("trial %1 left %2")
                                    .arg(trial)
                                    .arg(Leftovers(folder.path()).join(QLatin1Char(' ')))));
        }
        qInfo("%d trials, one save %lld us: old datafile %d times, new %d times, nothing left "
              "behind",
              trials, static_cast<long long>(perSave.count()), oldSeen, newSeen);
    }

    // The program itself, ended by SIGTERM at random moments while it starts with a datafile and
    // loads it, or while it waits for the user: the datafile stays as it was, byte for byte.
    void terminatedWhileStartingOrIdle() {
        QTemporaryDir folder;
        const QString datafile = folder.filePath(QStringLiteral("c.shv"));
        WriteLargeCatalogue(datafile);
        const QByteArray original = ReadBytes(datafile);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> delay(0, 1500);
        for (int trial = 0; trial < 10; ++trial) {
            Child child(QStringLiteral(PROGRAM), {datafile}, folder.path(), home_.path());
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            child.Signal(SIGTERM);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
                     qPrintable(QStringLiteral("trial %1: status %2").arg(trial).arg(status)));
            QCOMPARE(ReadBytes(datafile), original);
            QCOMPARE(Leftovers(folder.path()), QStringList()); // the load's "Shelvarium.tmp" too
        }
    }

    // SIGTERM at any moment while the main window reads discs with "&Add" and saves after each:
    // the datafile holds only complete discs, as many as were saved. Random moments first; then,
    // for a phase that none of them hit (how the moments fall depends on the machine's speed and
    // load), signals sent as soon as the driver says it enters that phase.
    void terminatedWhileReadingOrSaving() {
        robustness::WildTree disk;
        for (int d = 0; d < 100; ++d) {
            disk.Dir({"folder " + std::to_string(d)});
            for (int f = 0; f < 40; ++f)
                disk.File({"folder " + std::to_string(d), "file " + std::to_string(f)});
        }
        QTemporaryDir folder;
        const QString datafile = folder.filePath(QStringLiteral("c.shv"));
        CatalogueView start = CreateCatalogue();
        start.SetTitle("Discs");
        WriteDatafile(start, QFile::encodeName(datafile).toStdString());
        const QByteArray original = ReadBytes(datafile);
        const QStringList arguments = {QStringLiteral("add"), datafile,
                                       QFile::decodeName(disk.Root().c_str())};

        std::chrono::microseconds perRound{};
        {
            Child child(QStringLiteral(DRIVER), arguments, folder.path(), home_.path());
            QVERIFY(child.WaitForLine("reading 1", std::chrono::seconds(60)));
            const auto begin = std::chrono::steady_clock::now();
            QVERIFY(child.WaitForLine("saved 3", std::chrono::seconds(120)));
            perRound = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - begin) /
                       3;
            child.Signal(SIGTERM);
            child.Wait();
        }
        QMap<QByteArray, int> lastSaid;
        // One run, ended by SIGTERM pause after the line that starts with waitFor.
        auto trial = [&](int index, const QByteArray& waitFor, std::chrono::microseconds pause) {
            WriteBytes(datafile, original);
            RemoveLeftovers(folder.path());
            Child child(QStringLiteral(DRIVER), arguments, folder.path(), home_.path());
            QVERIFY(child.WaitForLine(waitFor, std::chrono::seconds(60)));
            std::this_thread::sleep_for(pause);
            child.Signal(SIGTERM);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
                     qPrintable(QStringLiteral("trial %1: status %2").arg(index).arg(status)));
            ++lastSaid[child.LastLine().split(' ').value(0)];
            CatalogueView saved = ReadDatafile(QFile::encodeName(datafile).toStdString(), {});
            QVERIFY(saved);
            QCOMPARE(FromDocument(saved.Title()), QStringLiteral("Discs"));
            for (std::size_t i = 0; i < saved.Discs().ItemCount(); ++i) {
                const DiscView disc = saved.Discs().Disc(i);
                QCOMPARE(FromDocument(disc.Title()), QStringLiteral("Disc %1").arg(i + 1));
                QCOMPARE(FromDocument(disc.DirCount()), QStringLiteral("100"));
                QCOMPARE(FromDocument(disc.FileCount()), QStringLiteral("4000"));
                QCOMPARE(disc.Root().Directories().ItemCount(), std::size_t(100));
            }
        };
        std::mt19937 random(31);
        std::uniform_int_distribution<long> delay(0, 3 * perRound.count());
        int number = 0;
        for (; number < 40; ++number) {
            trial(number, "reading 1", std::chrono::microseconds(delay(random)));
            if (QTest::currentTestFailed())
                return;
        }
        // Aimed at a phase the random moments missed; the third round's read and save are the
        // longest. A signal can still come after the phase has ended, so a few tries are allowed.
        for (int aimed = 0; aimed < 20; ++aimed, ++number) {
            const char* missing = lastSaid.value("reading") == 0  ? "reading 3"
                                  : lastSaid.value("saving") == 0 ? "saving 3"
                                                                  : nullptr;
            if (!missing)
                break;
            trial(number, missing, std::chrono::microseconds(0));
            if (QTest::currentTestFailed())
                return;
        }
        QStringList phases;
        for (auto it = lastSaid.cbegin(); it != lastSaid.cend(); ++it)
            phases << QStringLiteral("%1 %2").arg(QString::fromLatin1(it.key())).arg(it.value());
        qInfo("one read and save %lld us; last line before the end: %s",
              static_cast<long long>(perRound.count()), qPrintable(phases.join(", ")));
        QVERIFY(lastSaid.value("reading") > 0);
        QVERIFY(lastSaid.value("saving") > 0);
    }

    // SIGTERM while a modal dialog of the main window is open: the datafile stays as it was.
    void terminatedWithADialogOpen() {
        QTemporaryDir folder;
        const QString datafile = folder.filePath(QStringLiteral("c.shv"));
        WriteLargeCatalogue(datafile);
        const QByteArray original = ReadBytes(datafile);
        for (int trial = 0; trial < 5; ++trial) {
            Child child(QStringLiteral(DRIVER), {QStringLiteral("dialog"), datafile}, folder.path(),
                        home_.path());
            QVERIFY(child.WaitForLine("dialog open", std::chrono::seconds(60)));
            std::this_thread::sleep_for(std::chrono::milliseconds(40 * trial));
            child.Signal(SIGTERM);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
                     qPrintable(QStringLiteral("trial %1: status %2").arg(trial).arg(status)));
            QCOMPARE(ReadBytes(datafile), original);
        }
    }
};

QTEST_GUILESS_MAIN(TestTerminate)

#include "tst_terminate.moc"
