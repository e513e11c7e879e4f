#include "TerminationSignals.h"

#include "platform/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QtGlobal>

// The platform's service catches the signals and writes each one's number into its self-pipe;
// the event loop watches the pipe, so the signal is handled on the user-interface thread.
struct TTerminationSignals::Handlers {
    platform::TerminationSignals Signals;
    QSocketNotifier* Notifier = nullptr;
};

TTerminationSignals::TTerminationSignals(QObject* parent)
    : QObject(parent), Installed(std::make_unique<Handlers>()) {
    const int pipe = platform::TerminationSignals::Descriptor();
    if (pipe < 0) {
        qWarning("termination signals cannot reach the event loop");
        return;
    }
    Installed->Notifier = new QSocketNotifier(pipe, QSocketNotifier::Read, this);
    connect(Installed->Notifier, &QSocketNotifier::activated, this, [this] {
        int numbers[16];
        bool any = false;
        while (const int got = platform::TerminationSignals::Drain(numbers, 16)) {
            for (int i = 0; i < got; ++i)
                emit Received(numbers[i]);
            any = true;
        }
        if (any)
            QCoreApplication::quit();
    });
}

TTerminationSignals::~TTerminationSignals() {
    delete Installed->Notifier;
}
