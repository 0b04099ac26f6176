#pragma once

#include "QuilKit/Utilities/QuilAppIdentity.hpp"

#include <optional>

namespace quilkit {

// What a brand mark shows: one application's emblem, the running application's emblem (the
// suite's mark when it is none of the suite's), or the suite's own vector mark.
// Value type; any thread.
class QuilBrandMarkStyle {
public:
    enum class Kind { app, currentApp, quilSuite };

    static QuilBrandMarkStyle app(QuilAppIdentity identity) { return QuilBrandMarkStyle(Kind::app, identity); }
    static QuilBrandMarkStyle currentApp() { return QuilBrandMarkStyle(Kind::currentApp, std::nullopt); }
    static QuilBrandMarkStyle quilSuite() { return QuilBrandMarkStyle(Kind::quilSuite, std::nullopt); }

    Kind kind() const { return kind_; }
    // The identity of an `app` style; absent for the two others.
    std::optional<QuilAppIdentity> identity() const { return identity_; }

    friend bool operator==(const QuilBrandMarkStyle&, const QuilBrandMarkStyle&) = default;

private:
    QuilBrandMarkStyle(Kind kind, std::optional<QuilAppIdentity> identity) : kind_(kind), identity_(identity) {}

    Kind kind_;
    std::optional<QuilAppIdentity> identity_;
};

} // namespace quilkit
