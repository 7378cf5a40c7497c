// Holds a disc read on its worker thread at a chosen entry, so that a test acts on the window
// while the read is certainly under way, and lets it go on again.
#pragma once

#include "reader/DirectoryReader.h"

#include <QSemaphore>

#include <atomic>

namespace apptest {

class ReadGate {
public:
    // From the next walk of reader on: the walk waits after its entry-th entry (counting from
    // 1) until Release, or for a minute at most, so that a failed test cannot hang.
    void HoldAt(shelvarium::DirectoryReader& reader, int entry) {
        Arm(entry);
        reader.ProcessMessagesInterval = {};
        reader.ProcessMessages = [this] {
            if (++entries_ != target_)
                return;
            held_.release();
            go_.tryAcquire(1, 60'000);
        };
    }
    // Counts again from the next entry on and holds at entry (0: never); only between walks.
    void Arm(int entry) {
        entries_ = 0;
        target_ = entry;
    }
    // Waits on the test's thread until the walk is held; false when it never got there.
    bool WaitUntilHeld(int milliseconds = 30'000) { return held_.tryAcquire(1, milliseconds); }
    void Release() { go_.release(); }
    // Entries passed so far (read it while the walk is held or has ended).
    int Entries() const { return entries_; }

private:
    std::atomic<int> entries_{0};
    std::atomic<int> target_{0};
    QSemaphore held_;
    QSemaphore go_;
};

} // namespace apptest
