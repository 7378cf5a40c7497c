// The "Index properties" dialog: the catalogue's own title and memo.
#pragma once

#include "dialogs/DialogFrame.h"

class QLineEdit;
class QPlainTextEdit;

namespace shelvarium {

class TInfoDialogForm : public TDialogFrame {
    Q_OBJECT
public:
    explicit TInfoDialogForm(QWidget* parent = nullptr);
    ~TInfoDialogForm() override;

    QLineEdit* TitleLabeledEdit() const { return title_; }
    QPlainTextEdit* Memo() const { return memo_; }

private:
    QLineEdit* title_;
    QPlainTextEdit* memo_;
};

} // namespace shelvarium
