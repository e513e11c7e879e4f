#pragma once

#include <QObject>

#include <memory>

// The operating system's own requests to end the program, other than through a window: on POSIX
// the signals SIGTERM (kill, a shutdown), SIGHUP (the terminal that started it closed) and SIGINT
// (Ctrl-C there). While an object of this class lives, each such signal reaches the program as a
// quit asked by the system, on the user-interface thread through the event loop: the windows are
// asked to close as at a log-out, so the main window's close handler releases the manual panel's
// port and an upload in progress finishes before the program ends (Unit1). A signal that was
// ignored when the program started (nohup, a background job) stays ignored.
//
// On Windows the program has no console whose control events it could receive; the system asks
// it to end through the session's end, which Qt turns into the same quit. The class does nothing
// there.
//
// One object at a time; the program's entry makes it before the windows and ends it after them.
class TTerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TTerminationSignals(QObject* parent = nullptr);
    ~TTerminationSignals() override;
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

signals:
    // Emitted for each signal received, just before the quit is asked.
    void Received(int signalNumber);

private:
    struct Handlers;
    std::unique_ptr<Handlers> Installed;
};
