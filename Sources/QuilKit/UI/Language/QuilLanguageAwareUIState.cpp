/*
 * Subscribes to the language-change notification when it is constructed. Each notification queues
 * an increment to the application object's thread. There a QPointer check skips objects already
 * destroyed, and the signal carries the new count.
 */
#include "QuilKit/UI/Language/QuilLanguageAwareUIState.hpp"

#include "QuilKit/Design/QuilQueuedInvoke.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <string>

namespace quilkit {

QuilLanguageAwareUIState::QuilLanguageAwareUIState(QObject* parent) : QObject(parent) {
    // Made here, on the GUI thread; the observer only copies it, and only the GUI thread reads it.
    const QPointer<QuilLanguageAwareUIState> self(this);
    observer_ = QuilObservation(
        QuilNotificationCenter::defaultCenter(), std::string(QuilLanguage::didChangeNotification),
        [self](const QuilNotification&) {
            QCoreApplication* application = QCoreApplication::instance();
            // Without an application there is no thread to queue to, so the notification is
            // dropped.
            if (application == nullptr) {
                return;
            }
            // Queued to the application object, so the counter only changes on its thread whatever
            // thread posted the notification.
            invokeQueued(application, [self] {
                if (self) {
                    ++self->languageRevision_;
                    Q_EMIT self->languageRevisionChanged(self->languageRevision_);
                }
            });
        });
}

QuilLanguageAwareUIState::~QuilLanguageAwareUIState() = default;

} // namespace quilkit
