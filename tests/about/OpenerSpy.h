// Records the targets that OpenTarget hands to the desktop instead of opening them.
#pragma once

#include <functional>

#include <QStringList>

#include "about/HyperlinkLabel.h"

class OpenerSpy {
public:
    // onOpen runs inside the opener, before the target is recorded.
    explicit OpenerSpy(std::function<void(const QString&)> onOpen = {}) {
        previous_ = shelvarium::SetTargetOpener([this, onOpen](const QString& target) {
            if (onOpen)
                onOpen(target);
            targets.append(target);
            return true;
        });
    }
    ~OpenerSpy() { shelvarium::SetTargetOpener(std::move(previous_)); }
    OpenerSpy(const OpenerSpy&) = delete;
    OpenerSpy& operator=(const OpenerSpy&) = delete;

    QStringList targets;

private:
    shelvarium::TargetOpener previous_;
};
