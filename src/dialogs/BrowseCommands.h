// The logic of the main window's commands that use this layer's dialogs: index properties,
// disc properties, disc removal and asking for a search. Every box and dialog goes through the
// dialog service given, centred on parent (the main window); the main window does the rest
// (window title, modified flag, tree rebuild, current disc).
// Errors (a memo that cannot be decoded) are thrown as CatalogueError and change nothing.
#pragma once

#include "catalogue/CatalogueModel.h"
#include "catalogue/ShelvariumData.h"
#include "search/CatalogueSearch.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace shelvarium {

class DialogService;

// "No disc selected."
QString NoDiscSelectedText();

// Removes blanks and control characters (every byte up to the space) at both ends.
std::string TrimText(std::string_view text);

// The "&Properties" command (FileInfoActionExecute) without the window's part: shows the
// catalogue's title and memo in "Index properties"; on OK stores the trimmed title ("Untitled"
// when that is empty) and the escaped, trimmed memo through model and returns true. The caller
// then sets the window title and marks the catalogue modified. Cancel changes nothing and
// returns false.
bool EditIndexProperties(CatalogueModel& model, DialogService& dialogs, QWidget* parent);

// The "Edit &properties" command (DiscInfoActionExecute) without the tree: with no disc says
// "No disc selected."; otherwise shows the disc in "Disc properties" and on OK stores the
// panel into it through model and returns true, after which the caller shows it.
bool EditDiscProperties(CatalogueModel& model, const DiscView& disc, DialogService& dialogs,
                        QWidget* parent);

// "Remove 'title' from Shelvarium?", single quotes inside the title doubled.
QString DiscRemovalQuestion(std::string_view title);

// The "&Remove" command (DiscRemoveActionExecute) without the tree: with no disc says "No disc
// selected."; otherwise asks DiscRemovalQuestion and on Yes removes the disc from the
// catalogue's Discs through model (which leaves no current disc when it was that one) and
// returns true. The caller then shows what is left.
bool RemoveDisc(CatalogueModel& model, const DiscView& disc, DialogService& dialogs,
                QWidget* parent);

// What the search dialog asked for.
struct SearchRequest {
    std::string text;
    SearchOptions options;
};

// Shows a fresh search dialog; the request when it closed with "&Search", nothing otherwise.
std::optional<SearchRequest> AskSearch(DialogService& dialogs, QWidget* parent);

} // namespace shelvarium
