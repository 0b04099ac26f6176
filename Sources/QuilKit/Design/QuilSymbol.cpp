/*
 * Maps symbol names to glyphs of an icon font bundled as a Qt resource, and draws them as text,
 * pixmaps or icons. The constexpr table holds each name with its codepoint. Every public call
 * first looks the name up with find(), and an unknown name draws nothing and yields an empty
 * pixmap or icon. The font is registered with QFontDatabase the first time font() is called.
 * paint() is the one drawing routine, and pixmap() and icon() build on it. Several names share a
 * codepoint, so different names can draw the same glyph.
 */
#include "QuilKit/Design/QuilSymbol.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <array>
#include <string_view>

namespace quilkit {
namespace {

// The name views point at string literals, which live for the whole program, so the table can be
// constexpr and outlive every call.
struct SymbolGlyph {
    std::string_view name;
    char32_t codepoint;
};

// Codepoints from the font package's list (scss/_variables.scss); the Material name follows each.
constexpr auto glyphs = std::to_array<SymbolGlyph>({
    {"antenna.radiowaves.left.and.right", 0xebba}, // cell_tower
    {"arrow.clockwise", 0xe5d5}, // refresh
    {"arrow.down.circle.fill", 0xf181}, // arrow_circle_down
    {"arrow.down.doc.fill", 0xe2c4}, // file_download
    {"arrow.down.to.line.circle.fill", 0xf000}, // download_for_offline
    {"arrow.left.arrow.right.circle.fill", 0xe933}, // swap_horizontal_circle
    {"arrow.right", 0xe5c8}, // arrow_forward
    {"arrow.triangle.2.circlepath", 0xe627}, // sync
    {"arrow.triangle.branch", 0xe0b6}, // call_split
    {"arrow.up.left.and.arrow.down.right", 0xf1ce}, // open_in_full
    {"arrow.uturn.backward", 0xe166}, // undo
    {"bolt.batteryblock.fill", 0xe1a3}, // battery_charging_full
    {"bolt.circle.fill", 0xe932}, // offline_bolt
    {"bolt.fill", 0xea0b}, // bolt
    {"book.pages.fill", 0xea19}, // menu_book
    {"brain.head.profile", 0xea4a}, // psychology
    {"bubble.left.and.bubble.right", 0xe0bf}, // forum
    {"bubble.left.and.bubble.right.fill", 0xe0bf}, // forum
    {"bubble.left.and.exclamationmark.bubble.right", 0xe87f}, // feedback
    {"camera.aperture", 0xe3af}, // camera
    {"camera.filters", 0xe3e3}, // filter_vintage
    {"chart.bar.xaxis", 0xe26b}, // bar_chart
    {"checkerboard.shield", 0xe32a}, // security
    {"checklist.checked", 0xe6b1}, // checklist
    {"checkmark", 0xe5ca}, // check
    {"checkmark.circle.fill", 0xe86c}, // check_circle
    {"checkmark.seal.fill", 0xef76}, // verified
    {"checkmark.shield.fill", 0xe8e8}, // verified_user
    {"chevron.down", 0xe5cf}, // expand_more
    {"chevron.left", 0xe5cb}, // chevron_left
    {"chevron.right", 0xe5cc}, // chevron_right
    {"circle", 0xe836}, // radio_button_unchecked
    {"clock.arrow.circlepath", 0xe889}, // history
    {"cpu", 0xe322}, // memory
    {"cpu.fill", 0xe322}, // memory
    {"cup.and.saucer.fill", 0xefef}, // coffee
    {"cylinder.split.1x2.fill", 0xe1db}, // storage
    {"desktopcomputer", 0xe30c}, // desktop_windows
    {"desktopcomputer.and.macbook", 0xe1b1}, // devices
    {"dial.medium.fill", 0xe9e4}, // speed
    {"doc.on.clipboard", 0xe14f}, // content_paste
    {"doc.on.doc", 0xe14d}, // content_copy
    {"doc.text.magnifyingglass", 0xe880}, // find_in_page
    {"envelope.badge.shield.half.filled.fill", 0xf18c}, // mark_email_read
    {"exclamationmark.octagon.fill", 0xe160}, // report
    {"exclamationmark.triangle.fill", 0xe002}, // warning
    {"externaldrive.badge.checkmark", 0xe1db}, // storage
    {"externaldrive.badge.timemachine", 0xe8ba}, // settings_backup_restore
    {"externaldrive.fill.badge.checkmark", 0xe161}, // save
    {"eye", 0xe8f4}, // visibility
    {"eye.fill", 0xe8f4}, // visibility
    {"film", 0xe02c}, // movie
    {"folder", 0xe2c8}, // folder_open
    {"folder.badge.gearshape", 0xe617}, // folder_special
    {"folder.badge.plus", 0xe2cc}, // create_new_folder
    {"folder.fill", 0xe2c7}, // folder
    {"folder.fill.badge.gearshape", 0xe617}, // folder_special
    {"gauge.with.dots.needle.33percent", 0xe9e4}, // speed
    {"globe", 0xe894}, // language
    {"hand.raised.shield.fill", 0xf0dc}, // privacy_tip
    {"info.circle", 0xe88f}, // info_outline
    {"iphone.and.arrow.forward", 0xe0e7}, // mobile_screen_share
    {"iphone.gen3.radiowaves.left.and.right", 0xe0dd}, // phonelink_ring
    {"key.fill", 0xe0da}, // vpn_key
    {"key.viewfinder", 0xe73c}, // key
    {"ladybug.fill", 0xe868}, // bug_report
    {"lightbulb.fill", 0xe0f0}, // lightbulb
    {"lock.shield.fill", 0xe63f}, // enhanced_encryption
    {"macwindow", 0xe069}, // web_asset
    {"magnifyingglass", 0xe8b6}, // search
    {"magnifyingglass.circle.fill", 0xea11}, // saved_search
    {"memorychip", 0xe322}, // memory
    {"memorychip.fill", 0xe322}, // memory
    {"mic.fill", 0xe029}, // mic
    {"music.note.list", 0xe03d}, // queue_music
    {"network.badge.shield.half.filled", 0xe62f}, // vpn_lock
    {"paperplane.fill", 0xe163}, // send
    {"photo", 0xe3f4}, // image
    {"photo.on.rectangle.angled", 0xe3b6}, // collections
    {"play.rectangle.fill", 0xf06a}, // smart_display
    {"play.rectangle.on.rectangle.fill", 0xe04a}, // video_library
    {"plus", 0xe145}, // add
    {"plus.circle", 0xe148}, // add_circle_outline
    {"plus.circle.fill", 0xe147}, // add_circle
    {"point.3.connected.trianglepath.dotted", 0xe9f4}, // hub
    {"qrcode", 0xe00a}, // qr_code_2
    {"rectangle.inset.topright.filled", 0xe8aa}, // picture_in_picture
    {"rectangle.topthird.inset.filled", 0xe051}, // web
    {"ruler.fill", 0xe41c}, // straighten
    {"safari", 0xe87a}, // explore
    {"scalemass", 0xeb5f}, // scale
    {"scalemass.fill", 0xeb5f}, // scale
    {"scope", 0xe1b3}, // gps_fixed
    {"scribble.variable", 0xe155}, // gesture
    {"server.rack", 0xe875}, // dns
    {"shield.lefthalf.filled", 0xe9e0}, // shield
    {"shippingbox.fill", 0xe1a1}, // inventory_2
    {"slider.horizontal.2.square.on.square", 0xe429}, // tune
    {"slider.horizontal.3", 0xe429}, // tune
    {"sparkles", 0xe65f}, // auto_awesome
    {"sparkles.tv", 0xe639}, // live_tv
    {"square.grid.2x2.fill", 0xe5c3}, // apps
    {"square.stack.3d.up.fill", 0xe53b}, // layers
    {"stethoscope", 0xf109}, // medical_services
    {"stop.fill", 0xe047}, // stop
    {"sun.max.fill", 0xe430}, // wb_sunny
    {"tablecells.fill", 0xe265}, // table_chart
    {"tag.fill", 0xf05b}, // sell
    {"terminal.fill", 0xeb8e}, // terminal
    {"thermometer.medium", 0xf076}, // thermostat
    {"timer", 0xe425}, // timer
    {"trash", 0xe872}, // delete
    {"tray.and.arrow.down.fill", 0xe168}, // move_to_inbox
    {"waveform", 0xe1b8}, // graphic_eq
    {"waveform.and.mic", 0xe8c8}, // settings_voice
    {"waveform.path", 0xe1b8}, // multitrack_audio
    {"waveform.path.ecg", 0xeaa2}, // monitor_heart
    {"xmark", 0xe5cd}, // close
    {"xmark.circle.fill", 0xe5c9}, // cancel
    {"xmark.octagon.fill", 0xe99a}, // dangerous
});

// A linear scan over the table, with the name compared as UTF-8 bytes against the literal. The
// first entry with an exactly matching name wins. Nothing is normalised or case-folded, so "Plus"
// is not "plus".
const SymbolGlyph* find(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const std::string_view key(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    const auto found = std::find_if(glyphs.begin(), glyphs.end(), [&](const SymbolGlyph& g) { return g.name == key; });
    return found == glyphs.end() ? nullptr : &*found;
}

// The font is compiled into the library (see CMakeLists.txt) and registered on first use.
const QString& fontFamily() {
    // The family is computed once, on first call. C++ guarantees a function-local static is
    // initialised only once even if threads race. The font is therefore added to the database at
    // most once per process.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/quilkit/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // If the resource cannot be registered, the function returns an empty QString and does not
        // retry.
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// fromUcs4 takes a full codepoint, so a codepoint above 0xFFFF would still become a correct
// surrogate pair.
QString glyphText(char32_t codepoint) { return QString::fromUcs4(&codepoint, 1); }

} // namespace

bool QuilSymbol::contains(const QString& name) { return find(name) != nullptr; }

// Returns std::nullopt, not 0, for an unknown name, so a missing entry is never mistaken for a
// glyph.
std::optional<char32_t> QuilSymbol::codepoint(const QString& name) {
    const SymbolGlyph* glyph = find(name);
    return glyph ? std::optional<char32_t>(glyph->codepoint) : std::nullopt;
}

std::vector<QString> QuilSymbol::names() {
    std::vector<QString> result;
    result.reserve(glyphs.size());
    for (const SymbolGlyph& glyph : glyphs) {
        result.push_back(QString::fromUtf8(glyph.name.data(), static_cast<qsizetype>(glyph.name.size())));
    }
    // The result is sorted by QString ordering, whatever order the table is in.
    std::sort(result.begin(), result.end());
    return result;
}

QFont QuilSymbol::font(qreal px) {
    QFont font(fontFamily());
    // Rounded to whole pixels and never below 1, since a pixel size of 0 or less is not valid for
    // QFont. For example, 0.3 becomes 1 and 15.6 becomes 16.
    font.setPixelSize(std::max(1, qRound(px)));
    // Without this, Qt could draw a missing glyph from another font, showing an unrelated
    // character instead of nothing.
    font.setStyleStrategy(QFont::NoFontMerging);
    // Hinting would snap outlines to the pixel grid and make a glyph look different at slightly
    // different sizes.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void QuilSymbol::paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    const SymbolGlyph* glyph = find(name);
    // Nothing is drawn for an unknown name or a zero-area rect, and the painter is left untouched.
    if (glyph == nullptr || rect.isEmpty()) {
        return;
    }
    const qreal side = std::min(rect.width(), rect.height());
    // Glyphs are square, so they are drawn in the largest square centred in rect. A 40×20 rect at
    // the origin gives a 20×20 square at x 10.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The pixel size equals the square's side, so the glyph's em box fills the square.
    painter.setFont(font(side));
    painter.setPen(color);
    painter.drawText(square, Qt::AlignCenter, glyphText(glyph->codepoint));
    painter.restore();
}

QPixmap QuilSymbol::pixmap(const QString& name, const QColor& color, int px) {
    if (!contains(name) || px <= 0) {
        return {};
    }
    // Without a QGuiApplication the ratio falls back to 1. Otherwise the primary screen's ratio is
    // used, not the ratio of the screen the icon ends up on.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The backing store is px × ratio physical pixels, so 16 at ratio 2 gives 32×32. Setting the
    // ratio lets painting stay in logical px.
    QPixmap image(QSize(px, px) * ratio);
    image.setDevicePixelRatio(ratio);
    // Cleared first, because a new QPixmap's contents are undefined.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paint(painter, QRectF(0, 0, px, px), name, color);
    return image;
}

QIcon QuilSymbol::icon(const QString& name, const QColor& color) {
    QIcon result;
    if (!contains(name)) {
        return result;
    }
    // Seven sizes are rendered so QIcon can pick the closest to any size it is asked for. The same
    // colour is used for every mode and state.
    for (int px : {12, 16, 20, 24, 32, 48, 64}) {
        result.addPixmap(pixmap(name, color, px));
    }
    return result;
}

} // namespace quilkit
