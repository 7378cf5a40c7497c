/*
 * Builds the reading window: a bold navy disc title, a one-line directory label that elides in the
 * middle, and a stop button that mirrors a bound action. ShowFor centres the window over the main
 * window and keeps it above it without making it a child. Under X11, each showEvent asks the
 * window manager for a title bar without buttons, and every close request is ignored, so only
 * hide() removes the window.
 */
#include "addrescan/ReadingWindow.h"

#include <QGuiApplication>
#ifdef SHELVARIUM_HAVE_XCB
#include <cstdlib>
#include <xcb/xcb.h>
#endif

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

namespace shelvarium {

// ---- PathLabel ----

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
    // Ignored width lets the layout give any width, so a long path never widens the window; Fixed
    // height keeps it at one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize PathLabel::sizeHint() const {
    // Asks for room for about 20 average characters; with a 7 px average width that is 140 px, one
    // line high.
    return QSize(fontMetrics().averageCharWidth() * 20, fontMetrics().height());
}

QSize PathLabel::minimumSizeHint() const {
    // Zero minimum width lets the layout shrink the label completely; paintEvent elides to
    // whatever width is left.
    return QSize(0, fontMetrics().height());
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    // Elision happens only when painting, so text() keeps the whole path while both its start and
    // its end stay visible.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          shown, foregroundRole());
}

// ---- Title bar ----

void ShowNoTitleBarButtons(QWidget& window) {
#ifdef SHELVARIUM_HAVE_XCB
    // nativeInterface returns null when the application is not on X11, for example under Wayland,
    // and then nothing is sent.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("_MOTIF_WM_HINTS");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return;
    // The Motif window-manager hints: flags, functions, decorations, input mode, status.
    constexpr quint32 kFunctions = 1u << 0, kDecorations = 1u << 1;
    constexpr quint32 kFunctionMove = 1u << 2;
    constexpr quint32 kDecorationBorder = 1u << 1, kDecorationTitle = 1u << 3;
    // The flags word marks the functions and decorations fields as valid, allowing only moving and
    // drawing only a border and a title; input mode and status stay zero.
    const quint32 hints[5] = {kFunctions | kDecorations, kFunctionMove,
                              kDecorationBorder | kDecorationTitle, 0, 0};
    // The property's type is the hints atom itself, in 32-bit format with 5 elements; winId
    // creates the native window if needed.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), atom->atom,
                        atom->atom, 32, 5, hints);
    // Flushing sends the request now instead of leaving it queued until Qt next writes to the
    // connection.
    xcb_flush(connection);
    // xcb replies are allocated with malloc and must be released with free.
    std::free(atom);
#else
    Q_UNUSED(window);
#endif
}

// ---- ReadingDiscWindow ----

ReadingDiscWindow::ReadingDiscWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("ReadingDiscForm"));
    setWindowTitle(QStringLiteral("Reading disc information..."));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    labelPanel_ = new QWidget(this);
    labelPanel_->setObjectName(QStringLiteral("LabelPanel"));
    discTitleLabel_ = new QLabel(labelPanel_);
    discTitleLabel_->setObjectName(QStringLiteral("DiscTitleLabel"));
    discTitleLabel_->setTextFormat(Qt::PlainText);
    discTitleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont bold = discTitleLabel_->font();
    bold.setBold(true);
    discTitleLabel_->setFont(bold);
    QPalette navy = discTitleLabel_->palette();
    navy.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    discTitleLabel_->setPalette(navy);
    currentDirectoryLabel_ = new PathLabel(labelPanel_);
    currentDirectoryLabel_->setObjectName(QStringLiteral("CurrentDirectoryLabel"));
    currentDirectoryLabel_->setTextFormat(Qt::PlainText);
    auto* labels = new QVBoxLayout(labelPanel_);
    labels->setContentsMargins(10, 10, 10, 6);
    labels->setSpacing(8);
    labels->addWidget(discTitleLabel_);
    labels->addWidget(currentDirectoryLabel_);
    labels->addStretch(1);
    outer->addWidget(labelPanel_, 1);

    buttonPanel_ = new QWidget(this);
    buttonPanel_->setObjectName(QStringLiteral("ButtonPanel"));
    buttonPanel_->setFixedHeight(41);
    stopReadingButton_ = new QPushButton(QStringLiteral("&Stop reading"), buttonPanel_);
    stopReadingButton_->setObjectName(QStringLiteral("StopReadingButton"));
    stopReadingButton_->setFocusPolicy(Qt::NoFocus);
    stopReadingButton_->setMinimumSize(100, 22);
    auto* row = new QHBoxLayout(buttonPanel_);
    row->setContentsMargins(0, 8, 9, 9);
    row->addStretch(1);
    row->addWidget(stopReadingButton_);
    outer->addWidget(buttonPanel_);

    // Activating the layout first makes sizeHint account for both panels; the window is then fixed
    // at that size, but at least 389 by 92.
    layout()->activate();
    setFixedSize(sizeHint().expandedTo(QSize(389, 92)));
}

ReadingDiscWindow::~ReadingDiscWindow() = default;

void ReadingDiscWindow::BindStopReadingAction(QAction* action) {
    // Detaches the previous action's changed signal, so that only the new action drives the
    // button.
    if (action_)
        disconnect(action_, nullptr, this, nullptr);
    // Every clicked connection is dropped, so rebinding never leaves the button triggering two
    // actions.
    disconnect(stopReadingButton_, &QPushButton::clicked, nullptr, nullptr);
    action_ = action;
    if (!action)
        return;
    connect(action, &QAction::changed, this, &ReadingDiscWindow::FollowAction);
    // With the action as context, this connection ends when the action is destroyed.
    connect(stopReadingButton_, &QPushButton::clicked, action, [action] { action->trigger(); });
    // Syncs the caption and enabled state now instead of waiting for the first change.
    FollowAction();
}

void ReadingDiscWindow::FollowAction() {
    // action_ is a QPointer and becomes null once the action is destroyed.
    if (!action_)
        return;
    stopReadingButton_->setText(action_->text());
    stopReadingButton_->setEnabled(action_->isEnabled());
}

void ReadingDiscWindow::ShowFor(QWidget* window, const QString& discTitle) {
    discTitleLabel_->setText(discTitle);
    currentDirectoryLabel_->clear();
    if (window) {
        QRect place = frameGeometry(); // the frame is known only once the window was shown
        // Centres on the main window's frame, so that title bars are counted on both sides.
        place.moveCenter(window->frameGeometry().center());
        move(place.topLeft());
        // Kept above the main window without being its child: a child would be disabled with it.
        winId();
        // The transient parent is the top-level window's handle, which keeps this window above it
        // as a separate window.
        if (QWindow* own = windowHandle(); own && window->window()->windowHandle())
            own->setTransientParent(window->window()->windowHandle());
    }
    show();
    // raise() brings a window that was already open to the front as well.
    raise();
}

void ReadingDiscWindow::SetCurrentDirectory(const QString& path) {
    currentDirectoryLabel_->setText(path);
}

void ReadingDiscWindow::showEvent(QShowEvent* event) {
    ShowNoTitleBarButtons(*this);
    QWidget::showEvent(event);
}

void ReadingDiscWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
}

} // namespace shelvarium
