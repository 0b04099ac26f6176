/*
 * Joins the recognised lines' texts in their stored order, with a line feed only between lines and
 * none after the last.
 */
#include "QuilKit/Vision/QuilOCRResult.hpp"

namespace quilkit {

std::string QuilOCRResult::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i].text;
    }
    return text;
}

} // namespace quilkit
