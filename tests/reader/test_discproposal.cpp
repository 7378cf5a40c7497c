// What a new disc is proposed before anybody edits it: the title from a display name, as the
// add-disc dialog, the command-line tool and the disc-image path propose it, and the read date.
#include "reader/DiscProposal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace shelvarium {
namespace {

TEST(DiscProposal, TitleFromDisplayName) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"MY_DISC (/media/cdrom)", "MY DISC"}, // a label with an underscore
        {"A_B__C (/m)", "A B  C"},             // every underscore
        {"a_b_c_ (/x)", "a b c "},             // also the last one
        {"Computer", ""},                      // no " (": no title
        {"no parenthesis", ""},                //
        {"Old (2001) (/media/old)", "Old"},    // up to the first " ("
        {"Photos (2005) (/mnt/p)", "Photos"},  //
        {"X(1) (/x)", "X(1)"},                 // a bracket without a blank
        {"(/x)", ""},                          //
        {" (/mnt)", ""},                       // an empty label
        {"caf\xC3\xA9 (/x)", "caf\xC3\xA9"},   // UTF-8 kept as it is
    };
    for (const auto& [name, title] : rows)
        EXPECT_EQ(TitleFromDisplayName(name), title) << name;
}

TEST(DiscProposal, ReadDateText) {
    EXPECT_EQ(ReadDateText(2024, 2, 29), "2024-02-29");
    EXPECT_EQ(ReadDateText(1999, 12, 31), "1999-12-31");
    EXPECT_EQ(ReadDateText(2005, 1, 5), "2005-01-05");
    const std::string today = TodayReadDate();
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(today[7], '-');
}

} // namespace
} // namespace shelvarium
