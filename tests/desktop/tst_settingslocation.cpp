// Where "Shelvarium.ini" lives: beside the executable for a copy run from a folder of its own that
// the user may write, in $XDG_CONFIG_HOME/Shelvarium for an installed copy or a folder the user
// cannot write. Root may write anywhere, so each case runs in a forked child that has become an
// unprivileged user (when the test runs as root) and writes the settings through the store.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/IniFileStore.h"

using namespace shelvarium;

namespace {

// The user the children become when the test runs as root.
constexpr uid_t kUnprivileged = 65534;

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

bool Chown(const QString& path) {
    return ::geteuid() != 0 ||
           ::chown(QFile::encodeName(path).constData(), kUnprivileged, kUnprivileged) == 0;
}

struct ChildResult {
    bool exited = false;
    int status = -1;
    QString settingsFile; // what the child's store chose
};

// In a forked child that drops root unless keepRoot: points XDG_CONFIG_HOME and HOME as given (an
// empty configHome unsets the variable), asks where the settings of an executable in executableDir
// go (an empty one: the store of the running executable) and writes one key there.
ChildResult RunAsUser(const QString& executableDir, const QString& configHome, const QString& home,
                      bool keepRoot = false) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const QByteArray configBytes = QFile::encodeName(configHome);
    const QByteArray homeBytes = QFile::encodeName(home);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(60); // a child that hangs ends instead of holding the test
        if (::geteuid() == 0 && !keepRoot) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
                ::setuid(kUnprivileged) != 0)
                ::_exit(3);
        }
        if (configBytes.isEmpty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", configBytes.constData(), 1);
        ::setenv("HOME", homeBytes.constData(), 1);
        int code = 0;
        try {
            const IniFileStore store = executableDir.isEmpty()
                                           ? IniFileStore()
                                           : IniFileStore(SettingsDirectory(executableDir));
            const QByteArray chosen = QFile::encodeName(store.FileName());
            if (::write(pipeFds[1], chosen.constData(), size_t(chosen.size())) != chosen.size())
                code = 4;
            store.WriteString(QStringLiteral("GUI"), QStringLiteral("Flags"), QStringLiteral("0"));
        } catch (...) {
            code = code ? code : 5;
        }
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    QByteArray chosen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            chosen.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            QFile::decodeName(chosen)};
}

} // namespace

class TestSettingsLocation : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chosenFolder_data();
    void chosenFolder();
    void runningExecutableInAFolderTheUserCannotWrite();

private:
    QString Path(const QString& rest) const { return dir_->filePath(rest); }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSettingsLocation::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The unprivileged child must reach the folders below.
    QVERIFY(QFile::setPermissions(
        dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    for (const char* sub : {"portable", "readonly", "config", "home"}) {
        QVERIFY(QDir(dir_->path()).mkdir(QLatin1String(sub)));
        QVERIFY(QFile::setPermissions(Path(QLatin1String(sub)),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadOther | QFile::ExeOther));
    }
    // The child's own folders; "readonly" stays root's (or, for a plain user, loses its write bit).
    for (const char* sub : {"portable", "config", "home"})
        QVERIFY(Chown(Path(QLatin1String(sub))));
    if (::geteuid() != 0)
        QVERIFY(QFile::setPermissions(Path(QStringLiteral("readonly")),
                                      QFile::ReadOwner | QFile::ExeOwner));
}

void TestSettingsLocation::cleanup() {
    if (dir_)
        QFile::setPermissions(Path(QStringLiteral("readonly")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    dir_.reset();
}

void TestSettingsLocation::chosenFolder_data() {
    QTest::addColumn<QString>("executableDir"); // below the test's folder, or absolute
    QTest::addColumn<bool>("withConfigHome");   // XDG_CONFIG_HOME set, or unset
    QTest::addColumn<QString>("expected");      // the settings file, below the test's folder
    QTest::addColumn<bool>("keepRoot");         // the child keeps root's rights

    QTest::newRow("portable folder the user may write: beside the executable")
        << "portable" << true << "portable/Shelvarium.ini" << false;
    QTest::newRow("folder the user cannot write: the configuration folder")
        << "readonly" << true << "config/Shelvarium/Shelvarium.ini" << false;
    QTest::newRow("configuration folder unset: ~/.config")
        << "readonly" << false << "home/.config/Shelvarium/Shelvarium.ini" << false;
    // Root could write /usr/bin, the Debian package's folder; an installed copy never does.
    QTest::newRow("installed to /usr/bin, run by root: the configuration folder")
        << "/usr/bin" << true << "config/Shelvarium/Shelvarium.ini" << true;
}

void TestSettingsLocation::chosenFolder() {
    QFETCH(QString, executableDir);
    QFETCH(bool, withConfigHome);
    QFETCH(QString, expected);
    QFETCH(bool, keepRoot);
    const QString executable = executableDir.startsWith(u'/') ? executableDir : Path(executableDir);
    const ChildResult result =
        RunAsUser(executable, withConfigHome ? Path(QStringLiteral("config")) : QString(),
                  Path(QStringLiteral("home")), keepRoot);
    // Nothing beside an executable that did not get the file, and never a file left behind in a
    // system folder.
    const QString beside = executable + QStringLiteral("/Shelvarium.ini");
    const bool wroteBeside = !expected.startsWith(executableDir) && QFileInfo::exists(beside);
    if (wroteBeside && executableDir.startsWith(u'/'))
        QFile::remove(beside);
    QVERIFY(!wroteBeside);
    QVERIFY(result.exited);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.settingsFile, Path(expected));
    QCOMPARE(ReadBytes(Path(expected)), QByteArray("[GUI]\nFlags=0\n"));
}

void TestSettingsLocation::runningExecutableInAFolderTheUserCannotWrite() {
    // The test's own build folder belongs to root; only an unprivileged child is kept out of it.
    if (::geteuid() != 0)
        QSKIP("needs root to run a child as a user who cannot write the build folder");
    const ChildResult result =
        RunAsUser(QString(), Path(QStringLiteral("config")), Path(QStringLiteral("home")));
    QVERIFY(result.exited);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.settingsFile, Path(QStringLiteral("config/Shelvarium/Shelvarium.ini")));
    QCOMPARE(ReadBytes(result.settingsFile), QByteArray("[GUI]\nFlags=0\n"));
    QVERIFY(!QFileInfo::exists(QCoreApplication::applicationDirPath() +
                               QStringLiteral("/Shelvarium.ini")));
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
