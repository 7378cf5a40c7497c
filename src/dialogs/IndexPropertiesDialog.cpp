/*
 * Builds the index-properties dialog: a one-line title edit and a wrapping memo, each under its
 * own label, stacked in one column inside the frame's content area. The memo takes all the spare
 * height, and the dialog reaches both controls through the accessors declared in its header.
 */
#include "dialogs/IndexPropertiesDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace shelvarium {

IndexPropertiesDialog::IndexPropertiesDialog(QWidget* parent)
    : DialogFrame(parent, QStringLiteral("Index properties"), QSize(328, 219), true,
                  QStringLiteral("&Ok"), QStringLiteral("OkButton"), QStringLiteral("Button1")) {
    setObjectName(QStringLiteral("InfoDialogForm"));
    QWidget* box = ContentFrame();

    title_ = new QLineEdit(box);
    title_->setObjectName(QStringLiteral("TitleLabeledEdit"));
    auto* titleLabel = new QLabel(QStringLiteral("Title"), box);
    titleLabel->setObjectName(QStringLiteral("TitleLabeledEditLabel"));
    titleLabel->setBuddy(title_);

    memo_ = new QPlainTextEdit(box);
    memo_->setObjectName(QStringLiteral("Memo"));
    // With both scroll bars off and wrapping at the widget's width, long lines wrap onto new lines
    // instead of scrolling sideways.
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves focus to the next control instead of inserting a tab character into the memo.
    memo_->setTabChangesFocus(true);
    auto* memoLabel = new QLabel(QStringLiteral("Memo"), box);
    memoLabel->setObjectName(QStringLiteral("Label1"));
    memoLabel->setBuddy(memo_);

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    column->addWidget(titleLabel);
    column->addWidget(title_);
    column->addSpacing(6);
    column->addWidget(memoLabel);
    // Stretch factor 1 gives the memo all the height that the labels and the title edit leave
    // free.
    column->addWidget(memo_, 1);

    // Tab runs title, memo, OK, Cancel, in that order.
    setTabOrder(title_, memo_);
    setTabOrder(memo_, OkButton());
    setTabOrder(OkButton(), CancelButton());

    FixSize();
    // The dialog opens with the cursor in the title.
    title_->setFocus();
}

IndexPropertiesDialog::~IndexPropertiesDialog() = default;

} // namespace shelvarium
