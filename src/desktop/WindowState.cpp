/*
 * Stores and restores a top-level window's placement through the GUI section of the settings file.
 * Restore reads NormalPos and PixelsPerInch and places the window. While the native frame is not
 * yet known, Restore leaves fitPending_ set so that the event filter later resizes the client area
 * to match the stored frame. The filter also records the frame margins whenever the window is seen
 * visible in the normal state. CurrentPlacement uses those margins to turn Qt's normal client
 * rectangle back into a frame rectangle for a maximised or minimised window, and Save writes that
 * placement.
 */
#include "desktop/WindowState.h"

#include <algorithm>

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>

namespace shelvarium {

namespace {

const QString kSection = QStringLiteral("GUI");

int LogicalDpi(const QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without any screen the conventional 96 is used, so stored and current values can still be
    // compared.
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

bool IsNormalState(Qt::WindowStates state) {
    return !(state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

int Clamp(long long value) {
    // Keeps a client size computed as frame minus margins within what resize accepts: a frame
    // smaller than its margins gives 0, not a negative size.
    return static_cast<int>(std::clamp<long long>(value, 0, QWIDGETSIZE_MAX));
}

// Windows keeps a window that would end up on no screen at all within reach; so do we, for a
// placement stored with a monitor that is gone.
QPoint OntoAScreen(const QRect& frame) {
    const auto screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        // A frame that touches any screen's available area, even by one pixel, is left where it
        // is.
        if (screen->availableGeometry().intersects(frame))
            return frame.topLeft();
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return frame.topLeft();
    const QRect area = primary->availableGeometry();
    // Shifts the frame into the primary screen's available area, keeping as much of it visible as
    // fits. With an area from x 0 to 1919 and a frame at left 3000 that is 800 wide, left becomes
    // min(3000, 1120) = 1120; a frame wider than the area is aligned to the area's left edge.
    const int left =
        std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    const int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    return {left, top};
}

} // namespace

QString NormalPosText(const QRect& frame) {
    // right and bottom are one past the frame, unlike QRect::right(): a frame at 10,20 of size
    // 800x600 is written as "10,20,810,620".
    return QStringLiteral("%1,%2,%3,%4")
        .arg(frame.left())
        .arg(frame.top())
        .arg(frame.left() + frame.width())
        .arg(frame.top() + frame.height());
}

QRect ParseNormalPos(const QString& text, const QRect& current) {
    QStringList parts;
    QString part;
    for (QChar c : text) {
        // Runs of separators produce no empty parts, so "10, 20,,810 620" gives the four parts 10,
        // 20, 810 and 620.
        if (c == u',' || c == u' ') {
            if (!part.isEmpty())
                parts.append(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.isEmpty())
        parts.append(part);

    auto value = [&](qsizetype index, long long fallback) -> long long {
        if (index < parts.size()) {
            if (auto number = ParseInteger(parts.at(index)))
                return *number;
        }
        return fallback;
    };
    // A missing part falls back on its own. With only "5,6" and a current frame at 100,100 of size
    // 400x300, right stays 500, so the width becomes 495, not 400.
    const long long left = value(0, current.left());
    const long long top = value(1, current.top());
    const long long right = value(2, static_cast<long long>(current.left()) + current.width());
    const long long bottom = value(3, static_cast<long long>(current.top()) + current.height());
    // Widths are kept as signed differences: left >= right gives an empty rectangle. Absurd
    // values are bounded so that no arithmetic on the rectangle can overflow.
    auto bounded = [](long long v) {
        return static_cast<int>(std::clamp<long long>(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    };
    return QRect(bounded(left), bounded(top), bounded(right - left), bounded(bottom - top));
}

WindowState::WindowState(IniFileStore store, QWidget* window)
    : QObject(window), store_(std::move(store)), window_(window) {
    // A null window is accepted; Restore, Save and CurrentPlacement then return early.
    if (window)
        window->installEventFilter(this);
}

QMargins WindowState::FrameMargins() const {
    // Only a window with a native platform window reports its real margins; otherwise the gap
    // between frameGeometry and geometry is used.
    if (QWindow* handle = window_->windowHandle(); handle && handle->handle())
        return handle->frameMargins();
    const QRect frame = window_->frameGeometry();
    const QRect client = window_->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

bool WindowState::Restore() {
    // Set before any early return, so SavePending is true after every Restore, applied or not.
    pending_ = true;
    if (!window_)
        return false;
    const IniDocument document = store_.Load();

    const int currentDpi = LogicalDpi(*window_);
    const int storedDpi =
        ParseInteger(document.Value(kSection, QStringLiteral("PixelsPerInch")).value_or(QString()))
            .value_or(currentDpi);
    if (storedDpi != currentDpi)
        return false;

    // Flags only say how a minimised window returns, and minimised state is never restored.
    const std::optional<QString> normalPos = document.Value(kSection, QStringLiteral("NormalPos"));
    if (!normalPos || TrimBlanks(*normalPos).isEmpty())
        return false;

    const QRect current = window_->frameGeometry();
    QRect frame = ParseNormalPos(*normalPos, current);
    // A left edge not below the right edge means no usable rectangle; a zero or inverted height is
    // kept here and raised to 0 below.
    if (frame.width() <= 0)
        return false;
    // A window whose minimum and maximum sizes are equal cannot be resized, so only its position
    // is taken from the file.
    const bool sizeable = window_->minimumSize() != window_->maximumSize();
    if (!sizeable)
        frame.setSize(current.size());
    frame.setHeight(std::max(frame.height(), 0));
    frame.moveTopLeft(OntoAScreen(frame));

    // move() places the frame; resize() sets the client area, which is the frame less its
    // margins. Before the window is first shown the margins are unknown, so the size is
    // corrected once the frame appears (FitRestoredFrame).
    const QMargins margins = FrameMargins();
    const QSize client(
        Clamp(static_cast<long long>(frame.width()) - margins.left() - margins.right()),
        Clamp(static_cast<long long>(frame.height()) - margins.top() - margins.bottom()));
    window_->move(frame.topLeft());
    window_->resize(client);
    restoredFrame_ = frame.size();
    // Reads back the size Qt actually applied after its minimum and maximum limits, so
    // FitRestoredFrame can tell its own size from a later change.
    restoredClient_ = window_->size();
    // Null margins mean the frame is still unknown; the event filter then finishes the size once
    // real margins appear.
    fitPending_ = margins.isNull();
    return true;
}

void WindowState::FitRestoredFrame() {
    QWindow* handle = window_->windowHandle();
    if (!handle || !handle->handle())
        return;
    if (window_->size() != restoredClient_ || !IsNormalState(window_->windowState())) {
        fitPending_ = false; // someone else has changed the window since
        return;
    }
    const QMargins margins = handle->frameMargins();
    // Still no frame: the fit stays pending and is tried again at the next event.
    if (margins.isNull())
        return;
    // Cleared before the resize, because the resize's own event reaches the filter again.
    fitPending_ = false;
    window_->resize(
        Clamp(static_cast<long long>(restoredFrame_.width()) - margins.left() - margins.right()),
        Clamp(static_cast<long long>(restoredFrame_.height()) - margins.top() - margins.bottom()));
}

bool WindowState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (fitPending_)
                FitRestoredFrame();
            // Margins are remembered only while the window is visible in the normal state and has
            // a native window, so a maximised window drawn without a frame does not overwrite
            // them.
            if (window_->isVisible() && IsNormalState(window_->windowState()) &&
                window_->windowHandle() && window_->windowHandle()->handle()) {
                normalMargins_ = window_->windowHandle()->frameMargins();
                haveNormalMargins_ = true;
            }
            break;
        default:
            break;
        }
    }
    // Events are only observed, never consumed.
    return QObject::eventFilter(watched, event);
}

WindowPlacement WindowState::CurrentPlacement() const {
    WindowPlacement placement;
    if (!window_)
        return placement;
    const Qt::WindowStates state = window_->windowState();
    const bool minimized = state & Qt::WindowMinimized;
    const bool maximized = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
    placement.showCmd = minimized ? kShowMinimized : maximized ? kShowMaximized : kShowNormal;
    // A window that was maximised and then minimised carries both state bits, which gives ShowCmd
    // 2 and Flags 2.
    placement.flags = minimized && (state & Qt::WindowMaximized) ? kRestoreToMaximized : 0;
    if (!minimized && !maximized) {
        placement.normal = window_->frameGeometry();
    } else {
        // Qt keeps the normal client rectangle; the frame around it is the one the window had
        // when it was last normal (a maximised window may be drawn without a frame).
        QRect normal = window_->normalGeometry();
        // When Qt has no valid normal rectangle, the current client rectangle is used instead.
        if (!normal.isValid())
            normal = window_->geometry();
        placement.normal =
            normal.marginsAdded(haveNormalMargins_ ? normalMargins_ : FrameMargins());
    }
    return placement;
}

void WindowState::Save() {
    // Both flags are cleared before writing, so a thrown SettingsError still leaves the save
    // counted as done and any pending fit cancelled.
    pending_ = false;
    fitPending_ = false;
    if (!window_)
        return;
    const WindowPlacement placement = CurrentPlacement();
    const int dpi = LogicalDpi(*window_);
    // Only the 24 colour bits are kept and alpha is dropped, so the number written is the plain
    // RGB value.
    const QRgb color = window_->palette().color(QPalette::Button).rgb() & 0xFFFFFFu;
    store_.Update([&](IniDocument& document) {
        // SetValue appends a missing key after the section's last key, so in a new section the
        // keys appear in the order written here.
        document.SetValue(kSection, QStringLiteral("Flags"), QString::number(placement.flags));
        document.SetValue(kSection, QStringLiteral("ShowCmd"), QString::number(placement.showCmd));
        document.SetValue(kSection, QStringLiteral("NormalPos"), NormalPosText(placement.normal));
        document.SetValue(kSection, QStringLiteral("PixelsPerInch"), QString::number(dpi));
        document.SetValue(kSection, QStringLiteral("Color"), QString::number(color));
    });
}

} // namespace shelvarium
