#pragma once

#include "QuilKit/Cloud/AI/QuilAIProvider.hpp"

#include <QAbstractButton>
#include <QColor>

namespace quilkit {

// One provider choice of the AI settings card: its symbol, title and subtitle, with a check mark
// when it is the provider in use. GUI thread only.
class QuilAIProviderTile : public QAbstractButton {
    Q_OBJECT
public:
    QuilAIProviderTile(QuilAIProvider provider, const QString& title, const QString& subtitle, const QString& symbol,
                       bool selected, QColor accent, QWidget* parent = nullptr);
    QuilAIProvider provider() const { return provider_; }
    bool isSelectedTile() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuilAIProvider provider_;
    bool selected_;
    QColor accent_;
};

} // namespace quilkit
