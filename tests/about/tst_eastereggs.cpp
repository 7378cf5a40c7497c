/*
 * Tests the easter-eggs window. One group checks how it is built: its object name and title, three
 * tab pages in a fixed creation order, and an author page with a picture and an italic signature.
 * Another checks how FillPages turns two base addresses and a product id into a nine-line memo and
 * a download address. A third checks that clicking the download label hands that address to the
 * opener unchanged. The last checks that a page moved to another parent is still freed when the
 * form is destroyed. Each test builds its own window.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

#include "OpenerSpy.h"
#include "about/EasterEggs.h"
#include "about/HyperlinkLabel.h"
#include "about/MakerInfo.h"

using namespace shelvarium;

namespace {

const QString SiteBase = QStringLiteral("http://site.example.net/");
const QString SoftwareBase = QStringLiteral("http://site.example.net/software");

// Returns an empty list when the memo is missing, so a comparison fails instead of crashing.
// Splitting on newline gives an empty first entry when the text starts with a line break, which is
// why the expected lists begin with an empty string.
QStringList MemoLines(EasterEggsWindow& form) {
    auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("LinksMemo"));
    return memo == nullptr ? QStringList() : memo->toPlainText().split(QLatin1Char('\n'));
}

} // namespace

class TestEasterEggs : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function. The expected download label text carries this display name
    // ("My Tools", with a space), not the product id passed to FillPages.
    void init() { QGuiApplication::setApplicationDisplayName(QStringLiteral("My Tools")); }
    void pagesAreNamedByTheirWordsInCreationOrder();
    void authorPageShowsPictureAndSignature();
    void fillPagesForMyTools();
    void otherProgramsUseTheirOwnNames_data();
    void otherProgramsUseTheirOwnNames();
    void downloadLabelClickOpensAddressUnchanged();
    void movedOutPageIsFreedWithTheForm();
};

void TestEasterEggs::pagesAreNamedByTheirWordsInCreationOrder() {
    EasterEggsWindow form;
    QCOMPARE(form.objectName(), QStringLiteral("EasterEggsForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Easter Eggs"));

    QStringList panels;
    // Components() yields guarded pointers. A freed entry gives null from data(), and qobject_cast
    // of null is null, so such entries are skipped.
    for (const QPointer<QObject>& component : form.Components()) {
        if (auto* panel = qobject_cast<PanelFrame*>(component.data())) {
            panels.append(panel->objectName());
            // Each page sits alone in its own tab sheet of the page control.
            QVERIFY(qobject_cast<TabPage*>(panel->parentWidget()) != nullptr);
        }
    }
    const QStringList expected = {
        QString::fromUtf8(maker::AuthorPageWord) + QStringLiteral("Panel"),
        QString::fromUtf8(maker::LinksPageWord) + QStringLiteral("Panel"),
        QString::fromUtf8(maker::DownloadPageWord) + QStringLiteral("Panel"),
    };
    QCOMPARE(panels, expected);

    // The words themselves: letters only, of six, three and six letters.
    const QList<int> lengths = {6, 3, 6};
    for (int i = 0; i < expected.size(); ++i) {
        // chopped(5) strips the five-letter "Panel" suffix, leaving the page word. toUpper lets
        // the A–Z check accept words written in either case.
        const QString word = expected[i].chopped(5).toUpper();
        QCOMPARE(word.size(), lengths[i]);
        for (QChar c : word)
            QVERIFY2(c >= QLatin1Char('A') && c <= QLatin1Char('Z'), qPrintable(word));
    }
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    QVERIFY(pages != nullptr);
    // One tab per panel found above.
    QCOMPARE(pages->count(), 3);
}

void TestEasterEggs::authorPageShowsPictureAndSignature() {
    EasterEggsWindow form;
    auto* image = form.findChild<QLabel*>(QStringLiteral("Image1"));
    QVERIFY(image != nullptr);
    const QPixmap picture = image->pixmap();
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(320, 150));
    auto* label2 = form.findChild<QLabel*>(QStringLiteral("Label2"));
    auto* label1 = form.findChild<QLabel*>(QStringLiteral("Label1"));
    QVERIFY(label1 != nullptr && label2 != nullptr);
    QCOMPARE(label2->text(), QStringLiteral("This software is made by"));
    QCOMPARE(label1->text(), QString::fromUtf8(maker::AuthorName));
    QVERIFY(label1->font().italic() && label2->font().italic());
}

void TestEasterEggs::fillPagesForMyTools() {
    EasterEggsWindow form;
    form.FillPages(SiteBase, SoftwareBase, QStringLiteral("MyTools"));

    // The product id is lowercased in the address, so "MyTools" becomes "mytools".
    QCOMPARE(form.DownloadAddress, SoftwareBase + QStringLiteral("/download/mytools.zip"));
    const QStringList expected = {
        QString(),
        QStringLiteral("Information:"),
        SoftwareBase + QStringLiteral("/mytools.htm"),
        QString(),
        QStringLiteral("Screenshot:"),
        SiteBase + QStringLiteral("images/software_mytools.jpg"),
        QString(),
        QStringLiteral("Download:"),
        form.DownloadAddress,
    };
    // Three groups, each of a blank line, a heading and an address.
    QCOMPARE(MemoLines(form), expected);

    auto* download = form.findChild<QLabel*>(QStringLiteral("DownloadNowLabel"));
    QVERIFY(download != nullptr);
    QCOMPARE(download->text(),
             QStringLiteral("Click here to download the latest version of My Tools."));

    // A second fill replaces the lines instead of adding to them.
    form.FillPages(SiteBase, SoftwareBase, QStringLiteral("MyTools"));
    QCOMPARE(MemoLines(form), expected);
}

void TestEasterEggs::otherProgramsUseTheirOwnNames_data() {
    QTest::addColumn<QString>("productId");
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("download");
    // Each row lists the name used in each of the three addresses. DiscPilot uses a different name
    // only for the information page. TinyClock uses "clock" for all three. The program's own id is
    // simply lowercased.
    QTest::newRow("first key: information only")
        << QStringLiteral("DiscPilot") << QStringLiteral("discpilot-classic")
        << QStringLiteral("discpilot") << QStringLiteral("discpilot");
    QTest::newRow("second key: all three") << QStringLiteral("TinyClock") << QStringLiteral("clock")
                                           << QStringLiteral("clock") << QStringLiteral("clock");
    QTest::newRow("this program") << QStringLiteral("Shelvarium") << QStringLiteral("shelvarium")
                                  << QStringLiteral("shelvarium") << QStringLiteral("shelvarium");
}

void TestEasterEggs::otherProgramsUseTheirOwnNames() {
    QFETCH(QString, productId);
    QFETCH(QString, information);
    QFETCH(QString, picture);
    QFETCH(QString, download);
    EasterEggsWindow form;
    form.FillPages(SiteBase, SoftwareBase, productId);
    const QStringList lines = MemoLines(form);
    // With nine lines, the addresses sit at indices 2, 5 and 8.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[2], SoftwareBase + QLatin1Char('/') + information + QStringLiteral(".htm"));
    QCOMPARE(lines[5],
             SiteBase + QStringLiteral("images/software_") + picture + QStringLiteral(".jpg"));
    QCOMPARE(form.DownloadAddress,
             SoftwareBase + QStringLiteral("/download/") + download + QStringLiteral(".zip"));
    QCOMPARE(lines[8], form.DownloadAddress);
}

void TestEasterEggs::downloadLabelClickOpensAddressUnchanged() {
    EasterEggsWindow form;
    // The base addresses contain a space, so the test shows the opened string is neither
    // percent-encoded nor otherwise rewritten.
    form.FillPages(QStringLiteral("https://x.example.org/a b/"),
                   QStringLiteral("https://x.example.org/a b/software"), QStringLiteral("MyTools"));
    form.resize(340, 170);
    form.show();
    auto* download = form.findChild<QLabel*>(QStringLiteral("DownloadNowLabel"));
    QVERIFY(download != nullptr);
    // Index 2 is the download page, the third panel in creation order. It must be the current tab
    // so the label is visible and can receive the click.
    form.findChild<QTabWidget*>(QStringLiteral("PageControl1"))->setCurrentIndex(2);
    // Mouse events only reach the label once the window is actually exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(download->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(download->font().underline() && download->font().bold());

    OpenerSpy spy;
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(spy.targets, QStringList{QStringLiteral(
                              "https://x.example.org/a b/software/download/mytools.zip")});
    // Not a link label: hovering leaves its look alone.
    QTest::mouseMove(download);
    QVERIFY(download->font().underline());
    // The label keeps its navy colour after hovering, unlike link labels, which turn blue.
    QCOMPARE(download->palette().color(QPalette::WindowText), QColor(0, 0, 128));
}

// Checks that the form frees its pages through something other than plain Qt parent ownership.
void TestEasterEggs::movedOutPageIsFreedWithTheForm() {
    QWidget host;
    QPointer<PanelFrame> page;
    {
        EasterEggsWindow form;
        page = form.findChild<PanelFrame*>(QString::fromUtf8(maker::LinksPageWord) +
                                           QStringLiteral("Panel"));
        QVERIFY(page != nullptr);
        // After reparenting, the form's Qt child list no longer holds the page. So only the form's
        // own bookkeeping can delete it when the form goes out of scope, which also empties host.
        page->setParent(&host);
    }
    QVERIFY(page.isNull());
    QVERIFY(host.children().isEmpty());
}

QTEST_MAIN(TestEasterEggs)
#include "tst_eastereggs.moc"
