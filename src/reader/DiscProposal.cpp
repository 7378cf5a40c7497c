/*
 * Derives a new disc's proposed title and read-date text; TodayReadDate formats the local date
 * through ReadDateText.
 */
#include "reader/DiscProposal.h"

#include <cstdio>
#include <ctime>

namespace shelvarium {

std::string TitleFromDisplayName(std::string_view displayName) {
    // "MY_DISC (/media/cdrom)" finds " (" at 7, keeps "MY_DISC" and yields "MY DISC".
    const std::size_t end = displayName.find(" (");
    std::string title(end == std::string_view::npos ? std::string_view()
                                                    : displayName.substr(0, end));
    for (char& c : title)
        if (c == '_')
            c = ' ';
    return title;
}

std::string ReadDateText(int year, int month, int day) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    // A negative snprintf result gives an empty string.
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string TodayReadDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return ReadDateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

} // namespace shelvarium
