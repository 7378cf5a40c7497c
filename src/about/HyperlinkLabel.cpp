#include "about/HyperlinkLabel.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QUrl>

namespace shelvarium {

namespace {

// Dynamic properties that tell the shared event filter what a watched object is.
constexpr const char* LinkLabelProperty = "zepLinkLabel";
constexpr const char* LinkParentProperty = "zepLinkParent";

TargetOpener& CurrentOpener() {
    static TargetOpener opener;
    return opener;
}

void SetLook(QLabel* label, bool lit) {
    QFont font = label->font();
    font.setUnderline(lit);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, lit ? QColor(Qt::blue) : QColor(Qt::black));
    label->setPalette(palette);
}

// Returns the direct link-label children of container to the normal look. Nested containers
// are left alone, and so are plain labels (those without a hint).
void ResetLook(QWidget* container) {
    if (container == nullptr)
        return;
    for (QObject* child : container->children()) {
        auto* label = qobject_cast<QLabel*>(child);
        if (label != nullptr && !label->toolTip().isEmpty())
            SetLook(label, false);
    }
}

// The parents whose empty area resets their links: windows, panels and tab sheets.
bool TakesParentHandler(QWidget* parent) {
    return parent->isWindow() || qobject_cast<PanelFrame*>(parent) != nullptr ||
           qobject_cast<TabPage*>(parent) != nullptr;
}

} // namespace

PanelFrame::PanelFrame(QWidget* parent, bool beveled) : QFrame(parent) {
    if (beveled) {
        // A sunken box of width 1 is the lowered-outer, raised-inner groove.
        setFrameStyle(QFrame::Box | QFrame::Sunken);
        setLineWidth(1);
        setMidLineWidth(0);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

void PanelFrame::SetColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
    setAutoFillBackground(true);
}

void HyperlinkHandlers::LinkClick(QLabel* sender) {
    ResetLook(sender->parentWidget());
    OpenTarget(sender->toolTip());
}

void HyperlinkHandlers::LinkMouseMove(QLabel* sender) {
    ResetLook(sender->parentWidget());
    SetLook(sender, true);
}

void HyperlinkHandlers::ParentMouseMove(QWidget* sender) {
    ResetLook(sender);
}

bool HyperlinkHandlers::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress &&
        type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;

    auto* label = qobject_cast<QLabel*>(watched);
    if (label != nullptr && label->property(LinkLabelProperty).toBool()) {
        // Mouse events on a link stop here: passed on, they would reach the parent's handler
        // and undo the lighting at once.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseMove)
            LinkMouseMove(label);
        else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
                 label->rect().contains(mouse->position().toPoint()))
            LinkClick(label);
        return true;
    }

    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && type == QEvent::MouseMove &&
        widget->property(LinkParentProperty).toBool()) {
        // This handler takes the place of the parent's own mouse-move handling.
        ParentMouseMove(widget);
        return true;
    }
    return false;
}

void LabelToLink(QLabel* label, const QString& target) {
    HyperlinkHandlers* handlers = LinkHandlers();
    label->setCursor(Qt::PointingHandCursor);
    label->setToolTip(target);
    label->setProperty(LinkLabelProperty, true);
    label->setMouseTracking(true);
    // Installing the same filter again only moves it to the front: one binding per label.
    label->installEventFilter(handlers);

    QWidget* parent = label->parentWidget();
    if (parent != nullptr && TakesParentHandler(parent)) {
        parent->setProperty(LinkParentProperty, true);
        parent->setMouseTracking(true);
        parent->installEventFilter(handlers);
    }
}

bool OpenTarget(const QString& target) {
    const TargetOpener& opener = CurrentOpener();
    if (opener)
        return opener(target);
    return QDesktopServices::openUrl(QUrl(target));
}

HyperlinkHandlers* LinkHandlers() {
    static QPointer<HyperlinkHandlers> instance;
    if (instance.isNull())
        instance = new HyperlinkHandlers(QCoreApplication::instance());
    return instance.data();
}

TargetOpener SetTargetOpener(TargetOpener opener) {
    TargetOpener previous = std::move(CurrentOpener());
    CurrentOpener() = std::move(opener);
    return previous;
}

} // namespace shelvarium
