#include "dialogs/BrowseCommands.h"

#include "dialogs/DiscDialogFormUnit.h"
#include "dialogs/DiscInfoDockingFormUnit.h"
#include "dialogs/InfoDialogFormUnit.h"
#include "dialogs/MemoText.h"
#include "dialogs/SearchDialogFormUnit.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

namespace shelvarium {

namespace {

// Every box and dialog goes through the main window's dialog service; a command without one
// is a wiring error.
template <class F> const F& Need(const F& f, const char* what, int line) {
    if (!f)
        throw AssertionFailure(std::string("Assertion failed: ") + what, "BrowseCommands", line);
    return f;
}

int Run(const CommandCallbacks& callbacks, QDialog* dialog) {
    return Need(callbacks.execDialog, "execDialog assigned", __LINE__)(dialog);
}

void Inform(const CommandCallbacks& callbacks, const QString& text) {
    Need(callbacks.information, "information assigned", __LINE__)(text);
}

bool Confirm(const CommandCallbacks& callbacks, const QString& text) {
    return Need(callbacks.confirm, "confirm assigned", __LINE__)(text);
}

} // namespace

QString NoDiscSelectedText() {
    return QStringLiteral("No disc selected.");
}

std::string TrimText(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool EditIndexProperties(const IXMLShelvariumDataType& catalogue,
                         const CommandCallbacks& callbacks) {
    // Decoded before the dialog exists: a memo that cannot be decoded ends the command here.
    std::string memo = UnescapeText(catalogue.Memo());
    auto dialog = std::make_unique<TInfoDialogForm>(callbacks.parent);
    FieldText title;
    dialog->TitleLabeledEdit()->setText(title.Show(std::string(catalogue.Title())));
    MemoText memoText;
    memoText.Show(*dialog->Memo(), std::move(memo));
    if (Run(callbacks, dialog.get()) != QDialog::Accepted)
        return false;

    // A title left alone keeps the document's own bytes, also those that are no UTF-8.
    catalogue.SetTitle(TrimText(title.Read(dialog->TitleLabeledEdit()->text())));
    // Escaped first, so that line breaks at the ends survive as escape sequences.
    catalogue.SetMemo(TrimText(EscapeText(memoText.Read(*dialog->Memo()))));
    if (catalogue.Title().empty())
        catalogue.SetTitle("Untitled");
    return true;
}

bool EditDiscProperties(const IXMLDiscType& disc, const CommandCallbacks& callbacks) {
    if (!disc) {
        Inform(callbacks, NoDiscSelectedText());
        return false;
    }
    auto dialog = std::make_unique<TDiscDialogForm>(callbacks.parent);
    ShowDiscInfo(disc, dialog->DiscInfoDockingForm());
    if (Run(callbacks, dialog.get()) != QDialog::Accepted)
        return false;
    StoreDiscInfo(disc, dialog->DiscInfoDockingForm());
    return true;
}

QString DiscRemovalQuestion(std::string_view title) {
    QString quoted = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
    return QStringLiteral("Remove '") + quoted + QStringLiteral("' from Shelvarium?");
}

bool RemoveDisc(const IXMLShelvariumDataType& catalogue, const IXMLDiscType& disc,
                const CommandCallbacks& callbacks) {
    if (!disc) {
        Inform(callbacks, NoDiscSelectedText());
        return false;
    }
    if (!Confirm(callbacks, DiscRemovalQuestion(disc.Title())))
        return false;
    if (catalogue.Discs().Remove(disc) < 0)
        throw AssertionFailure("Assertion failed: the disc belongs to the catalogue",
                               "BrowseCommands", __LINE__);
    return true;
}

std::optional<SearchRequest> AskSearch(const CommandCallbacks& callbacks) {
    auto dialog = std::make_unique<TSearchDialogForm>(callbacks.parent);
    if (Run(callbacks, dialog.get()) != QDialog::Accepted)
        return std::nullopt;
    return SearchRequest{dialog->SearchText(), dialog->Options()};
}

} // namespace shelvarium
