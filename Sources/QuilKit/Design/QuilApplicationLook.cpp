#include "QuilKit/Design/QuilApplicationLook.hpp"

#include "QuilKit/Design/QuilScrollingMenuStyle.hpp"
#include "QuilKit/Design/QuilTextDirectionStyle.hpp"

#include <QApplication>
#include <QStyleFactory>

#include <cstring>
#include <dlfcn.h>

// Qt turns FreeType's stem darkening back on for CFF outlines, the moment it starts FreeType.
// Darkening assumes text blended in linear light, which X11 windows are not: the Noto CJK faces
// (CFF) then draw visibly bold beside the TrueType Latin faces at menu sizes, and a Chinese,
// Japanese or Korean name in the language menus read as if emphasised. A program's own definition
// of FreeType's property setter is found before FreeType's, and keeps darkening off. It lives
// beside install() so that every program drawing our look links it.
extern "C" __attribute__((visibility("default"))) int FT_Property_Set(void* library, const char* module,
                                                                      const char* property, const void* value) {
    using Setter = int (*)(void*, const char*, const char*, const void*);
    static const auto freetypeSetter = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "FT_Property_Set"));
    if (freetypeSetter == nullptr) {
        return 1; // FreeType's "cannot open resource": there is no library to set.
    }
    if (module != nullptr && property != nullptr && std::strcmp(module, "cff") == 0 &&
        std::strcmp(property, "no-stem-darkening") == 0) {
        static const unsigned char noDarkening = 1;
        return freetypeSetter(library, module, property, &noDarkening);
    }
    return freetypeSetter(library, module, property, value);
}

namespace quilkit {

void QuilApplicationLook::install(QApplication& application) {
    application.setStyle(
        new QuilScrollingMenuStyle(new QuilTextDirectionStyle(QStyleFactory::create(QStringLiteral("Fusion")))));
}

} // namespace quilkit
