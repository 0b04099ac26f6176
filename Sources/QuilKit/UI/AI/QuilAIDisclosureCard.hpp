#pragma once

#include "QuilKit/Design/QuilGlassCard.hpp"

#include <QString>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace quilkit {

// The collapsible frame of the AI settings card's sections: a glass card whose header (a
// chevron and the title) asks to flip the section, and whose content shows only while expanded.
// The frame keeps no flag of its own: its owner answers headerClicked() by changing its state and
// calls setExpanded(). GUI thread only.
class QuilAIDisclosureCard : public QuilGlassCard {
    Q_OBJECT
public:
    explicit QuilAIDisclosureCard(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    // The card owns `content`, shown below the header while expanded.
    void setBody(QWidget* content);
    QAbstractButton* header() const { return header_; }

Q_SIGNALS:
    void headerClicked();

private:
    void refresh();

    QAbstractButton* header_;
    QLabel* chevron_;
    QLabel* title_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    bool expanded_ = false;
};

} // namespace quilkit
