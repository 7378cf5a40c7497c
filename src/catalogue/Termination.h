// Signals that end a session (SIGTERM, SIGINT, SIGHUP) arriving while a file operation is under
// way: the operation notices them, cleans up what it made, and the process then ends as the
// signal asked. Outside such an operation the signals keep whatever action they had.
#pragma once

#include "catalogue/ShelvariumData.h"

namespace shelvarium {

// Thrown by an operation that gives up because the process is asked to end.
class OperationInterrupted : public CatalogueError {
public:
    OperationInterrupted() : CatalogueError("The operation was interrupted.") {}
};

// Held for the length of a load or save. While any is alive the three signals are only
// recorded; when the last one goes (after everything made inside it has been cleaned up), the
// previous actions come back and a recorded signal is raised again. A signal that was ignored
// stays ignored. Nests; meant for one thread at a time.
class TerminationDeferral {
public:
    TerminationDeferral();
    ~TerminationDeferral();
    TerminationDeferral(const TerminationDeferral&) = delete;
    TerminationDeferral& operator=(const TerminationDeferral&) = delete;
};

// True once one of the signals has arrived inside a TerminationDeferral.
bool TerminationRequested();

// Throws OperationInterrupted when TerminationRequested().
void ThrowIfTerminationRequested();

} // namespace shelvarium
