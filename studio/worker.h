#pragma once

#include "studio/operations.h"

#include <QObject>
#include <QString>

#include <memory>
#include <stop_token>

class QThread;

namespace studio {

// One operation at a time on a thread of its own: the runner's callbacks come back as queued
// signals on the thread that owns the worker (the window's), so that no widget is ever touched
// from the bus thread.
class OperationWorker : public QObject {
    Q_OBJECT

public:
    // `runner` may be empty: nothing can run then (available() is false).
    explicit OperationWorker(std::shared_ptr<OperationRunner> runner, QObject* parent = nullptr);
    ~OperationWorker() override; // asks a running operation to stop and waits for its end

    bool available() const { return static_cast<bool>(Runner); }
    bool busy() const { return Thread != nullptr; }

    // False when nothing can run or one operation runs already.
    bool start(const OperationRequest& request);
    // Asks the running operation to end at its next page boundary.
    void stop();

signals:
    void progress(const studio::OperationProgress& progress);
    void logged(const QString& line);
    void finished(const studio::OperationResult& result);

private:
    std::shared_ptr<OperationRunner> Runner;
    QThread* Thread = nullptr;
    std::stop_source Stop;
    std::shared_ptr<OperationResult> Result;
};

} // namespace studio

Q_DECLARE_METATYPE(studio::OperationProgress)
Q_DECLARE_METATYPE(studio::OperationResult)
