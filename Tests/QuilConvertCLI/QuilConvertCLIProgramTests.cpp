// Runs the built quilconvert program as a process: the help, version and usage errors that do not
// depend on any media.

#include "QuilConvertCLI/CLIRun.hpp"
#include "QuilConvertCLI/QuilConvertCLI.hpp"

#include <gtest/gtest.h>

using quilconvert::QuilConvertCLI;
using namespace clitest;

// Help is chosen when there are no arguments or when the first word is a help spelling in any
// letter case. Words after it, "--json" included, are ignored. It writes the usage text plus one
// newline to stdout and exits with 0.
TEST(QuilConvertProgram, HelpPrintsTheUsageTextWhateverTheMode) {
    const std::string usage = QuilConvertCLI::usageText() + "\n";
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"help"}, {"HELP"}, {"-h"}, {"--help"}, {"--help", "--json"}, {"Help", "inspect"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CLIRun run = runCLI(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
    }
}

// The version word is matched without regard to case. Even in JSON mode it prints one plain line
// rather than a JSON object.
TEST(QuilConvertProgram, VersionPrintsOneLine) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-v"}, {"--version"}, {"VERSION"}, {"--version", "--json"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CLIRun run = runCLI(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "quilconvert v1.0.0 (100) (Lumigrove Headless Media Converter CLI)\n");
        EXPECT_EQ(run.err, "");
    }
}

// An unknown first word exits with 2 and is quoted in lower case. The mode decides where the
// message goes: as an error object on stdout in JSON mode, or as an error line on stderr
// otherwise. "--JSON" is not the JSON flag, so that case stays in text mode.
TEST(QuilConvertProgram, UnknownCommandWordsAreUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        bool json;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"--json"}, true, "Unknown command '--json'. Run `quilconvert --help`."},
             {{"Frobnicate", "a.png"}, false, "Unknown command 'frobnicate'. Run `quilconvert --help`."},
             {{"--JSON"}, false, "Unknown command '--json'. Run `quilconvert --help`."},
             {{"strip", "a/b.jpg", "--json"}, true, "Unknown command 'strip'. Run `quilconvert --help`."},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CLIRun run = runCLI(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.json ? errObject(c.message) : "");
        EXPECT_EQ(run.err, c.json ? "" : errorLine(c.message));
    }
}

// Each case leaves no positional path: option values such as "x.jpg" are swallowed, while "-" and
// "-5" count as options. The command word is matched without case, and "info" stands for inspect.
// The command's own usage line is reported with exit code 2.
TEST(QuilConvertProgram, CommandsWithoutTheirPathPrintTheirUsageLine) {
    struct Case {
        std::vector<std::string> arguments;
        std::string_view usage;
    };
    for (const Case& c : std::vector<Case>{
             {{"inspect"}, QuilConvertCLI::inspectUsage},
             {{"info", "--JSON"}, QuilConvertCLI::inspectUsage},
             {{"strip-exif", "--out", "x.jpg", "--quality", "0.5"}, QuilConvertCLI::stripExifUsage},
             {{"convert", "--to", "png", "-o", "out.png", "--max-dim", "8"}, QuilConvertCLI::convertUsage},
             {{"CONVERT", "-", "-5", "--keep-exif"}, QuilConvertCLI::convertUsage},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CLIRun text = runCLI(c.arguments);
        EXPECT_EQ(text.status, 2);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, errorLine(std::string(c.usage)));

        std::vector<std::string> withJson = c.arguments;
        // Putting "--json" right after the command word, which every case has, shows that the flag
        // works at any position.
        withJson.insert(withJson.begin() + 1, "--json");
        const CLIRun json = runCLI(withJson);
        EXPECT_EQ(json.status, 2);
        EXPECT_EQ(json.out, errObject(std::string(c.usage)));
        EXPECT_EQ(json.err, "");
    }
}

