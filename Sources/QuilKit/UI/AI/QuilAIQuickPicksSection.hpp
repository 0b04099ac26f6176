#pragma once

#include "QuilKit/Cloud/AI/QuilAIConfig.hpp"
#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Design/QuilGlassCard.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QColor>

#include <vector>

class QGridLayout;
class QLabel;

namespace quilkit {

class QuilAIQuickPickTile;

// The AI settings card's one-click model choices: Auto, Fast & Economical, Most Capable and
// Free (Local), each shown only when the rows hold a model for it, with the name of the model in
// use in a pill. Keeps no state: the card hands over its rows and configuration. GUI thread only.
class QuilAIQuickPicksSection : public QuilGlassCard {
    Q_OBJECT
public:
    explicit QuilAIQuickPicksSection(QWidget* parent = nullptr);

    void setRows(const std::vector<QuilUnifiedModelRowItem>& rows, const QuilAIConfig& config, QuilLanguage language,
                 QColor accent);

    std::vector<QuilAIQuickPickTile*> tiles() const;
    QString activeText() const;

Q_SIGNALS:
    // A tile was clicked; the card applies its model.
    void rowChosen(const quilkit::QuilUnifiedModelRowItem& row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* active_;
    QColor accent_;
    QGridLayout* grid_;
};

} // namespace quilkit
