#pragma once

#include <QObject>

#include <cstdint>

namespace quilkit {

class QuilCreditsAccountStore;

// Turns the account store's observer calls into one queued Qt signal: however many fields a
// refresh publishes in a row, a view hears storeChanged() once, on the GUI thread, after them.
// The store must run on the GUI thread's executor and outlive the watcher, which unregisters on
// destruction. GUI thread only.
class QuilCreditsStoreWatcher : public QObject {
    Q_OBJECT
public:
    explicit QuilCreditsStoreWatcher(QuilCreditsAccountStore& store, QObject* parent = nullptr);
    ~QuilCreditsStoreWatcher() override;

Q_SIGNALS:
    void storeChanged();

private:
    QuilCreditsAccountStore& store_;
    std::uint64_t observer_ = 0;
    bool pending_ = false;
};

} // namespace quilkit
