// Every entry of the symbol table with its name, so a person can judge each choice.

#include "QuilGalleryRegistry.hpp"

#include "QuilKit/Design/QuilFont.hpp"
#include "QuilKit/Design/QuilQtColor.hpp"
#include "QuilKit/Design/QuilSymbol.hpp"
#include "QuilKit/Design/Tokens/QuilGlassTokens.hpp"
#include "QuilKit/Design/Tokens/QuilProductPalette.hpp"

#include <QPainter>

namespace {

using namespace quilkit;

// Draws every name from QuilSymbol::names, each with its icon, in a grid of four columns of 290 by
// 30 cells. The grid lies on the deep indigo ground's bottom-right colour, 10 pixels in from each
// edge. sizeHint and paintEvent work out the row count the same way, so the hint fits the drawn
// grid.
constexpr int columns = 4;
constexpr int cellWidth = 290;
constexpr int cellHeight = 30;

class SymbolSheet final : public QWidget {
public:
    QSize sizeHint() const override {
        // Rows round up: 10 names give (10 + 3) / 4 = 3 rows, so the hint is 1180 wide by 110
        // high.
        const int rows = static_cast<int>((QuilSymbol::names().size() + columns - 1) / columns);
        return {columns * cellWidth + 20, rows * cellHeight + 20};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), quilColor(QuilProductPalette(QuilProductPalette::deepIndigo).groundStops().bottomRight));
        painter.setFont(QuilTextStyle::subheadline());
        const std::vector<QString> names = QuilSymbol::names();
        const int rows = static_cast<int>((names.size() + columns - 1) / columns);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const int column = static_cast<int>(i) / rows;
            const int line = static_cast<int>(i) % rows;
            const QRect cell(10 + column * cellWidth, 10 + line * cellHeight, cellWidth, cellHeight);
            // The icon takes a 22-pixel square 3 pixels below the cell top, and the name starts 30
            // pixels in.
            QuilSymbol::paint(painter, QRectF(cell.left(), cell.top() + 3, 22, 22), names[i],
                              quilColor(QuilGlassTokens::textPrimary()));
            painter.setPen(quilColor(QuilGlassTokens::textSecondary()));
            painter.drawText(cell.adjusted(30, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, names[i]);
        }
    }
};

// No size is given here, unlike the other pages.
quilgallery::GalleryShot makeSymbolsPage() { return {.widget = std::make_unique<SymbolSheet>()}; }

const quilgallery::GalleryPageRegistration registration("symbols", &makeSymbolsPage);

} // namespace
