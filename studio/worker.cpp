/*
 * Runs each operation on a new thread and reports back through signals. A non-null Thread marks
 * the worker busy from start until the finished handler runs on the worker's own thread.
 */
#include "studio/worker.h"

#include <QMetaType>
#include <QThread>

namespace studio {

OperationWorker::OperationWorker(std::shared_ptr<OperationRunner> runner, QObject* parent)
    : QObject(parent), Runner(std::move(runner)) {
    qRegisterMetaType<studio::OperationProgress>();
    qRegisterMetaType<studio::OperationResult>();
}

OperationWorker::~OperationWorker() {
    if (Thread) {
        // The callbacks use this object, so the thread must end before it goes; the wait blocks
        // until the runner returns.
        Stop.request_stop();
        Thread->wait();
        delete Thread;
    }
}

bool OperationWorker::start(const OperationRequest& request) {
    if (!Runner || Thread)
        return false;
    // A stop request can't be withdrawn, so each run needs a new source.
    Stop = std::stop_source();
    Result = std::make_shared<OperationResult>();
    OperationRunner::Callbacks callbacks;
    // Emitted on the bus thread; the receivers live on this object's thread, so Qt queues them.
    callbacks.Progress = [this](const OperationProgress& p) { emit progress(p); };
    callbacks.Log = [this](const std::string& line) { emit logged(QString::fromStdString(line)); };
    Thread =
        QThread::create([runner = Runner, request, callbacks, token = Stop.get_token(),
                         result = Result] { *result = runner->Run(request, callbacks, token); });
    // Result is read only after the thread has ended, so it needs no lock.
    connect(Thread, &QThread::finished, this, [this] {
        Thread->deleteLater();
        Thread = nullptr;
        emit finished(*Result);
    });
    Thread->start();
    return true;
}

void OperationWorker::stop() {
    Stop.request_stop();
}

} // namespace studio
