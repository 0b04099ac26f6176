#pragma once

#include "QuilKit/Utilities/QuilAppVersion.hpp"

#include <QWidget>

namespace quilkit {

// A small capsule showing a version: "v1.4.0 (112)" with the build, "v1.4.0" without, in 10 px
// semibold monospaced `textSecondary` on `surface2` with a `borderSubtle` inner line.
// GUI thread only.
class QuilVersionBadge : public QWidget {
    Q_OBJECT
public:
    QuilVersionBadge(QuilAppVersion version, bool showBuild, QWidget* parent = nullptr);

    const QuilAppVersion& version() const { return version_; }
    bool showBuild() const { return showBuild_; }
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    QuilAppVersion version_;
    bool showBuild_;
};

} // namespace quilkit
