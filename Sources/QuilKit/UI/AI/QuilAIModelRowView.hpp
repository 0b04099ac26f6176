#pragma once

#include "QuilKit/Cloud/AI/QuilUnifiedModelRowItem.hpp"
#include "QuilKit/Localization/QuilLanguage.hpp"

#include <QAbstractButton>
#include <QColor>

namespace quilkit {

// One entry of the AI settings card's model list: name, badges for recommended and installed
// models, vendor, the selection mark, the summary and the price, memory and capability badges.
// Clicking it asks to apply its model. Catalog texts are plain text. GUI thread only.
class QuilAIModelRowView : public QAbstractButton {
    Q_OBJECT
public:
    QuilAIModelRowView(QuilUnifiedModelRowItem row, bool selected, QuilLanguage language, QColor accent,
                       QWidget* parent = nullptr);
    const QuilUnifiedModelRowItem& row() const { return row_; }
    bool isSelectedRow() const { return selected_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuilUnifiedModelRowItem row_;
    bool selected_;
    QColor accent_;
};

} // namespace quilkit
