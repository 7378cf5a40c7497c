// What the robustness tests do through the main window's dialogs, as a user does it.
#pragma once

#include "support/TreeTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace robustness {

using namespace apptest;

// The add-disc dialog: a folder typed into the history box, file names included, the title,
// then "&Add". whileOpen, when given, runs before the button is pressed.
inline ScriptedDialogService::DialogScript AddFolder(const QString& folder, const QString& title,
                                                     std::function<void()> whileOpen = {}) {
    return [=](QDialog& dialog) {
        dialog.findChild<QRadioButton*>("CustomDirectoryRadioButton")->setChecked(true);
        dialog.findChild<QComboBox*>("RootFromHistoryComboBox")->setEditText(folder);
        dialog.findChild<QCheckBox*>("IncludeFilenamesCheckBox")->setChecked(true);
        dialog.findChild<QLineEdit*>("TitleLabeledEdit")->setText(title);
        if (whileOpen)
            whileOpen();
        dialog.findChild<QPushButton*>("AddButton")->click();
        return dialog.result();
    };
}

// The search dialog: text pasted into the search box, directory and file names ticked and
// nothing else, then "&Search".
inline ScriptedDialogService::DialogScript SearchNames(const QString& text) {
    return [=](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("SearchTextEdit")->setText(text);
        const std::pair<const char*, bool> boxes[] = {{"SearchInTitleCheckBox", false},
                                                      {"SearchInVendorCheckBox", false},
                                                      {"SearchInMemoCheckBox", false},
                                                      {"SearchInDirectoryCheckBox", true},
                                                      {"SearchInFilenameCheckBox", true}};
        for (const auto& [name, ticked] : boxes)
            dialog.findChild<QCheckBox*>(QLatin1String(name))->setChecked(ticked);
        dialog.findChild<QPushButton*>("SearchButton")->click();
        return dialog.result();
    };
}

// The selected node's path, or nothing.
inline QStringList SelectedPath(const MainWindow& form) {
    const QList<TreeNode> selected = SelectedNodes(Tree(form));
    return selected.size() == 1 ? PathOf(selected.front()) : QStringList();
}

} // namespace robustness
