/*
 * Formats byte counts and modification times for display, using the default locale.
 */
#include "dialogs/SizeText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

#include <limits>

namespace shelvarium {

QString ReadableSize(std::uint64_t bytes) {
    // Qt's formatting takes signed sizes; beyond them only exabytes remain.
    if (bytes > std::uint64_t(std::numeric_limits<qint64>::max()))
        return QStringLiteral("%1 EB").arg(QLocale().toString(double(bytes) / 1e18, 'f', 1));
    // SI format uses base 1000 and one decimal.
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

QString ExactSize(std::uint64_t bytes) {
    return QCoreApplication::translate("SizeText", "%1 bytes")
        .arg(QLocale().toString(qulonglong(bytes)));
}

QString ShortTime(std::int64_t secondsSinceEpoch) {
    // The instant is converted to local time before it is formatted.
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime(),
                              QLocale::ShortFormat);
}

} // namespace shelvarium
