/*
 * Composites a cut-out subject onto a studio backdrop with cairo. layout first computes every
 * position and switch as a plain value. composite then paints in order: the backdrop fill or
 * gradient, an optional soft floor ellipse, the subject's blurred drop shadow, the subject itself,
 * and a watermark text set with Pango. A rounded-rectangle clip, when requested, bounds the shadow
 * and subject only. Pixels move from the premultiplied RGBA bitmap into a cairo ARGB32 surface and
 * back, and OpenCV only blurs the shadow's coverage in place. A surface that cannot be created, a
 * failed allocation or an OpenCV exception all return the input bitmap unchanged.
 */
#include "QuilImageCore/QuilStudioBackdropEngine.hpp"

#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include <cairo.h>
#include <opencv2/imgproc.hpp>
#include <pango/pangocairo.h>

namespace quilimage {
namespace {

// Deleters that let unique_ptr release cairo surfaces, contexts, patterns, GObjects and Pango font
// descriptions on every return path, including exceptions.
struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
struct ContextCloser {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using ContextPtr = std::unique_ptr<cairo_t, ContextCloser>;
struct PatternCloser {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternCloser>;
struct ObjectCloser {
    void operator()(void* o) const { g_object_unref(o); }
};
struct FontCloser {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

// cairo signals failure through a surface's status rather than by returning null, so both cases
// are checked.
bool ok(cairo_surface_t* surface) { return surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }

// Strips ASCII whitespace at both ends. An all-whitespace text becomes empty, which turns the
// watermark off.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Our premultiplied RGBA rows as cairo's native-endian premultiplied ARGB words.
SurfacePtr surfaceFrom(const QuilBitmap& image, const QuilPixelRect& crop) {
    // The surface has the crop's size. The loop reads the crop's rows and columns from the bitmap,
    // so the crop must lie inside the image.
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, crop.width, crop.height));
    if (!ok(surface.get())) {
        return nullptr;
    }
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    // Without these, it could use stale cached data.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < crop.height; ++y) {
        const std::uint8_t* in = image.row(crop.y + y) + std::size_t(crop.x) * 4;
        // cairo's stride may exceed width × 4, so each row is addressed by stride.
        auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < crop.width; ++x) {
            const std::uint8_t* p = in + x * 4;
            // Example: the RGBA bytes (10, 20, 30, 40) become the word 0x280A141E. Storing it as a
            // uint32 gives the native byte order that CAIRO_FORMAT_ARGB32 uses.
            out[x] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// The inverse repacking: each ARGB32 word becomes R, G, B and A bytes, with bitmap rows addressed
// by bytesPerRow.
QuilBitmap::Ptr bitmapFrom(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto bitmap = QuilBitmap::make(width, height);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        std::uint8_t* out = bitmap->mutableData() + std::size_t(y) * bitmap->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = in[x];
            out[x * 4] = std::uint8_t(v >> 16);
            out[x * 4 + 1] = std::uint8_t(v >> 8);
            out[x * 4 + 2] = std::uint8_t(v);
            out[x * 4 + 3] = std::uint8_t(v >> 24);
        }
    }
    return bitmap;
}

// The radius is limited to half the shorter side, so an oversized radius yields a capsule or a
// circle. The path is four quarter arcs, starting at the top-right corner and running clockwise in
// cairo's y-down angles.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Draws the subject (or, for its shadow, only its coverage) into the layout's rectangle.
void drawSubject(cairo_t* cr, cairo_surface_t* subject, const QuilBackdropLayout& l) {
    // save and restore keep the clip and transform from leaking into later drawing. The scale maps
    // crop pixels onto the layout's size, and max(1, …) avoids dividing by zero for an empty crop.
    cairo_save(cr);
    cairo_rectangle(cr, l.subjectX, l.subjectY, l.subjectWidth, l.subjectHeight);
    cairo_clip(cr);
    cairo_translate(cr, l.subjectX, l.subjectY);
    cairo_scale(cr, l.subjectWidth / std::max(1, l.subjectCrop.width), l.subjectHeight / std::max(1, l.subjectCrop.height));
    cairo_set_source_surface(cr, subject, 0, 0);
    // Padded and clipped to the rectangle: crisp edges without a bilinear fringe.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace

// Right-aligned 24 pixels from the right edge, but never closer than 16 to the left. On a
// 1080-wide canvas, a text 200 wide starts at 856, while a text 1100 wide starts at 16.
double QuilBackdropLayout::watermarkX(double textWidth) const { return std::max(canvasWidth - textWidth - 24, 16.0); }

QuilBackdropLayout QuilStudioBackdropEngine::layout(const QuilBitmap& subject, const QuilStudioBackdropOptions& o,
                                                    bool autoTrimSubjectBounds,
                                                    const QuilSubjectSegmentationEngine& segmentation) {
    // The canvas defaults to the subject's size. The first preset whose id matches replaces it,
    // and a preset dimension below 1 keeps the subject's.
    QuilBackdropLayout l;
    l.canvasWidth = subject.width();
    l.canvasHeight = subject.height();
    for (const QuilCanvasPreset& preset : QuilCanvasPreset::allPresets()) {
        if (preset.id == o.presetID) {
            l.canvasWidth = preset.width >= 1 ? preset.width : subject.width();
            l.canvasHeight = preset.height >= 1 ? preset.height : subject.height();
            break;
        }
    }
    const double W = l.canvasWidth, H = l.canvasHeight;
    l.subjectCrop = {0, 0, subject.width(), subject.height()};
    if (autoTrimSubjectBounds) {
        // A non-owning pointer: the bounds scan only reads during this call.
        l.subjectCrop = segmentation.tightAlphaBounds(QuilBitmap::Ptr(QuilBitmap::Ptr(), &subject), 16);
    }
    const double sw = l.subjectCrop.width, sh = l.subjectCrop.height;
    // The padding is capped at 0.35, so at least 30% of each side remains, and a negative padding
    // means none. A padding of 0.1 gives f = 0.8.
    const double f = o.paddingFraction >= 0 ? 1 - 2 * std::min(o.paddingFraction, 0.35) : 1;
    // Aspect fit to the tighter side. Example: a 1000×1000 canvas, a 400×200 crop and f 0.8 give
    // scale min(2, 4) = 2, hence an 800×400 subject at x 100, y 300.
    const double scale = std::min(f * W / std::max(sw, 1.0), f * H / std::max(sh, 1.0));
    l.subjectWidth = scale * sw;
    l.subjectHeight = scale * sh;
    l.subjectX = (W - l.subjectWidth) * 0.5;
    l.subjectY = (H - l.subjectHeight) * 0.5;

    // A transparent backdrop never gets a floor shadow, though it can still get the drop shadow.
    l.floorShadow = o.enableStudioShadow && o.kind != QuilBackdropKind::transparent;
    // The ellipse in the y-up terms of the design, turned into top-down canvas rows.
    const double bottomUp = (H - l.subjectY - l.subjectHeight); // subject's lower edge, from the bottom
    const double ellipseBottomUp = std::max(bottomUp - 0.03 * l.subjectHeight, 4.0);
    l.ellipseX = l.subjectX + 0.14 * l.subjectWidth;
    l.ellipseWidth = 0.72 * l.subjectWidth;
    l.ellipseHeight = std::max(0.065 * l.subjectHeight, 8.0);
    // Continuing the example: bottomUp is 300, ellipseBottomUp 300 - 12 = 288, ellipseHeight
    // max(26, 8) = 26 and ellipseY 686, so the ellipse straddles the subject's lower edge at row
    // 700. ellipseX is 212 and ellipseWidth 576.
    l.ellipseY = H - ellipseBottomUp - l.ellipseHeight;

    l.dropShadow = o.enableStudioShadow;
    // The drop shadow moves down a quarter of the blur, but at least 4 pixels.
    l.shadowOffset = std::max(o.shadowBlur * 0.25, 4.0);
    // Radii of 0.5 or less disable the clip.
    l.roundedCorners = o.cornerRadius > 0.5;
    l.watermark = trimmed(o.watermarkText);
    // 2.4% of the shorter side, at least 14 pixels, so a 1000×1000 canvas gives 24.
    l.watermarkFontSize = std::max(std::min(W, H) * 0.024, 14.0);
    return l;
}

QuilBitmap::Ptr QuilStudioBackdropEngine::composite(const QuilBitmap::Ptr& subjectImage,
                                                    const QuilStudioBackdropOptions& o,
                                                    bool autoTrimSubjectBounds) const {
    if (!subjectImage) {
        return subjectImage;
    }
    const detail::OpenCVRuntime::Work openCVWork;
    const QuilBackdropLayout l = layout(*subjectImage, o, autoTrimSubjectBounds, segmentation_);
    try {
        // A new cairo image surface is fully transparent, which is all the transparent backdrop
        // needs.
        SurfacePtr canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, l.canvasWidth, l.canvasHeight));
        if (!ok(canvas.get())) {
            return subjectImage;
        }
        ContextPtr context(cairo_create(canvas.get()));
        cairo_t* cr = context.get();
        const double W = l.canvasWidth, H = l.canvasHeight;

        // Backdrop. Gradients run from the top-left to the bottom-right corner, not extended.
        switch (o.kind.value()) {
        case QuilBackdropKind::transparent: break;
        case QuilBackdropKind::solidColor:
            cairo_set_source_rgba(cr, o.primaryColor.r, o.primaryColor.g, o.primaryColor.b, o.primaryColor.a);
            cairo_paint(cr);
            break;
        case QuilBackdropKind::studioGradient:
        case QuilBackdropKind::deepSeaGlass: {
            PatternPtr gradient(cairo_pattern_create_linear(0, 0, W, H));
            if (o.kind == QuilBackdropKind::studioGradient) {
                const QuilRGBAColor& a = o.primaryColor;
                const QuilRGBAColor& b = o.secondaryColor;
                cairo_pattern_add_color_stop_rgba(gradient.get(), 0, a.r, a.g, a.b, a.a);
                cairo_pattern_add_color_stop_rgba(gradient.get(), 1, b.r, b.g, b.b, b.a);
            } else {
                // Fixed stops with no alpha, so this backdrop is always opaque, whatever the
                // chosen colours.
                cairo_pattern_add_color_stop_rgb(gradient.get(), 0, 70 / 255.0, 42 / 255.0, 125 / 255.0);
                cairo_pattern_add_color_stop_rgb(gradient.get(), 0.55, 29 / 255.0, 78 / 255.0, 137 / 255.0);
                cairo_pattern_add_color_stop_rgb(gradient.get(), 1, 11 / 255.0, 33 / 255.0, 36 / 255.0);
            }
            cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_NONE);
            cairo_set_source(cr, gradient.get());
            cairo_paint(cr);
            break;
        }
        }

        if (l.floorShadow) {
            cairo_save(cr);
            // Moving to the ellipse's centre and squashing y by height ÷ width turns the radial
            // gradient of radius width/2 into the ellipse. With EXTEND_NONE, the unclipped paint
            // adds nothing outside it.
            cairo_translate(cr, l.ellipseX + l.ellipseWidth / 2, l.ellipseY + l.ellipseHeight / 2);
            cairo_scale(cr, 1, l.ellipseHeight / std::max(l.ellipseWidth, 1.0));
            PatternPtr fade(cairo_pattern_create_radial(0, 0, 0, 0, 0, l.ellipseWidth * 0.5));
            // The centre starts at 0.55 × shadowOpacity and fades to clear at the rim.
            cairo_pattern_add_color_stop_rgba(fade.get(), 0, 0, 0, 0, o.shadowOpacity * 0.55);
            cairo_pattern_add_color_stop_rgba(fade.get(), 1, 0, 0, 0, 0);
            cairo_pattern_set_extend(fade.get(), CAIRO_EXTEND_NONE);
            cairo_set_source(cr, fade.get());
            cairo_paint(cr);
            cairo_restore(cr);
        }

        SurfacePtr subject = surfaceFrom(*subjectImage, l.subjectCrop);
        if (!subject) {
            return subjectImage;
        }
        cairo_save(cr);
        // This clip is pushed inside the save above and popped by the restore after the subject,
        // so the watermark is never clipped.
        if (l.roundedCorners) {
            // Bounds the subject and its shadow alike.
            roundedRectangle(cr, l.subjectX, l.subjectY, l.subjectWidth, l.subjectHeight, o.cornerRadius);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_clip(cr);
        }
        if (l.dropShadow && std::isfinite(o.shadowOpacity) && o.shadowOpacity > 0) {
            // cairo has no shadows: the subject's coverage, blurred and moved down, in black.
            SurfacePtr coverage(cairo_image_surface_create(CAIRO_FORMAT_A8, l.canvasWidth, l.canvasHeight));
            if (ok(coverage.get())) {
                {
                    ContextPtr shadowContext(cairo_create(coverage.get()));
                    drawSubject(shadowContext.get(), subject.get(), l);
                }
                cairo_surface_flush(coverage.get());
                // Sigma is half the shadow blur, clamped to 0...512, and a non-finite blur means
                // no blur. A shadowBlur of 20 gives sigma 10 and an offset of max(5, 4) = 5.
                const double sigma = std::isfinite(o.shadowBlur) ? std::clamp(o.shadowBlur * 0.5, 0.0, 512.0) : 0.0;
                if (sigma > 0.1) {
                    // The Mat wraps cairo's pixels with cairo's stride and makes no copy, so the
                    // blur lands in the surface. BORDER_CONSTANT treats outside pixels as 0, so
                    // the shadow fades at the canvas edges.
                    cv::Mat alpha(l.canvasHeight, l.canvasWidth, CV_8UC1, cairo_image_surface_get_data(coverage.get()),
                                  std::size_t(cairo_image_surface_get_stride(coverage.get())));
                    cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
                }
                cairo_surface_mark_dirty(coverage.get());
                cairo_set_source_rgba(cr, 0, 0, 0, std::clamp(o.shadowOpacity, 0.0, 1.0));
                // The blurred coverage, moved down by shadowOffset, masks black at the clamped
                // opacity.
                cairo_mask_surface(cr, coverage.get(), 0, l.shadowOffset);
            }
        }
        // Drawn after the shadow so that it covers it.
        drawSubject(cr, subject.get(), l);
        cairo_restore(cr);

        if (!l.watermark.empty()) {
            std::unique_ptr<PangoLayout, ObjectCloser> text(pango_cairo_create_layout(cr));
            std::unique_ptr<PangoFontDescription, FontCloser> font(pango_font_description_new());
            pango_font_description_set_family(font.get(), watermarkFontFamilies);
            pango_font_description_set_weight(font.get(), PANGO_WEIGHT_MEDIUM);
            // Pango takes the absolute size in Pango units, so the pixel size is multiplied by
            // PANGO_SCALE.
            pango_font_description_set_absolute_size(font.get(), l.watermarkFontSize * PANGO_SCALE);
            pango_layout_set_font_description(text.get(), font.get());
            // Plain text, never markup: the watermark is the user's own words.
            pango_layout_set_text(text.get(), l.watermark.c_str(), -1);
            // Line breaks in the text do not start new lines.
            pango_layout_set_single_paragraph_mode(text.get(), TRUE);
            PangoRectangle ink{}, logical{};
            pango_layout_get_pixel_extents(text.get(), &ink, &logical);
            const double x = l.watermarkX(logical.width);
            const double baseline = pango_layout_get_baseline(text.get()) / double(PANGO_SCALE);
            cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.55);
            // pango_cairo_show_layout draws with the layout's top-left at the current point.
            // Subtracting the layout's own baseline puts the text's baseline at
            // watermarkBaseline().
            cairo_move_to(cr, x, l.watermarkBaseline() - baseline);
            pango_cairo_show_layout(cr, text.get());
        }
        // The context is released before the canvas status is checked and its pixels are read.
        context.reset();
        if (!ok(canvas.get())) {
            return subjectImage;
        }
        return bitmapFrom(canvas.get());
    } catch (const std::bad_alloc&) {
        // Both memory exhaustion and an OpenCV failure give back the input bitmap.
        return subjectImage;
    } catch (const cv::Exception&) {
        return subjectImage;
    }
}

} // namespace quilimage
