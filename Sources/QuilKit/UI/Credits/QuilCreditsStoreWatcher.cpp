#include "QuilKit/UI/Credits/QuilCreditsStoreWatcher.hpp"

#include "QuilKit/Cloud/Credits/QuilCreditsAccountStore.hpp"

#include <QPointer>

namespace quilkit {

QuilCreditsStoreWatcher::QuilCreditsStoreWatcher(QuilCreditsAccountStore& store, QObject* parent)
    : QObject(parent), store_(store) {
    // The store calls its observers from a copy of its list, so a call may still come in just
    // after this watcher is gone: the guarded pointer turns it into nothing.
    const QPointer<QuilCreditsStoreWatcher> self(this);
    observer_ = store_.addObserver([self](QuilCreditsAccountStore::Field) {
        if (!self || self->pending_) {
            return;
        }
        self->pending_ = true;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->pending_ = false;
                    Q_EMIT self->storeChanged();
                }
            },
            Qt::QueuedConnection);
    });
}

QuilCreditsStoreWatcher::~QuilCreditsStoreWatcher() { store_.removeObserver(observer_); }

} // namespace quilkit
