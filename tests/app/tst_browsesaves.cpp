// Looking around changes nothing that is saved: a catalogue with absent attributes and elements,
// every node of its tree clicked and every field searched in the window, saves byte for byte as
// it saves unbrowsed.
#include "support/TreeTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace apptest;

namespace {

// A disc without Root and fields, a Root and directories without containers or names, a file
// without text, a catalogue without title or memo.
const char* const kSparse =
    "<?xml version=\"1.0\"?><ShelvariumData LastDirectoryID=\"5\"><Discs>"
    "<Disc Title=\"bare\"/>"
    "<Disc Vendor=\"v\"><Root ID=\"1\"><Directories><Directory Name=\"a\" ID=\"2\"/>"
    "<Directory ID=\"3\"><Filenames><Filename Text=\"x.txt\"/><Filename/></Filenames>"
    "</Directory><Directory Name=\"c\" ID=\"4\"><Directories/><Filenames/></Directory>"
    "</Directories></Root></Disc>"
    "<Disc Memo=\"m\"><Root><Filenames><Filename Text=\"y\"/></Filenames></Root></Disc>"
    "</Discs></ShelvariumData>";

// The user searches for text in every field, answers Yes to each of questions and closes
// "Search done".
void Search(Session& s, const QString& text, int questions) {
    s.dialogs->QueueDialog("SearchDialogForm", [text](QDialog& dialog) {
        dialog.show();
        QTest::keyClicks(dialog.findChild<QLineEdit*>("SearchTextEdit"), text);
        for (const char* name :
             {"SearchInTitleCheckBox", "SearchInVendorCheckBox", "SearchInMemoCheckBox",
              "SearchInDirectoryCheckBox", "SearchInFilenameCheckBox"})
            dialog.findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
        QTest::mouseClick(dialog.findChild<QPushButton*>("SearchButton"), Qt::LeftButton);
        return dialog.result();
    });
    for (int i = 0; i < questions; ++i)
        s.dialogs->QueueAnswer(QMessageBox::Yes);
    s.dialogs->QueueAnswer(QMessageBox::Ok); // "Search done"
    s.Trigger("SearchAction");
}

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestBrowseSaves : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> s;

    // Starts the program with the sparse catalogue, lets browse look around, and saves as name.
    QByteArray SavedAfter(const QString& name, const std::function<void(MainWindow&)>& browse) {
        const QString path = s->Path("sparse.shv");
        WriteDatafile(LoadCatalogueFromBuffer(kSparse), QFile::encodeName(path).toStdString());
        MainWindow& form = s->StartShown(path);
        browse(form);
        const QString saved = s->Path(name);
        s->dialogs->QueueFileName(saved);
        s->Trigger("FileSaveAsAction");
        s->VerifyDialogsAnswered();
        s->End();
        return Bytes(saved);
    }

private slots:
    void init() { s = std::make_unique<Session>(); }
    void cleanup() { s.reset(); }

    void browsedAndSearchedSavesAsUnread() {
        const QByteArray unread = SavedAfter("unread.shv", [](MainWindow&) {});
        QByteArray browsed = SavedAfter("browsed.shv", [this](MainWindow& form) {
            QTreeView* tree = Tree(form);
            const std::vector<TreeNode> nodes = AllNodes(tree);
            QCOMPARE(int(nodes.size()), 3 + 3);
            for (const TreeNode& node : nodes) {
                Click(tree, node);
                QVERIFY(node->isSelected());
            }
            // A title hit shows the disc's absent Root, a name hit a directory, a file hit
            // the directory without a name; the last reads every field and finds nothing.
            Search(*s, QStringLiteral("bare"), 1);
            Search(*s, QStringLiteral("a"), 2);
            Search(*s, QStringLiteral("x.txt"), 1);
            Search(*s, QStringLiteral("nowhere"), 0);
            QCOMPARE(s->dialogs->MessageTexts().count(QStringLiteral("Search done")), 4);
        });
        QVERIFY(!unread.isEmpty());
        QCOMPARE(browsed, unread);
    }
};

SHELVARIUM_APP_TEST_MAIN(TestBrowseSaves)
#include "tst_browsesaves.moc"
