// The "Index properties" dialog: the catalogue's own title and memo.
#pragma once

#include "dialogs/DialogFrame.h"

class QLineEdit;
class QPlainTextEdit;

namespace shelvarium {

class IndexPropertiesDialog : public DialogFrame {
    Q_OBJECT
public:
    explicit IndexPropertiesDialog(QWidget* parent = nullptr);
    ~IndexPropertiesDialog() override;

    QLineEdit* TitleLabeledEdit() const { return title_; }
    QPlainTextEdit* Memo() const { return memo_; }

private:
    QLineEdit* title_;
    QPlainTextEdit* memo_;
};

} // namespace shelvarium
