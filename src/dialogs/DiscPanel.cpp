#include "dialogs/DiscPanel.h"
#include "dialogs/SizeText.h"

#include "dialogs/TypingLimit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace shelvarium {

namespace {

// Draws an editable combo box as a plain edit without the drop-down button and gives the whole
// field to the text: the look of a combo box of the simple style. Set on the media type while
// the panel is read-only.
class SimpleComboBoxStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        if (control != CC_ComboBox)
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(*option);
        frame.lineWidth = pixelMetric(PM_DefaultFrameWidth, option, widget);
        frame.midLineWidth = 0;
        frame.state |= State_Sunken;
        drawPrimitive(PE_PanelLineEdit, &frame, painter, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        if (control != CC_ComboBox)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
        switch (part) {
        case SC_ComboBoxArrow:
            return QRect(option->rect.right(), option->rect.top(), 0, option->rect.height());
        case SC_ComboBoxEditField:
        case SC_ComboBoxListBoxPopup:
            return option->rect.adjusted(frame, frame, -frame, -frame);
        default:
            return option->rect;
        }
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& point, const QWidget* widget) const override {
        if (control == CC_ComboBox)
            return option->rect.contains(point) ? SC_ComboBoxEditField : SC_None;
        return QProxyStyle::hitTestComplexControl(control, option, point, widget);
    }
};

// The media type: its list opens at the entry that the field holds, not at an entry that was
// picked before the field was filled or typed over.
class MediaTypeBox final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        const QString text = currentText();
        const int entry = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (entry != currentIndex()) {
            setCurrentIndex(entry);
            setEditText(text); // a text not in the list stays as it is
        }
        QComboBox::showPopup();
        if (entry < 0) {
            // A value of its own: no suggestion is marked as if it were the one held.
            view()->selectionModel()->clear();
        }
    }
};

QLineEdit* MakeEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, const QString& name, QWidget* buddy) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

// A label with its control right below it.
QVBoxLayout* Captioned(QLabel* label, QWidget* control) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    box->addWidget(label);
    box->addWidget(control);
    return box;
}

} // namespace

DiscPanel::DiscPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DiscInfoDockingForm"));
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("DiscInfoPanel"));
    panel_ = panel;

    title_ = MakeEdit(panel, "TitleLabeledEdit");
    creationDate_ = MakeEdit(panel, "CreationDateLabeledEdit");
    vendor_ = MakeEdit(panel, "VendorLabeledEdit");
    readDate_ = MakeEdit(panel, "ReadDateLabeledEdit");
    mediaType_ = new MediaTypeBox(panel);
    mediaType_->setObjectName(QStringLiteral("MediaTypeComboBox"));
    mediaType_->setEditable(true);
    // Typed media types are kept in the field only, never added to the suggestions.
    mediaType_->setInsertPolicy(QComboBox::NoInsert);
    mediaType_->addItems({QStringLiteral("CD-ROM"), QStringLiteral("CD-R"), QStringLiteral("CD-RW"),
                          QStringLiteral("DVD"), QStringLiteral("DVD+R"), QStringLiteral("DVD+RW"),
                          QStringLiteral("DVD-R"), QStringLiteral("DVD-RW")});
    mediaType_->setCurrentIndex(-1);
    mediaType_->setEditText(QString());
    dirCount_ = MakeEdit(panel, "DirCountLabeledEdit");
    fileCount_ = MakeEdit(panel, "FileCountLabeledEdit");
    memo_ = new QPlainTextEdit(panel);
    memo_->setObjectName(QStringLiteral("DiscMemo"));
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setTabChangesFocus(true);
    // Where room is short (the main window at its smallest) the memo gives way down to one
    // line, so that the one-line fields above it keep their height.
    memo_->setMinimumHeight(memo_->fontMetrics().lineSpacing() + 2 * memo_->frameWidth() +
                            2 * int(memo_->document()->documentMargin()));

    LimitTyping(title_, kTextLimit);
    LimitTyping(vendor_, kTextLimit);
    LimitTyping(mediaType_->lineEdit(), kTextLimit);
    for (QLineEdit* fixed : {readDate_, dirCount_, fileCount_})
        fixed->setReadOnly(true);

    mediaTypeLabel_ = MakeLabel(panel, QStringLiteral("Media type"),
                                QStringLiteral("MediaTypeLabel"), mediaType_);
    auto label = [&](QLineEdit* edit, const char* caption) {
        return MakeLabel(panel, QString::fromLatin1(caption),
                         edit->objectName() + QStringLiteral("Label"), edit);
    };

    // The fields on the right have a fixed width that fits a date and time; the two counters
    // share it. The fields on the left take the rest of the width.
    const QFontMetrics metrics(font());
    const int dateWidth = metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + 12;

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const int counterWidth = (dateWidth - grid->horizontalSpacing() + 1) / 2;
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, counterWidth);
    grid->setColumnMinimumWidth(2, counterWidth);
    for (QLineEdit* right : {creationDate_, readDate_, dirCount_, fileCount_})
        right->setSizePolicy(QSizePolicy::Ignored, right->sizePolicy().verticalPolicy());

    grid->addLayout(Captioned(label(title_, "Title"), title_), 0, 0);
    grid->addLayout(Captioned(label(creationDate_, "Creation date"), creationDate_), 0, 1, 1, 2);
    grid->addLayout(Captioned(label(vendor_, "Vendor"), vendor_), 1, 0);
    grid->addLayout(Captioned(label(readDate_, "Read date"), readDate_), 1, 1, 1, 2);
    grid->addLayout(Captioned(mediaTypeLabel_, mediaType_), 2, 0);
    grid->addLayout(Captioned(label(dirCount_, "Directories"), dirCount_), 2, 1);
    grid->addLayout(Captioned(label(fileCount_, "Files"), fileCount_), 2, 2);

    auto* memoLabel =
        MakeLabel(panel, QStringLiteral("Memo"), QStringLiteral("DiscMemoLabel"), memo_);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addLayout(grid);
    size_ = new QLabel(panel);
    size_->setObjectName(QStringLiteral("DiscSizeLabel"));
    size_->setAccessibleName(QStringLiteral("Disc size"));
    size_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    size_->hide();
    column->addWidget(size_);
    column->addLayout(Captioned(memoLabel, memo_), 1);

    setTabOrder(title_, creationDate_);
    setTabOrder(creationDate_, vendor_);
    setTabOrder(vendor_, readDate_);
    setTabOrder(readDate_, mediaType_);
    setTabOrder(mediaType_, dirCount_);
    setTabOrder(dirCount_, fileCount_);
    setTabOrder(fileCount_, memo_);

    auto* own = new QVBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->addWidget(panel);

    SetEditable(true);
}

DiscPanel::~DiscPanel() = default;

void DiscPanel::HostIn(QWidget* hostPanel) {
    if (!panel_ || !hostPanel)
        return;
    QLayout* layout = hostPanel->layout();
    if (!layout) {
        layout = new QVBoxLayout(hostPanel);
        layout->setContentsMargins(5, 5, 5, 5);
    }
    layout->addWidget(panel_);
    panel_->show();
}

void DiscPanel::SetEditable(bool editable) {
    editable_ = editable;
    if (!panel_)
        return;
    for (QLineEdit* edit : {title_, creationDate_, vendor_})
        edit->setReadOnly(!editable);
    memo_->setReadOnly(!editable);

    mediaType_->setEnabled(editable);
    if (!editable && !simpleStyle_) {
        // Owned by the combo box, which may outlive this form in its host.
        simpleStyle_ = new SimpleComboBoxStyle;
        simpleStyle_->setParent(mediaType_);
    }
    mediaType_->setStyle(editable ? nullptr : simpleStyle_.data());
    // Disabled only to keep its list shut: drawn like the other read-only fields, not greyed.
    QPalette look;
    if (!editable) {
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::ButtonText})
            look.setColor(QPalette::Disabled, role, look.color(QPalette::Active, role));
    }
    mediaType_->setPalette(look);

    // Among editable fields the three fixed ones are drawn on the button face, so that they
    // stand out as not editable; in a read-only panel all fields look alike.
    for (QLineEdit* fixed : {readDate_, dirCount_, fileCount_}) {
        QPalette palette; // sets nothing: the edit follows its parent's palette
        if (editable)
            palette.setColor(QPalette::Base, panel_->palette().color(QPalette::Button));
        fixed->setPalette(palette);
    }
}

void DiscPanel::SetMemoText(std::string text) {
    if (panel_)
        memoText_.Show(*memo_, std::move(text));
}

std::string DiscPanel::MemoText() const {
    return panel_ ? memoText_.Read(*memo_) : std::string();
}

void DiscPanel::SetFieldText(QWidget* field, std::string text) {
    if (!panel_)
        return;
    const QString shown = fieldTexts_[field].Show(std::move(text));
    if (field == mediaType_)
        mediaType_->setEditText(shown);
    else if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->setText(shown);
}

std::string DiscPanel::FieldText(const QWidget* field) const {
    if (!panel_)
        return {};
    QString now;
    if (field == mediaType_)
        now = mediaType_->currentText();
    else if (auto* edit = qobject_cast<const QLineEdit*>(field))
        now = edit->text();
    const auto kept = fieldTexts_.find(field);
    return kept != fieldTexts_.end() ? kept->second.Read(now) : now.toStdString();
}

namespace {

// "Size: 4.2 GB of 4.7 GB, 500.0 MB free", or only the size where the volume was not recorded.
void ShowDiscSize(const DiscView& disc, QLabel& line) {
    const std::optional<std::uint64_t> total = disc ? disc.TotalSize() : std::nullopt;
    line.setVisible(total.has_value());
    if (!total) {
        line.clear();
        line.setToolTip(QString());
        return;
    }
    const std::optional<std::uint64_t> capacity = disc.Capacity(), free = disc.Free();
    QString text = DiscPanel::tr("Size: %1").arg(ReadableSize(*total));
    QString exact = ExactSize(*total);
    if (capacity) {
        text = DiscPanel::tr("Size: %1 of %2").arg(ReadableSize(*total), ReadableSize(*capacity));
        exact = DiscPanel::tr("%1 of %2").arg(exact, ExactSize(*capacity));
    }
    if (free) {
        text = DiscPanel::tr("%1, %2 free").arg(text, ReadableSize(*free));
        exact = DiscPanel::tr("%1, %2 free").arg(exact, ExactSize(*free));
    }
    line.setText(text);
    line.setToolTip(exact);
}

void ClearFields(DiscPanel& form) {
    const QList<QWidget*> fields = {form.VendorLabeledEdit(),   form.TitleLabeledEdit(),
                                    form.MediaTypeComboBox(),   form.CreationDateLabeledEdit(),
                                    form.ReadDateLabeledEdit(), form.DirCountLabeledEdit(),
                                    form.FileCountLabeledEdit()};
    for (QWidget* field : fields)
        form.SetFieldText(field, {});
    form.SetMemoText({});
    ShowDiscSize({}, *form.DiscSizeLabel());
}

} // namespace

void ShowDiscInfo(const DiscView& disc, DiscPanel& form) {
    if (!form.DiscInfoPanel())
        return;
    if (!disc) {
        ClearFields(form);
        return;
    }
    // Decode the memo first: a memo that cannot be decoded must not leave the panel showing a
    // mix of this disc's fields and the previous disc's memo.
    std::string memo;
    try {
        memo = UnescapeText(disc.Memo());
    } catch (...) {
        ClearFields(form);
        throw;
    }
    form.SetFieldText(form.VendorLabeledEdit(), std::string(disc.Vendor()));
    form.SetFieldText(form.TitleLabeledEdit(), std::string(disc.Title()));
    form.SetFieldText(form.MediaTypeComboBox(), std::string(disc.MediaType()));
    form.SetFieldText(form.CreationDateLabeledEdit(), std::string(disc.CreationDate()));
    form.SetFieldText(form.ReadDateLabeledEdit(), std::string(disc.ReadDate()));
    form.SetFieldText(form.DirCountLabeledEdit(), std::string(disc.DirCount()));
    form.SetFieldText(form.FileCountLabeledEdit(), std::string(disc.FileCount()));
    form.SetMemoText(std::move(memo));
    ShowDiscSize(disc, *form.DiscSizeLabel());
}

void StoreDiscInfo(const DiscView& disc, const DiscPanel& form) {
    if (!disc)
        throw AssertionFailure("Assertion failed: Disc <> nil", "DiscInfoDockingFormUnit",
                               __LINE__);
    if (!form.DiscInfoPanel())
        throw AssertionFailure("Assertion failed: DiscInfoPanel <> nil", "DiscInfoDockingFormUnit",
                               __LINE__);
    // Fields left alone give back the document's own bytes, also those that are no UTF-8.
    disc.SetVendor(form.FieldText(form.VendorLabeledEdit()));
    disc.SetTitle(form.FieldText(form.TitleLabeledEdit()));
    disc.SetMediaType(form.FieldText(form.MediaTypeComboBox()));
    disc.SetCreationDate(form.FieldText(form.CreationDateLabeledEdit()));
    disc.SetReadDate(form.FieldText(form.ReadDateLabeledEdit()));
    disc.SetDirCount(form.FieldText(form.DirCountLabeledEdit()));
    disc.SetFileCount(form.FieldText(form.FileCountLabeledEdit()));
    disc.SetMemo(EscapeText(form.MemoText()));
}

} // namespace shelvarium
