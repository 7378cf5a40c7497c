// The main window's placement in section GUI of the settings file: Flags, ShowCmd, NormalPos,
// PixelsPerInch and Color. Only the normal (not maximised) frame rectangle is ever restored.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "desktop/IniFileStore.h"

namespace shelvarium {

// Show states as written to ShowCmd.
enum ShowCommand { kShowNormal = 1, kShowMinimized = 2, kShowMaximized = 3 };
// Placement flag: a minimised window that returns to the maximised state.
constexpr int kRestoreToMaximized = 2;

// What is written for a window: NormalPos holds the normal frame rectangle with
// right = left + width and bottom = top + height.
struct WindowPlacement {
    int flags = 0;
    int showCmd = kShowNormal;
    QRect normal; // frame rectangle in the normal state
};

// "%d,%d,%d,%d": left, top, right (left + width), bottom (top + height).
QString NormalPosText(const QRect& frame);
// The rectangle NormalPos stands for. The text is split at commas and blanks (runs of them count
// as one separator); a part that is missing or no number stands for the corresponding value of
// current: left, top, left + width, top + height. The result may be empty or inverted; callers
// apply it only when left < right.
QRect ParseNormalPos(const QString& text, const QRect& current);

// Keeps one top-level window's placement in the settings file. It watches the window's events to
// remember its frame size in the normal state, so that a maximised window still stores the right
// rectangle. Restore and Save are called by the window: Restore after creation, before the
// window is first shown; Save after a granted close request, and from the destructor when
// SavePending() says no save has happened since the restore.
class WindowState : public QObject {
public:
    WindowState(IniFileStore store, QWidget* window);

    // Applies the stored normal rectangle without showing the window. Returns true when it was
    // applied (the window must then not centre itself), false when the file has no usable
    // placement or was written at another logical screen resolution. Reading problems are
    // treated as a missing file; nothing is thrown.
    bool Restore();
    // Writes Flags, ShowCmd, NormalPos, PixelsPerInch and Color, in that order. Throws
    // SettingsError when the file cannot be written; the save counts as done either way.
    void Save();
    // True after Restore() until the next Save().
    bool SavePending() const { return pending_; }

    // The window's placement as it would be saved now.
    WindowPlacement CurrentPlacement() const;

    const IniFileStore& Store() const { return store_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMargins FrameMargins() const;
    void FitRestoredFrame();

    IniFileStore store_;
    QPointer<QWidget> window_;
    bool pending_ = false;
    QMargins normalMargins_; // frame margins last seen in the normal state
    bool haveNormalMargins_ = false;
    QSize restoredFrame_;  // the frame size to reach once the frame is known
    QSize restoredClient_; // the client size set by Restore()
    bool fitPending_ = false;
};

} // namespace shelvarium
