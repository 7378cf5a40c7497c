// A limit on what the user types into a one-line edit that, unlike QLineEdit::setMaxLength,
// never cuts a longer text that the program puts there: such a text is shown and kept whole,
// and the user can shorten it but not lengthen it.
#pragma once

class QLineEdit;

namespace shelvarium {

// Limits typing and pasting into edit to limit characters. Text set with setText is not cut.
void LimitTyping(QLineEdit* edit, int limit);

} // namespace shelvarium
