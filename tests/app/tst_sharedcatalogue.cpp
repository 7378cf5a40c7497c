// One catalogue opened by the window and written meanwhile by another program (shelvarium-cli,
// a second window): the window notices, loads the file again when it has no changes of its own,
// and otherwise merges on save, so that neither side's discs are lost.
#include "dialogs/MergeConflictDialog.h"
#include "support/TreeTestSupport.h"

#include <QLabel>
#include <QProcess>
#include <QTableWidget>

using namespace apptest;

namespace {

// The disc titles stored in a datafile, in its order.
QStringList DiscTitlesInFile(const QString& path) {
    CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
    QStringList titles;
    if (!doc)
        return {QStringLiteral("<unreadable>")};
    const pugi::xml_node discs = doc.DomNode().child("Discs");
    for (pugi::xml_node disc : discs.children("Disc"))
        titles << QString::fromUtf8(disc.attribute("Title").value());
    return titles;
}

// Every Root and Directory ID of a datafile, each once: false when one is given twice.
bool IDsUnique(const QString& path) {
    CatalogueView doc = ReadDatafile(QFile::encodeName(path).toStdString(), {});
    QSet<QString> seen;
    bool unique = true;
    const pugi::xpath_node_set ids = doc.DomNode().select_nodes("//Root/@ID | //Directory/@ID");
    for (const pugi::xpath_node& id : ids) {
        const QString text = QString::fromUtf8(id.attribute().value());
        unique = unique && !seen.contains(text);
        seen.insert(text);
    }
    return unique && !seen.isEmpty();
}

// shelvarium-cli run to its end in the current directory; its exit status.
int Cli(const QStringList& arguments) {
    QProcess cli;
    cli.start(QStringLiteral(SHELVARIUM_CLI), arguments);
    if (!cli.waitForFinished(60000)) {
        cli.kill();
        cli.waitForFinished();
        return -1;
    }
    if (cli.exitCode() != 0)
        qWarning("shelvarium-cli: %s", cli.readAllStandardError().constData());
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

FolderDisc Disc(const QString& folder, const char* title) {
    FolderDisc disc;
    disc.folder = folder;
    disc.title = QString::fromUtf8(title);
    return disc;
}

QString Notice(const MainWindow& form) {
    return form.findChild<QLabel*>(QStringLiteral("DatafileNoticeLabel"))->text();
}

// The conflict question answered with choice (a row's "Keep ..." text) for every row, or
// cancelled when choice is empty; the rows' disc texts are put into rows.
ScriptedDialogService::DialogScript AnswerConflicts(const QString& choice, QStringList* rows) {
    return [choice, rows](QDialog& dialog) {
        auto& conflicts = static_cast<MergeConflictDialog&>(dialog);
        for (int row = 0; row < conflicts.ConflictTable()->rowCount(); ++row) {
            if (rows)
                *rows << conflicts.ConflictTable()->item(row, 0)->text();
            if (!choice.isEmpty())
                conflicts.Choice(row)->setCurrentText(choice);
        }
        return choice.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
}

} // namespace

class TestSharedCatalogue : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;
    QString cat_;   // the datafile
    QString tree_;  // a folder read as a disc
    QString other_; // another one

private slots:
    void init() {
        s = std::make_unique<Session>();
        cat_ = s->Path(QStringLiteral("cat.shv"));
        tree_ = s->Path(QStringLiteral("tree"));
        other_ = s->Path(QStringLiteral("other"));
        MakeDir(tree_ + QStringLiteral("/x/y"));
        MakeFile(tree_ + QStringLiteral("/x/y/y.txt"));
        MakeFile(tree_ + QStringLiteral("/top.txt"));
        MakeDir(other_ + QStringLiteral("/o"));
        MakeFile(other_ + QStringLiteral("/o/o.txt"));
    }
    void cleanup() {
        if (s)
            s->VerifyDialogsAnswered();
        s.reset();
    }

    // The window adds a disc and saves while the tool has added one to the same file: the file
    // ends with every disc, whichever came first.
    void saveKeepsTheOtherProgramsDisc_data() {
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("tool first, then the window's disc") << false;
        QTest::newRow("window's disc first, then the tool") << true;
    }
    void saveKeepsTheOtherProgramsDisc() {
        QFETCH(bool, windowFirst);
        QCOMPARE(Cli({"add", cat_, tree_, "--title", "First"}), 0);
        MainWindow& form = s->StartShown(cat_);
        if (windowFirst)
            AddFolder(*s, Disc(other_, "FromWindow"));
        QCOMPARE(Cli({"add", cat_, other_, "--title", "FromCLI"}), 0);
        if (!windowFirst)
            AddFolder(*s, Disc(other_, "FromWindow"));
        QVERIFY(form.Session().Modified());
        s->Trigger("FileSaveAction");
        QCOMPARE(DiscTitlesInFile(cat_), QStringList({"First", "FromCLI", "FromWindow"}));
        QVERIFY(IDsUnique(cat_));
        QVERIFY(!form.Session().Modified());
        // The window shows what was saved.
        QCOMPARE(TopLevelTexts(Tree(form)), QStringList({"First", "FromCLI", "FromWindow"}));
        // Saving again finds the file as this window wrote it: nothing more to merge.
        AddFolder(*s, Disc(tree_, "Again"));
        s->Trigger("FileSaveAction");
        QCOMPARE(DiscTitlesInFile(cat_), QStringList({"First", "FromCLI", "FromWindow", "Again"}));
    }

    // Without changes of its own the window loads the file again when another program saved
    // it, keeping the disc and folder that were selected.
    void unmodifiedWindowReloadsKeepingTheSelection() {
        QCOMPARE(Cli({"add", cat_, other_, "--title", "A"}), 0);
        QCOMPARE(Cli({"add", cat_, tree_, "--title", "B"}), 0);
        MainWindow& form = s->StartShown(cat_);
        QTreeView* tree = Tree(form);
        Click(tree, Node(tree, {"B", "x", "y"}));
        QCOMPARE(FileList(form), QStringList({"y.txt"}));
        QVERIFY(!form.Session().Modified());

        QCOMPARE(Cli({"add", cat_, other_, "--title", "C"}), 0);
        // The watch (or, failing that, the next activation) notices the save.
        QTRY_VERIFY_WITH_TIMEOUT(TopLevelTexts(tree).contains(QStringLiteral("C")), 10000);
        QVERIFY(Notice(form).contains(QStringLiteral("loaded again")));
        QCOMPARE(PathOf(CurrentNode(tree)), QStringList({"B", "x", "y"}));
        QCOMPARE(FileList(form), QStringList({"y.txt"}));
        QCOMPARE(QString::fromUtf8(form.Session().CurrentDisc().Title()), QStringLiteral("B"));
        QVERIFY(!form.Session().Modified());
    }

    // With changes of its own the window says that the save will merge, and loads nothing.
    void modifiedWindowAnnouncesTheMerge() {
        QCOMPARE(Cli({"add", cat_, other_, "--title", "A"}), 0);
        MainWindow& form = s->StartShown(cat_);
        AddFolder(*s, Disc(tree_, "Mine"));
        QCOMPARE(Cli({"add", cat_, other_, "--title", "Theirs"}), 0);
        form.CheckDatafileOnDisk();
        QVERIFY(Notice(form).contains(QStringLiteral("will merge")));
        QCOMPARE(TopLevelTexts(Tree(form)), QStringList({"A", "Mine"}));
        QVERIFY(form.Session().Modified());
    }

    // Both sides changed one disc: one question before anything is written, whose answer
    // decides what the file holds; Cancel writes nothing and keeps the window's changes.
    void conflictIsAskedBeforeWriting_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("discs");
        QTest::addColumn<bool>("savedTheirsRescan");
        QTest::newRow("keep mine") << "Keep mine" << QStringList{"Mine"} << false;
        QTest::newRow("keep theirs") << "Keep theirs" << QStringList{"First"} << true;
        QTest::newRow("keep both") << "Keep both" << QStringList{"First", "Mine"} << true;
        QTest::newRow("cancel") << "" << QStringList{"First"} << true;
    }
    void conflictIsAskedBeforeWriting() {
        QFETCH(QString, choice);
        QFETCH(QStringList, discs);
        QFETCH(bool, savedTheirsRescan);
        QCOMPARE(Cli({"add", cat_, tree_, "--title", "First"}), 0);
        MainWindow& form = s->StartShown(cat_);
        Click(Tree(form), Node(Tree(form), {"First"}));
        s->dialogs->QueueDialog("DiscDialogForm", [](QDialog& d) {
            d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(QStringLiteral("Mine"));
            d.findChild<QPushButton*>("OkButton")->click();
            return d.result();
        });
        s->Trigger("DiscInfoAction");
        // Meanwhile the tool reads the disc's folder again, with a new file in it.
        MakeFile(tree_ + QStringLiteral("/new.txt"));
        QCOMPARE(Cli({"rescan", cat_, "First", tree_}), 0);
        const QByteArray theirs = [&] {
            QFile f(cat_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        QStringList rows;
        s->dialogs->QueueDialog("MergeConflictDialog", AnswerConflicts(choice, &rows));
        s->Trigger("FileSaveAction");
        QCOMPARE(rows, QStringList({"Mine"}));
        QCOMPARE(DiscTitlesInFile(cat_), discs);
        QVERIFY(IDsUnique(cat_));
        if (choice.isEmpty()) {
            QFile f(cat_);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), theirs);
            QVERIFY(form.Session().Modified());
            QCOMPARE(TopLevelTexts(Tree(form)), QStringList({"Mine"}));
            return;
        }
        QVERIFY(!form.Session().Modified());
        QCOMPARE(TopLevelTexts(Tree(form)), discs);
        // Theirs is the rescanned disc, with the new file among its root's names.
        CatalogueView doc = ReadDatafile(QFile::encodeName(cat_).toStdString(), {});
        const pugi::xml_node first = doc.DomNode().child("Discs").child("Disc");
        bool hasNew = false;
        for (pugi::xml_node name : first.child("Root").child("Filenames").children("Filename"))
            hasNew = hasNew || std::string_view(name.attribute("Text").value()) == "new.txt";
        QCOMPARE(hasNew, savedTheirsRescan);
    }

    // What is on disk now is no catalogue: the save asks, and each answer does what it says.
    void unmergeableFileIsNeverReplacedSilently_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("overwritten");
        QTest::newRow("overwrite") << int(QMessageBox::Yes) << true;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false;
    }
    void unmergeableFileIsNeverReplacedSilently() {
        QFETCH(int, answer);
        QFETCH(bool, overwritten);
        QCOMPARE(Cli({"add", cat_, tree_, "--title", "First"}), 0);
        MainWindow& form = s->StartShown(cat_);
        AddFolder(*s, Disc(other_, "Mine"));
        // Another program leaves a half-written file behind.
        {
            QFile f(cat_);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray bytes = f.readAll();
            QVERIFY(f.resize(bytes.size() / 2));
        }
        const QByteArray broken = [&] {
            QFile f(cat_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        s->dialogs->QueueAnswer(QMessageBox::StandardButton(answer));
        s->Trigger("FileSaveAction");
        const MessageRequest& asked = s->dialogs->Messages().constLast();
        QVERIFY(asked.text.contains(QStringLiteral("cannot be merged")));
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (overwritten) {
            QCOMPARE(DiscTitlesInFile(cat_), QStringList({"First", "Mine"}));
            QVERIFY(!form.Session().Modified());
        } else {
            QFile f(cat_);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), broken);
            QVERIFY(form.Session().Modified());
        }
    }

    // Two windows on one file, each adding its own discs and saving in turn: none is lost.
    void twoWindowsSavingInTurnLoseNothing() {
        QCOMPARE(Cli({"add", cat_, tree_, "--title", "Start"}), 0);
        MainWindow& first = s->StartShown(cat_);
        auto dialogs = std::make_unique<ScriptedDialogService>();
        ScriptedDialogService* secondDialogs = dialogs.get();
        MainWindowSetup setup;
        setup.Dialogs = std::move(dialogs);
        setup.SettingsDirectory = s->settingsDirectory;
        setup.AddDialogEnvironment = s->environment;
        MainWindow second({cat_}, std::move(setup));
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));

        const auto addAndSave = [&](MainWindow& form, ScriptedDialogService& answers,
                                    const QString& title) {
            answers.QueueDialog("AddTreeDialogForm", [&](QDialog& d) {
                d.findChild<QRadioButton*>("CustomDirectoryRadioButton")->setChecked(true);
                d.findChild<QComboBox*>("RootFromHistoryComboBox")->setEditText(other_);
                d.findChild<QLineEdit*>("TitleLabeledEdit")->setText(title);
                d.findChild<QPushButton*>("AddButton")->click();
                return d.result();
            });
            form.findChild<QAction*>(QStringLiteral("DiscAddAction"))->trigger();
            QTRY_VERIFY(!form.Working()); // the read, on its worker
            form.findChild<QAction*>(QStringLiteral("FileSaveAction"))->trigger();
            QTRY_VERIFY(!form.Working());
        };
        QStringList expected{QStringLiteral("Start")};
        for (int round = 1; round <= 20; ++round) {
            addAndSave(first, *s->dialogs, QStringLiteral("One %1").arg(round));
            addAndSave(second, *secondDialogs, QStringLiteral("Two %1").arg(round));
            expected << QStringLiteral("One %1").arg(round) << QStringLiteral("Two %1").arg(round);
        }
        QStringList saved = DiscTitlesInFile(cat_);
        QCOMPARE(saved.size(), expected.size());
        saved.sort();
        expected.sort();
        QCOMPARE(saved, expected);
        QVERIFY(IDsUnique(cat_));
        QVERIFY(secondDialogs->Unexpected().isEmpty());
        QVERIFY(!first.Session().Modified() || !second.Session().Modified());
    }
};

QTEST_MAIN(TestSharedCatalogue)
#include "tst_sharedcatalogue.moc"
