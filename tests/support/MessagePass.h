// Steps that a test runs while the program's own event loop turns.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace apptest {

// Runs action at each pass over the message queue (a disc read makes one every few
// milliseconds, and one more after its walk) until it returns true. A posted call, unlike a
// zero timer, is never held back behind other pending events.
inline void AtEachMessagePass(QObject* context, std::function<bool()> action) {
    QMetaObject::invokeMethod(
        context,
        [context, action] {
            if (!action())
                AtEachMessagePass(context, action);
        },
        Qt::QueuedConnection);
}

} // namespace apptest
