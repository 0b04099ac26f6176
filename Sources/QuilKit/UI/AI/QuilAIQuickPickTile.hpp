#pragma once

#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"

#include <QAbstractButton>
#include <QColor>

class QLabel;

namespace quilkit {

class QuilAIBadge;

// One quick pick of the AI settings card: a title with its badge (or "✓ Selected"), a short
// description and the name of the model it applies. GUI thread only.
class QuilAIQuickPickTile : public QAbstractButton {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString badge;
        QColor badgeTint;
        QString description;
        QString selectedText; // "Selected", in the card's language
    };
    QuilAIQuickPickTile(Content content, QuilUnifiedModelRowItem row, bool selected, QColor accent,
                        QWidget* parent = nullptr);

    const QuilUnifiedModelRowItem& row() const { return row_; }
    bool isSelectedTile() const { return selected_; }
    QString badgeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuilUnifiedModelRowItem row_;
    bool selected_;
    QColor accent_;
    QuilAIBadge* badge_;
};

} // namespace quilkit
