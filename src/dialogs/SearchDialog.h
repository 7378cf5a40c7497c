// The "Search" dialog: the search text and the fields to search in. Create one for every
// search, so that it always opens with its initial state.
#pragma once

#include "dialogs/DialogFrame.h"
#include "search/CatalogueSearch.h"

#include <string>

class QCheckBox;
class QLineEdit;

namespace shelvarium {

class SearchDialog : public DialogFrame {
    Q_OBJECT
public:
    explicit SearchDialog(QWidget* parent = nullptr);
    ~SearchDialog() override;

    // The search text as UTF-8, exactly as typed (no trimming).
    std::string SearchText() const;
    // The ticked check boxes.
    SearchOptions Options() const;

    QLineEdit* SearchTextEdit() const { return text_; }
    QCheckBox* SearchInTitleCheckBox() const { return inTitle_; }
    QCheckBox* SearchInVendorCheckBox() const { return inVendor_; }
    QCheckBox* SearchInMemoCheckBox() const { return inMemo_; }
    QCheckBox* SearchInDirectoryCheckBox() const { return inDirectory_; }
    QCheckBox* SearchInFilenameCheckBox() const { return inFilename_; }

private:
    QLineEdit* text_;
    QCheckBox* inTitle_;
    QCheckBox* inVendor_;
    QCheckBox* inMemo_;
    QCheckBox* inDirectory_;
    QCheckBox* inFilename_;
};

} // namespace shelvarium
