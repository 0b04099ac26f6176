#include "QuilKit/Design/QuilScrollingMenuStyle.hpp"
#include "QuilKit/Design/QuilTextDirectionStyle.hpp"

#include <QApplication>
#include <gtest/gtest.h>

#include <array>
#include <dlfcn.h>

namespace {

// The widget tests draw as the app does: with a plain Fusion the English texts of a right-to-left
// window drew their dots at the wrong end here and nowhere in the app.
TEST(QuilApplicationLook, TheTestProgramDrawsWithTheAppsStyle) {
    const auto* menus = qobject_cast<const quilkit::QuilScrollingMenuStyle*>(QApplication::style());
    ASSERT_NE(menus, nullptr) << QApplication::style()->name().toStdString();
    const auto* style = qobject_cast<const quilkit::QuilTextDirectionStyle*>(menus->baseStyle());
    ASSERT_NE(style, nullptr) << menus->baseStyle()->name().toStdString();
    EXPECT_EQ(style->baseStyle()->name(), QStringLiteral("fusion"));
}

// Qt turns FreeType's stem darkening on for CFF outlines as it starts FreeType; the Noto CJK
// faces then drew the Chinese, Japanese and Korean names of the language menus bold. The setter
// is looked up as Qt's library finds it, and a library is made the way Qt makes its own.
TEST(FreeTypeStems, DarkeningOfCFFOutlinesStaysOffWhateverIsAsked) {
    using Init = int (*)(void**);
    using Done = int (*)(void*);
    using Set = int (*)(void*, const char*, const char*, const void*);
    using Get = int (*)(void*, const char*, const char*, void*);
    const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FT_Init_FreeType"));
    const auto done = reinterpret_cast<Done>(dlsym(RTLD_DEFAULT, "FT_Done_FreeType"));
    const auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "FT_Property_Set"));
    const auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "FT_Property_Get"));
    ASSERT_TRUE(init && done && set && get) << "FreeType is loaded with Qt";
    void* library = nullptr;
    ASSERT_EQ(init(&library), 0);
    for (const unsigned char asked : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(asked));
        EXPECT_EQ(set(library, "cff", "no-stem-darkening", &asked), 0);
        unsigned char noDarkening = 0;
        ASSERT_EQ(get(library, "cff", "no-stem-darkening", &noDarkening), 0);
        EXPECT_EQ(noDarkening, 1);
    }
    // Other properties pass through as asked.
    const std::array<int, 8> parameters{500, 300, 1000, 300, 1667, 200, 2333, 0};
    EXPECT_EQ(set(library, "cff", "darkening-parameters", parameters.data()), 0);
    std::array<int, 8> read{};
    ASSERT_EQ(get(library, "cff", "darkening-parameters", read.data()), 0);
    EXPECT_EQ(read, parameters);
    done(library);
}

} // namespace
