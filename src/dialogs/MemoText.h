// Text between the document and the controls: the document's text as a control shows it, and a
// memo and a one-line field that the user leaves alone given back as the document's own bytes.
#pragma once

#include <QString>

#include <string>
#include <string_view>

class QPlainTextEdit;

namespace shelvarium {

// The document's text (UTF-8) as a control shows it; bytes that are no UTF-8 show as
// replacement characters.
inline QString FromDocument(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A memo between the document and a plain-text control. The document's line breaks are CR LF;
// the control turns every CR, LF, CR LF and line separator into its own paragraph break, so a
// memo that the user leaves alone is given back exactly as it was shown, not as the control
// re-reads it.
class MemoText {
public:
    // Shows text (the unescaped memo, UTF-8) in control.
    void Show(QPlainTextEdit& control, std::string text);
    // The memo as the document holds it: the shown text while the control still shows it,
    // otherwise the control's text with CR LF line breaks (non-breaking spaces kept).
    std::string Read(const QPlainTextEdit& control) const;

private:
    std::string shown_;
    QString shownInControl_;
};

// A one-line field between the document and its control. A control holds text, the document
// holds bytes that need not be valid UTF-8 (a hand-made catalogue); a field the user leaves
// alone is given back as the document's own bytes, not as the control re-encodes it.
class FieldText {
public:
    // What the control is to show for the document's text, which is remembered with it.
    QString Show(std::string text);
    // The document's text for what the control shows now.
    std::string Read(const QString& now) const;

private:
    std::string shown_;
    QString shownInControl_;
};

} // namespace shelvarium
