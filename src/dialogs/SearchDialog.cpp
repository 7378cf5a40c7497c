/*
 * Builds the search dialog: a search-text edit and a row of five check boxes for the fields to
 * search in. SearchText and Options read them back as UTF-8 text and a SearchOptions. All boxes
 * except Filename start ticked, and nothing here resets them later.
 */
#include "dialogs/SearchDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace shelvarium {

SearchDialog::SearchDialog(QWidget* parent)
    : DialogFrame(parent, QStringLiteral("Search"), QSize(472, 156), false,
                  QStringLiteral("&Search"), QStringLiteral("SearchButton"),
                  QStringLiteral("CancelButton")) {
    setObjectName(QStringLiteral("SearchDialogForm"));
    QWidget* area = ContentFrame();

    text_ = new QLineEdit(area);
    text_->setObjectName(QStringLiteral("SearchTextEdit"));
    auto* textLabel = new QLabel(QStringLiteral("Search for"), area);
    textLabel->setObjectName(QStringLiteral("SearchTextEditLabel"));
    textLabel->setBuddy(text_);
    auto* inLabel = new QLabel(QStringLiteral("Search in"), area);
    inLabel->setObjectName(QStringLiteral("SearchInLabel"));

    // Makes a named, captioned check box in the content area with its starting tick state.
    auto box = [&](const char* name, const char* caption, bool ticked) {
        auto* check = new QCheckBox(QString::fromLatin1(caption), area);
        check->setObjectName(QString::fromLatin1(name));
        check->setChecked(ticked);
        return check;
    };
    inTitle_ = box("SearchInTitleCheckBox", "Title", true);
    inVendor_ = box("SearchInVendorCheckBox", "Vendor", true);
    inMemo_ = box("SearchInMemoCheckBox", "Memo", true);
    inDirectory_ = box("SearchInDirectoryCheckBox", "Directory name", true);
    inFilename_ = box("SearchInFilenameCheckBox", "Filename", false);

    auto* checks = new QHBoxLayout;
    checks->setSpacing(16);
    for (QCheckBox* check : {inTitle_, inVendor_, inMemo_, inDirectory_, inFilename_})
        checks->addWidget(check);
    // The stretch after the boxes keeps them packed at the left when the dialog is wider than they
    // need.
    checks->addStretch(1);

    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(2);
    column->addWidget(textLabel);
    column->addWidget(text_);
    column->addSpacing(10);
    column->addWidget(inLabel);
    column->addSpacing(2);
    column->addLayout(checks);
    // The trailing stretch keeps the controls at the top of the area.
    column->addStretch(1);

    // Tab runs from the text through the boxes from left to right.
    setTabOrder(text_, inTitle_);
    setTabOrder(inTitle_, inVendor_);
    setTabOrder(inVendor_, inMemo_);
    setTabOrder(inMemo_, inDirectory_);
    setTabOrder(inDirectory_, inFilename_);

    FixSize();
    text_->setFocus();
}

SearchDialog::~SearchDialog() = default;

std::string SearchDialog::SearchText() const {
    // toStdString encodes UTF-8; leading and trailing spaces stay part of the search.
    return text_->text().toStdString();
}

SearchOptions SearchDialog::Options() const {
    SearchOptions options;
    options.inTitle = inTitle_->isChecked();
    options.inVendor = inVendor_->isChecked();
    options.inMemo = inMemo_->isChecked();
    // The directory and filename boxes map to the plural option fields.
    options.inDirectoryNames = inDirectory_->isChecked();
    options.inFilenames = inFilename_->isChecked();
    return options;
}

} // namespace shelvarium
