#include "TerminationSignals.h"

// A program of the Windows subsystem has no console, so no console control event reaches it;
// the end of the session comes as WM_QUERYENDSESSION and WM_ENDSESSION, which Qt turns into the
// application's quit. Nothing to install.
struct TTerminationSignals::Handlers {};

TTerminationSignals::TTerminationSignals(QObject* parent) : QObject(parent) {}

TTerminationSignals::~TTerminationSignals() = default;
