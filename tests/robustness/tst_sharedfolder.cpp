// Processes that meet in one current directory, as two windows started from a file manager do
// (both in $HOME) or a window and shelvarium-cli: each load and save passes its XML through
// "Shelvarium.tmp" there, and none may ever read or write another's catalogue.
#include "ChildProcess.h"
#include "catalogue/ShelvariumData.h"
#include "catalogue/ShelvariumDatafile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <string>

using namespace shelvarium;
using robustness::Child;

namespace {

// Each driver child runs this many load-and-save rounds; the tests wait for its "round 20" line
// and expect its catalogue's final title to be the prefix followed by 20.
constexpr int kRounds = 20;

// A catalogue large enough that its loads and saves overlap with another process's.
void WriteCatalogue(const QString& path, const std::string& title) {
    CatalogueView doc = CreateCatalogue();
    doc.SetTitle(title);
    DiscView disc = doc.Discs().Append();
    disc.SetTitle(title + " disc");
    disc.Root().SetID("1");
    // 300 directories of 40 files give 12,000 file names, so each load and save lasts long enough
    // to overlap with the other process's.
    for (int d = 0; d < 300; ++d) {
        DirectoryView dir = disc.Root().Directories().Append();
        dir.SetName(title + " directory " + std::to_string(d));
        dir.SetID(std::to_string(d + 2));
        for (int f = 0; f < 40; ++f)
            dir.Filenames().Append().SetText(title + " file " + std::to_string(f));
    }
    doc.SetLastDirectoryID("301");
    WriteDatafile(doc, QFile::encodeName(path).toStdString());
}

// The title of the catalogue in a datafile, and whether every name in it belongs to that
// catalogue ("prefix" the title without its round number).
QString Inflated(const QString& path, const std::string& prefix) {
    try {
        CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
        if (!doc)
            return QStringLiteral("(broken)");
        const DiscView disc = doc.Discs().Disc(0);
        // Only the disc count, the disc title, the directory count and the last directory's name
        // are checked, so a catalogue carrying the other process's names there reads as "(mixed)"
        // even when its title looks right.
        if (doc.Discs().ItemCount() != 1 || disc.Title() != prefix + " disc" ||
            disc.Root().Directories().ItemCount() != 300 ||
            disc.Root().Directories().Directory(299).Name() != prefix + " directory 299")
            return QStringLiteral("(mixed)");
        // The title is converted with its explicit size rather than relying on a terminator.
        return QString::fromUtf8(doc.Title().data(), qsizetype(doc.Title().size()));
    } catch (const std::exception& e) {
        // An exception while reading gives "(broken) " plus its message, so the QCOMPARE failure
        // shows why the datafile could not be read.
        return QStringLiteral("(broken) ") + QString::fromUtf8(e.what());
    }
}

} // namespace

// Every child gets home_ as its home, prepared once in initTestCase, while each test makes its own
// folder as the shared working directory.
class TestSharedFolder : public QObject {
    Q_OBJECT

    QTemporaryDir home_;

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(robustness::PrepareHome(home_.path()));
    }

    // Two windows, each saving its catalogue and loading it back 20 times.
    void twoPrograms() {
        QTemporaryDir folder;
        const QString a = folder.filePath(QStringLiteral("a.shv"));
        const QString b = folder.filePath(QStringLiteral("b.shv"));
        WriteCatalogue(a, "A");
        WriteCatalogue(b, "B");
        const QString rounds = QString::number(kRounds);
        Child first(QStringLiteral(DRIVER),
                    {QStringLiteral("cycle"), a, QStringLiteral("A"), rounds}, folder.path(),
                    home_.path());
        Child second(QStringLiteral(DRIVER),
                     {QStringLiteral("cycle"), b, QStringLiteral("B"), rounds}, folder.path(),
                     home_.path());
        // Both children are started before either is waited on, so their rounds run at the same
        // time.
        QVERIFY(first.Started() && second.Started());
        const QByteArray last = "round " + QByteArray::number(kRounds);
        // The children get up to three minutes to print "round 20"; on timeout, the child's last
        // line becomes the failure message.
        QVERIFY2(first.WaitForLine(last, std::chrono::minutes(3)), first.LastLine().constData());
        QVERIFY2(second.WaitForLine(last, std::chrono::minutes(3)), second.LastLine().constData());
        // Wait returns a raw wait status, so it is decoded with WIFEXITED and WEXITSTATUS, and a
        // child killed by a signal fails.
        const int statusA = first.Wait();
        const int statusB = second.Wait();
        QVERIFY2(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0,
                 qPrintable(QString::number(statusA)));
        QVERIFY2(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0,
                 qPrintable(QString::number(statusB)));
        QCOMPARE(Inflated(a, "A"), QStringLiteral("A %1").arg(kRounds));
        QCOMPARE(Inflated(b, "B"), QStringLiteral("B %1").arg(kRounds));
        QVERIFY(!QFile::exists(folder.filePath(QLatin1String(kTemporaryFileName))));
    }

    // A window saving and loading its catalogue while shelvarium-cli packs and prints another
    // in the same folder, 20 rounds each.
    void programAndCli() {
        QTemporaryDir folder;
        const QString a = folder.filePath(QStringLiteral("a.shv"));
        const QString b = folder.filePath(QStringLiteral("b.shv"));
        const QString xml = folder.filePath(QStringLiteral("b.xml"));
        WriteCatalogue(a, "A");
        WriteCatalogue(b, "B");
        {
            // "cat" prints b's catalogue as XML, which is kept in b.xml so that "pack" can rebuild
            // b from it in every round.
            Child cat(QStringLiteral(CLI), {QStringLiteral("cat"), b}, folder.path(), home_.path());
            QByteArray text;
            QVERIFY(cat.Started());
            text = cat.ReadAll(std::chrono::minutes(1));
            QCOMPARE(cat.Wait(), 0);
            QFile f(xml);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        Child window(QStringLiteral(DRIVER),
                     {QStringLiteral("cycle"), a, QStringLiteral("A"), QString::number(kRounds)},
                     folder.path(), home_.path());
        QVERIFY(window.Started());
        // Each round runs pack and then cat to completion while the window keeps cycling, and the
        // window is only waited for after the loop.
        for (int round = 1; round <= kRounds; ++round) {
            Child pack(QStringLiteral(CLI), {QStringLiteral("pack"), xml, b}, folder.path(),
                       home_.path());
            QVERIFY(pack.Started());
            QCOMPARE(pack.Wait(), 0);
            Child cat(QStringLiteral(CLI), {QStringLiteral("cat"), b}, folder.path(), home_.path());
            QVERIFY(cat.Started());
            const QByteArray text = cat.ReadAll(std::chrono::minutes(1));
            QCOMPARE(cat.Wait(), 0);
            // B's title and last directory must be present and no name of A, or the round number
            // and output size are reported.
            QVERIFY2(text.contains("Title=\"B\"") && text.contains("B directory 299") &&
                         !text.contains("A directory"),
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(text.size())));
        }
        const QByteArray last = "round " + QByteArray::number(kRounds);
        QVERIFY2(window.WaitForLine(last, std::chrono::minutes(3)), window.LastLine().constData());
        const int status = window.Wait();
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                 qPrintable(QString::number(status)));
        QCOMPARE(Inflated(a, "A"), QStringLiteral("A %1").arg(kRounds));
        // b's title stays "B" because each pack rebuilds it from the XML taken before the window
        // started.
        QCOMPARE(Inflated(b, "B"), QStringLiteral("B"));
    }
};

QTEST_GUILESS_MAIN(TestSharedFolder)

#include "tst_sharedfolder.moc"
