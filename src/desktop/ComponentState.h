// Control properties of a dialog kept in the settings file: each entry "Control.Property" names a
// child control by objectName and one of its properties. The add-disc dialog keeps six of them
// in section Add; a list property gets a section of its own ("Add.<entry>") with Count and
// Item0, Item1, ...
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "desktop/IniFileStore.h"

namespace shelvarium {

// The add-disc dialog's kept properties, in the order they are read and written.
extern const QStringList kAddDialogStoredProperties;

// Restores and saves a list of control properties of one form.
//
// Properties are reached as follows: "Checked" on a button (radio button, check box); "Text" and
// "Items" on a combo box (the edit text and the item texts); any other name on any QObject
// through its Qt property of the same name with a lower-case first letter, whose type decides
// the kind (bool, QString, QStringList).
//
// Restore after the form's creation handler; Save whenever the form closes and after the
// history button; at destruction, save when SavePending().
class ComponentState : public QObject {
public:
    ComponentState(IniFileStore store, QWidget* form, QString section = QStringLiteral("Add"),
                   QStringList properties = kAddDialogStoredProperties);

    // Reads every property in list order, the current value standing in for a missing key. A
    // Boolean takes "True"/"False" in any letter case and ignores anything else; a text is
    // taken without blanks at both ends; a list with Count above 0 replaces the whole list.
    // A property that cannot be restored keeps its value. Nothing is thrown.
    void Restore();
    // Writes every property in list order in one update of the file: Booleans as "True" or
    // "False", texts without blanks at both ends, lists as a fresh section (left out when the
    // list is empty). Throws SettingsError when the file cannot be written; the save counts as
    // done either way.
    void Save();
    // True after Restore() until the next Save().
    bool SavePending() const { return pending_; }

    // Upper bound on list entries read back, so that a damaged Count cannot exhaust memory.
    static constexpr int kMaxListItems = 4096;

private:
    IniFileStore store_;
    QPointer<QWidget> form_;
    QString section_;
    QStringList properties_;
    bool pending_ = false;
};

} // namespace shelvarium
