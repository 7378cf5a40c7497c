/*
 * Tests LabelToLink and the shared link handling. Turning a label into a link gives it a hand
 * cursor and a tooltip. Hovering one link underlines it and turns it blue while resetting its
 * siblings. Moving over empty parent area resets the links only under some container kinds. A
 * click resets every link before the target is opened. The Scene fixture builds one window with
 * two link labels and one plain label under a chosen container, and OpenerSpy records what a click
 * opens.
 */
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QUrl>

#include "OpenerSpy.h"
#include "about/HyperlinkLabel.h"

using namespace shelvarium;

namespace {

// A mouse move without buttons, as the mouse passing over widget at pos.
void MoveOver(QWidget* widget, QPoint pos = QPoint(1, 1)) {
    // Sends a move with no buttons held. The default point (1, 1) lies inside any of the labels
    // used here.
    QTest::mouseMove(widget, pos);
}

// Lit means underlined and blue, both at once.
bool IsLit(const QLabel* label) {
    return label->font().underline() &&
           label->palette().color(QPalette::WindowText) == QColor(Qt::blue);
}

// Normal means not underlined and black. A label can be neither lit nor normal, so the tests check
// both helpers.
bool IsNormal(const QLabel* label) {
    return !label->font().underline() &&
           label->palette().color(QPalette::WindowText) == QColor(Qt::black);
}

// A panel that counts the mouse moves its own handler sees.
class CountingPanel : public PanelFrame {
public:
    using PanelFrame::PanelFrame;
    // Counts only moves that reach this override. If link handling takes the parent's moves first,
    // the count stays put.
    int moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        ++moves;
        PanelFrame::mouseMoveEvent(event);
    }
};

// Receives URLs routed to its "open" slot once registered with QDesktopServices::setUrlHandler for
// a scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A window with one container holding two link labels and one plain label.
struct Scene {
    QWidget window;
    QWidget* container = nullptr;
    QLabel* first = nullptr;
    QLabel* second = nullptr;
    QLabel* plain = nullptr;

    // kind: "form" puts the labels straight into the window.
    explicit Scene(const QString& kind) {
        window.resize(300, 200);
        if (kind == QLatin1String("form"))
            container = &window;
        else if (kind == QLatin1String("panel"))
            container = new PanelFrame(&window, true);
        else if (kind == QLatin1String("derived panel"))
            container = new CountingPanel(&window);
        else if (kind == QLatin1String("tab sheet"))
            container = new TabPage(&window);
        else if (kind == QLatin1String("group box"))
            container = new QGroupBox(&window);
        else
            container = new QWidget(&window);
        // The "form" kind has no separate container, so only real containers get sized to fill the
        // window.
        if (container != &window)
            container->setGeometry(0, 0, 300, 200);
        first = new QLabel(QStringLiteral("first link"), container);
        first->setGeometry(10, 10, 100, 20);
        second = new QLabel(QStringLiteral("second link"), container);
        second->setGeometry(10, 40, 100, 20);
        plain = new QLabel(QStringLiteral("plain"), container);
        plain->setGeometry(10, 70, 100, 20);
        // Only the first two labels become links. The plain one is a control case.
        LabelToLink(first, QStringLiteral("https://www.example.org/one"));
        LabelToLink(second, QStringLiteral("mailto:two@example.org"));
        // The plain label is underlined and red; link handling must leave it so.
        QFont font = plain->font();
        font.setUnderline(true);
        plain->setFont(font);
        QPalette palette = plain->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        plain->setPalette(palette);
        // The window is shown so the synthetic mouse moves reach the widgets.
        window.show();
    }
};

} // namespace

class TestHyperlinkLabel : public QObject {
    Q_OBJECT
private slots:
    void labelToLinkSetsCursorAndHint();
    void hoverLightsOneAndResetsSiblings();
    void emptyAreaOfParentResets_data();
    void emptyAreaOfParentResets();
    void clickResetsThenOpensTargetUnchanged();
    void boldStaysBold();
    void parentKeepsOneHandlerAndLosesItsOwn();
    void openTargetHandsUrlToDesktopUnchanged();
    void linkHandlersIsOneInstance();
};

void TestHyperlinkLabel::labelToLinkSetsCursorAndHint() {
    Scene scene(QStringLiteral("panel"));
    QCOMPARE(scene.first->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(scene.first->toolTip(), QStringLiteral("https://www.example.org/one"));
    QCOMPARE(scene.second->toolTip(), QStringLiteral("mailto:two@example.org"));
    // LabelToLink changes only the labels it is given.
    QCOMPARE(scene.plain->cursor().shape(), Qt::ArrowCursor);
}

void TestHyperlinkLabel::hoverLightsOneAndResetsSiblings() {
    Scene scene(QStringLiteral("panel"));
    MoveOver(scene.first);
    QVERIFY(IsLit(scene.first));
    QVERIFY(IsNormal(scene.second));

    MoveOver(scene.second);
    QVERIFY(IsNormal(scene.first));
    QVERIFY(IsLit(scene.second));

    QVERIFY(scene.plain->font().underline());
    QCOMPARE(scene.plain->palette().color(QPalette::WindowText), QColor(Qt::red));
}

void TestHyperlinkLabel::emptyAreaOfParentResets_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("resets");
    QTest::newRow("form") << QStringLiteral("form") << true;
    QTest::newRow("panel") << QStringLiteral("panel") << true;
    QTest::newRow("derived panel") << QStringLiteral("derived panel") << true;
    QTest::newRow("tab sheet") << QStringLiteral("tab sheet") << true;
    // Under a group box or a plain widget, moving over empty space leaves the lit link lit. Only
    // hovering a sibling link resets it.
    QTest::newRow("group box stays lit") << QStringLiteral("group box") << false;
    QTest::newRow("plain widget stays lit") << QStringLiteral("widget") << false;
}

void TestHyperlinkLabel::emptyAreaOfParentResets() {
    QFETCH(QString, kind);
    QFETCH(bool, resets);
    Scene scene(kind);
    MoveOver(scene.first);
    QVERIFY(IsLit(scene.first));

    // Point (250, 150) is inside the 300×200 container but outside every label, which all end at x
    // 110 and y 90.
    MoveOver(scene.container, QPoint(250, 150));
    QCOMPARE(IsNormal(scene.first), resets);
    QCOMPARE(IsLit(scene.first), !resets);
    QVERIFY(scene.plain->font().underline());

    // Under any parent, hovering the sibling link puts the first one out.
    MoveOver(scene.second);
    QVERIFY(IsNormal(scene.first));
    QVERIFY(IsLit(scene.second));
}

void TestHyperlinkLabel::clickResetsThenOpensTargetUnchanged() {
    Scene scene(QStringLiteral("panel"));
    // Spaces, a percent escape, a query and a non-ASCII letter all check that the target is passed
    // on verbatim.
    const QString target = QStringLiteral("mailto:Two Words@example.org?subject=a%20b&x=ü");
    LabelToLink(scene.second, target);
    bool resetBeforeOpen = false;
    // The callback runs at the moment of opening, so it records whether both labels had already
    // been reset by then.
    OpenerSpy spy(
        [&](const QString&) { resetBeforeOpen = IsNormal(scene.first) && IsNormal(scene.second); });
    MoveOver(scene.first);
    MoveOver(scene.second);
    // Under another kind of parent the first label would still be lit; here both must be
    // reset, including the clicked one, by the time the target is opened.
    QVERIFY(IsLit(scene.second));
    QTest::mouseClick(scene.second, Qt::LeftButton);
    QCOMPARE(spy.targets, QStringList{target});
    QVERIFY(resetBeforeOpen);
}

void TestHyperlinkLabel::boldStaysBold() {
    Scene scene(QStringLiteral("panel"));
    QFont bold = scene.first->font();
    bold.setBold(true);
    scene.first->setFont(bold);
    MoveOver(scene.first);
    QVERIFY(IsLit(scene.first));
    QVERIFY(scene.first->font().bold());
    // Resetting clears the underline and colour but keeps the label's bold font.
    MoveOver(scene.container, QPoint(250, 150));
    QVERIFY(IsNormal(scene.first));
    QVERIFY(scene.first->font().bold());
}

void TestHyperlinkLabel::parentKeepsOneHandlerAndLosesItsOwn() {
    QWidget window;
    auto* panel = new CountingPanel(&window);
    panel->setGeometry(0, 0, 200, 100);
    // Mouse tracking lets a move with no button pressed reach the panel's handler, so the first
    // move counts as 1.
    panel->setMouseTracking(true);
    auto* a = new QLabel(QStringLiteral("a"), panel);
    a->setGeometry(5, 5, 40, 20);
    auto* b = new QLabel(QStringLiteral("b"), panel);
    b->setGeometry(5, 30, 40, 20);
    window.show();

    MoveOver(panel, QPoint(150, 80));
    QCOMPARE(panel->moves, 1);

    LabelToLink(a, QStringLiteral("https://a.example.org/"));
    LabelToLink(b, QStringLiteral("https://b.example.org/"));
    // Linking a again replaces its target rather than adding a second binding. One click then
    // opens only the latest target, once.
    LabelToLink(a, QStringLiteral("https://a.example.org/again"));
    MoveOver(a);
    QVERIFY(IsLit(a));
    MoveOver(panel, QPoint(150, 80));
    QVERIFY(IsNormal(a));
    // Once its labels are links, the panel's own mouseMoveEvent no longer sees moves, though the
    // move still resets a.
    QCOMPARE(panel->moves, 1);

    // The label keeps a single binding: one click opens once.
    OpenerSpy spy;
    QTest::mouseClick(a, Qt::LeftButton);
    QCOMPARE(spy.targets, QStringList{QStringLiteral("https://a.example.org/again")});
}

void TestHyperlinkLabel::openTargetHandsUrlToDesktopUnchanged() {
    UrlCatcher catcher;
    // The handler is invoked during OpenTarget, so it can be unregistered right after without
    // losing the URL.
    QDesktopServices::setUrlHandler(QStringLiteral("zeptest"), &catcher, "open");
    const QString target = QStringLiteral("zeptest://host/some%20path?q=1#frag");
    OpenTarget(target);
    QDesktopServices::unsetUrlHandler(QStringLiteral("zeptest"));
    QCOMPARE(catcher.urls.size(), 1);
    // Comparing the fully encoded form shows that the escape, query and fragment survive
    // unchanged.
    QCOMPARE(catcher.urls.first().toString(QUrl::FullyEncoded), target);
}

void TestHyperlinkLabel::linkHandlersIsOneInstance() {
    HyperlinkHandlers* handlers = LinkHandlers();
    QVERIFY(handlers != nullptr);
    QCOMPARE(LinkHandlers(), handlers);
    // Being parented to the application object keeps the one instance alive for as long as the
    // application exists.
    QCOMPARE(handlers->parent(), QCoreApplication::instance());
}

QTEST_MAIN(TestHyperlinkLabel)
#include "tst_hyperlinklabel.moc"
