/*
 * Tests the version helpers: QuilSemVer parsing, clamping, bumping, ordering, hashing and JSON,
 * plus validateTransition and the QuilSemVerError values it throws. It also covers the
 * QuilVersionBumpKind codes and QuilAppVersion, which reads a short version and build number from
 * a QuilBundle with fallbacks. Error values are compared with ==, so each expected error carries
 * the exact kind and version strings the code must report.
 */
#include "QuilKit/Utilities/QuilAppVersion.hpp"
#include "QuilKit/Utilities/QuilSemVer.hpp"
#include "QuilKit/Utilities/QuilSemVerError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using quilkit::QuilAppVersion;
using quilkit::QuilBundle;
using quilkit::QuilSemVer;
using quilkit::QuilSemVerError;
using quilkit::QuilVersionBumpKind;

TEST(QuilSemVer, ParsesOnlyThreeNonNegativeDecimalNumbers) {
    struct Case {
        std::string text;
        std::optional<QuilSemVer> expected;
    };
    // Accepted: surrounding whitespace (including non-breaking space and line separator), one
    // leading v or V, a leading plus, leading zeros, and "-0", which reads as zero. Rejected: a
    // second v, two or four parts, suffixes, inner spaces, nonzero negative parts, empty or
    // sign-only parts, trailing text and values past INT64_MAX. INT64_MAX itself still parses.
    const std::vector<Case> cases{
        {" v1.2.3 ", QuilSemVer(1, 2, 3)},
        {"V1.2.3", QuilSemVer(1, 2, 3)},
        {"\t1.2.3\n", QuilSemVer(1, 2, 3)},
        {"\u00A01.2.3\u2028", QuilSemVer(1, 2, 3)},
        {"+1.02.3", QuilSemVer(1, 2, 3)},
        {"1.-0.3", QuilSemVer(1, 0, 3)},
        {"0.0.0", QuilSemVer(0, 0, 0)},
        {"9223372036854775807.0.1", QuilSemVer(INT64_MAX, 0, 1)},
        {"9223372036854775808.0.1", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1. 2.3", std::nullopt},
        {"a.b.c", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1..3", std::nullopt},
        {"1.+.3", std::nullopt},
        {"1.2.3 v", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuilSemVer::parsing(c.text), c.expected) << "'" << c.text << "'";
    }
}

// The error keeps the text exactly as given, surrounding spaces included, both in its value and in
// what().
TEST(QuilSemVer, ParseFailureCarriesTheUntrimmedText) {
    try {
        QuilSemVer::parse(" x ");
        FAIL() << "expected invalidFormat";
    } catch (const QuilSemVerError& error) {
        EXPECT_EQ(error, QuilSemVerError::invalidFormat(" x "));
        EXPECT_EQ(error.kind(), QuilSemVerError::Kind::invalidFormat);
        EXPECT_STREQ(error.what(), "Invalid SemVer 2.0.0 string: ' x ' (expected MAJOR.MINOR.PATCH).");
    }
    EXPECT_EQ(QuilSemVer::parse("2.10.0").description(), "2.10.0");
}

TEST(QuilSemVer, ConstructionRaisesNegativeNumbersAndBumpingResetsLowerOnes) {
    // The constructor raises each negative part to zero, so -1 and -5 become 0.
    EXPECT_EQ(QuilSemVer(-1, 2, -5), QuilSemVer(0, 2, 0));
    const QuilSemVer base(1, 2, 3);
    // A build bump changes none of the three numbers.
    EXPECT_EQ(base.bumped(QuilVersionBumpKind::build), base);
    EXPECT_EQ(base.bumped(QuilVersionBumpKind::patch), QuilSemVer(1, 2, 4));
    EXPECT_EQ(base.bumped(QuilVersionBumpKind::minor), QuilSemVer(1, 3, 0));
    EXPECT_EQ(base.bumped(QuilVersionBumpKind::major), QuilSemVer(2, 0, 0));
    EXPECT_EQ(QuilSemVer(1, 2, INT64_MAX).bumped(QuilVersionBumpKind::patch), QuilSemVer(1, 2, INT64_MAX))
        << "no overflow at the top";
}

TEST(QuilSemVer, OrdersNumberByNumber) {
    // Parts compare as numbers with major first, so minor 10 sorts after minor 9 and any 2.x after
    // any 1.x.
    EXPECT_LT(QuilSemVer(1, 9, 9), QuilSemVer(1, 10, 0));
    EXPECT_LT(QuilSemVer(1, 99, 99), QuilSemVer(2, 0, 0));
    EXPECT_LT(QuilSemVer(1, 2, 3), QuilSemVer(1, 2, 4));
    // A constructed value and an equal parsed one must hash alike.
    EXPECT_EQ(std::hash<QuilSemVer>()(QuilSemVer(1, 2, 3)), std::hash<QuilSemVer>()(*QuilSemVer::parsing("1.2.3")));
}

TEST(QuilSemVer, ReleasePolicyAllowsOnlyOneStepOfTheRequestedKind) {
    struct Case {
        QuilSemVer from;
        QuilSemVer to;
        QuilVersionBumpKind kind;
        std::optional<QuilSemVerError> expected;
    };
    using E = QuilSemVerError;
    const QuilSemVer v123(1, 2, 3);
    // The four passing cases are the bumped value for each kind, with build allowing no change. A
    // lower target reports a downgrade. Targets 1.2.5, 1.4.0 and 3.0.0 report a multi-step jump,
    // even under patch kind. Targets of the wrong shape for the kind report an unexpected bump
    // kind: 1.3.1, 2.5.0 or 1.2.4 under minor, and no change under patch. The 0.0.0 to INT64_MAX
    // case must still be seen as a multi-step jump.
    const std::vector<Case> cases{
        {v123, {1, 2, 4}, QuilVersionBumpKind::patch, std::nullopt},
        {v123, {1, 3, 0}, QuilVersionBumpKind::minor, std::nullopt},
        {v123, {2, 0, 0}, QuilVersionBumpKind::major, std::nullopt},
        {v123, v123, QuilVersionBumpKind::build, std::nullopt},
        {v123, {1, 2, 2}, QuilVersionBumpKind::patch, E::downgradeNotAllowed("1.2.3", "1.2.2")},
        {v123, {1, 2, 5}, QuilVersionBumpKind::patch, E::multiStepJumpBlocked("1.2.3", "1.2.5")},
        {v123, {1, 4, 0}, QuilVersionBumpKind::patch, E::multiStepJumpBlocked("1.2.3", "1.4.0")},
        {v123, {1, 4, 0}, QuilVersionBumpKind::minor, E::multiStepJumpBlocked("1.2.3", "1.4.0")},
        {v123, {3, 0, 0}, QuilVersionBumpKind::major, E::multiStepJumpBlocked("1.2.3", "3.0.0")},
        {v123, {1, 3, 1}, QuilVersionBumpKind::minor,
         E::unexpectedBumpKind(QuilVersionBumpKind::minor, "1.2.3", "1.3.1")},
        {v123, {2, 5, 0}, QuilVersionBumpKind::minor,
         E::unexpectedBumpKind(QuilVersionBumpKind::minor, "1.2.3", "2.5.0")},
        {v123, v123, QuilVersionBumpKind::patch, E::unexpectedBumpKind(QuilVersionBumpKind::patch, "1.2.3", "1.2.3")},
        {v123, {1, 2, 4}, QuilVersionBumpKind::minor,
         E::unexpectedBumpKind(QuilVersionBumpKind::minor, "1.2.3", "1.2.4")},
        {QuilSemVer(0, 0, 0), QuilSemVer(INT64_MAX, 0, 0), QuilVersionBumpKind::major,
         E::multiStepJumpBlocked("0.0.0", "9223372036854775807.0.0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.description() + " -> " + c.to.description() + " " + c.kind.rawValue());
        // A case with no expected error must pass without throwing and skips the error check.
        if (!c.expected) {
            EXPECT_NO_THROW(QuilSemVer::validateTransition(c.from, c.to, c.kind));
            continue;
        }
        // ADD_FAILURE records a missing throw and lets the loop go on to the remaining cases,
        // unlike FAIL, which ends the test.
        try {
            QuilSemVer::validateTransition(c.from, c.to, c.kind);
            ADD_FAILURE() << "expected " << c.expected->what();
        } catch (const QuilSemVerError& error) {
            EXPECT_EQ(error, *c.expected) << error.what();
        }
    }
}

TEST(QuilSemVerError, DescriptionsReadExactly) {
    using E = QuilSemVerError;
    // The messages are compared in full, so any change in wording shows up here.
    EXPECT_EQ(E::downgradeNotAllowed("1.2.3", "1.2.2").errorDescription(), "Version downgrade blocked: 1.2.3 -> 1.2.2.");
    EXPECT_EQ(E::multiStepJumpBlocked("1.2.3", "1.2.5").errorDescription(),
              "Multi-step version jump blocked by Lumigrove policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted.");
    EXPECT_EQ(E::unexpectedBumpKind(QuilVersionBumpKind::minor, "1.2.3", "1.3.1").errorDescription(),
              "Transition 1.2.3 -> 1.3.1 does not match requested 'minor' bump.");
    // Errors that hold the same versions but have different kinds compare unequal.
    EXPECT_NE(E::downgradeNotAllowed("1.2.3", "1.2.2"), E::multiStepJumpBlocked("1.2.3", "1.2.2"));
}

// Encoding writes three integer fields named major, minor and patch. Decoding takes the numbers as
// stored, so -1 stays -1 instead of being raised to zero as the constructor does.
TEST(QuilSemVer, JsonHoldsThreeIntegersAndDecodesWithoutClamping) {
    EXPECT_EQ(nlohmann::json(QuilSemVer(1, 2, 3)), nlohmann::json::parse(R"({"major":1,"minor":2,"patch":3})"));
    const auto decoded = nlohmann::json::parse(R"({"major":-1,"minor":2,"patch":3})").get<QuilSemVer>();
    EXPECT_EQ(decoded.major, -1);
    // A missing field, a string, a fraction or a number beyond the signed 64-bit range must each
    // make decoding throw a json exception.
    for (const char* bad : {R"({"major":1,"minor":2})", R"({"major":1,"minor":"2","patch":3})",
                            R"({"major":1.5,"minor":2,"patch":3})", R"({"major":18446744073709551615,"minor":2,"patch":3})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<QuilSemVer>(), nlohmann::json::exception) << bad;
    }
}

TEST(QuilVersionBumpKind, CodesAreTheCaseNamesInOrder) {
    std::vector<std::string> codes;
    // allCases must list build, patch, minor and major in that order, and each kind must survive a
    // JSON round trip.
    for (QuilVersionBumpKind kind : QuilVersionBumpKind::allCases()) {
        codes.push_back(kind.rawValue());
        EXPECT_EQ(nlohmann::json(kind).get<QuilVersionBumpKind>(), kind);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"build", "patch", "minor", "major"}));
    // Raw values are matched case-sensitively, and an unknown code fails JSON decoding.
    EXPECT_EQ(QuilVersionBumpKind::fromRawValue("Patch"), std::nullopt);
    EXPECT_THROW(nlohmann::json("huge").get<QuilVersionBumpKind>(), nlohmann::json::exception);
}

TEST(QuilAppVersion, BundleValuesAreTrimmedAndEmptyOnesFallBack) {
    struct Case {
        std::optional<std::string> shortVersion;
        std::optional<std::string> build;
        QuilAppVersion expected;
    };
    // Bundle strings are trimmed of whitespace, and a missing, empty or blank value uses the
    // fallback. So " 12 " gives "12", while a short version of only spaces, newline and tab gives
    // the fallback 1.0.0.
    const std::vector<Case> cases{
        {"  2.0.1\n", "57", {"2.0.1", "57"}},
        {"2.0.1", "", {"2.0.1", "100"}},
        {std::nullopt, std::nullopt, {"1.0.0", "100"}},
        {" \n\t", " 12 ", {"1.0.0", "12"}},
    };
    for (const Case& c : cases) {
        QuilBundle bundle;
        bundle.shortVersion = c.shortVersion;
        bundle.buildVersion = c.build;
        EXPECT_EQ(QuilAppVersion::current(bundle, "1.0.0", "100"), c.expected)
            << c.shortVersion.value_or("<none>") << " / " << c.build.value_or("<none>");
    }
    QuilBundle empty;
    EXPECT_EQ(QuilAppVersion::current(empty, " 1.0.0 ", "101").shortVersion, " 1.0.0 ") << "fallbacks are used as given";
}

TEST(QuilAppVersion, DisplayFormsAndSemanticVersion) {
    // tag prefixes v to the short version, and detailedDisplay adds the build number in
    // parentheses. semVer parses the short version and is empty when it has only two parts.
    const QuilAppVersion version{"1.4.0", "112"};
    EXPECT_EQ(version.tag(), "v1.4.0");
    EXPECT_EQ(version.detailedDisplay(), "v1.4.0 (112)");
    EXPECT_EQ(version.semVer(), QuilSemVer(1, 4, 0));
    EXPECT_EQ((QuilAppVersion{"1.4", "1"}).semVer(), std::nullopt);
}

TEST(QuilAppVersion, TheBuildReportsTheProjectVersion) {
    // The main bundle must supply a short version that parses as three numbers and a build number
    // other than the fallback 0.
    const auto version = QuilAppVersion::current(QuilBundle::main(), "0.0.0", "0");
    EXPECT_TRUE(version.semVer()) << version.shortVersion;
    EXPECT_NE(version.buildNumber, "0");
}
