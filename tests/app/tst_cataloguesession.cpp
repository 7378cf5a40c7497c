// The catalogue session on its own, with a window that only records what it is asked: the
// modified flag and its signal, New, the open of a datafile that fails, the save question.
#include "app/CatalogueSession.h"
#include "catalogue/ShelvariumDatafile.h"
#include "dialogs/MemoText.h"
#include "support/ScriptedDialogService.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace shelvarium;

class TestCatalogueSession : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_; // a fresh one for every test
    QString previousDir_;
    QStringList asked_; // what the session asked of its window, in order
    std::unique_ptr<ScriptedDialogService> dialogs_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<CatalogueSession> session_;

    QString Path(const char* name) const { return QDir(dir_->path()).filePath(name); }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(dir_->path()); // "Shelvarium.tmp" goes here
        asked_.clear();
        dialogs_ = std::make_unique<ScriptedDialogService>();
        window_ = std::make_unique<QWidget>();
        CatalogueSessionHost host;
        host.Window = window_.get();
        host.Dialogs = dialogs_.get();
        host.ShowStatus = [this](const QString& text) { asked_ << "status " + text; };
        host.UpdateCaption = [this] { asked_ << "caption"; };
        host.ClearFileList = [this] { asked_ << "clear files"; };
        host.RebuildTree = [this] {
            asked_ << "rebuild";
            session_->SetModified(true); // as the window's rebuild does
        };
        session_ = std::make_unique<CatalogueSession>(std::move(host));
    }
    void cleanup() {
        QVERIFY2(dialogs_->Unexpected().isEmpty(), qPrintable(dialogs_->Unexpected().join('|')));
        QVERIFY2(dialogs_->Unused().isEmpty(), qPrintable(dialogs_->Unused().join('|')));
        session_.reset();
        QDir::setCurrent(previousDir_);
        dir_.reset();
    }

    // Every SetModified is signalled, also one that repeats the value: Save follows it even
    // after a long operation switched Save off.
    void everySetModifiedIsSignalled() {
        QSignalSpy spy(session_.get(), &CatalogueSession::ModifiedSet);
        for (bool value : {true, true, false})
            session_->SetModified(value);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), true);
        QCOMPARE(spy.at(2).at(0).toBool(), false);
        QVERIFY(!session_->Modified());
    }

    void newCatalogue() {
        session_->SetFileName(Path("old.shv"));
        session_->New();
        QCOMPARE(asked_, (QStringList{"clear files", "caption", "rebuild"}));
        QVERIFY(session_->FileName().isEmpty());
        QCOMPARE(FromDocument(session_->Document().Title()), QStringLiteral("Untitled"));
        QVERIFY(session_->Document().LastDirectoryID().empty());
        QCOMPARE(session_->Document().Discs().ItemCount(), std::size_t(0));
        QVERIFY(!session_->CurrentDisc());
        QVERIFY(session_->Modified());
    }

    // A file that does not decompress: reported, and the catalogue, its name and its state are
    // the ones from before.
    void openThatFailsKeepsTheCatalogue() {
        session_->New();
        const CatalogueView before = session_->Document();
        QFile empty(Path("empty.shv"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        asked_.clear();
        dialogs_->QueueAnswer(QMessageBox::Ok);
        int opened = -1;
        session_->OpenDatafile(Path("empty.shv"), [&](bool ok) { opened = ok; });
        QCOMPARE(opened, 0);
        QCOMPARE(dialogs_->MessageTexts(), QStringList{"Error reading Shelvarium datafile."});
        QCOMPARE(asked_, (QStringList{"status Loading datafile...", "status "}));
        QVERIFY(session_->FileName().isEmpty());
        QVERIFY(session_->Document() == before);
        QVERIFY(session_->Modified());
    }

    // Open takes the first disc as the current one, rebuilds and leaves the catalogue clean.
    void openDatafile() {
        CatalogueView doc = CreateCatalogue();
        doc.SetTitle("Archive");
        for (const char* title : {"First", "Second"}) {
            DiscView disc = doc.Discs().Append();
            disc.SetTitle(title);
        }
        WriteDatafile(doc, QFile::encodeName(Path("a.shv")).toStdString());
        int opened = -1;
        session_->OpenDatafile(Path("a.shv"), [&](bool ok) { opened = ok; });
        QCOMPARE(opened, 1);
        QCOMPARE(asked_,
                 (QStringList{"status Loading datafile...", "status ", "caption", "rebuild"}));
        QCOMPARE(session_->FileName(), Path("a.shv"));
        QCOMPARE(FromDocument(session_->CurrentDisc().Title()), QStringLiteral("First"));
        QVERIFY(!session_->Modified());
    }

    // Yes saves (an unnamed catalogue through Save As), No drops the changes, Cancel stops.
    void saveQuestion_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<bool>("saved");
        QTest::newRow("Yes") << QMessageBox::Yes << true << true;
        QTest::newRow("No") << QMessageBox::No << true << false;
        QTest::newRow("Cancel") << QMessageBox::Cancel << false << false;
    }
    void saveQuestion() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, goOn);
        QFETCH(bool, saved);
        session_->New();
        dialogs_->QueueAnswer(answer);
        if (saved)
            dialogs_->QueueFileName(Path("new.shv"));
        int wentOn = -1;
        session_->QuerySaveChanges([&](bool ok) { wentOn = ok; });
        QCOMPARE(wentOn, int(goOn));
        QCOMPARE(QFile::exists(Path("new.shv")), saved);
        QCOMPARE(session_->Modified(), !saved);
        QCOMPARE(session_->FileName(), saved ? Path("new.shv") : QString());
        // A clean catalogue is not asked about.
        if (saved) {
            wentOn = -1;
            session_->QuerySaveChanges([&](bool ok) { wentOn = ok; });
            QCOMPARE(wentOn, 1);
        }
    }
};

QTEST_MAIN(TestCatalogueSession)
#include "tst_cataloguesession.moc"
