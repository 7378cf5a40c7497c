#include "dialogs/DialogFrame.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace shelvarium {

DialogFrame::DialogFrame(QWidget* parent, const QString& caption, QSize clientSize, bool framed,
                         const QString& okCaption, const QString& okName, const QString& cancelName)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      clientSize_(clientSize) {
    setWindowTitle(caption);
    setSizeGripEnabled(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(0);

    if (framed) {
        content_ = new QGroupBox(this);
        content_->setObjectName(QStringLiteral("GroupBox1"));
    } else {
        content_ = new QWidget(this);
        content_->setObjectName(QStringLiteral("ContentPanel"));
    }
    outer->addWidget(content_, 1);

    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("ButtonsPanel"));
    // 41 pixels high, more only when large fonts need it.
    buttons->setMinimumHeight(41);
    buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), buttons);
    cancel_->setObjectName(cancelName);
    ok_ = new QPushButton(okCaption, buttons);
    ok_->setObjectName(okName);
    ok_->setDefault(true);
    row->addWidget(cancel_);
    row->addWidget(ok_);
    outer->addWidget(buttons);

    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

DialogFrame::~DialogFrame() = default;

void DialogFrame::FixSize() {
    layout()->activate();
    // The least room the fonts need, not the controls' generous wishes (a memo asks for far
    // more than it needs): the designed size wherever the fonts allow it.
    setFixedSize(minimumSizeHint().expandedTo(clientSize_));
}

} // namespace shelvarium
