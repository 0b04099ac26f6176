#include "QuilKit/Utilities/QuilPaths.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using quilkit::QuilPaths;

TEST(QuilPaths, StandardizedNamesTheFileTheSystemOpensThroughLinks) {
    quiltest::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "real/sub/deep");
    fs::create_directory_symlink(root / "real/sub", root / "link");       // absolute target
    fs::create_directory_symlink("real/sub/deep", root / "relative");     // relative target
    fs::create_directory_symlink(root / "link", root / "chain");          // a link to a link
    fs::create_directory_symlink(root / "nowhere", root / "dangling");
    struct Case {
        std::string given;
        fs::path expected;
    };
    for (const Case& c : std::vector<Case>{
             // ".." leaves the link's target, not the folder that holds the link.
             {"link/../photo.png", root / "real/photo.png"},
             {"link/../../photo.png", root / "photo.png"},
             {"relative/../photo.png", root / "real/sub/photo.png"},
             {"chain/../photo.png", root / "real/photo.png"},
             {"link/deep/../photo.png", root / "link/photo.png"}, // deep is no link: the name stays
             {"link/./photo.png/", root / "link/photo.png"},       // no ".." : links kept as named
             {"real/sub/../photo.png", root / "real/photo.png"},
             {"missing/../photo.png", root / "photo.png"},         // nothing on disk: the text decides
             {"dangling/../photo.png", root / "photo.png"},
         }) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(QuilPaths::standardized(root / c.given), c.expected);
    }
    EXPECT_EQ(QuilPaths::standardized("/.."), fs::path("/"));
    EXPECT_EQ(QuilPaths::standardized("/a/./b/../c/"), fs::path("/a/c"));
}
