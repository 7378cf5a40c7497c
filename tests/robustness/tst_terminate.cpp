// The program ended by SIGTERM at random moments, as a session logout or `kill` ends it: the
// signal keeps its default action (the process ends at once), and the datafile on disk is
// always the old or the new one, complete, because a save writes a sibling and renames it over
// the datafile. Real processes: the program itself while it starts with a datafile, and the
// main window saving, reading discs or showing a modal dialog (tests/robustness/driver.cpp).
#include "ShelvariumData.h"
#include "ShelvariumDatafile.h"
#include "WildTree.h"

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

namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A program run in a folder of its own with a private home, XDG folders and offscreen screen;
// its standard output can be read line by line.
class Child {
public:
    Child(const QString& program, const QStringList& arguments, const QString& folder,
          const QString& home) {
        std::vector<std::string> args = {program.toStdString()};
        for (const QString& a : arguments)
            args.push_back(QFile::encodeName(a).toStdString());
        std::vector<std::string> env;
        auto replaced = [](const std::string& entry) {
            for (const char* name : {"HOME=", "XDG_", "QT_QPA_PLATFORM=", "PATH="})
                if (entry.rfind(name, 0) == 0)
                    return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e))
                env.emplace_back(*e);
        const std::string h = QFile::encodeName(home).toStdString();
        env.push_back("HOME=" + h);
        env.push_back("XDG_DATA_HOME=" + h + "/data");
        env.push_back("XDG_CONFIG_HOME=" + h + "/config");
        env.push_back("XDG_RUNTIME_DIR=" + h + "/runtime");
        // The start refreshes the desktop's MIME databases: stand-ins that do nothing.
        env.push_back("PATH=" + h + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string dir = QFile::encodeName(folder).toStdString();

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (::chdir(dir.c_str()) == 0)
                ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for a line of output that starts with prefix; false after timeout or at the end.
    bool WaitForLine(const QByteArray& prefix, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (qsizetype nl; (nl = buffer_.indexOf('\n')) >= 0;) {
                const QByteArray line = buffer_.left(nl);
                buffer_.remove(0, nl + 1);
                last_ = line;
                if (!prefix.isEmpty() && line.startsWith(prefix))
                    return true;
            }
            const qint64 left = timeout.count() - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return false;
            buffer_.append(buf, n);
        }
    }

    void Signal(int signal) const { ::kill(pid_, signal); }

    // The last line the process wrote, once it has ended.
    QByteArray LastLine() {
        WaitForLine({}, std::chrono::milliseconds(1000));
        return last_;
    }

    // The wait status.
    int Wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    QByteArray buffer_;
    QByteArray last_;
};

constexpr int kDirectories = 1000;

// A catalogue titled "Original" large enough that saving it takes a while: directories with
// long names and files.
void WriteLargeCatalogue(const QString& path) {
    IXMLShelvariumDataType doc = CreateCatalogue();
    doc.SetTitle("Original");
    IXMLDiscType disc = doc.Discs().Append();
    disc.SetTitle("Big");
    disc.Root().SetID("1");
    unsigned long id = 1;
    for (int d = 0; d < kDirectories; ++d) {
        IXMLDirectoryType dir = disc.Root().Directories().Append();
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
        IXMLShelvariumDataType doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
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
        const QDir home(home_.path());
        for (const char* sub : {"data", "config", "runtime", "bin"})
            QVERIFY(home.mkpath(QLatin1String(sub)));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* tool : {"update-mime-database", "update-desktop-database"}) {
            QFile stub(home.filePath(QStringLiteral("bin/")) + QLatin1String(tool));
            QVERIFY(stub.open(QIODevice::WriteOnly));
            stub.write("#!/bin/sh\nexit 0\n");
            stub.close();
            stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // SIGTERM at any moment of a save by the main window's Save command: the process ends by
    // the signal, and the datafile is the complete old or new catalogue.
    void terminatedWhileSaving() {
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
        std::mt19937 random(20240229);
        std::uniform_int_distribution<long> delay(0, 3 * perSave.count());
        int oldSeen = 0, newSeen = 0, leftSibling = 0, leftTemporary = 0;
        constexpr int kTrials = 100;
        for (int trial = 0; trial < kTrials; ++trial) {
            WriteBytes(datafile, original);
            RemoveLeftovers(folder.path());
            Child child(QStringLiteral(DRIVER), {QStringLiteral("save"), datafile}, folder.path(),
                        home_.path());
            QVERIFY(child.WaitForLine("saving 1", std::chrono::seconds(60)));
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.Signal(SIGTERM);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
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
            for (const QString& name : Leftovers(folder.path())) {
                if (name == QLatin1String(kTemporaryFileName))
                    ++leftTemporary;
                else if (name.startsWith(QLatin1String(".c.shv.")))
                    ++leftSibling;
                else
                    QFAIL(qPrintable(QStringLiteral("trial %1 left %2").arg(trial).arg(name)));
            }
        }
        qInfo("%d trials, one save %lld us: old datafile %d times, new %d times; left behind: "
              "Shelvarium.tmp %d times, a partial sibling %d times",
              kTrials, static_cast<long long>(perSave.count()), oldSeen, newSeen, leftTemporary,
              leftSibling);
        QVERIFY(oldSeen > 0);
        QVERIFY(newSeen > 0);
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
        }
    }

    // SIGTERM at any moment while the main window reads discs with "&Add" and saves after each:
    // the datafile holds only complete discs, as many as were saved.
    void terminatedWhileReadingOrSaving() {
        robustness::WildTree disk;
        for (int d = 0; d < 100; ++d) {
            disk.Dir({"folder " + std::to_string(d)});
            for (int f = 0; f < 40; ++f)
                disk.File({"folder " + std::to_string(d), "file " + std::to_string(f)});
        }
        QTemporaryDir folder;
        const QString datafile = folder.filePath(QStringLiteral("c.shv"));
        IXMLShelvariumDataType start = CreateCatalogue();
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
        std::mt19937 random(31);
        std::uniform_int_distribution<long> delay(0, 3 * perRound.count());
        QMap<QByteArray, int> lastSaid;
        for (int trial = 0; trial < 40; ++trial) {
            WriteBytes(datafile, original);
            RemoveLeftovers(folder.path());
            Child child(QStringLiteral(DRIVER), arguments, folder.path(), home_.path());
            QVERIFY(child.WaitForLine("reading 1", std::chrono::seconds(60)));
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            child.Signal(SIGTERM);
            const int status = child.Wait();
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
                     qPrintable(QStringLiteral("trial %1: status %2").arg(trial).arg(status)));
            ++lastSaid[child.LastLine().split(' ').value(0)];
            IXMLShelvariumDataType saved =
                ReadDatafile(QFile::encodeName(datafile).toStdString(), {});
            QVERIFY(saved);
            QCOMPARE(Q(saved.Title()), QStringLiteral("Discs"));
            for (std::size_t i = 0; i < saved.Discs().ItemCount(); ++i) {
                const IXMLDiscType disc = saved.Discs().Disc(i);
                QCOMPARE(Q(disc.Title()), QStringLiteral("Disc %1").arg(i + 1));
                QCOMPARE(Q(disc.DirCount()), QStringLiteral("100"));
                QCOMPARE(Q(disc.FileCount()), QStringLiteral("4000"));
                QCOMPARE(disc.Root().Directories().ItemCount(), std::size_t(100));
            }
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
