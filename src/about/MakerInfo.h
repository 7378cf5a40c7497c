// The maker's endpoints and texts shown by the about box and its hidden pages.
//
// The program has no web site of its own yet, so every address lives under the reserved
// example.org domain. Change them here and nowhere else.
#pragma once

#include <QString>

namespace shelvarium::maker {

// Domain of the maker's e-mail addresses; the about box puts the product id before it.
inline constexpr char EmailDomain[] = "example.org";
// The maker's web site, ending with "/".
inline constexpr char SiteBase[] = "https://www.example.org/";
// The short form of the site address that the site link shows.
inline constexpr char SiteCaption[] = "www.example.org";
// The line under the product name.
inline constexpr char CreditLine[] = "Freeware for keeping track of the disc shelf";
// Who holds the rights; also the author page's signature.
inline constexpr char AuthorName[] = "The Shelvarium developers";

// Words that show the hidden pages (letters only; the panels are named word + "Panel").
inline constexpr char AuthorPageWord[] = "Author";
inline constexpr char LinksPageWord[] = "Web";
inline constexpr char DownloadPageWord[] = "Update";

// The site base followed by "software", without a final "/".
QString SoftwareBase();

// The rights notice and the disclaimer: "Copyright (c) FirstYear-CurrentYear ..." (one year
// when both are equal or the first year lies ahead).
QString NoticeText(int firstYear, int currentYear);

} // namespace shelvarium::maker
