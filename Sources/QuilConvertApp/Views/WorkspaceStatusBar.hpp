#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"

class QLabel;

namespace quilconvert {

class CapsuleLabel;
class ConverterViewModel;

// The workspace's bottom line: activity and queue counts, the bytes saved so far, the watched
// folder while it is watched, and which conversion engines are at hand. GUI thread only.
class WorkspaceStatusBar final : public quilkit::QuilGlassCard {
    Q_OBJECT
public:
    explicit WorkspaceStatusBar(ConverterViewModel& model, QWidget* parent = nullptr);

    QString activityText() const;
    QColor activityDotColor() const;
    // Empty while nothing has been converted.
    QString savingsPillText() const;
    QWidget* savingsGroup() const { return savingsGroup_; }
    CapsuleLabel* savingsPill() const { return pill_; }
    CapsuleLabel* watchingLabel() const { return watching_; }
    CapsuleLabel* engineLabel() const { return engine_; }

private:
    void refresh();

    ConverterViewModel& model_;
    QWidget* dot_;
    QLabel* activity_;
    QWidget* savingsGroup_;
    CapsuleLabel* totals_;
    CapsuleLabel* pill_;
    CapsuleLabel* watching_;
    CapsuleLabel* engine_;
};

} // namespace quilconvert
