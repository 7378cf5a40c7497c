// The freedesktop binding of the datafile extension to the program. Every test points HOME,
// XDG_DATA_HOME and XDG_CONFIG_HOME into a temporary folder.
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "desktop/FileTypeRegistration.h"

using namespace shelvarium;

namespace {

// Reads a whole file. A missing or unreadable file gives the marker "<no file>", so a comparison
// against expected contents fails with a readable value instead of matching an empty expectation.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<no file>");
    return file.readAll();
}

// Creates any missing parent folders first, so nested paths such as mime/packages can be written.
// A failing QVERIFY returns from this helper only, after marking the test as failed.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives the inode number of the file, or 0 if stat fails. A file replaced by writing a new one and
// renaming it over the old one gets a new number, which is what secondStartChangesNothing looks
// for.
ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The shared-mime-info package the registration must write byte for byte. Its glob weight of 100
// is what anotherTypesClaimGivesWay relies on to outrank a competing *.shv glob.
const QByteArray kMimePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-shelvarium\">\n"
    "    <comment>Shelvarium datafile</comment>\n"
    "    <glob pattern=\"*.shv\" weight=\"100\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// The installed entry's keys with this Exec: the entry written at start takes the installed one's
// place (same id), so it is a full menu entry too.
QByteArray DesktopEntryFor(const QByteArray& exec) {
    // The exec text is inserted unchanged, so callers pass the already quoted form, e.g.
    // "\"/home/me/New Place/shelvarium\"". The appended %f hands over a single file.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Shelvarium\n"
           "GenericName=Disc Catalogue\n"
           "Comment=Catalogue CDs and DVDs and search discs that are not in the drive\n"
           "Icon=org.example.Shelvarium\n"
           "Exec=" +
           exec +
           " %f\n"
           "Terminal=false\n"
           "Categories=Utility;Archiving;\n"
           "Keywords=CD;DVD;disc;catalogue;archive;\n"
           "MimeType=application/x-shelvarium;\n";
}

} // namespace

// Each test runs against a private temporary tree set up in init: data/ and config/ stand for the
// XDG folders and home/ for HOME. No test touches the real desktop database or another test's
// files.
class TestFileTypeRegistration : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function. It also restores the environment variables that a test such
    // as defaultFoldersWhenVariablesUnset changes, since those changes outlive the test in this
    // process.
    void init();
    // Deletes the temporary tree after each test.
    void cleanup();

    void execArgument_data();
    void execArgument();
    void firstStartWritesTheBinding();
    void secondStartChangesNothing();
    void newLocationMovesTheCommand();
    void pathWithBlanksReachesTheProgram();
    void previousDefaultReplacedOtherLinesKept();
    void defaultGroupAddedWhenMissing();
    void defaultFoldersWhenVariablesUnset();
    void failuresAreSilentAndOtherStepsStillRun();
    void anotherTypesClaimGivesWay_data();
    void anotherTypesClaimGivesWay();

private:
    // Registers the .shv extension under the given executable path. The result is false when a
    // step failed, as failuresAreSilentAndOtherStepsStillRun checks.
    bool Register(const QString& executable) {
        return RegisterFileType(QStringLiteral(".shv"), QStringLiteral("Shelvarium"),
                                QStringLiteral("Shelvarium datafile"),
                                FileTypeBinding{executable, true});
    }
    // Gives a path below the folder that XDG_DATA_HOME names after init. It is only right while
    // that variable is left as init set it.
    QString data(const QString& rest) const {
        return dir_->filePath(QStringLiteral("data/") + rest);
    }
    // Gives a path below the folder that XDG_CONFIG_HOME names after init, under the same
    // condition.
    QString config(const QString& rest) const {
        return dir_->filePath(QStringLiteral("config/") + rest);
    }

    // Held by pointer so that cleanup can remove the folder between tests and init can create a
    // new one.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestFileTypeRegistration::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // HOME names a folder that is not created here. Only defaultFoldersWhenVariablesUnset reads
    // it, through the XDG defaults.
    qputenv("HOME", QFile::encodeName(dir_->filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("config"))));
}

void TestFileTypeRegistration::cleanup() {
    dir_.reset();
}

void TestFileTypeRegistration::execArgument_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("inFile");
    QTest::newRow("plain path stays bare") << "/usr/bin/shelvarium"
                                           << "/usr/bin/shelvarium";
    QTest::newRow("blanks quoted") << "/opt/My Apps/shelvarium"
                                   << "\"/opt/My Apps/shelvarium\"";
    QTest::newRow("double quote") << "/opt/a\"b"
                                  << "\"/opt/a\\\\\"b\"";
    QTest::newRow("dollar") << "/opt/$x"
                            << "\"/opt/\\\\$x\"";
    QTest::newRow("backtick") << "/opt/`x"
                              << "\"/opt/\\\\`x\"";
    QTest::newRow("backslash") << "/opt/a\\b"
                               << "\"/opt/a\\\\\\\\b\"";
    QTest::newRow("percent") << "/opt/100%/x"
                             << "/opt/100%%/x";
    QTest::newRow("percent and blank") << "/opt/100% sure/x"
                                       << "\"/opt/100%% sure/x\"";
    // A single quote only causes quoting; it is not escaped.
    QTest::newRow("single quote") << "/opt/it's"
                                  << "\"/opt/it's\"";
    // A tab causes quoting and is written as the two characters backslash and t.
    QTest::newRow("tab") << "/opt/a\tb"
                         << "\"/opt/a\\tb\"";
}

void TestFileTypeRegistration::execArgument() {
    QFETCH(QString, path);
    QFETCH(QString, inFile);
    QCOMPARE(DesktopExecArgument(path), inFile);
}

// On a clean tree one call writes the MIME package, the desktop entry and a mimeapps.list that
// holds only the default line.
void TestFileTypeRegistration::firstStartWritesTheBinding() {
    QVERIFY(Register(QStringLiteral("/usr/lib/shelvarium/shelvarium")));
    QCOMPARE(ReadBytes(data(QStringLiteral("mime/packages/Shelvarium.xml"))), kMimePackage);
    QCOMPARE(ReadBytes(data(QStringLiteral("applications/org.example.Shelvarium.desktop"))),
             DesktopEntryFor("/usr/lib/shelvarium/shelvarium"));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("[Default Applications]\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"));

    // The databases learnt the type.
    if (!QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
        // These checks run only when update-mime-database is installed. globs2 lines read
        // weight:type:pattern, so the match leaves the weight out.
        QVERIFY(QFile::exists(data(QStringLiteral("mime/application/x-shelvarium.xml"))));
        QVERIFY(ReadBytes(data(QStringLiteral("mime/globs2")))
                    .contains(":application/x-shelvarium:*.shv"));
    }
    if (!QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty()) {
        // The cache comes from update-desktop-database reading the MimeType key of the entry just
        // written.
        QVERIFY(ReadBytes(data(QStringLiteral("applications/mimeinfo.cache")))
                    .contains("application/x-shelvarium=org.example.Shelvarium.desktop;"));
    }
}

void TestFileTypeRegistration::secondStartChangesNothing() {
    // The contents and inodes are recorded after the first registration, then the same path is
    // registered again.
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    const QStringList files = {data(QStringLiteral("mime/packages/Shelvarium.xml")),
                               data(QStringLiteral("applications/org.example.Shelvarium.desktop")),
                               config(QStringLiteral("mimeapps.list"))};
    QList<QByteArray> contents;
    QList<ino_t> inodes;
    for (const QString& file : files) {
        contents.append(ReadBytes(file));
        inodes.append(Inode(file));
    }
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    // Both the bytes and the inode of every file must be unchanged.
    for (qsizetype i = 0; i < files.size(); ++i) {
        QCOMPARE(ReadBytes(files.at(i)), contents.at(i));
        QCOMPARE(Inode(files.at(i)), inodes.at(i)); // not even rewritten
    }
}

void TestFileTypeRegistration::newLocationMovesTheCommand() {
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    // The second path has a blank, so the rewritten Exec is quoted. mimeapps.list must still hold
    // one default line, not a second.
    QVERIFY(Register(QStringLiteral("/home/me/New Place/shelvarium")));
    QCOMPARE(ReadBytes(data(QStringLiteral("applications/org.example.Shelvarium.desktop"))),
             DesktopEntryFor("\"/home/me/New Place/shelvarium\""));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("[Default Applications]\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"));
}

void TestFileTypeRegistration::pathWithBlanksReachesTheProgram() {
    // Skipped rather than failed when gio is missing, since this test needs a real launcher to
    // split the Exec line.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        QSKIP("gio (libglib2.0-bin) is not installed");
    // A stand-in program in a folder with blanks and a dollar sign that records its arguments.
    const QString program = dir_->filePath(QStringLiteral("My $Programs/shel varium"));
    const QString record = dir_->filePath(QStringLiteral("arguments.txt"));
    // The script writes the argument count, then each argument on its own line, into the record
    // file. The single quotes around that path keep the shell from expanding it.
    WriteBytes(program, "#!/bin/sh\n"
                        "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                            QFile::encodeName(record) + "'\n");
    // The registration points at this script, so it needs the execute bit.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Register(program));

    // The datafile path has blanks too, so %f substitution must keep it as one argument: the
    // record must read 1 and then the exact path.
    const QString datafile = dir_->filePath(QStringLiteral("My Discs/catalogue 1.shv"));
    WriteBytes(datafile, "x");
    QProcess launch;
    launch.start(gio,
                 {QStringLiteral("launch"),
                  data(QStringLiteral("applications/org.example.Shelvarium.desktop")), datafile});
    // Waits up to 20 seconds for gio to finish launching.
    QVERIFY(launch.waitForFinished(20000));
    QCOMPARE(launch.exitCode(), 0);
    // Retries for a while, since the launched script may still be writing after gio has exited.
    QTRY_COMPARE(ReadBytes(record), "1\n" + QFile::encodeName(datafile) + "\n");
}

// The file mixes a comment line, a blank line, an Added Associations group and two Default
// Applications groups.
void TestFileTypeRegistration::previousDefaultReplacedOtherLinesKept() {
    WriteBytes(config(QStringLiteral("mimeapps.list")),
               "# my associations\n"
               "[Default Applications]\n"
               "text/plain=org.gnome.gedit.desktop\n"
               "application/x-shelvarium=other-catalogue.desktop;\n"
               "image/png=eog.desktop;\n"
               "\n"
               "[Added Associations]\n"
               "application/x-shelvarium=other-catalogue.desktop;\n"
               "[Default Applications]\n"
               "Application/X-Shelvarium=third.desktop\n"
               "video/mp4=mpv.desktop;\n");
    // Only the Default Applications lines for this type change. The first is replaced by this
    // program's entry, and the second, written in other case, is dropped, so the type is matched
    // without regard to case. The same key under Added Associations and all other lines stay as
    // they were.
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("# my associations\n"
                        "[Default Applications]\n"
                        "text/plain=org.gnome.gedit.desktop\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"
                        "image/png=eog.desktop;\n"
                        "\n"
                        "[Added Associations]\n"
                        "application/x-shelvarium=other-catalogue.desktop;\n"
                        "[Default Applications]\n"
                        "video/mp4=mpv.desktop;\n"));
}

void TestFileTypeRegistration::defaultGroupAddedWhenMissing() {
    WriteBytes(config(QStringLiteral("mimeapps.list")), "[Added Associations]\n"
                                                        "text/plain=org.gnome.gedit.desktop;\n");
    // Without a Default Applications group, the registration appends one after a blank line at the
    // end of the file.
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("[Added Associations]\n"
                        "text/plain=org.gnome.gedit.desktop;\n"
                        "\n"
                        "[Default Applications]\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"));

    // A group that exists but lacks the type gets it after its last entry.
    WriteBytes(config(QStringLiteral("mimeapps.list")), "[Default Applications]\n"
                                                        "text/plain=gedit.desktop\n"
                                                        "\n"
                                                        "[Added Associations]\n");
    // Here the line goes directly after the group's text/plain entry, before the blank line that
    // ends the group.
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("[Default Applications]\n"
                        "text/plain=gedit.desktop\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"
                        "\n"
                        "[Added Associations]\n"));
}

// With XDG_DATA_HOME unset and XDG_CONFIG_HOME relative, both fall back to folders below HOME; the
// relative value is not taken as a base.
void TestFileTypeRegistration::defaultFoldersWhenVariablesUnset() {
    const QString home = dir_->filePath(QStringLiteral("home"));
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", "relative/config"); // invalid: must be ignored
    QCOMPARE(XdgDataHome(), home + QStringLiteral("/.local/share"));
    QCOMPARE(XdgConfigHome(), home + QStringLiteral("/.config"));
    QVERIFY(Register(QStringLiteral("/usr/bin/shelvarium")));
    QCOMPARE(ReadBytes(home + QStringLiteral("/.local/share/mime/packages/Shelvarium.xml")),
             kMimePackage);
    QVERIFY(QFile::exists(
        home + QStringLiteral("/.local/share/applications/org.example.Shelvarium.desktop")));
    QCOMPARE(ReadBytes(home + QStringLiteral("/.config/mimeapps.list")),
             QByteArray("[Default Applications]\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"));
    // Nothing was created below the working folder from the relative value.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("relative"))));
}

void TestFileTypeRegistration::failuresAreSilentAndOtherStepsStillRun() {
    // The data folder lies below a regular file: package and entry cannot be written.
    WriteBytes(dir_->filePath(QStringLiteral("file")), "x");
    // The data folder cannot be made because "file" is a regular file.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("file/data"))));
    // Register reports the failure, yet the mimeapps.list step, which does not depend on the data
    // folder, still ran.
    QVERIFY(!Register(QStringLiteral("/usr/bin/shelvarium")));
    QCOMPARE(ReadBytes(config(QStringLiteral("mimeapps.list"))),
             QByteArray("[Default Applications]\n"
                        "application/x-shelvarium=org.example.Shelvarium.desktop;\n"));
    // The start-up form neither throws nor reports.
    RegisterFileType(QStringLiteral(".shv"), QStringLiteral("Shelvarium"),
                     QStringLiteral("Shelvarium datafile"));

    // A mimeapps.list that cannot be read is left alone; the rest is still written.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("data"))));
    // Replacing mimeapps.list by a folder of the same name makes it unreadable as a file.
    QVERIFY(QFile::remove(config(QStringLiteral("mimeapps.list"))));
    QVERIFY(QDir().mkpath(config(QStringLiteral("mimeapps.list"))));
    // The call fails and leaves the folder in place, and it still writes the MIME package now that
    // the data folder is valid again.
    QVERIFY(!Register(QStringLiteral("/usr/bin/shelvarium")));
    QVERIFY(QFileInfo(config(QStringLiteral("mimeapps.list"))).isDir());
    QCOMPARE(ReadBytes(data(QStringLiteral("mime/packages/Shelvarium.xml"))), kMimePackage);
}

namespace {

// What xdg-mime (through GIO, as on a GNOME desktop) says the type of the file at path is.
QString QueryFileType(const QString& path) {
    // The query inherits the test's environment, so it reads the temporary data folder set in
    // init.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("query"), QStringLiteral("filetype"), path});
    // On timeout the process is killed and a marker is returned, so the comparison fails with a
    // readable value rather than the test hanging.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("<xdg-mime did not finish>");
    }
    // Trimmed to drop the trailing newline of the tool's output.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

// Another program's MIME type claims *.shv in the user's database with a glob weight above the
// default: after the start a datafile is a Shelvarium datafile all the same.
void TestFileTypeRegistration::anotherTypesClaimGivesWay_data() {
    QTest::addColumn<QString>("weight"); // empty: no weight given, so the default of 50
    QTest::newRow("default weight") << QString();
    QTest::newRow("weight 80") << QStringLiteral("80");
    QTest::newRow("weight 99") << QStringLiteral("99");
}

void TestFileTypeRegistration::anotherTypesClaimGivesWay() {
    QFETCH(QString, weight);
    // The test fails rather than skips when a tool is missing, because the claim cannot be checked
    // without them.
    for (const char* tool : {"xdg-mime", "gio", "update-mime-database"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing; tools/setup.sh installs it")
                                .arg(QLatin1String(tool))));
    // With no weight the attribute is left out entirely, so the glob gets the default.
    const QByteArray weightAttribute =
        weight.isEmpty() ? QByteArray() : " weight=\"" + weight.toLatin1() + "\"";
    WriteBytes(data(QStringLiteral("mime/packages/Other.xml")),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"application/x-other-shv\">\n"
               "    <comment>Another program's file</comment>\n"
               "    <glob pattern=\"*.shv\"" +
                   weightAttribute +
                   "/>\n"
                   "  </mime-type>\n"
                   "</mime-info>\n");
    // Rebuilds the database with the other package alone, before any registration.
    QProcess update;
    update.start(QStringLiteral("update-mime-database"), {data(QStringLiteral("mime"))});
    QVERIFY(update.waitForFinished(20000));
    const QString datafile = dir_->filePath(QStringLiteral("catalogue.shv"));
    // Writes a small datafile with the .shv extension for xdg-mime to classify.
    WriteBytes(datafile, QByteArray("\x01\x00\x00\xff\xff", 5));
    // Precondition: the competing claim is in force before the registration.
    QCOMPARE(QueryFileType(datafile), QStringLiteral("application/x-other-shv"));

    // After the registration the answer must switch, so the package written with weight 100 has to
    // outrank the competing glob at 50, 80 or 99.
    QVERIFY(Register(QStringLiteral("/usr/lib/shelvarium/shelvarium")));
    QCOMPARE(QueryFileType(datafile), QStringLiteral("application/x-shelvarium"));
}

// No GUI application object is needed, because these tests only touch files and processes.
QTEST_GUILESS_MAIN(TestFileTypeRegistration)
#include "tst_filetyperegistration.moc"
