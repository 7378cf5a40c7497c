// A memo between the document and a plain-text control. The document's line breaks are CR LF;
// the control turns every CR, LF, CR LF and line separator into its own paragraph break, so a
// memo that the user leaves alone is given back exactly as it was shown, not as the control
// re-reads it.
#pragma once

#include <QString>

#include <string>

class QPlainTextEdit;

namespace shelvarium {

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

} // namespace shelvarium
