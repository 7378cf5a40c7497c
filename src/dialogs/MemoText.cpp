/*
 * Moves text between the document's UTF-8 bytes and Qt controls, remembering both the original
 * bytes and the control's rendering at Show time. Read compares the control's current text with
 * that snapshot and returns the original bytes when nothing changed, so Show must come before
 * Read.
 */
#include "dialogs/MemoText.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace shelvarium {

namespace {

// The control's text with LF between its lines. Unlike toPlainText this keeps non-breaking
// spaces, which belong to the user's text.
QString ControlText(const QPlainTextEdit& control) {
    QString text = control.document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    return text;
}

} // namespace

void MemoText::Show(QPlainTextEdit& control, std::string text) {
    QString forControl = QString::fromStdString(text);
    // CR LF pairs are folded to LF before the control receives the text.
    forControl.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    control.setPlainText(forControl);
    shown_ = std::move(text);
    // The snapshot is read back from the control rather than taken from text, so Read compares the
    // control's rendering with itself.
    shownInControl_ = ControlText(control);
}

std::string MemoText::Read(const QPlainTextEdit& control) const {
    QString now = ControlText(control);
    if (now == shownInControl_)
        return shown_;
    // Only edited text is re-encoded, and every line break becomes CR LF.
    now.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return now.toStdString();
}

QString FieldText::Show(std::string text) {
    shownInControl_ = QString::fromStdString(text);
    shown_ = std::move(text);
    return shownInControl_;
}

std::string FieldText::Read(const QString& now) const {
    return now == shownInControl_ ? shown_ : now.toStdString();
}

} // namespace shelvarium
