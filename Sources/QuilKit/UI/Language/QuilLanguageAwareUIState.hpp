#pragma once

#include "QuilKit/Utilities/QuilNotificationCenter.hpp"

#include <QObject>

#include <cstdint>

namespace quilkit {

// The base of the public credits and AI views' state objects: counts the interface-language
// changes seen since it was made, so its view draws itself again in the new language.
//
// The change notification may be posted on any thread; each one is queued to the GUI thread and
// adds 1 there, unless the object is gone by then. Destruction unregisters the observer.
// Created, read and destroyed on the GUI thread.
class QuilLanguageAwareUIState : public QObject {
    Q_OBJECT
public:
    explicit QuilLanguageAwareUIState(QObject* parent = nullptr);
    ~QuilLanguageAwareUIState() override;

    std::int64_t languageRevision() const { return languageRevision_; }

Q_SIGNALS:
    void languageRevisionChanged(std::int64_t revision);

private:
    std::int64_t languageRevision_ = 0;
    QuilObservation observer_;
};

} // namespace quilkit
