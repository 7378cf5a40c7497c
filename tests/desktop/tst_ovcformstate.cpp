// The main window's placement in section GUI of the settings file.
#include <memory>

#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "desktop/WindowState.h"

using namespace shelvarium;

namespace {

// Reads the file as UTF-8 and splits it at '\n'. A file that cannot be opened yields the single
// line "<no file>", so a comparison against expected lines fails showing that marker rather than
// an empty list.
QStringList FileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no file>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A file ending in '\n' splits into a final empty element; dropping it leaves only the written
    // lines to compare.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A failing QVERIFY returns from this helper only, so the calling test goes on and fails later at
// its own checks.
void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// Rounded so that it matches the whole number stored as PixelsPerInch; tests that expect a restore
// write exactly this value.
int CurrentDpi() {
    return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
}

// A window like the main window: designed size 686 x 538, sizeable, centred on the screen.
std::unique_ptr<QWidget> MakeWindow() {
    // The minimum size is set before resize, so 686 x 538 lies above it and is applied unchanged.
    auto window = std::make_unique<QWidget>();
    window->setMinimumSize(564, 342);
    window->resize(686, 538);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring takes half the designed size off the centre of the available area: 686 / 2 = 343
    // and 538 / 2 = 269.
    window->move(screen.center() - QPoint(686 / 2, 538 / 2));
    return window;
}

// The default dpi is evaluated at each call, so a file built this way passes the resolution check
// of Restore on the screen at hand. ShowCmd defaults to 1, the normal state.
QString GuiFile(const QString& normalPos, int dpi = CurrentDpi(), int showCmd = 1) {
    return QStringLiteral("[GUI]\nFlags=0\nShowCmd=%1\nNormalPos=%2\nPixelsPerInch=%3\nColor=0\n")
        .arg(showCmd)
        .arg(normalPos)
        .arg(dpi);
}

} // namespace

class TestFormState : public QObject {
    Q_OBJECT

private slots:
    void init();

    void firstStartWithoutFile();
    void closedWindowWritesTheGuiSection();
    void restoredWindowHasTheStoredFrame();
    void maximisedWindowStoresItsNormalRectangle();
    void minimisedWindowStoresShowCmd2();
    void resolutionCondition_data();
    void resolutionCondition();
    void parseNormalPos_data();
    void parseNormalPos();
    void normalPosWithMissingParts();
    void unusableNormalPosIsIgnored_data();
    void unusableNormalPosIsIgnored();
    void placementOffEveryScreenIsBroughtBack();
    void fixedSizeWindowKeepsItsSize();
    void otherSectionsAreKept();
    void unwritableFolderRaisesErrorAndCountsAsSaved();

private:
    // Replaced in init before every test, so each test starts with an empty folder. Reassigning
    // destroys the previous QTemporaryDir, which removes its folder.
    std::unique_ptr<QTemporaryDir> dir_;
    QString iniPath() const { return dir_->filePath(QStringLiteral("Shelvarium.ini")); }
};

void TestFormState::init() {
    // A folder that could not be created would make every later path meaningless, so the test
    // stops here.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Before Restore nothing is pending. A Restore that finds no file returns false, keeps the
// designed geometry and marks a save as pending, and reading alone creates no file.
void TestFormState::firstStartWithoutFile() {
    auto window = MakeWindow();
    const QRect designed = window->geometry();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(!state.SavePending());
    QVERIFY(!state.Restore());
    QVERIFY(state.SavePending());
    QCOMPARE(window->geometry(), designed);
    QVERIFY(!QFile::exists(iniPath()));
}

// Save writes the frame, not the client area, as NormalPos: left and top, then left + width and
// top + height, one past the last pixel. For example, a 700 x 560 frame at 100,50 gives
// NormalPos=100,50,800,610.
void TestFormState::closedWindowWritesTheGuiSection() {
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    state.Restore();
    window->move(100, 50);
    window->show();
    // Frame geometry is only known once the window is exposed, so the frame is read after this
    // wait.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect frame = window->frameGeometry();
    QCOMPARE(frame.topLeft(), QPoint(100, 50));

    state.Save();
    QVERIFY(!state.SavePending());
    // Alpha is masked off, leaving the 24-bit RGB of the button colour, which Save writes in
    // decimal.
    const uint color = window->palette().color(QPalette::Button).rgb() & 0xFFFFFFu;
    QCOMPARE(FileLines(iniPath()),
             QStringList({QStringLiteral("[GUI]"), QStringLiteral("Flags=0"),
                          QStringLiteral("ShowCmd=1"),
                          QStringLiteral("NormalPos=100,50,%1,%2")
                              .arg(100 + frame.width())
                              .arg(50 + frame.height()),
                          QStringLiteral("PixelsPerInch=%1").arg(CurrentDpi()),
                          QStringLiteral("Color=%1").arg(color)}));
}

void TestFormState::restoredWindowHasTheStoredFrame() {
    WriteText(iniPath(), GuiFile(QStringLiteral("120,60,780,660")));
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(state.Restore());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The frame, not the client area, covers the stored rectangle, however thick the frame is.
    QTRY_COMPARE(window->frameGeometry(), QRect(QPoint(120, 60), QPoint(779, 659)));
    QVERIFY(!window->isMaximized());

    // Saved again, the same rectangle comes out: no growth from one run to the next.
    state.Save();
    // Restoring 120,60,780,660 and saving straight away must give back the same four numbers. Any
    // frame size counted twice would widen the rectangle on every start.
    QVERIFY(FileLines(iniPath()).contains(QStringLiteral("NormalPos=120,60,780,660")));
}

void TestFormState::maximisedWindowStoresItsNormalRectangle() {
    // Declared outside the block so the second window, made after the first is destroyed, can be
    // compared with the first window's normal frame.
    QRect normal;
    {
        auto window = MakeWindow();
        WindowState state(IniFileStore(dir_->path()), window.get());
        state.Restore();
        window->move(100, 50);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        normal = window->frameGeometry();
        window->showMaximized();
        QTRY_VERIFY(window->isMaximized());
        // Waiting until the frame has actually changed makes Save run while the window is really
        // maximised. NormalPos must still hold the earlier normal frame.
        QTRY_VERIFY(window->frameGeometry() != normal);
        state.Save();
        const QStringList lines = FileLines(iniPath());
        // On failure the file's lines are printed joined by '|'.
        QVERIFY2(lines.contains(QStringLiteral("ShowCmd=3")), qPrintable(lines.join(u'|')));
        QVERIFY2(lines.contains(QStringLiteral("NormalPos=100,50,%1,%2")
                                    .arg(100 + normal.width())
                                    .arg(50 + normal.height())),
                 qPrintable(lines.join(u'|')));
        QVERIFY(lines.contains(QStringLiteral("Flags=0")));
    }
    // The next start opens the window normal, with that rectangle.
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(state.Restore());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(!window->isMaximized());
    // ShowCmd=3 in the file does not maximise the window on Restore; only the normal rectangle is
    // applied.
    QTRY_COMPARE(window->frameGeometry(), normal);
}

void TestFormState::minimisedWindowStoresShowCmd2() {
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    state.Restore();
    window->move(40, 30);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect normal = window->frameGeometry();
    const QString normalPos =
        QStringLiteral("NormalPos=40,30,%1,%2").arg(40 + normal.width()).arg(30 + normal.height());

    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    state.Save();
    QStringList lines = FileLines(iniPath());
    // mid(1, 3) skips the "[GUI]" header and takes the Flags, ShowCmd and NormalPos lines.
    QCOMPARE(lines.mid(1, 3),
             QStringList({QStringLiteral("Flags=0"), QStringLiteral("ShowCmd=2"), normalPos}));

    // Minimised from the maximised state: the flag says it returns maximised.
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    // OR-ing in the minimised bit keeps the maximised bit set. That combined state is what Save
    // records as Flags=2.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QTRY_VERIFY(window->isMinimized());
    state.Save();
    lines = FileLines(iniPath());
    QCOMPARE(lines.mid(1, 3),
             QStringList({QStringLiteral("Flags=2"), QStringLiteral("ShowCmd=2"), normalPos}));

    // Neither state comes back at the next start.
    auto next = MakeWindow();
    WindowState nextState(IniFileStore(dir_->path()), next.get());
    QVERIFY(nextState.Restore());
    next->show();
    QVERIFY(QTest::qWaitForWindowExposed(next.get()));
    QVERIFY(!next->isMinimized());
    QVERIFY(!next->isMaximized());
    // Neither ShowCmd=2 nor Flags=2 is applied on the next start; the window opens normal with the
    // stored frame.
    QTRY_COMPARE(next->frameGeometry(), normal);
}

// NormalPos is applied only when the stored PixelsPerInch equals the current rounded DPI. Any
// other number, higher or lower, makes Restore return false. A missing value or one that is not a
// number counts as the current DPI.
void TestFormState::resolutionCondition_data() {
    QTest::addColumn<QString>("dpiLine");
    QTest::addColumn<bool>("restored");
    QTest::newRow("same resolution")
        << QStringLiteral("PixelsPerInch=%1").arg(CurrentDpi()) << true;
    QTest::newRow("larger resolution")
        << QStringLiteral("PixelsPerInch=%1").arg(CurrentDpi() + 48) << false;
    QTest::newRow("smaller resolution")
        << QStringLiteral("PixelsPerInch=%1").arg(CurrentDpi() - 24) << false;
    QTest::newRow("missing stands for the current one") << QString() << true;
    QTest::newRow("not a number stands for the current one")
        << QStringLiteral("PixelsPerInch=high") << true;
}

void TestFormState::resolutionCondition() {
    QFETCH(QString, dpiLine);
    QFETCH(bool, restored);
    // With an empty dpiLine the file ends in an empty line and has no PixelsPerInch key.
    WriteText(iniPath(), QStringLiteral("[GUI]\nNormalPos=10,20,610,520\n") + dpiLine + u'\n');
    auto window = MakeWindow();
    const QRect designed = window->geometry();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QCOMPARE(state.Restore(), restored);
    if (restored)
        QCOMPARE(window->geometry(), QRect(10, 20, 600, 500));
    else
        QCOMPARE(window->geometry(), designed);
}

// Each missing or unreadable part is taken from the current rectangle: left 30, top 40, right 716,
// bottom 578. For example, "x,20,310,220" keeps left 30, so the width is 310 - 30 = 280. For "0",
// the top becomes 40 and the right 716, so the width is 716 and the height 538. The parser keeps
// an inverted rectangle as it is; only Restore rejects it.
void TestFormState::parseNormalPos_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("expected");
    // current: left 30, top 40, width 686, height 538 (right 716, bottom 578)
    QTest::newRow("four numbers") << "10,20,310,220" << QRect(10, 20, 300, 200);
    QTest::newRow("blanks after commas") << "10, 20, 310, 220" << QRect(10, 20, 300, 200);
    QTest::newRow("blanks only") << "10 20 310 220" << QRect(10, 20, 300, 200);
    QTest::newRow("negative position") << "-5,-7,295,193" << QRect(-5, -7, 300, 200);
    QTest::newRow("bottom missing") << "10,20,310" << QRect(10, 20, 300, 578 - 20);
    QTest::newRow("right and bottom missing") << "100,50" << QRect(100, 50, 716 - 100, 578 - 50);
    QTest::newRow("only left") << "0" << QRect(0, 40, 716, 538);
    QTest::newRow("nothing") << "" << QRect(30, 40, 686, 538);
    QTest::newRow("left not a number") << "x,20,310,220" << QRect(30, 20, 280, 200);
    QTest::newRow("right not a number") << "10,20,wide,220" << QRect(10, 20, 706, 200);
    QTest::newRow("extra parts ignored") << "10,20,310,220,999" << QRect(10, 20, 300, 200);
    QTest::newRow("inverted kept inverted") << "400,20,300,220" << QRect(400, 20, -100, 200);
}

void TestFormState::parseNormalPos() {
    QFETCH(QString, text);
    QFETCH(QRect, expected);
    // Comparing the four fields separately checks a negative width directly, as in the inverted
    // row.
    const QRect parsed = ParseNormalPos(text, QRect(30, 40, 686, 538));
    QCOMPARE(parsed.left(), expected.left());
    QCOMPARE(parsed.top(), expected.top());
    QCOMPARE(parsed.width(), expected.width());
    QCOMPARE(parsed.height(), expected.height());
}

void TestFormState::normalPosWithMissingParts() {
    WriteText(iniPath(), GuiFile(QStringLiteral("100,50")));
    auto window = MakeWindow();
    // Moving to 30,40 makes the current rectangle 30,40,686,538, so the missing right and bottom
    // become 716 and 578.
    window->move(30, 40);
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(state.Restore());
    // Right and bottom stand for the current left + width and top + height.
    QCOMPARE(window->geometry(), QRect(100, 50, 716 - 100, 578 - 50));
}

// Every row leaves Restore returning false with the designed geometry untouched. A left equal to
// or beyond the right is rejected, and a NormalPos outside the GUI section is not read.
void TestFormState::unusableNormalPosIsIgnored_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("no NormalPos") << QStringLiteral("[GUI]\nFlags=0\n");
    QTest::newRow("empty NormalPos") << GuiFile(QString());
    QTest::newRow("blank NormalPos") << GuiFile(QStringLiteral("   "));
    QTest::newRow("left beyond right") << GuiFile(QStringLiteral("500,10,400,600"));
    QTest::newRow("left equal to right") << GuiFile(QStringLiteral("500,10,500,600"));
    QTest::newRow("no GUI section") << QStringLiteral("[Add]\nNormalPos=1,2,700,600\n");
}

void TestFormState::unusableNormalPosIsIgnored() {
    QFETCH(QString, file);
    WriteText(iniPath(), file);
    auto window = MakeWindow();
    const QRect designed = window->geometry();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(!state.Restore());
    QCOMPARE(window->geometry(), designed);
}

void TestFormState::placementOffEveryScreenIsBroughtBack() {
    // Stored while a second monitor was attached far to the right.
    WriteText(iniPath(), GuiFile(QStringLiteral("5000,100,5700,640")));
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(state.Restore());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The size is kept; the window is only moved until it overlaps the primary screen's available
    // area, and its top stays at the stored 100.
    QCOMPARE(window->size(), QSize(700, 540));
    QVERIFY(screen.intersects(QRect(window->pos(), window->size())));
    QCOMPARE(window->pos().y(), 100);
}

void TestFormState::fixedSizeWindowKeepsItsSize() {
    WriteText(iniPath(), GuiFile(QStringLiteral("10,20,110,120")));
    QWidget window;
    // The fixed 300 x 200 wins over the stored 100 x 100, so only the stored position 10,20 is
    // applied.
    window.setFixedSize(300, 200);
    WindowState state(IniFileStore(dir_->path()), &window);
    QVERIFY(state.Restore());
    QCOMPARE(window.geometry(), QRect(10, 20, 300, 200));
}

// A section before GUI must survive a save. The restored frame is 600 x 400; after moving to 10,10
// Save writes 10,10,610,410.
void TestFormState::otherSectionsAreKept() {
    WriteText(iniPath(), QStringLiteral("[Add]\n"
                                        "IncludeFilenamesCheckBox.Checked=True\n"
                                        "[GUI]\n"
                                        "Flags=0\n"
                                        "ShowCmd=1\n"
                                        "NormalPos=1,1,601,401\n"
                                        "PixelsPerInch=%1\n"
                                        "Color=1\n")
                             .arg(CurrentDpi()));
    auto window = MakeWindow();
    WindowState state(IniFileStore(dir_->path()), window.get());
    QVERIFY(state.Restore());
    window->move(10, 10);
    state.Save();
    const QStringList lines = FileLines(iniPath());
    // Eight lines are expected: the two [Add] lines, then [GUI] with its five keys. The
    // PixelsPerInch and Color lines are left unchecked.
    QCOMPARE(lines.size(), 8);
    QCOMPARE(lines.mid(0, 5), QStringList({QStringLiteral("[Add]"),
                                           QStringLiteral("IncludeFilenamesCheckBox.Checked=True"),
                                           QStringLiteral("[GUI]"), QStringLiteral("Flags=0"),
                                           QStringLiteral("ShowCmd=1")}));
    QCOMPARE(lines.at(5), QStringLiteral("NormalPos=10,10,610,410"));
}

void TestFormState::unwritableFolderRaisesErrorAndCountsAsSaved() {
    // A folder path beneath a regular file can never be created, so the write fails whatever the
    // permissions.
    WriteText(dir_->filePath(QStringLiteral("file")), QStringLiteral("x"));
    const QString folder = dir_->filePath(QStringLiteral("file/bin"));
    auto window = MakeWindow();
    WindowState state(IniFileStore(folder), window.get());
    // Restore finds no readable file there and returns false without raising.
    QVERIFY(!state.Restore());
    try {
        state.Save();
        QFAIL("no error raised");
    } catch (const SettingsError& error) {
        QCOMPARE(QString::fromUtf8(error.what()),
                 QStringLiteral("Unable to write to %1/Shelvarium.ini").arg(folder));
    }
    // The window goes on as if saved: no second attempt at destruction.
    QVERIFY(!state.SavePending());
}

// QTEST_MAIN creates a GUI application, which the primary screen and widget calls in these tests
// need.
QTEST_MAIN(TestFormState)
#include "tst_ovcformstate.moc"
