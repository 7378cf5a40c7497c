/*
 * Builds the maker's software address from the site base and the rights notice from the author
 * name and a span of years.
 */
#include "about/MakerInfo.h"

namespace shelvarium::maker {

QString SoftwareBase() {
    // SiteBase already ends with "/", so appending gives one slash before "software" and none
    // after it.
    return QString::fromUtf8(SiteBase) + QStringLiteral("software");
}

QString NoticeText(int firstYear, int currentYear) {
    // The years become a range only when the first lies before the current one: 1 and 3 give
    // "1–3", while 3 and 3, or 4 and 3, give "3" or "4" alone.
    const QString years = firstYear < currentYear
                              ? QStringLiteral("%1\u2013%2").arg(firstYear).arg(currentYear)
                              : QString::number(firstYear);
    return QStringLiteral("Copyright \u00A9 %1 %2. All rights reserved. "
                          "This program is provided as is, without warranty of any kind. "
                          "You use it at your own risk.")
        .arg(years, QString::fromUtf8(AuthorName));
}

} // namespace shelvarium::maker
