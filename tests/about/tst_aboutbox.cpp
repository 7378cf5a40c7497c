/*
 * Qt tests of the about box: its version text, title sizing and product id, its links, its modal
 * showing through ShowAbout, its fades, and the typed words that switch its pages. Box-level
 * checks use NewShownBox, which shows a filled box directly. Checks of the modal flow use
 * ShowAboutAndRun, which posts a polling timer and a watchdog before the blocking ShowAbout call,
 * so the test's action runs while the box waits for dismissal. OpenerSpy replaces the target
 * opener, so clicked links are recorded rather than opened. init gives each test a display name
 * and a shown main window, and cleanup restores the version reader and checks that no about box
 * outlives the test.
 */
#include <functional>
#include <stdexcept>
#include <tuple>

#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "OpenerSpy.h"
#include "about/AboutBox.h"
#include "about/EasterEggs.h"
#include "about/HyperlinkLabel.h"
#include "about/MakerInfo.h"

using namespace shelvarium;

namespace {

// A page panel's object name is its word followed by "Panel". For example, "Foo" gives "FooPanel".
QString PageName(const char* word) {
    return QString::fromUtf8(word) + QStringLiteral("Panel");
}

// Returns only a visible box, so a box that ShowAbout has not shown yet, or has already hidden,
// yields nullptr.
AboutBox* FindShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<AboutBox*>(widget);
        if (box != nullptr && box->isVisible())
            return box;
    }
    return nullptr;
}

// Counts hidden boxes too, so a result of 0 proves that every box was deleted, not just closed.
int CountBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<AboutBox*>(widget) != nullptr ? 1 : 0;
    return count;
}

// What happened while ShowAbout was waiting.
struct Visit {
    // Stays false when the box never reached the waiting state.
    bool ran = false;
    bool watchdogFired = false;
    bool mainWindowDisabled = false;
    // The box's opacity when the action ran. -1 means the action never ran.
    int alpha = -1;
    // The first result reported through ModalResultChanged. Later changes are ignored, so a
    // watchdog cancel after the action cannot mask the result the action caused.
    int firstResult = AboutBox::mrNone;
};

// Calls ShowAbout and runs action on the box once the box waits for its dismissal. A watchdog
// cancels a box that the action left up, so a failing test cannot hang.
void ShowAboutAndRun(QWidget* mainWindow, bool hideDonation, Visit& visit,
                     const std::function<void(AboutBox*)>& action) {
    // Owns the timers. It is destroyed when this function returns, which cancels a pending
    // watchdog or retry, so their reference captures never outlive the locals they point to.
    QObject context;
    // The box takes events while it waits for the screen before its fade in; the action waits
    // until the box waits for its dismissal.
    std::function<void()> whenWaiting = [&] {
        AboutBox* box = FindShownBox();
        // With no box shown yet, the callback gives up without rescheduling. The action then never
        // runs, visit.ran stays false, and the watchdog ends the wait.
        if (box == nullptr)
            return;
        // Retries every millisecond while the fade in is still running and nothing has dismissed
        // the box.
        if (box->AlphaBlendValue() != 255 && box->ModalResult() == AboutBox::mrNone) {
            QTimer::singleShot(1, &context, whenWaiting);
            return;
        }
        visit.ran = true;
        visit.mainWindowDisabled = mainWindow != nullptr && !mainWindow->isEnabled();
        visit.alpha = box->AlphaBlendValue();
        // The connection's context is the box, so it is removed together with the box.
        QObject::connect(box, &AboutBox::ModalResultChanged, box, [&visit](int result) {
            if (visit.firstResult == AboutBox::mrNone)
                visit.firstResult = result;
        });
        action(box);
    };
    // The timers are posted before ShowAbout because ShowAbout does not return until the box is
    // dismissed. They fire from the event loop it runs while waiting.
    QTimer::singleShot(0, &context, whenWaiting);
    // Cancels a box still shown after five seconds, so a test whose action leaves it up fails
    // instead of hanging.
    QTimer::singleShot(5000, &context, [&] {
        if (AboutBox* box = FindShownBox()) {
            visit.watchdogFired = true;
            box->SetModalResult(AboutBox::mrCancel);
        }
    });
    ShowAbout(2003, hideDonation, mainWindow);
}

// Types text as the user would: into whatever has the focus in the box.
void Type(AboutBox& box, const QString& text) {
    // Keys go to the focused child when there is one, as they would for a real user. Otherwise
    // they go to the box itself.
    QWidget* target = box.focusWidget() != nullptr ? box.focusWidget() : &box;
    QTest::keyClicks(target, text);
}

void PressKey(AboutBox& box, Qt::Key key) {
    QWidget* target = box.focusWidget() != nullptr ? box.focusWidget() : &box;
    QTest::keyClick(target, key);
}

// Shows the page's panel inside the host panel, with the box's other pages out of it.
bool Shows(AboutBox& box, const QString& pageName) {
    // All three conditions are needed: the page must be the current one, it must be hosted in
    // HostPanel, and it must be visible, so a detached or hidden page does not count.
    auto* host = box.findChild<QWidget*>(QStringLiteral("HostPanel"));
    QWidget* page = box.CurrentPage();
    return page != nullptr && page->objectName() == pageName && page->parentWidget() == host &&
           page->isVisible();
}

// Makes every paint of the watched window slow.
class SlowPainter : public QObject {
public:
    int paints = 0;

protected:
    // Sleeps 40 ms in every paint, so each frame of a fade is slow. paints counts how many frames
    // were drawn.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            QThread::msleep(40);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Every paint of an about box, with its opacity, the time and whether the box was on screen.
class FadeRecorder : public QObject {
public:
    struct Paint {
        qint64 ms;
        int alpha;
        bool exposed;
    };
    FadeRecorder() { clock.start(); }
    QList<Paint> paints;
    QElapsedTimer clock;

protected:
    // Installed on the whole application. Only paints of an AboutBox are recorded, together with
    // its opacity at that moment and whether its native window was on screen.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* box = qobject_cast<AboutBox*>(watched))
                paints.append({clock.elapsed(), box->AlphaBlendValue(),
                               box->windowHandle() && box->windowHandle()->isExposed()});
        return QObject::eventFilter(watched, event);
    }
};

// Drops the offscreen platform's note that it cannot show window opacity; the box's own
// opacity value is what the tests check.
QtMessageHandler previousHandler = nullptr;
// Forwards every other message to the handler that was active before initTestCase installed this
// one.
void QuietOpacityNote(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("does not support setting window opacity")))
        return;
    previousHandler(type, context, text);
}

} // namespace

class TestAboutBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(QuietOpacityNote); }
    void init();
    void cleanup();

    void versionText_data();
    void versionText();
    void boxShowsTheVersionItReads();
    void productNameSizeByTitleLength_data();
    void productNameSizeByTitleLength();
    void productIdDropsSpacesAndApostrophes_data();
    void productIdDropsSpacesAndApostrophes();
    void linksOpenTheirTargets_data();
    void linksOpenTheirTargets();
    void noticeAndCredit();
    void boxLooksAndSitsRight();

    void dismissalEnablesMainWindow_data();
    void dismissalEnablesMainWindow();
    void failureStillEnablesMainWindow();
    void fadeEndsAtItsBound_data();
    void fadeEndsAtItsBound();
    void fadeRunsToTheEnd();
    void fadesShowTheirSteps();

    void twoLettersNeverSwitch_data();
    void twoLettersNeverSwitch();
    void thirdLetterCompletingAWordSwitches_data();
    void thirdLetterCompletingAWordSwitches();
    void wrongLetterDoesNotResetTheWord();
    void nonLetterReturnsToAboutPage_data();
    void nonLetterReturnsToAboutPage();
    void pagesReplaceEachOther();

private:
    std::unique_ptr<AboutBox> NewShownBox(bool hideDonation = false);
    std::unique_ptr<QWidget> mainWindow_;
};

void TestAboutBox::init() {
    // Set before every test because some tests change it, and the product id and the email label
    // are derived from it.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("My Tools"));
    mainWindow_ = std::make_unique<QWidget>();
    mainWindow_->setWindowTitle(QStringLiteral("stand-in main window"));
    mainWindow_->resize(400, 300);
    mainWindow_->show();
}

// A default reader is restored, so that a fixed or throwing reader does not leak into the next
// test.
void TestAboutBox::cleanup() {
    SetVersionReader({});
    mainWindow_.reset();
    // Deleting the main window first means any remaining box is counted here, not left for a later
    // test.
    QCOMPARE(CountBoxes(), 0);
}

std::unique_ptr<AboutBox> TestAboutBox::NewShownBox(bool hideDonation) {
    auto box = std::make_unique<AboutBox>();
    // Fills the box with a fixed version rather than going through the version reader.
    box->Fill(2003, hideDonation, FileVersion{1, 2, 3, 4});
    box->show();
    box->activateWindow();
    // Waits until the box is active so that typed keys and clicks reach it. A timeout only warns,
    // and the checks that follow report any effect.
    if (!QTest::qWaitForWindowActive(box.get()))
        qWarning("the box did not become active");
    return box;
}

void TestAboutBox::versionText_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("release");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("text");
    // The release number is never shown, and two spaces separate the version from the build.
    QTest::newRow("0.3.0.100") << 0 << 3 << 0 << 100 << QStringLiteral("Version 0.3  Build 100");
    QTest::newRow("release not shown")
        << 12 << 34 << 56 << 7890 << QStringLiteral("Version 12.34  Build 7890");
}

void TestAboutBox::versionText() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, release);
    QFETCH(int, build);
    QFETCH(QString, text);
    QCOMPARE(VersionText(FileVersion{major, minor, release, build}), text);
}

void TestAboutBox::boxShowsTheVersionItReads() {
    QString shown;
    Visit visit;
    // Goes through ShowAbout with no reader set, so the shown version is the one read from the
    // running program. The build's expected numbers are compared, with the tweak as the build.
    ShowAboutAndRun(mainWindow_.get(), false, visit, [&](AboutBox* box) {
        shown = box->findChild<QLabel*>(QStringLiteral("Version"))->text();
        box->SetModalResult(AboutBox::mrOk);
    });
    QVERIFY(visit.ran);
    QCOMPARE(shown, QStringLiteral("Version %1.%2  Build %3")
                        .arg(EXPECTED_VERSION_MAJOR)
                        .arg(EXPECTED_VERSION_MINOR)
                        .arg(EXPECTED_VERSION_TWEAK));

    // Once a reader is set, ShowAbout shows what that reader returns.
    SetVersionReader([] { return FileVersion{0, 3, 0, 100}; });
    ShowAboutAndRun(mainWindow_.get(), false, visit, [&](AboutBox* box) {
        shown = box->findChild<QLabel*>(QStringLiteral("Version"))->text();
        box->SetModalResult(AboutBox::mrOk);
    });
    QCOMPARE(shown, QStringLiteral("Version 0.3  Build 100"));
}

void TestAboutBox::productNameSizeByTitleLength_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("points");
    // Titles of up to 10 characters, spaces included, are drawn at 18 points; 11 or more at 14.
    QTest::newRow("10 characters") << QStringLiteral("Shelvarium") << 18;
    QTest::newRow("10 with a space") << QStringLiteral("Disc Shelf") << 18;
    QTest::newRow("11 characters") << QStringLiteral("Shelvarium2") << 14;
    QTest::newRow("long") << QStringLiteral("The Very Long Disc Catalogue") << 14;
}

void TestAboutBox::productNameSizeByTitleLength() {
    QFETCH(QString, title);
    QFETCH(int, points);
    QGuiApplication::setApplicationDisplayName(title);
    auto box = NewShownBox();
    auto* name = box->findChild<QLabel*>(QStringLiteral("ProductName"));
    auto* version = box->findChild<QLabel*>(QStringLiteral("Version"));
    QCOMPARE(name->text(), title);
    QCOMPARE(name->font().pointSize(), points);
    QVERIFY(name->font().bold());
    // The version stands 8 pixels right of the name, on the same bottom line.
    QCOMPARE(version->geometry().left(), name->geometry().right() + 1 + 8);
    QCOMPARE(version->geometry().bottom(), name->geometry().bottom());
    // Even a long title fits: nothing is cut off.
    QVERIFY(name->width() >= name->sizeHint().width());
    QVERIFY(version->geometry().right() < box->width());
}

void TestAboutBox::productIdDropsSpacesAndApostrophes_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("id");
    // Spaces are removed from anywhere in the title, together with straight and typographic
    // apostrophes.
    QTest::newRow("spaces and apostrophe")
        << QStringLiteral("My Tool's Box") << QStringLiteral("MyToolsBox");
    QTest::newRow("outer spaces, quotes")
        << QStringLiteral("  Disc 'n' Shelf  ") << QStringLiteral("DiscnShelf");
    QTest::newRow("typographic apostrophe")
        << QStringLiteral("Ann\u2019s Discs") << QStringLiteral("AnnsDiscs");
    QTest::newRow("plain") << QStringLiteral("Shelvarium") << QStringLiteral("Shelvarium");
}

void TestAboutBox::productIdDropsSpacesAndApostrophes() {
    QFETCH(QString, title);
    QFETCH(QString, id);
    QCOMPARE(MakeProductId(title), id);
    QGuiApplication::setApplicationDisplayName(title);
    auto box = NewShownBox();
    // The box takes its id from the application display name, so it must match MakeProductId
    // applied to the same title.
    QCOMPARE(box->ProductId(), id);
    auto* email = box->findChild<QLabel*>(QStringLiteral("lblEmail"));
    QCOMPARE(email->text(), id + QStringLiteral("@example.org"));
    QCOMPARE(email->toolTip(), QStringLiteral("mailto:") + email->text());

    // Created after the box is filled, so it records only the email click.
    OpenerSpy spy;
    QTest::mouseClick(email, Qt::LeftButton);
    QCOMPARE(spy.targets,
             QStringList{QStringLiteral("mailto:") + id + QStringLiteral("@example.org")});
}

void TestAboutBox::linksOpenTheirTargets_data() {
    QTest::addColumn<bool>("hideDonation");
    QTest::newRow("donation shown") << false;
    QTest::newRow("donation hidden") << true;
}

void TestAboutBox::linksOpenTheirTargets() {
    QFETCH(bool, hideDonation);
    auto box = NewShownBox(hideDonation);
    auto* donation = box->findChild<QLabel*>(QStringLiteral("lblDonation"));
    // Only the donation link follows hideDonation. The other links are always visible.
    QCOMPARE(donation->isVisible(), !hideDonation);
    QCOMPARE(donation->text(), QStringLiteral("Make a donation"));
    auto* site = box->findChild<QLabel*>(QStringLiteral("lblSite"));
    QCOMPARE(site->text(), QStringLiteral("www.example.org"));
    auto* software = box->findChild<QLabel*>(QStringLiteral("lblSoftware"));
    QCOMPARE(software->text(), QStringLiteral("More freeware and updates"));

    OpenerSpy spy;
    QStringList clicked = {QStringLiteral("lblEmail"), QStringLiteral("lblSite"),
                           QStringLiteral("lblSoftware")};
    if (!hideDonation)
        clicked.append(QStringLiteral("lblDonation"));
    for (const QString& name : clicked) {
        auto* label = box->findChild<QLabel*>(name);
        QVERIFY(label->isVisible());
        // Hovering must underline each link before it is clicked.
        QTest::mouseMove(label);
        QVERIFY2(label->font().underline(), qPrintable(name));
        QTest::mouseClick(label, Qt::LeftButton);
    }
    // The spy records targets in click order, so the expected list follows the order of clicked.
    // The email id comes from the display name that init sets.
    QStringList expected = {QStringLiteral("mailto:MyTools@example.org"),
                            QStringLiteral("https://www.example.org/"),
                            QStringLiteral("https://www.example.org/software")};
    if (!hideDonation)
        expected.append(QStringLiteral("https://www.example.org/software/donate.htm"));
    QCOMPARE(spy.targets, expected);
    QCOMPARE(maker::SoftwareBase(), QStringLiteral("https://www.example.org/software"));
}

void TestAboutBox::noticeAndCredit() {
    // Compares the notice up to its first full stop. It gives the first and last year joined by an
    // en dash.
    QCOMPARE(maker::NoticeText(2003, 2031).section(QLatin1Char('.'), 0, 0),
             QStringLiteral("Copyright \u00A9 2003\u20132031 The Shelvarium developers"));
    // When the first and last years are the same, the notice shows that year once.
    QVERIFY(maker::NoticeText(2031, 2031).startsWith(QStringLiteral("Copyright \u00A9 2031 ")));
    QVERIFY(maker::NoticeText(2003, 2031).contains(QStringLiteral("without warranty")));

    auto box = NewShownBox();
    auto* notice = box->findChild<QLabel*>(QStringLiteral("lblNotice"));
    QVERIFY(notice->text().startsWith(QStringLiteral("Copyright \u00A9 2003")));
    QVERIFY(notice->isVisible());
    QCOMPARE(box->findChild<QLabel*>(QStringLiteral("lblCredit"))->text(),
             QString::fromUtf8(maker::CreditLine));
    // Every text of the page fits inside the box.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        const QRect area(label->mapTo(box.get(), QPoint(0, 0)), label->size());
        QVERIFY2(box->rect().contains(area), qPrintable(label->objectName()));
        // A word-wrapped label must be at least as tall as its text needs at its width, so no line
        // is cut off.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()) || !label->wordWrap(),
                 qPrintable(label->objectName()));
    }
}

void TestAboutBox::boxLooksAndSitsRight() {
    QRect geometry;
    QRect frame;
    Qt::WindowFlags flags;
    QString caption;
    QPushButton* ok = nullptr;
    bool okIsDefault = false;
    Visit visit;
    // Everything is captured inside the action because the box is deleted once ShowAbout returns.
    ShowAboutAndRun(mainWindow_.get(), false, visit, [&](AboutBox* box) {
        geometry = box->geometry();
        frame = box->frameGeometry();
        flags = box->windowFlags();
        caption = box->windowTitle();
        ok = box->findChild<QPushButton*>(QStringLiteral("OKButton"));
        okIsDefault = ok->isDefault();
        QCOMPARE(ok->text(), QStringLiteral("&Ok"));
        ok->click();
    });
    QVERIFY(visit.ran);
    QCOMPARE(caption, QStringLiteral("About"));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(okIsDefault);
    // The box must be at least 342 by 202 pixels.
    QVERIFY(geometry.width() >= 342 && geometry.height() >= 202);
    const QPoint centre = mainWindow_->screen()->availableGeometry().center();
    // The frame must be centred within one pixel on the available area of the main window's
    // screen.
    QVERIFY(qAbs(frame.center().x() - centre.x()) <= 1);
    QVERIFY(qAbs(frame.center().y() - centre.y()) <= 1);
}

void TestAboutBox::dismissalEnablesMainWindow_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("Ok button") << QStringLiteral("ok") << int(AboutBox::mrOk);
    QTest::newRow("close button") << QStringLiteral("close") << int(AboutBox::mrCancel);
    // Activating another window dismisses the box with the same result as cancelling it.
    QTest::newRow("click elsewhere") << QStringLiteral("elsewhere") << int(AboutBox::mrCancel);
}

void TestAboutBox::dismissalEnablesMainWindow() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("another window"));
    bool refusedToClose = false;
    Visit visit;
    ShowAboutAndRun(mainWindow_.get(), false, visit, [&](AboutBox* box) {
        if (how == QLatin1String("ok")) {
            QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("OKButton")),
                              Qt::LeftButton);
        } else if (how == QLatin1String("close")) {
            // The box refuses a plain close while it is still visible, and the close must still
            // report a cancel result.
            refusedToClose = !box->close() && box->isVisible();
        } else {
            elsewhere.show();
            elsewhere.activateWindow();
        }
    });
    QVERIFY(visit.ran);
    QVERIFY(!visit.watchdogFired);
    // While the box waits, the main window must be disabled. Once the box is dismissed, the main
    // window must be enabled again and the box deleted.
    QVERIFY(visit.mainWindowDisabled);
    QCOMPARE(visit.alpha, 255);
    QCOMPARE(visit.firstResult, result);
    if (how == QLatin1String("close"))
        QVERIFY(refusedToClose);
    QVERIFY(mainWindow_->isEnabled());
    QCOMPARE(CountBoxes(), 0);
}

void TestAboutBox::failureStillEnablesMainWindow() {
    // The reader throws while ShowAbout runs. The exception must come out of ShowAbout, and the
    // main window must end up enabled with no box left behind.
    SetVersionReader([]() -> FileVersion { throw std::runtime_error("version unreadable"); });
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ShowAbout(2003, false, mainWindow_.get()));
    QVERIFY(mainWindow_->isEnabled());
    QCOMPARE(CountBoxes(), 0);
}

void TestAboutBox::fadeEndsAtItsBound_data() {
    QTest::addColumn<bool>("in");
    QTest::newRow("fade in") << true;
    QTest::newRow("fade out") << false;
}

void TestAboutBox::fadeEndsAtItsBound() {
    QFETCH(bool, in);
    auto box = NewShownBox();
    SlowPainter slow;
    box->installEventFilter(&slow);
    // One forced paint proves that the filter slows this box. The counter is then reset so that
    // only the fade's paints are counted.
    box->repaint();
    QVERIFY(slow.paints > 0);
    slow.paints = 0;

    box->SetAlphaBlendValue(in ? 0 : 255);
    QElapsedTimer clock;
    clock.start();
    in ? box->FadeIn() : box->FadeOut();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(box->AlphaBlendValue(), in ? 255 : 0);
    QCOMPARE(box->windowOpacity(), in ? 1.0 : 0.0);
    // The fade follows the clock, not its steps: a paint of 40 ms leaves room for a few of them
    // only (a fade that drew each of its 255 steps would take ten seconds), and the fade neither
    // ends before its time nor waits for steps it has skipped. A busy machine only makes the
    // steps fewer, so the upper bound leaves room for a late paint but not for a fade that
    // draws its steps one by one.
    QVERIFY2(slow.paints > 1 && slow.paints < 30, qPrintable(QString::number(slow.paints)));
    QVERIFY2(elapsed >= AboutBox::FullFadeMs, qPrintable(QString::number(elapsed)));
    // 30 paints of 40 ms is 1200 ms. A fade that drew every step would go well past that.
    QVERIFY2(elapsed < 30 * 40, qPrintable(QString::number(elapsed)));
}

void TestAboutBox::fadeRunsToTheEnd() {
    auto box = NewShownBox();
    box->SetAlphaBlendValue(0);
    box->FadeIn();
    QCOMPARE(box->AlphaBlendValue(), 255);
    QCOMPARE(box->windowOpacity(), 1.0);
    box->FadeOut();
    QCOMPARE(box->AlphaBlendValue(), 0);
    QCOMPARE(box->windowOpacity(), 0.0);
    // A fade that starts part way goes on from there.
    box->SetAlphaBlendValue(250);
    box->FadeIn();
    QCOMPARE(box->AlphaBlendValue(), 255);
}

// Both fades of a box that is shown and dismissed at once go through their steps on the screen,
// spread over time within their bound, not all at once before the box is even there.
void TestAboutBox::fadesShowTheirSteps() {
    FadeRecorder recorder;
    qApp->installEventFilter(&recorder);
    Visit visit;
    // With no main window, nothing is disabled around the box.
    ShowAboutAndRun(nullptr, false, visit, [](AboutBox* box) {
        box->findChild<QPushButton*>(QStringLiteral("OKButton"))->click();
    });
    qApp->removeEventFilter(&recorder);
    QVERIFY(visit.ran);
    QCOMPARE(visit.alpha, 255);

    // The fade in is the paints up to the first full opacity; the fade out follows it.
    QList<FadeRecorder::Paint> in, out;
    bool opaque = false;
    // Example: recorded alphas 0, 40, 200, 255, 255, 180, 0 give a fade in of {40, 200} and a fade
    // out of {180, 0}. Paints at 0 before full opacity are left out.
    for (const FadeRecorder::Paint& p : recorder.paints) {
        if (!opaque && p.alpha > 0 && p.alpha < 255)
            in << p;
        else if (opaque && p.alpha < 255)
            out << p;
        opaque = opaque || p.alpha == 255;
    }
    // Both lists are non-empty past the size check, since a failed QVERIFY2 returns at once. That
    // check therefore guards the first() and last() calls that follow.
    for (const auto& [name, steps, rising] :
         {std::tuple{"in", in, true}, std::tuple{"out", out, false}}) {
        // A 60 Hz screen shows about fifteen steps of a full fade; a busy machine skips some,
        // but a fade that jumps to its end shows none.
        QVERIFY2(steps.size() >= 3, qPrintable(QStringLiteral("fade %1: %2 steps painted")
                                                   .arg(QLatin1String(name))
                                                   .arg(steps.size())));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QVERIFY2(steps[i].exposed, name);
            // Each step goes on from the one before.
            if (i > 0)
                QVERIFY2(rising ? steps[i].alpha >= steps[i - 1].alpha
                                : steps[i].alpha <= steps[i - 1].alpha,
                         name);
        }
        // The steps are spread over the fade's time (frames of the screen), not drawn at once.
        const qint64 span = steps.last().ms - steps.first().ms;
        // The painted steps must cover at least a tenth of a full fade's duration.
        QVERIFY2(
            span >= AboutBox::FullFadeMs / 10,
            qPrintable(
                QStringLiteral("fade %1 spread over %2 ms").arg(QLatin1String(name)).arg(span)));
    }
    // The fade in starts near the box's first picture, the fade out near full opacity.
    QVERIFY2(in.first().alpha < 128, qPrintable(QString::number(in.first().alpha)));
    QVERIFY2(out.first().alpha > 127, qPrintable(QString::number(out.first().alpha)));
}

void TestAboutBox::twoLettersNeverSwitch_data() {
    QTest::addColumn<QString>("letters");
    QTest::newRow("author word") << QString::fromUtf8(maker::AuthorPageWord).left(2);
    QTest::newRow("links word") << QString::fromUtf8(maker::LinksPageWord).left(2);
    QTest::newRow("download word") << QString::fromUtf8(maker::DownloadPageWord).left(2);
}

void TestAboutBox::twoLettersNeverSwitch() {
    QFETCH(QString, letters);
    auto box = NewShownBox();
    // Typed in lower case, the word is kept in upper case. Two letters of a page word are not
    // enough to switch.
    Type(*box, letters.toLower());
    QCOMPARE(box->TypedWord(), letters.toUpper());
    QVERIFY(Shows(*box, QStringLiteral("AboutPanel")));
}

void TestAboutBox::thirdLetterCompletingAWordSwitches_data() {
    QTest::addColumn<QString>("word");
    QTest::newRow("author page") << QString::fromUtf8(maker::AuthorPageWord);
    QTest::newRow("links page") << QString::fromUtf8(maker::LinksPageWord);
    QTest::newRow("download page") << QString::fromUtf8(maker::DownloadPageWord);
}

void TestAboutBox::thirdLetterCompletingAWordSwitches() {
    QFETCH(QString, word);
    auto box = NewShownBox();
    // Every letter but the last leaves the about page in place.
    Type(*box, word.left(word.size() - 1).toLower());
    QVERIFY(Shows(*box, QStringLiteral("AboutPanel")));
    Type(*box, word.right(1).toLower());
    QVERIFY(Shows(*box, word + QStringLiteral("Panel")));
    QVERIFY(box->TypedWord().isEmpty());
    // Switching pages deletes the about panel rather than hiding it.
    QVERIFY(!box->findChild<QWidget*>(QStringLiteral("AboutPanel")));

    if (word == QString::fromUtf8(maker::LinksPageWord)) {
        auto* memo = box->findChild<QPlainTextEdit*>(QStringLiteral("LinksMemo"));
        QVERIFY(memo != nullptr && memo->isVisible());
        const QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
        // The links page shows 9 lines in its memo.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines[2], QStringLiteral("https://www.example.org/software/mytools.htm"));
        QCOMPARE(lines[8], QStringLiteral("https://www.example.org/software/download/mytools.zip"));
    }
    if (word == QString::fromUtf8(maker::DownloadPageWord)) {
        OpenerSpy spy;
        QTest::mouseClick(box->findChild<QLabel*>(QStringLiteral("DownloadNowLabel")),
                          Qt::LeftButton);
        // The download label opens the address held by the pages form.
        QCOMPARE(spy.targets, QStringList{box->PagesForm()->DownloadAddress});
    }
}

void TestAboutBox::wrongLetterDoesNotResetTheWord() {
    auto box = NewShownBox();
    const QString word = QString::fromUtf8(maker::LinksPageWord).toUpper();
    // Letters accumulate, so a wrong letter before the word keeps the whole typed text and no page
    // matches.
    Type(*box, QStringLiteral("q") + word);
    QCOMPARE(box->TypedWord(), QStringLiteral("Q") + word);
    QVERIFY(Shows(*box, QStringLiteral("AboutPanel")));

    // Only a key that is not a letter starts the word afresh.
    Type(*box, QStringLiteral("7") + word);
    QVERIFY(Shows(*box, QString::fromUtf8(maker::LinksPageWord) + QStringLiteral("Panel")));
}

void TestAboutBox::nonLetterReturnsToAboutPage_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("digit") << int(Qt::Key_5);
    QTest::newRow("escape") << int(Qt::Key_Escape);
}

void TestAboutBox::nonLetterReturnsToAboutPage() {
    QFETCH(int, key);
    auto box = NewShownBox();
    const QString linksPage = PageName(maker::LinksPageWord);
    Type(*box, QString::fromUtf8(maker::LinksPageWord));
    QVERIFY(Shows(*box, linksPage));
    auto* memo = box->findChild<QPlainTextEdit*>(QStringLiteral("LinksMemo"));
    QPointer<QWidget> links = box->CurrentPage();

    // Keys typed into the memo are seen by the box first.
    memo->setFocus();
    QCOMPARE(box->focusWidget(), memo);
    Type(*box, QStringLiteral("ab"));
    QCOMPARE(box->TypedWord(), QStringLiteral("AB"));
    // Space, a digit and Escape all clear the word and return to the about page. Escape does not
    // dismiss the box.
    PressKey(*box, Qt::Key(key));
    QVERIFY(box->TypedWord().isEmpty());
    QVERIFY(Shows(*box, QStringLiteral("AboutPanel")));
    QVERIFY(links != nullptr);
    // The links page is taken out of the host but still exists, held without a parent.
    QVERIFY(links->parent() == nullptr);
    QCOMPARE(box->ModalResult(), int(AboutBox::mrNone));
    QVERIFY(box->isVisible());
}

void TestAboutBox::pagesReplaceEachOther() {
    auto box = NewShownBox();
    Type(*box, QString::fromUtf8(maker::LinksPageWord));
    QVERIFY(Shows(*box, PageName(maker::LinksPageWord)));
    Type(*box, QString::fromUtf8(maker::AuthorPageWord));
    QVERIFY(Shows(*box, PageName(maker::AuthorPageWord)));
    // Only one page panel is a direct child of the host at any time.
    QCOMPARE(box->findChild<QWidget*>(QStringLiteral("HostPanel"))
                 ->findChildren<PanelFrame*>(QString(), Qt::FindDirectChildrenOnly)
                 .size(),
             1);
    // A page can come back in the same box.
    Type(*box, QString::fromUtf8(maker::LinksPageWord));
    QVERIFY(Shows(*box, PageName(maker::LinksPageWord)));
    PressKey(*box, Qt::Key_Space);
    QVERIFY(Shows(*box, QStringLiteral("AboutPanel")));
}

QTEST_MAIN(TestAboutBox)
#include "tst_aboutbox.moc"
