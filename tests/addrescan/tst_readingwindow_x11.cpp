// The reading window under a real X server (Xvfb): it asks the window manager for no title-bar
// buttons. Runs on the xcb platform; ctest starts it under xvfb-run.
#include "addrescan/ReadingWindow.h"

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <xcb/xcb.h>

using namespace shelvarium;

namespace {

// The window's _MOTIF_WM_HINTS (flags, functions, decorations, ...), or none.
QList<quint32> MotifHints(const QWidget& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return {};
    xcb_connection_t* c = x11->connection();
    const QByteArray name("_MOTIF_WM_HINTS");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window.winId()), atom->atom, atom->atom, 0, 5),
        nullptr);
    std::free(atom);
    QList<quint32> hints;
    if (reply) {
        const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply));
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            hints << values[i];
        std::free(reply);
    }
    return hints;
}

constexpr quint32 kFunctionsGiven = 1u << 0;
constexpr quint32 kFunctionAll = 1u << 0, kFunctionResize = 1u << 1, kFunctionMove = 1u << 2,
                  kFunctionMinimize = 1u << 3, kFunctionMaximize = 1u << 4,
                  kFunctionClose = 1u << 5;
constexpr quint32 kDecorationTitle = 1u << 3, kDecorationMinimize = 1u << 5,
                  kDecorationMaximize = 1u << 6;

} // namespace

class TestReadingWindowX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QFAIL("runs on the xcb platform only (ctest starts it under xvfb-run)");
    }

    // The window manager is told exactly which functions the window has: moving it, and no
    // closing, minimising, maximising or resizing; its frame has a title and no buttons.
    void noTitleBarButtons_data() {
        QTest::addColumn<bool>("overWindow");
        QTest::newRow("alone") << false;
        QTest::newRow("over the main window") << true;
    }
    void noTitleBarButtons() {
        QFETCH(bool, overWindow);
        QWidget mainWindow;
        mainWindow.resize(400, 300);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        ReadingDiscWindow form;
        form.ShowFor(overWindow ? &mainWindow : nullptr, QStringLiteral("Photos"));
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QList<quint32> hints = MotifHints(form);
        QVERIFY2(hints.size() >= 3, "no _MOTIF_WM_HINTS");
        QVERIFY2(hints[0] & kFunctionsGiven, "functions left to the window manager");
        const quint32 functions = hints[1];
        QCOMPARE(functions & (kFunctionAll | kFunctionClose | kFunctionMinimize |
                              kFunctionMaximize | kFunctionResize),
                 0u);
        QVERIFY(functions & kFunctionMove);
        QVERIFY(hints[2] & kDecorationTitle);
        QCOMPARE(hints[2] & (kDecorationMinimize | kDecorationMaximize), 0u);
        // Shown again after a read, it still has none.
        form.hide();
        form.ShowFor(overWindow ? &mainWindow : nullptr, QStringLiteral("Music"));
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(MotifHints(form).value(1) & kFunctionClose, 0u);
    }
};

QTEST_MAIN(TestReadingWindowX11)
#include "tst_readingwindow_x11.moc"
