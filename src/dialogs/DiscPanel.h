// The disc-properties panel: a disc's eight fields, shown read-only in the main window and
// edited in the disc-properties and add-disc dialogs.
#pragma once

#include "catalogue/ShelvariumData.h"
#include "dialogs/MemoText.h"

#include <map>
#include <string>
#include <string_view>

#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStyle;

namespace shelvarium {

// A window that is never shown itself: it builds DiscInfoPanel, which a host moves into one
// of its own panels. Create it without a parent and keep it (for example in a unique_ptr)
// as long as the host lives. The host's panel owns DiscInfoPanel after HostIn; the form's
// control pointers stay valid as long as that panel exists.
class DiscPanel : public QWidget {
    Q_OBJECT
public:
    // The typing limit of the title, vendor and media type.
    static constexpr int kTextLimit = 200;

    explicit DiscPanel(QWidget* parent = nullptr);
    ~DiscPanel() override;

    // The panel that holds every control.
    QWidget* DiscInfoPanel() const { return panel_; }

    // Moves DiscInfoPanel into hostPanel so that it fills the host's whole area. A host panel
    // without a layout gets one with a 5-pixel border; otherwise the panel is added to the
    // host's own layout.
    void HostIn(QWidget* hostPanel);

    // Editable true: every field but Read date, Directories and Files can be changed, the
    // media type offers its drop-down list and the three fixed fields are drawn grey.
    // Editable false: nothing can be changed and the media type has no drop-down button.
    void SetEditable(bool editable);
    bool Editable() const { return editable_; }

    QLineEdit* TitleLabeledEdit() const { return title_; }
    QLineEdit* CreationDateLabeledEdit() const { return creationDate_; }
    QLineEdit* VendorLabeledEdit() const { return vendor_; }
    QLineEdit* ReadDateLabeledEdit() const { return readDate_; }
    QComboBox* MediaTypeComboBox() const { return mediaType_; }
    QLineEdit* DirCountLabeledEdit() const { return dirCount_; }
    QLineEdit* FileCountLabeledEdit() const { return fileCount_; }
    QPlainTextEdit* DiscMemo() const { return memo_; }
    // The disc's size and, where recorded, its volume's capacity and free space; hidden for a
    // disc read without sizes.
    QLabel* DiscSizeLabel() const { return size_; }

    // The memo as text (unescaped, CR LF line breaks): shown in DiscMemo, and read back exactly
    // as shown while the user has not changed it.
    void SetMemoText(std::string text);
    std::string MemoText() const;

    // A one-line field (one of the edits or the media type) shown from the document's text, and
    // read back as that same text, byte for byte, while the user has not changed it.
    void SetFieldText(QWidget* field, std::string text);
    std::string FieldText(const QWidget* field) const;

private:
    QPointer<QWidget> panel_;
    QLineEdit* title_ = nullptr;
    QLineEdit* creationDate_ = nullptr;
    QLineEdit* vendor_ = nullptr;
    QLineEdit* readDate_ = nullptr;
    QComboBox* mediaType_ = nullptr;
    QLabel* mediaTypeLabel_ = nullptr;
    QLineEdit* dirCount_ = nullptr;
    QLineEdit* fileCount_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QLabel* size_ = nullptr;
    QPointer<QStyle> simpleStyle_;
    shelvarium::MemoText memoText_;
    std::map<const QWidget*, shelvarium::FieldText> fieldTexts_;
    bool editable_ = true;
};

// Fills form's controls from disc, or empties them all when disc is none. The memo is shown
// unescaped; when it cannot be decoded the panel is emptied and the CatalogueError of
// UnescapeText ("Numeric constant too large.") is thrown.
void ShowDiscInfo(const DiscView& disc, DiscPanel& form);

// Writes all eight fields of disc (which must be given) from form's controls, untrimmed; the
// memo escaped by EscapeText. Does not mark anything modified.
void StoreDiscInfo(const DiscView& disc, const DiscPanel& form);

} // namespace shelvarium
