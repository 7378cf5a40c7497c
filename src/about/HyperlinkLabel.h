// Text labels that act as hyperlinks, and the desktop's "open" for any target.
//
// A link label is a QLabel whose tool tip (its hint) holds the target. It shows a hand cursor,
// lights up (blue, underlined) under the mouse and opens its target when clicked. Mouse moves
// over the empty area of its parent return the parent's link labels to black, but only when
// that parent is a window, a PanelFrame or a TabPage; elsewhere a lit label stays lit until a
// sibling link is hovered or clicked.
#pragma once

#include <functional>

#include <QFrame>
#include <QObject>
#include <QString>
#include <QWidget>

class QLabel;

namespace shelvarium {

// A plain container panel. Beveled panels show a lowered outer and a raised inner edge.
class PanelFrame : public QFrame {
    Q_OBJECT
public:
    explicit PanelFrame(QWidget* parent = nullptr, bool beveled = false);
    // Fills the background with the given colour.
    void SetColor(const QColor& color);
};

// One page of a tabbed page control.
class TabPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// The event handlers that every link label and its parent share.
class HyperlinkHandlers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Resets the look of the label's siblings, then opens the label's target.
    void LinkClick(QLabel* sender);
    // Resets the look of the label's siblings, then lights the label.
    void LinkMouseMove(QLabel* sender);
    // Resets the look of the container's link labels.
    void ParentMouseMove(QWidget* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Makes the label a link to target (cursor, hint, event bindings; the font is left alone).
void LabelToLink(QLabel* label, const QString& target);

// Asks the desktop to open target, passed on unchanged. Returns the desktop's answer, which
// callers may ignore: a target that cannot be opened shows nothing from here.
bool OpenTarget(const QString& target);

// The shared handler instance, created on the first call and freed with the application.
HyperlinkHandlers* LinkHandlers();

// The function that OpenTarget hands targets to; QDesktopServices::openUrl by default.
using TargetOpener = std::function<bool(const QString& target)>;
// Installs opener (an empty one restores the default) and returns the previous one.
TargetOpener SetTargetOpener(TargetOpener opener);

} // namespace shelvarium
