/*
 * Keeps control properties of one form in the settings store, each named by a "Control.Property"
 * entry. Every entry is resolved afresh into a PropertyAccess, which finds the child control and
 * chooses one of three routes: a button's checked state, a combo box's text or items, or a Qt
 * property reached through the meta-object. Restore copies values from the loaded document into
 * the controls; Save copies the controls into the document within a single store update. Restore
 * sets pending_ and Save clears it.
 */
#include "desktop/ComponentState.h"

#include <algorithm>

#include <QAbstractButton>
#include <QComboBox>
#include <QMetaProperty>

namespace shelvarium {

const QStringList kAddDialogStoredProperties = {
    QStringLiteral("CustomDirectoryRadioButton.Checked"),
    QStringLiteral("RootFromHistoryComboBox.Text"),
    QStringLiteral("RootFromHistoryComboBox.Items"),
    QStringLiteral("SystemItemRadioButton.Checked"),
    QStringLiteral("IncludeFilenamesCheckBox.Checked"),
    QStringLiteral("VirtualDiscRadioButton.Checked"),
};

namespace {

// One stored property of one control, with typed access.
class PropertyAccess {
public:
    enum Kind { kNone, kBoolean, kText, kList };

    PropertyAccess(QWidget* form, const QString& entry) {
        // The entry is split at its first dot. A missing dot (-1) or an empty control name (0)
        // leaves the kind at kNone, so the entry is skipped.
        const qsizetype dot = entry.indexOf(u'.');
        if (!form || dot <= 0)
            return;
        // findChild searches all descendants by objectName and takes the first match.
        control_ = form->findChild<QObject*>(entry.left(dot));
        if (!control_)
            return;
        const QString name = entry.mid(dot + 1);
        button_ = qobject_cast<QAbstractButton*>(control_);
        combo_ = qobject_cast<QComboBox*>(control_);
        if (button_ && name == QLatin1String("Checked")) {
            kind_ = kBoolean;
        } else if (combo_ && name == QLatin1String("Text")) {
            kind_ = kText;
        } else if (combo_ && name == QLatin1String("Items")) {
            kind_ = kList;
        } else {
            // Clearing these makes every accessor below use the property_ route, because each one
            // branches on whether button_ or combo_ is null.
            button_ = nullptr;
            combo_ = nullptr;
            QString qtName = name;
            // For example, "Checked" on a control that is not a button is looked up as "checked",
            // and "Text" as "text".
            if (!qtName.isEmpty())
                qtName[0] = qtName[0].toLower();
            const int index =
                control_->metaObject()->indexOfProperty(qtName.toLatin1().constData());
            if (index < 0)
                return;
            property_ = control_->metaObject()->property(index);
            // Properties of any other type keep kNone, so Restore and Save both skip them.
            switch (property_.metaType().id()) {
            case QMetaType::Bool:
                kind_ = kBoolean;
                break;
            case QMetaType::QString:
                kind_ = kText;
                break;
            case QMetaType::QStringList:
                kind_ = kList;
                break;
            default:
                break;
            }
        }
    }

    Kind kind() const { return kind_; }

    bool Checked() const {
        return button_ ? button_->isChecked() : property_.read(control_).toBool();
    }
    void SetChecked(bool value) const {
        if (button_)
            button_->setChecked(value);
        else
            property_.write(control_, value);
    }

    QString Text() const {
        return combo_ ? combo_->currentText() : property_.read(control_).toString();
    }
    void SetText(const QString& value) const {
        if (!combo_)
            property_.write(control_, value);
        else if (combo_->isEditable())
            combo_->setEditText(value);
        else
            combo_->setCurrentIndex(combo_->findText(value));
    }

    QStringList Items() const {
        if (!combo_)
            return property_.read(control_).toStringList();
        QStringList items;
        for (int i = 0; i < combo_->count(); ++i)
            items.append(combo_->itemText(i));
        return items;
    }
    void SetItems(const QStringList& items) const {
        if (!combo_) {
            property_.write(control_, items);
            return;
        }
        // Replacing the list leaves the text in the edit field as it was.
        const QString text = combo_->currentText();
        combo_->clear();
        combo_->addItems(items);
        SetText(text);
    }

private:
    QObject* control_ = nullptr;
    QAbstractButton* button_ = nullptr;
    QComboBox* combo_ = nullptr;
    QMetaProperty property_;
    Kind kind_ = kNone;
};

// For example, index 0 gives "Item0" and index 12 gives "Item12".
QString ItemKey(int index) {
    return QStringLiteral("Item%1").arg(index);
}

} // namespace

ComponentState::ComponentState(IniFileStore store, QWidget* form, QString section,
                               QStringList properties)
    : QObject(form), store_(std::move(store)), form_(form), section_(std::move(section)),
      properties_(std::move(properties)) {}

void ComponentState::Restore() {
    // pending_ is set even when the form is already gone, so SavePending stays consistent with the
    // call order.
    pending_ = true;
    if (!form_)
        return;
    const IniDocument document = store_.Load();
    for (const QString& entry : std::as_const(properties_)) {
        // Each property stands alone: whatever goes wrong with one leaves it as it was.
        try {
            const PropertyAccess property(form_, entry);
            switch (property.kind()) {
            case PropertyAccess::kBoolean: {
                // A missing key falls back to the text of the current state, and parsing that text
                // sets the same state again. Text that does not parse leaves the control
                // untouched.
                const QString text =
                    document.Value(section_, entry).value_or(BooleanText(property.Checked()));
                if (const std::optional<bool> value = ParseBoolean(text))
                    property.SetChecked(*value);
                break;
            }
            case PropertyAccess::kText:
                property.SetText(
                    TrimBlanks(document.Value(section_, entry).value_or(property.Text())));
                break;
            case PropertyAccess::kList: {
                const QString listSection = section_ + u'.' + entry;
                // For example, a Count of "10000" is capped to 4096. A missing or unparsable Count
                // gives 0, which keeps the existing list.
                const int count = std::min(
                    ParseInteger(
                        document.Value(listSection, QStringLiteral("Count")).value_or(QString()))
                        .value_or(0),
                    kMaxListItems);
                if (count <= 0)
                    break;
                QStringList items;
                items.reserve(count);
                for (int i = 0; i < count; ++i)
                    items.append(document.Value(listSection, ItemKey(i)).value_or(QString()));
                property.SetItems(items);
                break;
            }
            case PropertyAccess::kNone:
                break;
            }
        } catch (const std::exception&) {
        }
    }
}

void ComponentState::Save() {
    // pending_ is cleared before the update, so it stays cleared even if writing the file throws.
    pending_ = false;
    if (!form_)
        return;
    // All entries are written inside one Update call, so the file is written once for the whole
    // list.
    store_.Update([&](IniDocument& document) {
        for (const QString& entry : std::as_const(properties_)) {
            const PropertyAccess property(form_, entry);
            switch (property.kind()) {
            case PropertyAccess::kBoolean:
                document.SetValue(section_, entry, BooleanText(property.Checked()));
                break;
            case PropertyAccess::kText:
                document.SetValue(section_, entry, TrimBlanks(property.Text()));
                break;
            case PropertyAccess::kList: {
                const QString listSection = section_ + u'.' + entry;
                const QStringList items = property.Items();
                // The section is erased first so that item keys from a longer earlier list do not
                // survive. For example, after saving 5 items and then 3, Item3 and Item4 are gone.
                document.EraseSection(listSection);
                if (items.isEmpty())
                    break;
                document.SetValue(listSection, QStringLiteral("Count"),
                                  QString::number(items.size()));
                for (qsizetype i = 0; i < items.size(); ++i)
                    document.SetValue(listSection, ItemKey(static_cast<int>(i)), items.at(i));
                break;
            }
            case PropertyAccess::kNone:
                break;
            }
        }
    });
}

} // namespace shelvarium
