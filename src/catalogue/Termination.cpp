/*
 * Defers SIGTERM, SIGINT and SIGHUP during a load or save: the outermost TerminationDeferral swaps
 * in Record, which only stores the signal number, nested ones just count depth, and the last to
 * end restores the saved actions and raises what was recorded. Work inside polls
 * TerminationRequested.
 */
#include "catalogue/Termination.h"

#include <csignal>

namespace shelvarium {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t g_pending = 0;
int g_depth = 0;
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

void Record(int signal) {
    g_pending = signal;
}

} // namespace

TerminationDeferral::TerminationDeferral() {
    if (g_depth++ > 0)
        return;
    // Only the outermost deferral gets here, and it forgets any signal recorded before it.
    g_pending = 0;
    for (int i = 0; i < kSignalCount; ++i) {
        g_installed[i] = false;
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0)
            continue;
        // With SA_SIGINFO set the action lives in sa_sigaction, so sa_handler is compared only
        // when that flag is clear.
        if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN)
            continue; // whoever ignores it wants it ignored
        struct sigaction record {};
        record.sa_handler = Record;
        sigemptyset(&record.sa_mask);
        // Reads and writes a signal interrupts resume instead of failing with EINTR.
        record.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kSignals[i], &record, nullptr) == 0;
    }
}

TerminationDeferral::~TerminationDeferral() {
    if (--g_depth > 0)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
    // The previous actions are back first, so raise meets them rather than Record; of several
    // signals only the last is kept.
    const int pending = g_pending;
    g_pending = 0;
    if (pending != 0)
        std::raise(pending);
}

bool TerminationRequested() {
    return g_pending != 0;
}

void ThrowIfTerminationRequested() {
    if (TerminationRequested())
        throw OperationInterrupted();
}

} // namespace shelvarium
