// What a new disc is given before anybody edits it, alike in the add-disc dialog and the
// command-line tool: the title proposed from how its source is shown, and the read date.
#pragma once

#include <string>
#include <string_view>

namespace shelvarium {

// The title proposed for a source shown as displayName ("MY_DISC (/media/cdrom)"): the part
// before the first " (" (empty when there is none), every "_" a blank: "MY DISC".
std::string TitleFromDisplayName(std::string_view displayName);

// A read date as a disc stores it: "yyyy-mm-dd" ("2024-02-29").
std::string ReadDateText(int year, int month, int day);

// Today's local date as ReadDateText writes it.
std::string TodayReadDate();

} // namespace shelvarium
