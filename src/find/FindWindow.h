// The find window: every name of the catalogue that holds the typed words, listed as the user
// types. Each keystroke's search runs on a worker over the name index and is abandoned when the
// next keystroke comes; the window's thread only shows the rows that are drawn.
#pragma once

#include "search/FindQuery.h"
#include "search/NameIndex.h"

#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace shelvarium {

class DialogService;
class FindResultsModel;
class LiveNameIndex;

// Where a hit lies, for the main window to show it.
struct FoundPlace {
    std::size_t discIndex = 0; // position in the catalogue's Discs when the index was built
    std::string rootID;        // that disc's Root ID, to tell whether it is still the same disc
    std::string directoryID;   // the folder to select: the hit's own for a folder hit
    std::string fileName;      // the file to select in the file list; empty for a folder hit
};

// "10", "1.5 MB", "700k", "2 GiB": bytes (decimal units, or binary with an "i"); none for
// anything else.
std::optional<std::uint64_t> ParseSizeText(const QString& text);

class FindWindow : public QWidget {
    Q_OBJECT
public:
    FindWindow(LiveNameIndex& names, DialogService& dialogs, QWidget* parent = nullptr);
    ~FindWindow() override;

    // The hits shown now, and whether they are all the hits of the catalogue as it is: no
    // search runs and the index is not being built anew.
    FindResultsModel& Results() const { return *results_; }
    bool Settled() const;

signals:
    // Enter or a double click on a hit.
    void ShowPlace(const shelvarium::FoundPlace& place);
    // Rows of the latest search are shown: its first ones, or all of them.
    void RowsShown();
    // A search ended and its hits are shown.
    void SearchFinished();

private:
    void StartSearch();
    void ShowHits(std::uint64_t generation, std::shared_ptr<const NameIndex> index,
                  std::vector<NameIndex::Entry> hits, bool complete);
    void FillDiscChoice();
    std::optional<FindOptions> Options();
    void Reveal(int row);
    void CopySelected();
    void Export();

    LiveNameIndex& names_;
    DialogService& dialogs_;
    QLineEdit* words_;
    QCheckBox* ignoreAccents_;
    QComboBox* kinds_;
    QComboBox* disc_;
    QLineEdit* minSize_;
    QLineEdit* maxSize_;
    QLineEdit* after_;
    QLineEdit* before_;
    QTableView* view_;
    FindResultsModel* results_;
    QLabel* count_;
    QPushButton* copy_;
    QPushButton* export_;

    // Moved on by every new search; a search of an older generation stops and is not shown.
    std::atomic<std::uint64_t> generation_{0};
    bool searching_ = false;
    QThreadPool worker_;
};

} // namespace shelvarium
