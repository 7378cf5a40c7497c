/*
 * Runs the find window: filter controls, a table of hits, and a background search that restarts
 * whenever a filter, the sort column or the live name index changes. Each StartSearch takes a new
 * generation number and runs the query on a single worker thread against a snapshot of the index.
 * Results come back through queued calls to ShowHits, which discards any whose generation is no
 * longer current, so only the newest search reaches the table. An unsorted search shows its first
 * kFirstRows hits early and the rest once it finishes. Activating a row emits the hit's place, and
 * Copy and Export write the selected rows or all hits as text or CSV.
 */
#include "find/FindWindow.h"

#include "catalogue/ShelvariumData.h"
#include "common/DialogService.h"
#include "find/FindResultsModel.h"
#include "find/LiveNameIndex.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace shelvarium {

namespace {

// How many hits of a search in the catalogue's order are shown before it ends, so that the
// first rows appear at once even while a common word is still being counted.
constexpr std::size_t kFirstRows = 200;

// Bytes that are not valid UTF-8 become replacement characters.
QString FromIndex(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Seconds since 1970 of the start of a day typed as YYYY-MM-DD, in local time.
std::optional<std::int64_t> DayStart(const QString& text) {
    // Surrounding spaces are ignored; text that is not in ISO form, or that names an impossible
    // day, gives no value.
    const QDate day = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    // startOfDay uses the local time zone, so the result depends on where the program runs.
    return day.startOfDay().toSecsSinceEpoch();
}

// One CSV field: quoted where it holds a comma, a quote or a line break.
QString CsvField(const QString& text) {
    // Text with no comma, quote, CR or LF is written unchanged.
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled, so a"b becomes "a""b".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The ID of the directory that a folder hit names.
std::string FolderID(const NameIndex& index, NameIndex::Entry entry) {
    const NameIndex::Disc& disc = index.DiscAt(index.DiscOf(entry));
    const NameIndex::Entry local = entry - disc.first;
    // A disc's folders are ordered by local entry number, so a binary search finds this entry's
    // record, and that record's position indexes the parallel folderIDs list.
    const auto it = std::lower_bound(
        disc.folders.begin(), disc.folders.end(), local,
        [](const NameIndex::Disc::Folder& folder, NameIndex::Entry l) { return folder.local < l; });
    // An entry that is not among the disc's folders gives an empty ID.
    if (it == disc.folders.end() || it->local != local)
        return {};
    return std::string(disc.folderIDs[std::size_t(it - disc.folders.begin())]);
}

} // namespace

std::optional<std::uint64_t> ParseSizeText(const QString& text) {
    // Accepts a number with an optional fraction, an optional k, m, g or t, an optional i and an
    // optional b, in any case and with spaces around them; being static, the pattern is compiled
    // only once.
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([kmgt]?)(i?)(b?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    // An i with no unit letter, such as "10ib", is refused.
    if (!match.hasMatch() || (!match.captured(3).isEmpty() && match.captured(2).isEmpty()))
        return std::nullopt;
    // A plain unit is decimal and an i makes it binary: "1.5 GB" is 1500000000 bytes, "1.5 GiB" is
    // 1.5 × 1024³ = 1610612736.
    const double base = match.captured(3).isEmpty() ? 1000.0 : 1024.0;
    const QString unit = match.captured(2).toLower();
    // The unit's position plus one is the power: k 1, m 2, g 3, t 4.
    const int power = unit.isEmpty() ? 0 : int(QStringLiteral("kmgt").indexOf(unit)) + 1;
    const double bytes = match.captured(1).toDouble() * std::pow(base, power);
    // As a double this literal rounds to 2^64, so anything too large for uint64, and NaN, is
    // refused before the conversion.
    if (!(bytes < 18446744073709551615.0))
        return std::nullopt;
    return std::uint64_t(std::llround(bytes));
}

FindWindow::FindWindow(LiveNameIndex& names, DialogService& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), names_(names), dialogs_(dialogs) {
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(tr("Find"));
    // With one thread, a newer search queues behind the one still running instead of running
    // beside it.
    worker_.setMaxThreadCount(1);

    words_ = new QLineEdit(this);
    words_->setObjectName(QStringLiteral("FindEdit"));
    words_->setAccessibleName(tr("Words to find"));
    words_->setPlaceholderText(tr("Words in the name; * and ? for patterns, \"...\" as typed"));
    words_->setClearButtonEnabled(true);
    ignoreAccents_ = new QCheckBox(tr("Ignore accents"), this);
    ignoreAccents_->setObjectName(QStringLiteral("IgnoreAccentsCheckBox"));
    kinds_ = new QComboBox(this);
    kinds_->setObjectName(QStringLiteral("FindKindComboBox"));
    kinds_->setAccessibleName(tr("Kind"));
    kinds_->addItems({tr("Files and folders"), tr("Files"), tr("Folders")});
    disc_ = new QComboBox(this);
    disc_->setObjectName(QStringLiteral("FindDiscComboBox"));
    disc_->setAccessibleName(tr("Disc"));
    disc_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    disc_->setMinimumContentsLength(24);
    disc_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto edit = [this](const char* name, const QString& hint) {
        auto* field = new QLineEdit(this);
        field->setObjectName(QLatin1String(name));
        field->setPlaceholderText(hint);
        field->setClearButtonEnabled(true);
        // Each filter field is wide enough for about two date texts.
        field->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) * 2);
        return field;
    };
    minSize_ = edit("MinSizeEdit", tr("e.g. 10 MB"));
    maxSize_ = edit("MaxSizeEdit", tr("e.g. 1.5 GB"));
    after_ = edit("ModifiedAfterEdit", tr("YYYY-MM-DD"));
    before_ = edit("ModifiedBeforeEdit", tr("YYYY-MM-DD"));

    results_ = new FindResultsModel(this);
    // A table rather than a tree: a tree lays out an item for every row it is given, which
    // for a million hits holds the window for a noticeable time; a table of fixed row heights
    // costs only the rows drawn.
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("FindResultsView"));
    view_->setAccessibleName(tr("Hits"));
    view_->setModel(results_);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* header = view_->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // The catalogue's order until the user clicks a column header.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSectionsMovable(false);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->resizeSection(FindResultsModel::NameColumn, 240);
    header->resizeSection(FindResultsModel::FolderColumn, 240);
    header->resizeSection(FindResultsModel::DiscColumn, 140);
    header->resizeSection(FindResultsModel::SizeColumn, 80);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("FindCountLabel"));
    copy_ = new QPushButton(tr("&Copy"), this);
    copy_->setObjectName(QStringLiteral("CopyButton"));
    export_ = new QPushButton(tr("&Export..."), this);
    export_->setObjectName(QStringLiteral("ExportButton"));
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("CloseButton"));

    auto* filters = new QGridLayout;
    filters->addWidget(ignoreAccents_, 0, 0);
    filters->addWidget(kinds_, 0, 1);
    filters->addWidget(disc_, 0, 2, 1, 3, Qt::AlignLeft);
    auto caption = [this](const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setBuddy(buddy);
        return label;
    };
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(caption(tr("Size at &least"), minSize_));
    sizes->addWidget(minSize_);
    sizes->addWidget(caption(tr("at &most"), maxSize_));
    sizes->addWidget(maxSize_);
    sizes->addSpacing(12);
    sizes->addWidget(caption(tr("Modified &after"), after_));
    sizes->addWidget(after_);
    sizes->addWidget(caption(tr("&before"), before_));
    sizes->addWidget(before_);
    sizes->addStretch(1);
    filters->addLayout(sizes, 1, 0, 1, 5);
    filters->setColumnStretch(4, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(count_, 1);
    bottom->addWidget(copy_);
    bottom->addWidget(export_);
    bottom->addWidget(close);
    auto* column = new QVBoxLayout(this);
    column->addWidget(words_);
    column->addLayout(filters);
    column->addWidget(view_, 1);
    column->addLayout(bottom);
    resize(900, 520);

    // Every filter change restarts the search; an edit that leaves a field unreadable stops at
    // Options.
    connect(words_, &QLineEdit::textChanged, this, &FindWindow::StartSearch);
    connect(ignoreAccents_, &QCheckBox::toggled, this, &FindWindow::StartSearch);
    connect(kinds_, &QComboBox::currentIndexChanged, this, &FindWindow::StartSearch);
    connect(disc_, &QComboBox::currentIndexChanged, this, &FindWindow::StartSearch);
    for (QLineEdit* field : {minSize_, maxSize_, after_, before_})
        connect(field, &QLineEdit::textChanged, this, &FindWindow::StartSearch);
    // A header click does not sort the model; it reruns the search, and the worker sorts the hits
    // with SortHits.
    connect(header, &QHeaderView::sortIndicatorChanged, this, &FindWindow::StartSearch);
    // Activating a row (double-click or Enter) reveals that hit's place.
    connect(view_, &QTableView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            Reveal(index.row());
    });
    connect(copy_, &QPushButton::clicked, this, &FindWindow::CopySelected);
    connect(export_, &QPushButton::clicked, this, &FindWindow::Export);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // A changed catalogue shows its hits without the user typing again.
    connect(&names_, &LiveNameIndex::Ready, this, [this] {
        FillDiscChoice();
        StartSearch();
    });
    // The first fill and search show results at once when the index is already built.
    FillDiscChoice();
    StartSearch();
}

FindWindow::~FindWindow() {
    // Bumping the generation marks any running search as outdated; waitForDone then blocks until
    // the worker has finished, since its task reads this window's members.
    ++generation_;
    worker_.waitForDone();
}

bool FindWindow::Settled() const {
    // Settled means no search is waiting for results and the index is not being rebuilt.
    return !searching_ && !names_.Building();
}

void FindWindow::FillDiscChoice() {
    // The chosen disc is remembered by title; "All discs" at index 0 is stored as a null string.
    const QString chosen = disc_->currentIndex() > 0 ? disc_->currentText() : QString();
    // Signals are blocked so that rebuilding the list does not start a search for each item; the
    // callers start one afterwards.
    const QSignalBlocker quiet(disc_);
    disc_->clear();
    disc_->addItem(tr("All discs"));
    if (const std::shared_ptr<const NameIndex> index = names_.Current())
        for (std::size_t d = 0; d < index->DiscCount(); ++d)
            disc_->addItem(FromIndex(index->DiscAt(d).title));
    // The same disc again where it is still there (by title: positions move when discs go).
    disc_->setCurrentIndex(chosen.isNull() ? 0 : std::max(0, disc_->findText(chosen)));
}

std::optional<FindOptions> FindWindow::Options() {
    FindOptions options;
    options.ignoreAccents = ignoreAccents_->isChecked();
    // The kind is the combo's index cast to FindKinds, so the order of the items added in the
    // constructor must match that enum.
    options.kinds = FindKinds(kinds_->currentIndex());
    if (disc_->currentIndex() > 0)
        options.disc = std::size_t(disc_->currentIndex() - 1);
    bool valid = true;
    // A field that cannot be read is tinted and the search waits for it.
    auto read = [&](QLineEdit* field, auto parse, auto& into) {
        const QString text = field->text().trimmed();
        bool ok = true;
        // An empty field leaves its option unset and counts as valid.
        if (!text.isEmpty()) {
            const auto value = parse(text);
            ok = value.has_value();
            if (ok)
                into = *value;
        }
        // Clearing the style sheet removes a tint left by an earlier bad value.
        field->setStyleSheet(ok ? QString() : QStringLiteral("background: #fdd"));
        valid = valid && ok;
    };
    read(minSize_, ParseSizeText, options.minSize);
    read(maxSize_, ParseSizeText, options.maxSize);
    // Both dates become the start of their day in local time.
    read(after_, DayStart, options.modifiedFrom);
    read(before_, DayStart, options.modifiedBefore);
    // All four fields are read before this check, so every unreadable one gets its tint, not just
    // the first.
    if (!valid)
        return std::nullopt;
    return options;
}

void FindWindow::StartSearch() {
    // Every start takes a new generation, even one that ends at once, so results still on their
    // way from older searches are discarded.
    const std::uint64_t mine = ++generation_;
    const std::shared_ptr<const NameIndex> index = names_.Current();
    const std::optional<FindOptions> options = Options();
    const QByteArray text = words_->text().toUtf8();
    auto query = std::make_shared<const FindQuery>(
        std::string_view(text.constData(), std::size_t(text.size())),
        options.value_or(FindOptions{}));
    // Having no index yet, an unreadable field or an empty query clears the hits and ends the
    // search at once, with no worker task.
    if (!index || !options || query->Empty()) {
        searching_ = false;
        results_->SetHits(index, {});
        // "Reading the catalogue..." appears only while there is no index and one is being built.
        count_->setText(!index && names_.Building() ? tr("Reading the catalogue...") : QString());
        copy_->setEnabled(false);
        export_->setEnabled(false);
        emit SearchFinished();
        return;
    }
    searching_ = true;
    const int column = view_->horizontalHeader()->sortIndicatorSection();
    const bool descending = view_->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder;
    // The index and query are captured by shared_ptr, so they stay alive for the worker even if
    // the live index moves on to a new one.
    worker_.start([this, mine, index, query, column, descending] {
        const FindCancel cancel(generation_, mine);
        std::vector<NameIndex::Entry> hits;
        bool firstShown = false;
        const FindStatus status = query->Run(
            *index,
            [&](NameIndex::Entry e) {
                hits.push_back(e);
                // Early rows are sent only for the catalogue's order, since a sorted list's first
                // rows are unknown until every hit is in, and they are sent only once, at exactly
                // kFirstRows hits.
                if (!firstShown && column < 0 && hits.size() == kFirstRows) {
                    firstShown = true;
                    // Queued so that ShowHits runs on the window's thread; first = hits copies the
                    // list because the worker keeps appending to it.
                    QMetaObject::invokeMethod(
                        this,
                        [this, mine, index, first = hits] { ShowHits(mine, index, first, false); },
                        Qt::QueuedConnection);
                }
                return true;
            },
            cancel);
        // A cancelled or outdated search sends nothing.
        if (status == FindStatus::Cancelled || cancel.Cancelled())
            return;
        // Sorting happens here on the worker, so a large sort does not hold up the window.
        if (column >= 0)
            SortHits(*index, hits, column, descending);
        QMetaObject::invokeMethod(
            this,
            [this, mine, index, all = std::move(hits)]() mutable {
                ShowHits(mine, index, std::move(all), true);
            },
            Qt::QueuedConnection);
    });
}

void FindWindow::ShowHits(std::uint64_t generation, std::shared_ptr<const NameIndex> index,
                          std::vector<NameIndex::Entry> hits, bool complete) {
    // Results of an older search are dropped, including an early batch that arrives after a newer
    // search has started.
    if (generation != generation_)
        return;
    const std::size_t count = hits.size();
    results_->SetHits(std::move(index), std::move(hits));
    const QString number = QLocale().toString(qulonglong(count));
    // An unfinished batch of 200 reads "200 hits so far..."; a finished count of 1 reads "1 hit",
    // and others read "N hits".
    count_->setText(!complete    ? tr("%1 hits so far...").arg(number)
                    : count == 1 ? tr("1 hit")
                                 : tr("%1 hits").arg(number));
    copy_->setEnabled(count > 0);
    export_->setEnabled(count > 0);
    emit RowsShown();
    // Only the complete batch clears searching_, so Settled stays false while the early rows are
    // shown.
    if (complete) {
        searching_ = false;
        emit SearchFinished();
    }
}

void FindWindow::Reveal(int row) {
    const std::shared_ptr<const NameIndex>& index = results_->Index();
    const NameIndex::Entry entry = results_->Hit(row);
    const FoundName found = index->Resolve(entry);
    FoundPlace place;
    place.discIndex = found.discIndex;
    place.rootID = index->DiscAt(found.discIndex).rootID;
    // A folder hit reveals the folder itself, whose ID FolderID looks up; a file hit reveals its
    // containing folder, with the file's name.
    if (found.isFolder) {
        place.directoryID = FolderID(*index, entry);
    } else {
        place.directoryID = found.folderID;
        place.fileName = found.name;
    }
    emit ShowPlace(place);
}

void FindWindow::CopySelected() {
    QStringList lines;
    QModelIndexList rows = view_->selectionModel()->selectedRows();
    // selectedRows follows the selection order, so the rows are sorted to copy them in table
    // order.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        const FoundName found = results_->Resolve(row.row());
        // Each line holds the disc title, a tab, then the hit's path.
        lines << FromIndex(found.discTitle) + QLatin1Char('\t') + FromIndex(found.Path());
    }
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void FindWindow::Export() {
    FileDialogOptions options;
    options.title = tr("Export hits");
    options.filter = tr("CSV files (*.csv)");
    options.defaultSuffix = QStringLiteral("csv");
    options.changeDirectory = false;
    const QString path = dialogs_.GetSaveFileName(this, options);
    // An empty path means the user cancelled the save dialog.
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves any existing file untouched.
    QSaveFile file(path);
    // Any failure throws a CatalogueError naming the path and the file's error text.
    auto fail = [&] {
        throw CatalogueError(
            tr("Cannot export the hits to %1: %2").arg(path, file.errorString()).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail();
    // CSV with a header row and CR LF line ends; sizes are raw byte counts, not the readable form
    // shown in the table.
    QByteArray out = "disc,path,name,size,modified\r\n";
    for (int row = 0; row < results_->rowCount(); ++row) {
        const NameIndex& index = *results_->Index();
        const NameIndex::Entry entry = results_->Hit(row);
        const FoundName found = index.Resolve(entry);
        const QStringList fields = {
            CsvField(FromIndex(found.discTitle)),
            CsvField(FromIndex(found.folderPath.empty() ? std::string("/") : found.folderPath)),
            CsvField(FromIndex(found.name)), found.size ? QString::number(*found.size) : QString(),
            found.modified ? QString::fromStdString(NameIndex::FormatTime(*found.modified))
                           : QString()};
        out += fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
        // Output is written in chunks of about 1 MiB, so a million rows are never held in memory
        // as one buffer.
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                fail();
            out.clear();
        }
    }
    // commit puts the file in place only after the last write has succeeded in full.
    if (file.write(out) != out.size() || !file.commit())
        fail();
}

} // namespace shelvarium
