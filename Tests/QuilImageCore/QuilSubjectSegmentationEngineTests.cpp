#include "QuilImageCore/QuilClassicalSubjectSegmenter.hpp"
#include "QuilImageCore/QuilImageCodecEngine.hpp"
#include "QuilImageCore/QuilImageCoreError.hpp"
#include "QuilImageCore/QuilSubjectSegmentationEngine.hpp"
#include "Support/TestEnvironment.hpp"
#include "ImageTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

using namespace quilimage;
using quiltest::paintedBitmap;
using quiltest::pixelOf;
using quiltest::solidBitmap;
using Px = std::array<std::uint8_t, 4>;

namespace {

QuilSegmentationSettings keySettings(QuilRGBAColor target, double tolerance, bool contiguous,
                                     QuilSegmentationMode mode = QuilSegmentationMode::colorKeyMagic) {
    return {.mode = mode, .edgeFeather = 0, .colorKeyTarget = target, .colorKeyTolerance = tolerance,
            .colorKeyContiguous = contiguous};
}

bool kept(const QuilBitmap& mask, int x, int y) { return pixelOf(mask, x, y)[0] == 255; }

double overlapWithDrawn(const QuilBitmap& mask, const QuilBitmap& drawn) {
    return quiltest::overlapWithDrawn(drawn, [&](int x, int y) { return kept(mask, x, y); });
}

// Answers with fixed masks (or nothing, or an exception) and counts its calls.
class FakeSegmenter final : public QuilSubjectSegmenter {
public:
    std::optional<QuilSubjectMask> foreground, person, besidePeople;
    bool foregroundThrows = false, peopleThrows = false, besidePeopleThrows = false;
    mutable int foregroundCalls = 0, peopleCalls = 0, besidePeopleCalls = 0;

    std::optional<QuilSubjectMask> foregroundInstances(const QuilBitmap&) const override {
        ++foregroundCalls;
        if (foregroundThrows) throw std::runtime_error("request failed");
        return foreground;
    }
    std::optional<QuilSubjectMask> people(const QuilBitmap&) const override {
        ++peopleCalls;
        if (peopleThrows) throw std::runtime_error("request failed");
        return person;
    }
    std::optional<QuilSubjectMask> foregroundBesidePeople(const QuilBitmap&) const override {
        ++besidePeopleCalls;
        if (besidePeopleThrows) throw std::runtime_error("request failed");
        return besidePeople;
    }
};

// A hard square in the middle of a width x height mask.
QuilSubjectMask squareMask(int width, int height) {
    QuilSubjectMask mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    for (int y = height / 4; y < 3 * height / 4; ++y)
        for (int x = width / 4; x < 3 * width / 4; ++x) mask.values[std::size_t(y) * width + x] = 255;
    return mask;
}

// A hard rectangle [x0, x1) x [y0, y1) in a width x height mask.
QuilSubjectMask rectMask(int width, int height, int x0, int y0, int x1, int y1) {
    QuilSubjectMask mask{width, height, std::vector<std::uint8_t>(std::size_t(width) * height, 0)};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) mask.values[std::size_t(y) * width + x] = 255;
    return mask;
}

std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const QuilImageCoreError& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST(QuilSegmentationSettings, LabelsColoursAndJson) {
    EXPECT_EQ(QuilSegmentationMode(QuilSegmentationMode::autoAI).labelEN(), "Auto Subject AI (OpenCV)");
    EXPECT_EQ(QuilSegmentationMode(QuilSegmentationMode::autoAI).labelTR(), "Otomatik Obje AI (OpenCV)");
    EXPECT_FALSE(QuilSegmentationMode::fromRawValue("magic"));
    EXPECT_EQ(QuilRGBAColor::make(-1, 2, 0.5, 0.3), (QuilRGBAColor{0, 1, 0.5, 0.3}));
    EXPECT_EQ(QuilRGBAColor::fromHex(0xFF8000, 2), (QuilRGBAColor{1, 128 / 255.0, 0, 2}));
    const QuilSegmentationSettings settings = keySettings(QuilRGBAColor{2, 0, 0, 1}, 0.3, false);
    const nlohmann::json json = settings;
    EXPECT_EQ(json.at("mode"), "colorKeyMagic");
    EXPECT_EQ(json.get<QuilSegmentationSettings>(), settings);
}

TEST(QuilSubjectSegmentationEngine, ColourKeyRadiusAndTransparency) {
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    // Black key; tolerance 0 keys like 0.02 (radius 8.8334): distance sqrt(78) = 8.83 goes,
    // sqrt(80) = 8.94 stays. Transparent pixels compare as black.
    const auto row = paintedBitmap(6, 1, [](int x, int) {
        switch (x) {
        case 0: return Px{7, 5, 2, 255};
        case 1: return Px{8, 4, 0, 255};
        case 2: return Px{0, 0, 0, 0};
        case 3: return Px{254, 255, 255, 255};
        case 4: return Px{255, 255, 255, 255};
        default: return Px{128, 128, 128, 255};
        }
    });
    struct Case { QuilRGBAColor key; double tolerance; std::array<bool, 6> keep; };
    for (const Case& c : std::vector<Case>{
             {QuilRGBAColor::black, 0, {false, true, false, true, true, true}},
             {QuilRGBAColor::black, 0.02, {false, true, false, true, true, true}},
             {QuilRGBAColor::black, 1, {false, false, false, false, true, false}},
             {QuilRGBAColor::white, 1, {false, false, true, false, false, false}},
             {QuilRGBAColor::white, 1.01, {false, false, false, false, false, false}},
         }) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key.r << " tolerance " << c.tolerance);
        const auto mask = engine.generateSubjectMask(row, keySettings(c.key, c.tolerance, false));
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(kept(*mask, x, 0), c.keep[std::size_t(x)]) << "pixel " << x;
            EXPECT_EQ(pixelOf(*mask, x, 0)[3], 255);
        }
    }
}

TEST(QuilSubjectSegmentationEngine, ContiguousKeyKeepsEnclosedBackground) {
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    // White product shot: a dark ring enclosing a white hole.
    const auto shot = paintedBitmap(40, 30, [](int x, int y) {
        const double d = std::hypot(x - 20, y - 15);
        return d >= 6 && d <= 10 ? Px{30, 30, 30, 255} : Px{255, 255, 255, 255};
    });
    const auto contiguous = engine.generateSubjectMask(shot, keySettings(QuilRGBAColor::white, 0.1, true));
    const auto everywhere = engine.generateSubjectMask(shot, keySettings(QuilRGBAColor::white, 0.1, false));
    EXPECT_FALSE(kept(*contiguous, 0, 0));
    EXPECT_TRUE(kept(*contiguous, 20, 15));
    EXPECT_TRUE(kept(*contiguous, 28, 15));
    EXPECT_FALSE(kept(*everywhere, 20, 15));
    EXPECT_TRUE(kept(*everywhere, 28, 15));
    // One-pixel-wide and one-pixel-high pictures.
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 9}, {9, 1}, {1, 1}}) {
        const auto thin = paintedBitmap(w, h, [](int x, int y) { return x + y == 4 ? Px{0, 0, 0, 255} : Px{255, 255, 255, 255}; });
        const auto mask = engine.generateSubjectMask(thin, keySettings(QuilRGBAColor::white, 0.1, true));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(kept(*mask, x, y), x + y == 4) << w << "x" << h;
    }
}

TEST(QuilSubjectSegmentationEngine, AutomaticFallsBackInOrderAndFeathersOnlyAIMasks) {
    auto fake = std::make_shared<FakeSegmenter>();
    const QuilSubjectSegmentationEngine engine(fake);
    const auto image = paintedBitmap(40, 40, [](int x, int) { return x < 20 ? Px{200, 10, 10, 255} : Px{10, 10, 200, 255}; });
    QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.2, false, QuilSegmentationMode::autoAI);

    // Nothing found anywhere: a contiguous key of the bottom-left colour (red), unfeathered.
    settings.edgeFeather = 4;
    const auto keyed = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(fake->foregroundCalls, 1);
    EXPECT_EQ(fake->peopleCalls, 1);
    EXPECT_FALSE(kept(*keyed, 5, 5));
    EXPECT_TRUE(kept(*keyed, 30, 5));
    const auto direct = QuilSubjectSegmentationEngine::generateColorKeyMask(
        *image, keySettings(QuilSubjectSegmentationEngine::sampleCornerColor(*image), 0.2, true));
    EXPECT_EQ(std::vector<std::uint8_t>(keyed->data(), keyed->data() + keyed->byteCount()),
              std::vector<std::uint8_t>(direct->data(), direct->data() + direct->byteCount()));

    // A failing foreground request moves on to people; a smaller mask is scaled to the image.
    // The probes differ between the person square and the colour key (which keeps the blue half
    // and drops the red one), so the key answering instead would fail them.
    fake->foregroundThrows = true;
    fake->person = squareMask(20, 10);
    settings.edgeFeather = 0.05;
    const auto person = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(fake->foregroundCalls, 2);
    EXPECT_EQ(fake->peopleCalls, 2);
    EXPECT_EQ(person->width(), 40);
    EXPECT_EQ(person->height(), 40);
    EXPECT_TRUE(kept(*person, 12, 20));
    EXPECT_EQ(pixelOf(*person, 35, 2)[0], 0);
    EXPECT_FALSE(kept(*keyed, 12, 20));
    EXPECT_TRUE(kept(*keyed, 35, 2));
    // Both failing: the colour key answers.
    fake->peopleThrows = true;
    const auto bothFailed = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(std::vector<std::uint8_t>(bothFailed->data(), bothFailed->data() + bothFailed->byteCount()),
              std::vector<std::uint8_t>(keyed->data(), keyed->data() + keyed->byteCount()));
    fake->peopleThrows = false;

    // Found by the first request, the edge is blurred only above 0.05.
    fake->foregroundThrows = false;
    fake->foreground = squareMask(40, 40);
    EXPECT_FALSE(QuilSubjectSegmentationEngine::feathers(0.05));
    EXPECT_TRUE(QuilSubjectSegmentationEngine::feathers(0.06));
    const auto hard = engine.generateSubjectMask(image, settings);
    settings.edgeFeather = 3;
    const auto soft = engine.generateSubjectMask(image, settings);
    const int edge = pixelOf(*hard, 10, 20)[0], softEdge = pixelOf(*soft, 10, 20)[0];
    EXPECT_EQ(edge, 255);
    EXPECT_GT(softEdge, 0);
    EXPECT_LT(softEdge, 255);
    // The image border does not fade: the corner stays black, the centre white.
    EXPECT_EQ(pixelOf(*soft, 0, 0)[0], 0);
    EXPECT_EQ(pixelOf(*soft, 20, 20)[0], 255);
}

// The foreground judged beside people is asked only after the person request found no one, and
// answers before the colour key; failing, it leaves the key to answer.
TEST(QuilSubjectSegmentationEngine, AutomaticAsksTheForegroundBesidePeopleOnlyWhereNoOneIsFound) {
    auto fake = std::make_shared<FakeSegmenter>();
    const QuilSubjectSegmentationEngine engine(fake);
    const auto image = paintedBitmap(40, 40, [](int x, int) { return x < 20 ? Px{200, 10, 10, 255} : Px{10, 10, 200, 255}; });
    const QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.2, false, QuilSegmentationMode::autoAI);
    const auto keyed = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(fake->besidePeopleCalls, 1);

    fake->besidePeople = squareMask(40, 40);
    const auto beside = engine.generateSubjectMask(image, settings);
    EXPECT_TRUE(kept(*beside, 12, 20));
    EXPECT_FALSE(kept(*beside, 35, 2));
    EXPECT_FALSE(kept(*keyed, 12, 20));

    fake->besidePeopleThrows = true;
    const auto afterFailure = engine.generateSubjectMask(image, settings);
    EXPECT_EQ(std::vector<std::uint8_t>(afterFailure->data(), afterFailure->data() + afterFailure->byteCount()),
              std::vector<std::uint8_t>(keyed->data(), keyed->data() + keyed->byteCount()));

    fake->besidePeopleThrows = false;
    fake->person = squareMask(20, 10);
    const int calls = fake->besidePeopleCalls;
    ASSERT_TRUE(engine.generateSubjectMask(image, settings));
    EXPECT_EQ(fake->besidePeopleCalls, calls);
}

// Where the foreground request answers, the person request is asked too: a person mask that holds
// nearly all of the foreground's cut and reaches further is that cut's whole (a face the
// foreground cut without the shoulders); anything else leaves the foreground's answer.
TEST(QuilSubjectSegmentationEngine, AutomaticTakesThePersonWholeWhereTheForegroundCutAPartOfThem) {
    const auto image = paintedBitmap(40, 40, [](int x, int) { return x < 20 ? Px{200, 10, 10, 255} : Px{10, 10, 200, 255}; });
    const QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.2, false, QuilSegmentationMode::autoAI);
    const QuilSubjectMask face = rectMask(40, 40, 10, 2, 30, 32);
    struct Case {
        const char* what;
        std::optional<QuilSubjectMask> person;
        bool throws;
        int probeX, probeY; // where the two answers differ
        bool keptAtProbe;
    };
    const Case cases[] = {
        {"face and shoulders round the face", rectMask(40, 40, 5, 0, 35, 40), false, 20, 36, true},
        {"the same at half the size", rectMask(20, 20, 2, 0, 18, 20), false, 20, 36, true},
        {"a person beside the thing", rectMask(40, 40, 0, 0, 8, 40), false, 4, 30, false},
        {"a person holding only half of it", rectMask(40, 40, 20, 0, 40, 40), false, 35, 30, false},
        {"a person holding 28 of its 30 rows", rectMask(40, 40, 10, 4, 30, 40), false, 20, 36, false},
        {"a person a little smaller than the cut", rectMask(40, 40, 10, 2, 30, 31), false, 20, 31, true},
        {"no one found", std::nullopt, false, 20, 36, false},
        {"the person request failing", rectMask(40, 40, 5, 0, 35, 40), true, 20, 36, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fake = std::make_shared<FakeSegmenter>();
        fake->foreground = face;
        fake->person = c.person;
        fake->peopleThrows = c.throws;
        const auto mask = QuilSubjectSegmentationEngine(fake).generateSubjectMask(image, settings);
        EXPECT_TRUE(kept(*mask, 20, 12));
        EXPECT_EQ(kept(*mask, c.probeX, c.probeY), c.keptAtProbe);
        EXPECT_FALSE(kept(*mask, 38, 2));
        EXPECT_EQ(fake->foregroundCalls, 1);
        EXPECT_EQ(fake->besidePeopleCalls, 0);
    }
}

// A foreground answer whose request saw nobody in the picture is not weighed against the person
// request's: that request, costly on a large photo, is not asked, even where it would have given a
// mask holding the cut. Where the foreground request could not tell, it is asked as before.
TEST(QuilSubjectSegmentationEngine, AutomaticPassesOverThePersonRequestWhereTheForegroundSawNobody) {
    const auto image = paintedBitmap(40, 40, [](int x, int) { return x < 20 ? Px{200, 10, 10, 255} : Px{10, 10, 200, 255}; });
    const QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.2, false, QuilSegmentationMode::autoAI);
    for (const bool mayShowPeople : {false, true}) {
        SCOPED_TRACE(mayShowPeople ? "may show people" : "nobody seen");
        auto fake = std::make_shared<FakeSegmenter>();
        fake->foreground = rectMask(40, 40, 10, 2, 30, 32);
        fake->foreground->mayShowPeople = mayShowPeople;
        fake->person = rectMask(40, 40, 5, 0, 35, 40);
        const auto mask = QuilSubjectSegmentationEngine(fake).generateSubjectMask(image, settings);
        EXPECT_EQ(fake->peopleCalls, mayShowPeople ? 1 : 0);
        EXPECT_EQ(kept(*mask, 20, 36), mayShowPeople);
        EXPECT_TRUE(kept(*mask, 20, 12));
        EXPECT_EQ(fake->besidePeopleCalls, 0);
    }
}

// A person mask holding nearly the whole frame (the network took a blurred crowd along) is no
// cut-out: Auto Subject neither gives it nor swaps the foreground's cut for it, and does not ask
// the foreground judged beside people, which would cut that someone as a thing. The colour key
// keeps its last guess (here the blue half). Masks a little below the bound are taken as before.
TEST(QuilSubjectSegmentationEngine, AutomaticGivesNoPersonMaskHoldingNearlyTheWholeFrame) {
    const auto image = paintedBitmap(40, 40, [](int x, int) { return x < 20 ? Px{200, 10, 10, 255} : Px{10, 10, 200, 255}; });
    const QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.2, false, QuilSegmentationMode::autoAI);
    struct Case {
        const char* what;
        bool foregroundAnswers;
        QuilSubjectMask person;
        bool personGiven;
    };
    const Case cases[] = {
        {"alone, 0.925 of the frame", false, rectMask(40, 40, 0, 0, 40, 37), true},
        {"alone, 0.975 of the frame", false, rectMask(40, 40, 0, 0, 40, 39), false},
        {"alone, the whole frame at half the size", false, rectMask(20, 20, 0, 0, 20, 20), false},
        {"holding the foreground's cut, 0.925", true, rectMask(40, 40, 0, 0, 40, 37), true},
        {"holding the foreground's cut, 0.975", true, rectMask(40, 40, 0, 0, 40, 39), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fake = std::make_shared<FakeSegmenter>();
        if (c.foregroundAnswers) fake->foreground = rectMask(40, 40, 10, 2, 30, 32);
        fake->person = c.person;
        fake->besidePeople = squareMask(40, 40);
        const auto mask = QuilSubjectSegmentationEngine(fake).generateSubjectMask(image, settings);
        // The person's mask alone keeps the red corner; the foreground's cut and the key do not.
        EXPECT_EQ(kept(*mask, 2, 2), c.personGiven);
        // The foreground's cut keeps the red middle, the key does not.
        EXPECT_EQ(kept(*mask, 12, 20), c.personGiven || c.foregroundAnswers);
        EXPECT_EQ(fake->besidePeopleCalls, 0);
    }
}

TEST(QuilSubjectSegmentationEngine, AHugeFeatherIsClampedToTheDiagonal) {
    auto fake = std::make_shared<FakeSegmenter>();
    fake->foreground = squareMask(512, 384);
    const QuilSubjectSegmentationEngine engine(fake);
    const auto image = solidBitmap(512, 384, {90, 140, 200, 255});
    QuilSegmentationSettings settings = keySettings(QuilRGBAColor::white, 0.1, true, QuilSegmentationMode::autoAI);
    const auto maskFor = [&](double feather) {
        settings.edgeFeather = feather;
        const auto mask = engine.generateSubjectMask(image, settings);
        return std::vector<std::uint8_t>(mask->data(), mask->data() + mask->byteCount());
    };
    EXPECT_EQ(QuilSubjectSegmentationEngine::featherRadius(1e8, 512, 384), 640);
    EXPECT_EQ(QuilSubjectSegmentationEngine::featherRadius(3, 512, 384), 3);
    EXPECT_EQ(QuilSubjectSegmentationEngine::featherRadius(0.05, 512, 384), 0);
    // Each of these took from 20 s to minutes before the clamp; now they cost a small blur.
    const auto started = std::chrono::steady_clock::now();
    const auto diagonal = maskFor(640);
    for (const double feather : {1000.0, 1e5, 1e8, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(feather);
        EXPECT_EQ(maskFor(feather), diagonal);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // So wide a blur leaves a soft grey everywhere, the centre a little lighter than the corner.
    const std::size_t centre = (std::size_t(192) * 512 + 256) * 4, corner = 0;
    EXPECT_GT(diagonal[centre], diagonal[corner]);
    EXPECT_GT(diagonal[corner], 0);
    EXPECT_LT(diagonal[centre], 255);
}

TEST(QuilSubjectSegmentationEngine, AWideFeatherMatchesAnExactBlur) {
    // Wide blurs run on a reduced mask; the result stays within a few levels of the exact blur.
    auto fake = std::make_shared<FakeSegmenter>();
    fake->foreground = squareMask(300, 200);
    const QuilSubjectSegmentationEngine engine(fake);
    const auto image = solidBitmap(300, 200, {90, 140, 200, 255});
    for (const double feather : {6.0, 12.0, 40.0}) {
        SCOPED_TRACE(feather);
        auto settings = keySettings(QuilRGBAColor::white, 0.1, true, QuilSegmentationMode::autoAI);
        settings.edgeFeather = feather;
        const auto mask = engine.generateSubjectMask(image, settings);
        cv::Mat square(200, 300, CV_8U, fake->foreground->values.data()), exact;
        cv::GaussianBlur(square, exact, cv::Size(0, 0), feather, feather, cv::BORDER_REPLICATE);
        int worst = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) worst = std::max(worst, std::abs(int(pixelOf(*mask, x, y)[0]) - int(exact.at<std::uint8_t>(y, x))));
        EXPECT_LE(worst, 3);
    }
}

TEST(QuilSubjectSegmentationEngine, PortraitWithoutPeopleFails) {
    const std::string expected =
        "No salient foreground subject detected \u2014 try Magic Color-Key mode for solid backgrounds.";
    const QuilSubjectSegmentationEngine fakeEngine(std::make_shared<FakeSegmenter>());
    const auto image = solidBitmap(160, 120, {90, 140, 200, 255});
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, true, QuilSegmentationMode::portraitAI);
    EXPECT_EQ(errorText([&] { fakeEngine.generateSubjectMask(image, settings); }), expected);
    quiltest::TempDir models;
    const QuilSubjectSegmentationEngine real(std::make_shared<QuilClassicalSubjectSegmenter>(models.path()));
    const auto landscape = paintedBitmap(320, 240, [](int x, int y) {
        return Px{std::uint8_t(x * 255 / 320), std::uint8_t(120 + y / 4), 200, 255};
    });
    EXPECT_EQ(errorText([&] { real.extractForegroundCutout(landscape, settings); }), expected);
}

TEST(QuilSubjectSegmentationEngine, ClassicalSegmenterFindsAnEllipseOnANoisyGradient) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 6);
    const auto inEllipse = [](int x, int y) { return std::pow((x - 330) / 150.0, 2) + std::pow((y - 250) / 110.0, 2) <= 1; };
    const auto image = paintedBitmap(640, 480, [&](int x, int y) {
        if (inEllipse(x, y)) {
            return Px{220, 30, 40, 255};
        }
        const double grey = 90 + 80.0 * x / 640 + noise(random);
        const std::uint8_t v = std::uint8_t(std::clamp(grey, 0.0, 255.0));
        return Px{v, v, v, 255};
    });
    quiltest::TempDir models;
    const QuilSubjectSegmentationEngine engine(std::make_shared<QuilClassicalSubjectSegmenter>(models.path()));
    const auto mask = engine.generateSubjectMask(image, keySettings(QuilRGBAColor::white, 0.1, true, QuilSegmentationMode::autoAI));
    int both = 0, either = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool subject = pixelOf(*mask, x, y)[0] >= 128;
            both += subject && inEllipse(x, y);
            either += subject || inEllipse(x, y);
        }
    }
    EXPECT_GE(double(both) / either, 0.9);

    // A flat picture has no subject: the colour key of its bottom-left pixel would take all of it,
    // an empty cut-out reported as a success.
    const auto flat = solidBitmap(200, 150, {120, 130, 140, 255});
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    EXPECT_EQ(errorText([&] { engine.generateSubjectMask(flat, settings); }),
              errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
}

TEST(QuilSubjectSegmentationEngine, CutoutAndAlphaBounds) {
    auto fake = std::make_shared<FakeSegmenter>();
    fake->foreground = squareMask(8, 8);
    const QuilSubjectSegmentationEngine engine(fake);
    const auto image = solidBitmap(8, 8, {100, 150, 200, 255});
    const auto cutout = engine.extractForegroundCutout(image, keySettings(QuilRGBAColor::white, 0.1, true, QuilSegmentationMode::autoAI));
    EXPECT_EQ(pixelOf(*cutout, 4, 4), (Px{100, 150, 200, 255}));
    EXPECT_EQ(pixelOf(*cutout, 0, 0), (Px{0, 0, 0, 0}));

    struct Case { const char* name; std::function<Px(int, int)> paint; std::uint8_t threshold; QuilPixelRect bounds; };
    for (const Case& c : std::vector<Case>{
             {"transparent", [](int, int) { return Px{0, 0, 0, 0}; }, 16, {0, 0, 10, 8}},
             {"threshold 0", [](int, int) { return Px{0, 0, 0, 0}; }, 0, {0, 0, 10, 8}},
             {"top-left only", [](int x, int y) { return x + y == 0 ? Px{9, 9, 9, 255} : Px{0, 0, 0, 0}; }, 16, {0, 0, 1, 1}},
             {"faint ignored", [](int x, int y) { return x == 2 && y == 3 ? Px{5, 5, 5, 200} : Px{0, 0, 0, 15}; }, 16, {2, 3, 1, 1}},
             {"unreached", [](int, int) { return Px{0, 0, 0, 100}; }, 200, {0, 0, 10, 8}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine.tightAlphaBounds(paintedBitmap(10, 8, c.paint), c.threshold), c.bounds);
    }
}

TEST(QuilSubjectSegmentationEngine, AutomaticKeysOnlyAPlainGround) {
    // With nothing found by either request, autoAI keys the corner's colour only where it is a plain
    // ground round a subject (the drawn fish on white); on grass, bricks, a street or a lake the key
    // would cut an arbitrary piece, and on the sweets the corner is a sweet, not the white: the
    // answer there is that there is no subject.
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    const std::filesystem::path photos = std::filesystem::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
    const auto load = [&](const std::string& name) { return QuilImageCodecEngine().loadCGImage(photos / (name + ".jpg")); };
    for (const char* name : {"fish"}) {
        SCOPED_TRACE(name);
        const auto image = load(name);
        const auto mask = engine.generateSubjectMask(image, settings);
        const auto drawn = QuilImageCodecEngine().loadCGImage(photos / (std::string(name) + "-mask.png"));
        EXPECT_GE(overlapWithDrawn(*mask, *drawn), 0.8);
    }
    for (const char* name : {"apple", "orange", "squirrel", "footballer", "plant", "butterfly", "robin", "coffee",
                             "desk-objects", "lake", "aerial-city", "circuit-board", "fruit-pile", "graffiti", "street",
                             "painting", "grass", "gravel", "brick", "deep-field", "sweets", "coins"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorText([&] { engine.generateSubjectMask(load(name), settings); }),
                  errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
    }
    // Nor on the held-out photos without a subject, which no rule was tuned on.
    const std::filesystem::path heldOut = std::filesystem::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout";
    for (const char* name : {"canyon", "great-wall", "meadow", "storm"}) {
        SCOPED_TRACE(name);
        const auto image = QuilImageCodecEngine().loadCGImage(heldOut / (std::string(name) + ".jpg"));
        EXPECT_EQ(errorText([&] { engine.generateSubjectMask(image, settings); }),
                  errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
    }
}

TEST(QuilSubjectSegmentationEngine, AutomaticKeyRefusesWhatLeavesMostOfTheFrame) {
    // A busy block on a plain white ground, as wide and high as each case asks: a subject filling
    // half of a product shot is keyed whole, but a key leaving more than two thirds of the frame
    // found the margin round a printed picture (a postcard's card), not a ground round a subject,
    // and autoAI must answer that there is none.
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    struct Case { const char* name; int width, height; bool keyed; };
    for (const Case& c : {Case{"a subject on half of the frame", 452, 340, true},
                          Case{"a subject on 0.62 of the frame", 506, 376, true},
                          Case{"a print on 0.72 of its card", 540, 410, false},
                          Case{"a print on 0.85 of its card", 590, 443, false}}) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(11);
        std::uniform_int_distribution<int> shade(20, 200);
        const int left = (640 - c.width) / 2, top = (480 - c.height) / 2;
        const auto inside = [&](int x, int y) { return x >= left && x < left + c.width && y >= top && y < top + c.height; };
        const auto image = paintedBitmap(640, 480, [&](int x, int y) {
            if (!inside(x, y)) {
                return Px{250, 250, 250, 255};
            }
            const std::uint8_t v = std::uint8_t(shade(random));
            return Px{v, std::uint8_t(v / 2 + 40), std::uint8_t(220 - v), 255};
        });
        if (!c.keyed) {
            EXPECT_EQ(errorText([&] { engine.generateSubjectMask(image, settings); }),
                      errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
            continue;
        }
        const auto mask = engine.generateSubjectMask(image, settings);
        int both = 0, either = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                both += kept(*mask, x, y) && inside(x, y);
                either += kept(*mask, x, y) || inside(x, y);
            }
        }
        EXPECT_GE(double(both) / either, 0.95);
    }
    // Photographs the key alone cut wrong so: the postcard of the Colosseum at night on its card,
    // and an astronaut on the moon without the black sky and his shadow (0.35 and 0.29 against the
    // drawn masks).
    const std::filesystem::path fixtures(QUIL_TEST_FIXTURES_DIR);
    for (const char* photo : {"segmentation-heldout27/colosseum-at-night", "segmentation-heldout12/astronaut-walking"}) {
        SCOPED_TRACE(photo);
        const auto image = QuilImageCodecEngine().loadCGImage(fixtures / (std::string(photo) + ".jpg"));
        EXPECT_EQ(errorText([&] { engine.generateSubjectMask(image, settings); }),
                  errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
    }
}

TEST(QuilSubjectSegmentationEngine, AutomaticKeyLeavesTheBlurredGrassBehindAnAnimal) {
    // A cheetah before blurred grass of the corner's colour: the key ends on edges, but the ground
    // it removes is grass, not a backdrop, and it keeps the tufts before the animal and specks of
    // the ground with it (0.55). autoAI's last step must answer that there is no subject.
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    const auto cheetah = QuilImageCodecEngine().loadCGImage(std::filesystem::path(QUIL_TEST_FIXTURES_DIR) /
                                                            "segmentation-heldout2" / "cheetah.jpg");
    EXPECT_EQ(errorText([&] { engine.generateSubjectMask(cheetah, settings); }),
              errorText([] { throw QuilImageCoreError::noForegroundSubject(); }));
}

TEST(QuilSubjectSegmentationEngine, AutomaticKeyNeverCutsAGroundThatDriftsAwayFromTheCorner) {
    // The drawn fish on white, its ground made to darken towards the sides or lit from one side: the
    // corner's colour then covers only the outer part of the ground, and the key stops inside it
    // wherever the drift crosses the tolerance, keeping a patch of ground round the fish. autoAI
    // must give the fish or nothing, never the patch.
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    const std::filesystem::path photos = std::filesystem::path(QUIL_TEST_FIXTURES_DIR) / "segmentation";
    const auto fish = QuilImageCodecEngine().loadCGImage(photos / "fish.jpg");
    const auto drawn = QuilImageCodecEngine().loadCGImage(photos / "fish-mask.png");
    const int width = fish->width(), height = fish->height();
    struct Case { const char* name; std::function<double(double, double)> light; bool plain; };
    for (const Case& c : std::vector<Case>{
             {"as photographed", [](double, double) { return 1.0; }, true},
             {"darker towards the sides", [](double u, double v) { return 1 - 0.3 * (u * u + v * v); }, false},
             {"darker towards the left and right", [](double u, double) { return 1 - 0.45 * u * u; }, false},
             {"a little darker towards the left and right",
              [](double u, double) { return 1 - 0.2 * std::abs(u); }, false},
             {"a little darker towards the sides",
              [](double u, double v) { return 1 - 0.12 * (std::abs(u) + std::abs(v)); }, false},
             {"a little darker towards the sides, rounder",
              [](double u, double v) { return 1 - 0.15 * (u * u + v * v); }, false},
             {"lit from the left", [](double u, double) { return 0.775 - 0.225 * u; }, false},
             {"lit a little from the left", [](double u, double) { return 0.9 - 0.1 * u; }, false},
         }) {
        SCOPED_TRACE(c.name);
        // u and v run from -1 at the left and top edges to 1 at the right and bottom ones.
        const auto lit = paintedBitmap(width, height, [&](int x, int y) {
            const Px p = pixelOf(*fish, x, y);
            const double factor = c.light(2.0 * x / (width - 1) - 1, 2.0 * y / (height - 1) - 1);
            return Px{std::uint8_t(std::lround(p[0] * factor)), std::uint8_t(std::lround(p[1] * factor)),
                      std::uint8_t(std::lround(p[2] * factor)), 255};
        });
        QuilBitmap::Ptr mask;
        try {
            mask = engine.generateSubjectMask(lit, settings);
        } catch (const QuilImageCoreError& error) {
            EXPECT_EQ(error.kind(), QuilImageCoreError::Kind::noForegroundSubject);
        }
        if (c.plain) {
            EXPECT_TRUE(mask);
        }
        if (mask) {
            EXPECT_GE(overlapWithDrawn(*mask, *drawn), 0.8);
        }
    }
}

TEST(QuilSubjectSegmentationEngine, AutomaticKeyHoldsOnPhotosItWasNeverTunedOn) {
    // autoAI's last step alone (neither request finds anything) on every held-out photo, which no
    // rule was changed for: the key gives the drawn subject (overlap >= 0.8) or nothing, and nothing
    // where there is no subject. Before the key had to end on edges, it cut the kingfisher's
    // backdrop, which darkens towards the sides, round the bird.
    const QuilSubjectSegmentationEngine engine(std::make_shared<FakeSegmenter>());
    const auto settings = keySettings(QuilRGBAColor::white, 0.1, false, QuilSegmentationMode::autoAI);
    const std::filesystem::path heldOut = std::filesystem::path(QUIL_TEST_FIXTURES_DIR) / "segmentation-heldout";
    for (const auto& entry : std::filesystem::directory_iterator(heldOut)) {
        if (entry.path().extension() != ".jpg") {
            continue;
        }
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const auto image = QuilImageCodecEngine().loadCGImage(entry.path());
        QuilBitmap::Ptr mask;
        try {
            mask = engine.generateSubjectMask(image, settings);
        } catch (const QuilImageCoreError& error) {
            EXPECT_EQ(error.kind(), QuilImageCoreError::Kind::noForegroundSubject);
            continue;
        }
        const std::filesystem::path drawnFile = heldOut / (name + "-mask.png");
        ASSERT_TRUE(std::filesystem::exists(drawnFile)) << "a cut-out of a photo without a subject";
        const auto drawn = QuilImageCodecEngine().loadCGImage(drawnFile);
        EXPECT_GE(overlapWithDrawn(*mask, *drawn), 0.8);
    }
}
