#include "QuilKit/Utilities/QuilAppIdentity.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using quilkit::QuilAppIdentity;
using quilkit::QuilBundle;

namespace {

using Identity = std::optional<QuilAppIdentity>;

// The suite's table, in order; a case moved or a slug mistyped shows up here.
const std::vector<std::string>& expectedSlugs() {
    static const std::vector<std::string> slugs{
        "quildesk", "snipferry", "tagwhisk", "benchorder", "heaptitle", "catchledge", "quillaunch",
        "quilclip", "quilpad", "quilnoteplus", "quilfind", "quilflow", "quilstage", "quiltab",
        "quilpop", "quilnotch", "quilfocus", "quiltask", "quilwake", "quiltweak", "quiltools",
        "quilupdate", "quilzip", "quilmind", "quilmail", "quilsheet", "quilfinder", "quilview",
        "quilshot", "quilcam", "quilstudio", "quilcut", "quilplay", "quilconvert", "quilpdf",
        "quilread", "quilmixer", "quilmusic", "quilvoice", "quilwave", "quilcanvas", "quildesign",
        "quilphoto", "quilclean", "quilram", "quilpulse", "quilkill", "quilvolt", "quildisplay",
        "quilinput", "quilagentbrowser", "quilremote", "quillink", "quilbeam", "quilnet", "quildns",
        "quilproxy", "quiltor", "quildownloader", "quiltorrent", "quilman", "quilterm", "quildb",
        "quilserve", "quilpass", "quilcontainer", "quildisk", "quilgit", "quilwall", "quilvm",
        "quilphone", "quilrescue", "quilsmart", "quilvpn", "quilbackup", "quilshield"};
    return slugs;
}

class MainBundleGuard {
public:
    MainBundleGuard() : saved_(QuilBundle::main()) {}
    ~MainBundleGuard() { QuilBundle::setMain(saved_); }

private:
    QuilBundle saved_;
};

} // namespace

TEST(QuilAppIdentity, AllCasesSitAtTheirPositionsWithTheirSlugs) {
    const auto& cases = QuilAppIdentity::allCases();
    ASSERT_EQ(cases.size(), 76u);
    std::unordered_set<QuilAppIdentity> distinct;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::size_t>(cases[i].value()), i);
        EXPECT_EQ(cases[i].rawValue(), expectedSlugs()[i]);
        EXPECT_EQ(cases[i].id(), cases[i].rawValue());
        EXPECT_EQ(QuilAppIdentity::fromRawValue(cases[i].rawValue()), cases[i]);
        distinct.insert(cases[i]);
    }
    EXPECT_EQ(distinct.size(), 76u);
    EXPECT_EQ(cases[33], QuilAppIdentity::quilConvert);
    EXPECT_EQ(cases[30], QuilAppIdentity::quilStudio);
    EXPECT_EQ(QuilAppIdentity(QuilAppIdentity::quilBrowser), QuilAppIdentity::quilAgentBrowser);
}

TEST(QuilAppIdentity, FromRawValueIsExact) {
    struct Case { std::string text; Identity expected; };
    for (const Case& c : std::vector<Case>{
             {"quildesk", QuilAppIdentity::quilDesk},
             {"QuilDesk", std::nullopt},
             {" quildesk", std::nullopt},
             {"quildesk ", std::nullopt},
             {"quilbrowser", std::nullopt},
             {"quilDesk", std::nullopt},
             {"", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuilAppIdentity::fromRawValue(c.text), c.expected);
    }
}

TEST(QuilAppIdentity, ResolvesNamesIdentifiersAndAliases) {
    struct Case { std::string text; Identity expected; };
    for (const Case& c : std::vector<Case>{
             {"com.lumigrove.quilconvert", QuilAppIdentity::quilConvert},
             {"com.lumigrove.quilconvert.launcher", std::nullopt},
             {"Quil Convert", QuilAppIdentity::quilConvert},
             {"QUIL-CONVERT", QuilAppIdentity::quilConvert},
             {"quil_convert", QuilAppIdentity::quilConvert},
             {"quilpdf.", QuilAppIdentity::quilPDF},
             {"..quilpdf..", QuilAppIdentity::quilPDF},
             {"", std::nullopt},
             {".", std::nullopt},
             {"...", std::nullopt},
             {"QuilConvertApp", std::nullopt},
             {"QuilBrowser", QuilAppIdentity::quilAgentBrowser},
             {"TagWhisk Plus", QuilAppIdentity::tagWhisk},
             {"tagwhisk-alt", QuilAppIdentity::tagWhisk},
             {"SnipFer", QuilAppIdentity::snipFerry},
             {"com.lumigrove.QuilNote", QuilAppIdentity::quilNotePlus},
             {"Quil Note+", QuilAppIdentity::quilNotePlus},
             {"QUIL SMART", QuilAppIdentity::quilSMART},
             {"quil/disk!", QuilAppIdentity::quilDisk},
             // Letters outside ASCII survive the filter, so they never match a slug.
             {"quilcönvert", std::nullopt},
             {"quílpdf", std::nullopt},
             {"ＱｕｉｌＰＤＦ", std::nullopt},
             // A dotted capital I lower-cases to i and a combining dot, which is kept.
             {"QUİLPDF", std::nullopt},
             {"quil\xff" "pdf", QuilAppIdentity::quilPDF}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuilAppIdentity::resolve(c.text), c.expected);
    }
}

TEST(QuilAppIdentity, SerialisesAsItsSlug) {
    EXPECT_EQ(nlohmann::json(QuilAppIdentity(QuilAppIdentity::quilShield)).dump(), "\"quilshield\"");
    EXPECT_EQ(nlohmann::json("quilshield").get<QuilAppIdentity>(), QuilAppIdentity::quilShield);
    for (QuilAppIdentity identity : QuilAppIdentity::allCases()) {
        EXPECT_EQ(nlohmann::json(identity).get<QuilAppIdentity>(), identity);
    }
    EXPECT_THROW(nlohmann::json("quilbrowser").get<QuilAppIdentity>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("QuilShield").get<QuilAppIdentity>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(33).get<QuilAppIdentity>(), nlohmann::json::exception);
}

TEST(QuilAppIdentity, RunningIdentityTakesTheFirstSourceThatResolves) {
    struct Case { std::string identifier, displayName, name, process; Identity expected; };
    for (const Case& c : std::vector<Case>{
             {"com.lumigrove.quilconvert", "QuilConvert", "QuilConvertApp", "QuilConvertApp",
              QuilAppIdentity::quilConvert},
             {"com.lumigrove.quilpdf", "Quil Play", "QuilCut", "quilview", QuilAppIdentity::quilPDF},
             {"com.example.tool", "Quil Play", "QuilCut", "quilview", QuilAppIdentity::quilPlay},
             {"", "", "QuilCut", "quilview", QuilAppIdentity::quilCut},
             {"com.example.tool", "Tool", "tool", "quilview", QuilAppIdentity::quilView},
             {"com.example.tool", "Tool", "tool", "QuilConvertApp", std::nullopt},
             {"", "", "", "", std::nullopt}}) {
        SCOPED_TRACE(c.identifier + "|" + c.displayName + "|" + c.name + "|" + c.process);
        QuilBundle bundle = QuilBundle::make(c.identifier, c.name, c.displayName);
        EXPECT_EQ(QuilAppIdentity::resolveRunning(bundle, c.process), c.expected);
    }
}

TEST(QuilAppIdentity, CurrentReadsTheMainBundleOnEveryCall) {
    MainBundleGuard guard;
    // The test program's own process name resolves to nothing, so only the bundle answers.
    QuilBundle::setMain(QuilBundle::make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert"));
    EXPECT_EQ(QuilAppIdentity::current(), QuilAppIdentity::quilConvert);
    QuilBundle::setMain(QuilBundle::make("com.example.viewer", "viewer", "Quil View"));
    EXPECT_EQ(QuilAppIdentity::current(), QuilAppIdentity::quilView);
    QuilBundle::setMain(QuilBundle::make("com.example.viewer", "quil-term", "Viewer"));
    EXPECT_EQ(QuilAppIdentity::current(), QuilAppIdentity::quilTerm);
    QuilBundle::setMain(QuilBundle::make("com.lumigrove.quilconvert.cli", "quilconvert", "QuilConvert CLI"));
    EXPECT_EQ(QuilAppIdentity::current(), QuilAppIdentity::quilConvert);
    QuilBundle::setMain(QuilBundle::make("com.example.viewer", "viewer", "Viewer"));
    EXPECT_EQ(QuilAppIdentity::current(), std::nullopt);
}
