#include "dialogs/TypingLimit.h"

#include <QLineEdit>
#include <QValidator>

#include <algorithm>

namespace shelvarium {

namespace {

// Remembers the length the edit had before each change: a text above the limit may shrink
// but not grow.
class TypingLimitValidator : public QValidator {
public:
    TypingLimitValidator(QLineEdit* edit, int limit)
        : QValidator(edit), edit_(edit), limit_(limit), length_(edit->text().size()) {
        connect(edit, &QLineEdit::textChanged, this,
                [this](const QString& text) { length_ = text.size(); });
    }

    State validate(QString& input, int& pos) const override {
        // setText passes through here too; what the program puts there is never cut. After
        // setText the edit is unmodified until the user changes something.
        if (!edit_->isModified())
            return Acceptable;
        const qsizetype allowed = std::max<qsizetype>(limit_, length_);
        const qsizetype excess = input.size() - allowed;
        if (excess <= 0)
            return Acceptable;
        // Keep the beginning of what was just typed or pasted (it ends at the cursor), as an
        // edit control with a length limit does.
        qsizetype from = pos - excess;
        if (from < 0)
            return Invalid;
        if (from > 0 && input.at(from - 1).isHighSurrogate() && input.at(from).isLowSurrogate())
            --from;
        input.remove(from, pos - from);
        pos = static_cast<int>(from);
        return Acceptable;
    }

private:
    QLineEdit* edit_;
    int limit_;
    qsizetype length_;
};

} // namespace

void LimitTyping(QLineEdit* edit, int limit) {
    edit->setValidator(new TypingLimitValidator(edit, limit));
}

} // namespace shelvarium
