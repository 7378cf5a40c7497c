/*
 * Implements the catalogue commands that need a dialog, leaving window updates to the caller. Each
 * command checks its input, builds a fresh dialog on the heap and runs it through
 * DialogService::Exec. Only an Accepted result writes anything back through CatalogueModel. Any
 * other result returns false with the model untouched. NoDiscSelectedText, TrimText and
 * DiscRemovalQuestion are the shared text helpers.
 */
#include "dialogs/BrowseCommands.h"

#include "common/DialogService.h"

#include "dialogs/DiscDialog.h"
#include "dialogs/DiscPanel.h"
#include "dialogs/IndexPropertiesDialog.h"
#include "dialogs/MemoText.h"
#include "dialogs/SearchDialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

namespace shelvarium {

QString NoDiscSelectedText() {
    return QStringLiteral("No disc selected.");
}

std::string TrimText(std::string_view text) {
    // The cast makes bytes above 0x7F compare as large, so UTF-8 lead and continuation bytes are
    // never trimmed; "\t ab\n" becomes "ab".
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool EditIndexProperties(CatalogueModel& model, DialogService& dialogs, QWidget* parent) {
    const CatalogueView catalogue = model.Document();
    // Decoded before the dialog exists: a memo that cannot be decoded ends the command here.
    std::string memo = UnescapeText(catalogue.Memo());
    auto dialog = std::make_unique<IndexPropertiesDialog>(parent);
    FieldText title;
    // title keeps the shown bytes so that Read can return them unchanged when the user left the
    // field alone.
    dialog->TitleLabeledEdit()->setText(title.Show(std::string(catalogue.Title())));
    MemoText memoText;
    memoText.Show(*dialog->Memo(), std::move(memo));
    if (dialogs.Exec(*dialog) != QDialog::Accepted)
        return false;

    // A title left alone keeps the document's own bytes, also those that are no UTF-8.
    std::string newTitle = TrimText(title.Read(dialog->TitleLabeledEdit()->text()));
    // A title of only blanks trims to empty and is stored as "Untitled".
    if (newTitle.empty())
        newTitle = "Untitled";
    // Escaped first, so that line breaks at the ends survive as escape sequences.
    model.SetIndexProperties(newTitle, TrimText(EscapeText(memoText.Read(*dialog->Memo()))));
    return true;
}

bool EditDiscProperties(CatalogueModel& model, const DiscView& disc, DialogService& dialogs,
                        QWidget* parent) {
    if (!disc) {
        dialogs.ShowInformation(parent, NoDiscSelectedText());
        return false;
    }
    auto dialog = std::make_unique<DiscDialog>(parent);
    ShowDiscInfo(disc, dialog->DiscInfoDockingForm());
    if (dialogs.Exec(*dialog) != QDialog::Accepted)
        return false;
    StoreDiscInfo(model, disc, dialog->DiscInfoDockingForm());
    return true;
}

QString DiscRemovalQuestion(std::string_view title) {
    QString quoted = FromDocument(title);
    // Doubling keeps the quoted title unambiguous: a title of Bob's gives "Remove 'Bob''s' from
    // Shelvarium?".
    quoted.replace(QStringLiteral("'"), QStringLiteral("''"));
    return QStringLiteral("Remove '") + quoted + QStringLiteral("' from Shelvarium?");
}

bool RemoveDisc(CatalogueModel& model, const DiscView& disc, DialogService& dialogs,
                QWidget* parent) {
    if (!disc) {
        dialogs.ShowInformation(parent, NoDiscSelectedText());
        return false;
    }
    // Yes is the default button; No or closing the box returns false without touching the model.
    if (dialogs.Confirm(parent, DiscRemovalQuestion(disc.Title()),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return false;
    // A disc not found in the catalogue throws AssertionFailure before RemoveDisc runs, so nothing
    // is removed.
    if (!model.PositionOf(disc))
        throw AssertionFailure("Assertion failed: the disc belongs to the catalogue",
                               "BrowseCommands", __LINE__);
    model.RemoveDisc(disc);
    return true;
}

std::optional<SearchRequest> AskSearch(DialogService& dialogs, QWidget* parent) {
    auto dialog = std::make_unique<SearchDialog>(parent);
    if (dialogs.Exec(*dialog) != QDialog::Accepted)
        return std::nullopt;
    // Read while the dialog still exists; the unique_ptr destroys it on return.
    return SearchRequest{dialog->SearchText(), dialog->Options()};
}

} // namespace shelvarium
