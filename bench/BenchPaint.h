// Paints as a window benchmark waits for them: a spy on a widget's paint events, and the event
// loop run until the next one. For the benchmarks that link Qt Widgets only.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace shelvarium::bench {

// Notes every paint of a widget.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QWidget* widget) { widget->installEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Runs the event loop until spy has seen a paint and the loop has handled it; the time then.
// Ends the benchmark when no paint comes within two minutes.
inline std::chrono::steady_clock::time_point WaitForPaint(PaintSpy& spy) {
    QElapsedTimer timer;
    timer.start();
    while (!spy.painted && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!spy.painted) {
        std::fprintf(stderr, "no paint within two minutes\n");
        std::exit(1);
    }
    const auto now = std::chrono::steady_clock::now();
    spy.painted = false;
    return now;
}

} // namespace shelvarium::bench
