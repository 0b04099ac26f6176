/*
 * Tests QuilVisionServices' text recognition, image registration and feature prints, along with
 * QuilOCRResult joining and QuilFFT, all on images drawn here. textImage renders strings with a
 * small bitmap font and plainImage gives uniform opaque images, so recognition needs no sample
 * files. scene and crop build seeded synthetic pictures and exact sub-views, used to measure
 * shifts and print distances. Recognition is checked for its text, confidence and normalised
 * lower-left-origin box, and also for line joining, concurrent calls, blank images, failing
 * inputs, language-code mapping and the accurate-then-fast fallback. One test changes the
 * process-wide interface language and sets it back.
 */
#include "QuilKit/Localization/QuilLanguage.hpp"
#include "QuilKit/Vision/QuilFFT.hpp"
#include "QuilKit/Vision/QuilImage.hpp"
#include "QuilKit/Vision/QuilVisionError.hpp"
#include "QuilKit/Vision/QuilVisionServices.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <random>

using quilkit::QuilImage;
using quilkit::QuilOCRLine;
using quilkit::QuilOCRResult;
using quilkit::QuilVisionError;
using quilkit::QuilVisionServices;

namespace {

// A 5 x 7 bitmap font with just the glyphs the tests write, so text images need no font files.
const std::map<char, std::array<const char*, 7>>& glyphs() {
    // Each glyph is seven rows of five dots, where '#' is ink; the space glyph is all blank, so it
    // only advances the pen.
    static const std::map<char, std::array<const char*, 7>> font = {
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."}},
        {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    };
    return font;
}

// Black text on white, `scale` image pixels per font dot, one line per entry, top to bottom.
QuilImage textImage(const std::vector<std::string>& lines, int scale = 6, int width = 0, int height = 0) {
    // Font dots become scale x scale squares: the margin is 10 dots, the advance 6 dots (5 of
    // glyph plus 1 gap) and the line pitch 12 dots. At scale 6 these are 60, 36 and 72 pixels.
    const int margin = 10 * scale;
    const int advance = 6 * scale;
    const int lineHeight = 12 * scale;
    std::size_t longest = 0;
    for (const auto& line : lines) {
        longest = std::max(longest, line.size());
    }
    // A zero width or height is derived from the content: "HELLO 123" at scale 6 gives 2 * 60 + 9
    // * 36 = 444 columns.
    if (width == 0) {
        width = 2 * margin + static_cast<int>(longest) * advance;
    }
    if (height == 0) {
        height = 2 * margin + static_cast<int>(lines.size()) * lineHeight;
    }
    // Every byte starts at 255, white and opaque; ink clears only the three colour bytes of a
    // pixel.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 255);
    for (std::size_t row = 0; row < lines.size(); ++row) {
        for (std::size_t column = 0; column < lines[row].size(); ++column) {
            // at throws std::out_of_range for a character the font lacks.
            const auto& glyph = glyphs().at(lines[row][column]);
            for (int gy = 0; gy < 7; ++gy) {
                for (int gx = 0; gx < 5; ++gx) {
                    if (glyph[gy][gx] != '#') {
                        continue;
                    }
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            // Glyph 8 of a line starts at 60 + 8 * 36 = 348, and its last dot
                            // column ends at 348 + 30 = 378.
                            const int x = margin + static_cast<int>(column) * advance + gx * scale + dx;
                            const int y = margin + static_cast<int>(row) * lineHeight + gy * scale + dy;
                            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                            pixel[0] = pixel[1] = pixel[2] = 0;
                        }
                    }
                }
            }
        }
    }
    return QuilImage::fromPixels(width, height, std::move(rgba));
}

QuilImage plainImage(int width, int height, std::uint8_t level) {
    // Every channel starts at level; then each fourth byte is set to 255 so the image is fully
    // opaque.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, level);
    for (std::size_t i = 3; i < rgba.size(); i += 4) {
        rgba[i] = 255;
    }
    return QuilImage::fromPixels(width, height, std::move(rgba));
}

} // namespace

TEST(QuilVisionServicesText, RecognisesDrawnTextWithNormalisedBox) {
    // The text sits in the upper part of a taller image, so the lower-left origin shows in y.
    const QuilImage image = textImage({"HELLO 123"}, 6, 0, 400);
    // Both recognition levels must give the same single line.
    for (const bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        const QuilOCRResult result = QuilVisionServices::recognizeText(image, {"en-US"}, accurate);
        ASSERT_EQ(result.lines.size(), 1u) << result.fullText();
        const QuilOCRLine& line = result.lines[0];
        EXPECT_EQ(line.text, "HELLO 123");
        EXPECT_GT(line.confidence, 0.5f);
        EXPECT_LE(line.confidence, 1.0f);
        const auto& box = line.boundingBox;
        // The box is in unit coordinates, so all four edges must lie between 0 and 1.
        EXPECT_GE(box.x, 0.0);
        EXPECT_GE(box.y, 0.0);
        EXPECT_LE(box.x + box.width, 1.0);
        EXPECT_LE(box.y + box.height, 1.0);
        // Drawn from y = 60 to 102 of 400 rows, x = 60 to 378 of 660 columns.
        EXPECT_NEAR(box.y, 1.0 - 102.0 / 400, 0.03);
        // With the origin at the bottom, ink rows 60 to 102 of 400 put box.y near 1 - 102/400 =
        // 0.745 and the top edge near 1 - 60/400 = 0.85.
        EXPECT_NEAR(box.y + box.height, 1.0 - 60.0 / 400, 0.03);
        // Horizontal edges are divided by the image's real width.
        EXPECT_NEAR(box.x, 60.0 / image.width(), 0.03);
        EXPECT_NEAR(box.x + box.width, 378.0 / image.width(), 0.03);
    }
}

TEST(QuilVisionServicesText, TwoLinesJoinWithOneLineFeed) {
    // An empty language list is accepted, and the two lines drawn 72 pixels apart must come back
    // as two lines.
    const QuilOCRResult result = QuilVisionServices::recognizeText(textImage({"HELLO 123", "HOPE 321"}), {}, true);
    EXPECT_EQ(result.fullText(), "HELLO 123\nHOPE 321");
}

TEST(QuilVisionServicesText, CallsFromSeveralThreadsAtOnceEachGetTheirText) {
    const QuilImage image = textImage({"HELLO 123"});
    std::vector<std::string> texts(3);
    {
        // The jthreads join when this block ends, so every entry of texts is written before the
        // checks below run.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Each thread captures its own index by value; even indices use the accurate level and
            // odd ones the fast level, so both levels run at the same time.
            workers.emplace_back([&, i] { texts[i] = QuilVisionServices::recognizeText(image, {"en"}, i % 2 == 0).fullText(); });
        }
    }
    for (const auto& text : texts) {
        EXPECT_EQ(text, "HELLO 123");
    }
}

TEST(QuilVisionServicesText, AnImageWithoutTextHasNoLines) {
    // The images are white, black, and a single grey pixel; the trace shows the width to tell them
    // apart.
    for (const auto& image : {plainImage(400, 200, 255), plainImage(64, 64, 0), plainImage(1, 1, 128)}) {
        SCOPED_TRACE(image.width());
        const QuilOCRResult result = QuilVisionServices::recognizeText(image, {"en"}, true);
        EXPECT_TRUE(result.lines.empty());
        EXPECT_EQ(result.fullText(), "");
    }
}

TEST(QuilVisionServicesText, FailsForUnusableInput) {
    struct Case { std::string name; QuilImage image; std::vector<std::string> languages; };
    // Every case must fail with recognitionFailed: an empty image, a code with no installed data,
    // a list where only one of two languages has data, a path in place of a code, and an empty
    // code.
    for (const Case& c : std::vector<Case>{
             {"empty image", QuilImage(), {"en"}},
             {"no data installed", textImage({"HELLO"}), {"xx"}},
             {"one language of two missing", textImage({"HELLO"}), {"en", "qaa"}},
             {"a path for a code", textImage({"HELLO"}), {"../../tmp/eng"}},
             {"blank code", textImage({"HELLO"}), {""}}}) {
        SCOPED_TRACE(c.name);
        try {
            QuilVisionServices::recognizeText(c.image, c.languages, true);
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilVisionError& error) {
            EXPECT_EQ(error.kind(), QuilVisionError::recognitionFailed);
        }
    }
}

TEST(QuilVisionServicesText, LanguageCodesMapOntoRecognitionData) {
    struct Case { std::vector<std::string> codes; std::vector<std::string> names; };
    // Region parts such as US, GB or DE are ignored, except for Chinese, where CN and TW choose
    // simplified or traditional as Hans and Hant do. Script parts such as Latn and Cyrl pick their
    // own data. Case and an underscore separator do not matter, codes mapping to the same data
    // appear once in first-seen order, and unknown codes pass through unchanged.
    for (const Case& c : std::vector<Case>{
             {{"en"}, {"eng"}},
             {{"en-US", "en_GB", "EN"}, {"eng"}},
             {{"de-DE", "fr-FR", "tr"}, {"deu", "fra", "tur"}},
             {{"zh-Hans", "zh-CN", "zh-Hant", "zh-TW"}, {"chi_sim", "chi_tra"}},
             {{"pt-BR", "nb", "he", "iw", "ars-SA"}, {"por", "nor", "heb", "ara"}},
             {{"sr-Latn", "sr", "az-Cyrl"}, {"srp_latn", "srp", "aze_cyrl"}},
             {{"xx"}, {"xx"}},
             {{}, {}}}) {
        SCOPED_TRACE(c.codes.empty() ? "(none)" : c.codes.front());
        EXPECT_EQ(QuilVisionServices::recognitionLanguages(c.codes), c.names);
    }
}

TEST(QuilVisionServicesText, FallbackChainEndsAtTheFastLevel) {
    using Level = QuilVisionServices::RecognitionLevel;
    // Two canned results, each named by the text of the level that produced it.
    const QuilOCRResult fastResult{{QuilOCRLine{.text = "fast", .boundingBox = {}, .confidence = 1}}};
    const QuilOCRResult accurateResult{{QuilOCRLine{.text = "accurate", .boundingBox = {}, .confidence = 1}}};
    struct Case {
        std::string name;
        bool accurate;
        std::set<Level> failing;
        std::vector<Level> expectedCalls;
        std::optional<std::string> expectedText; // absent: the call fails
    };
    for (const Case& c : std::vector<Case>{
             {"accurate succeeds", true, {}, {Level::accurate}, "accurate"},
             {"accurate fails, fast succeeds", true, {Level::accurate}, {Level::accurate, Level::fast}, "fast"},
             {"both fail", true, {Level::accurate, Level::fast}, {Level::accurate, Level::fast}, std::nullopt},
             {"fast succeeds", false, {}, {Level::fast}, "fast"},
             {"fast fails", false, {Level::fast}, {Level::fast}, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        std::vector<Level> calls;
        // Records each level it is asked for and throws for levels listed as failing, so the test
        // sees both the call order and which result won.
        auto pass = [&](Level level) {
            calls.push_back(level);
            if (c.failing.count(level)) {
                throw QuilVisionError(QuilVisionError::recognitionFailed,
                                      level == Level::accurate ? "accurate broke" : "fast broke");
            }
            return level == Level::accurate ? accurateResult : fastResult;
        };
        // When the whole call is expected to fail, the detail must be the fast pass's, because
        // fast is the last level tried in every case.
        if (c.expectedText) {
            EXPECT_EQ(QuilVisionServices::recognizeWithFallback(c.accurate, pass).fullText(), *c.expectedText);
        } else {
            try {
                QuilVisionServices::recognizeWithFallback(c.accurate, pass);
                ADD_FAILURE() << "expected a failure";
            } catch (const QuilVisionError& error) {
                EXPECT_EQ(error.detail(), "fast broke") << "the last failure is the one reported";
            }
        }
        // Fast is never followed by another attempt, and accurate is never retried.
        EXPECT_EQ(calls, c.expectedCalls);
    }
}

TEST(QuilOCRResult, FullTextJoinsLinesWithoutATrailingFeed) {
    auto line = [](std::string text) { return QuilOCRLine{.text = std::move(text), .boundingBox = {}, .confidence = 1}; };
    struct Case { std::vector<QuilOCRLine> lines; std::string text; };
    for (const Case& c : std::vector<Case>{{{}, ""},
                                           {{line("one")}, "one"},
                                           {{line("one"), line("two")}, "one\ntwo"},
                                           {{line("b"), line(""), line("a")}, "b\n\na"}}) {
        // Lines join with one line feed each and no trailing feed. An empty line still adds its
        // separator, which gives two feeds in a row.
        EXPECT_EQ(QuilOCRResult{c.lines}.fullText(), c.text);
    }
}

TEST(QuilVisionServicesText, NoLanguagesFallsBackToEnglishWhenTheInterfaceLanguageHasNoData) {
    // Turkish recognition data is not among the test machine's packages; English is.
    quilkit::QuilLanguage::setCurrent(quilkit::QuilLanguage::tr);
    // With no languages given, recognition uses the interface language, and falls back to English
    // when that language has no data.
    const QuilOCRResult result = QuilVisionServices::recognizeText(textImage({"HELLO 123"}), {}, false);
    quilkit::QuilLanguage::setFollowSystem();
    EXPECT_EQ(result.fullText(), "HELLO 123");
}

namespace {

// Coloured rectangles and soft discs on a gradient: enough structure to align on and to tell
// apart from another seed's scene.
QuilImage scene(int width, int height, unsigned seed) {
    // A fixed seed gives the same scene on every run, while different seeds give different shapes.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // The ground is a gradient: red rises from 60 to 159 left to right, green from 80 to
            // 169 top to bottom, blue stays at 120, and every pixel is opaque.
            p[0] = static_cast<std::uint8_t>(60 + 100 * x / width);
            p[1] = static_cast<std::uint8_t>(80 + 90 * y / height);
            p[2] = 120;
            p[3] = 255;
        }
    }
    std::uniform_int_distribution<int> channel(0, 255);
    // Sixty shapes alternate between disc and square, each in a random colour.
    for (int shape = 0; shape < 60; ++shape) {
        const int cx = std::uniform_int_distribution<int>(0, width - 1)(random);
        const int cy = std::uniform_int_distribution<int>(0, height - 1)(random);
        // The radius bounds grow with width: at 320 columns they run from 4 to 26, with floors of
        // 3 and 4 for narrow images.
        const int radius = std::uniform_int_distribution<int>(std::max(3, width / 80), std::max(4, width / 12))(random);
        const bool disc = shape % 2 == 0;
        const std::uint8_t colour[3] = {static_cast<std::uint8_t>(channel(random)),
                                        static_cast<std::uint8_t>(channel(random)),
                                        static_cast<std::uint8_t>(channel(random))};
        // The loops are clamped to the image, so shapes near an edge are cut off.
        for (int y = std::max(0, cy - radius); y < std::min(height, cy + radius); ++y) {
            for (int x = std::max(0, cx - radius); x < std::min(width, cx + radius); ++x) {
                // Squares skip this check and fill their whole bounding box; discs keep only
                // points within the radius.
                if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) {
                    continue;
                }
                std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                std::copy(colour, colour + 3, p);
            }
        }
    }
    return QuilImage::fromPixels(width, height, std::move(rgba));
}

// Copies whole rows of a sub-rectangle; the caller keeps the rectangle inside the source image.
QuilImage crop(const QuilImage& image, int left, int top, int width, int height) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = top; y < top + height; ++y) {
        const auto* row = image.rgba().data() + (static_cast<std::size_t>(y) * image.width() + left) * 4;
        rgba.insert(rgba.end(), row, row + static_cast<std::size_t>(width) * 4);
    }
    return QuilImage::fromPixels(width, height, std::move(rgba));
}

} // namespace

TEST(QuilVisionServicesRegistration, FindsAKnownShiftWithTheDocumentedSign) {
    struct Case { int sceneSize; int viewWidth, viewHeight; int right, down; double tolerance; };
    for (const Case& c : std::vector<Case>{
             {320, 200, 150, 0, 0, 0.5},
             {320, 200, 150, 12, 7, 0.5},
             {320, 200, 150, -20, 5, 0.5},
             {320, 200, 150, 3, -15, 0.5},
             {320, 256, 128, -9, -11, 0.5},
             // Larger than the working size: found on a thumbnail and scaled back.
             {1500, 1300, 1000, 30, -24, 2.5}}) {
        SCOPED_TRACE(::testing::Message() << c.viewWidth << "x" << c.viewHeight << " moved " << c.right << ","
                                          << c.down);
        // A scene size of 320 gives 320 x 320 and 1500 gives 1500 x 1205, both with seed 7. Every
        // crop below, shifted by at most 40 pixels, stays inside.
        const QuilImage world = scene(c.sceneSize, c.sceneSize * 3 / 4 + 80, 7);
        const int margin = 40;
        const QuilImage from = crop(world, margin, margin, c.viewWidth, c.viewHeight);
        // `to` shows the same scene with its content moved `right` and `down` pixels.
        const QuilImage to = crop(world, margin - c.right, margin - c.down, c.viewWidth, c.viewHeight);
        const quilkit::QuilVector offset = QuilVisionServices::translationalOffset(from, to);
        // The expected dx is the negated rightward move, while dy equals the downward move, so 12
        // right and 7 down must give (-12, 7).
        EXPECT_NEAR(offset.dx, -c.right, c.tolerance);
        EXPECT_NEAR(offset.dy, c.down, c.tolerance);
    }
}

TEST(QuilVisionServicesRegistration, PlainImagesGiveZeroAndEmptyImagesFail) {
    // Uniform images have nothing to align on, so even different levels give a zero offset.
    EXPECT_EQ(QuilVisionServices::translationalOffset(plainImage(64, 48, 200), plainImage(64, 48, 90)),
              (quilkit::QuilVector{0, 0}));
    // An empty image on either side must fail with registrationFailed.
    for (const auto& [from, to] : std::vector<std::pair<QuilImage, QuilImage>>{
             {QuilImage(), plainImage(8, 8, 0)}, {plainImage(8, 8, 0), QuilImage()}}) {
        try {
            QuilVisionServices::translationalOffset(from, to);
            ADD_FAILURE() << "expected a failure";
        } catch (const QuilVisionError& error) {
            EXPECT_EQ(error.kind(), QuilVisionError::registrationFailed);
        }
    }
}

TEST(QuilVisionServicesFeaturePrint, NearDuplicatesAreCloserThanOtherImages) {
    const QuilImage original = scene(300, 220, 3);
    // The same picture a little brighter and at another size.
    std::vector<std::uint8_t> brighter = original.rgba();
    for (std::size_t i = 0; i < brighter.size(); ++i) {
        if (i % 4 != 3) {
            brighter[i] = static_cast<std::uint8_t>(std::min(255, brighter[i] + 12));
        }
    }
    const QuilImage brighterCopy = QuilImage::fromPixels(300, 220, std::move(brighter));
    // Two pixels are trimmed from each side, which leaves 296 x 216.
    const QuilImage cropped = crop(original, 2, 2, 296, 216);
    // Same generator with another seed, which gives a different picture of the same size.
    const QuilImage other = scene(300, 220, 99);

    const auto print = QuilVisionServices::featurePrint(original);
    // Every print has elementCount values, which holds even for a 1 x 1 image, as checked at the
    // end.
    EXPECT_EQ(print.data().size(), static_cast<std::size_t>(quilkit::QuilFeaturePrint::elementCount));
    // The distance to a fresh print of the same image is exactly zero, so computing a print must
    // give the same values each time.
    EXPECT_EQ(print.computeDistance(QuilVisionServices::featurePrint(original)), 0.0f);
    const float toOther = print.computeDistance(QuilVisionServices::featurePrint(other));
    for (const QuilImage* similar : {&brighterCopy, &cropped}) {
        const float distance = print.computeDistance(QuilVisionServices::featurePrint(*similar));
        EXPECT_GT(distance, 0.0f);
        // Each near duplicate must be less than half as far away as the unrelated scene.
        EXPECT_LT(distance * 2, toOther);
    }
    EXPECT_LE(toOther, 2.0f);
    EXPECT_EQ(QuilVisionServices::featurePrint(plainImage(1, 1, 10)).data().size(), print.data().size());
}

TEST(QuilVisionServicesFeaturePrint, AnEmptyImageHasNoPrint) {
    try {
        QuilVisionServices::featurePrint(QuilImage());
        ADD_FAILURE() << "expected a failure";
    } catch (const QuilVisionError& error) {
        EXPECT_EQ(error.kind(), QuilVisionError::featurePrintUnavailable);
        // The error exposes a numeric code, a shared domain string and a fixed message.
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(QuilVisionError::domain, "QuilVisionServices");
        EXPECT_STREQ(error.what(), "Could not compute image feature print.");
    }
}

TEST(QuilFFT, InverseUndoesForwardAndADeltaIsFlat) {
    const std::size_t width = 8, height = 4;
    // An 8 x 4 grid of random complex values, seeded so the run repeats.
    std::vector<std::complex<double>> grid(width * height);
    std::mt19937 random(1);
    std::uniform_real_distribution<double> value(-1, 1);
    for (auto& cell : grid) {
        cell = {value(random), value(random)};
    }
    const auto original = grid;
    // Forward then inverse must return the input within 1e-12. Since the forward pass is unscaled,
    // as the impulse below shows, the inverse carries the 1/N scaling.
    quilkit::QuilFFT::transform2D(grid, width, height, false);
    quilkit::QuilFFT::transform2D(grid, width, height, true);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(std::abs(grid[i] - original[i]), 0.0, 1e-12);
    }

    std::vector<std::complex<double>> delta(16);
    // A unit impulse at index 0, transformed in one dimension with a stride of 1, comes out as 1
    // in every bin.
    delta[0] = 1;
    quilkit::QuilFFT::transform(delta.data(), delta.size(), 1, false);
    for (const auto& bin : delta) {
        EXPECT_NEAR(std::abs(bin - std::complex<double>(1, 0)), 0.0, 1e-12);
    }
    // A width of 6 is refused with invalid_argument, while the 8 x 4 grid above was accepted.
    EXPECT_THROW(quilkit::QuilFFT::transform2D(grid, 6, 4, false), std::invalid_argument);
}
