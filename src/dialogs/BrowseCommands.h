// The logic of the main window's commands that use this layer's dialogs: index properties,
// disc properties, disc removal and asking for a search. The main window passes in what they
// need and does the rest (window title, modified flag, tree rebuild, current disc).
// Errors (a memo that cannot be decoded) are thrown as CatalogueError and change nothing.
#pragma once

#include "catalogue/ShelvariumData.h"
#include "search/CatalogueSearch.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QDialog;
class QWidget;

namespace shelvarium {

// The services a command uses, each provided by the main window's dialog service. A command
// that needs one that is not assigned throws AssertionFailure.
struct CommandCallbacks {
    // Runs a dialog modally; returns QDialog::Accepted when it closed with OK.
    std::function<int(QDialog*)> execDialog;
    // A plain information box with an OK button.
    std::function<void(const QString&)> information;
    // A confirmation box with the buttons Yes and No; true for Yes.
    std::function<bool(const QString&)> confirm;
    // The dialogs' parent (the main window), on which they are centred.
    QWidget* parent = nullptr;
};

// "No disc selected."
QString NoDiscSelectedText();

// Removes blanks and control characters (every byte up to the space) at both ends.
std::string TrimText(std::string_view text);

// The "&Properties" command (FileInfoActionExecute) without the window's part: shows the
// catalogue's title and memo in "Index properties"; on OK stores the trimmed title ("Untitled"
// when that is empty) and the escaped, trimmed memo and returns true. The caller then sets the
// window title and marks the catalogue modified. Cancel changes nothing and returns false.
bool EditIndexProperties(const IXMLShelvariumDataType& catalogue,
                         const CommandCallbacks& callbacks);

// The "Edit &properties" command (DiscInfoActionExecute) without the tree: with no disc says
// "No disc selected."; otherwise shows the disc in "Disc properties" and on OK stores the
// panel into it and returns true, after which the caller rebuilds the tree.
bool EditDiscProperties(const IXMLDiscType& disc, const CommandCallbacks& callbacks);

// "Remove 'title' from Shelvarium?", single quotes inside the title doubled.
QString DiscRemovalQuestion(std::string_view title);

// The "&Remove" command (DiscRemoveActionExecute) without the tree: with no disc says "No disc
// selected."; otherwise asks DiscRemovalQuestion and on Yes removes the disc from the
// catalogue's Discs and returns true. The caller then clears its current disc and rebuilds
// the tree.
bool RemoveDisc(const IXMLShelvariumDataType& catalogue, const IXMLDiscType& disc,
                const CommandCallbacks& callbacks);

// What the search dialog asked for.
struct SearchRequest {
    std::string text;
    SearchOptions options;
};

// Shows a fresh search dialog; the request when it closed with "&Search", nothing otherwise.
std::optional<SearchRequest> AskSearch(const CommandCallbacks& callbacks);

} // namespace shelvarium
