# Every third-party library, found once and exposed as one interface target per concern.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips-cpp)
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET
    libavformat libavcodec libavutil libswscale libswresample)
# HDR video made SDR: zimg's exact BT.2100 transfers and its scalers (the library behind
# ffmpeg's zscale).
pkg_check_modules(ZIMG REQUIRED IMPORTED_TARGET zimg)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(CGIF REQUIRED IMPORTED_TARGET cgif)
# libjpeg (the one libvips decodes with) tells harmless warnings from damaged scan data.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# libtiff (the one libvips decodes TIFF with) tells which compressions it can decode.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# libimagequant's OpenMP runtime, linked directly so that the GIF writer can keep its loops on
# the writer's own threads (omp_set_num_threads); no -fopenmp for our sources.
find_package(OpenMP REQUIRED COMPONENTS CXX)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
# libwebp (the one libvips decodes WebP with): a written animation's frames are decoded one by
# one in a single pass, which libwebp's demuxer cannot do in linear time.
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(QuilFoundationDeps INTERFACE)
target_link_libraries(QuilFoundationDeps INTERFACE
    Threads::Threads fmt::fmt nlohmann_json::nlohmann_json ICU::uc ICU::i18n
    OpenSSL::Crypto PkgConfig::GLIB PkgConfig::LIBSECRET PkgConfig::TESSERACT PkgConfig::CURL)
add_library(Quil::Foundation ALIAS QuilFoundationDeps)

add_library(QuilMediaDeps INTERFACE)
target_link_libraries(QuilMediaDeps INTERFACE
    PkgConfig::VIPS PkgConfig::LIBAV PkgConfig::ZIMG PkgConfig::EXIV2 PkgConfig::IMAGEQUANT PkgConfig::CGIF
    PkgConfig::LIBHEIF PkgConfig::LIBJPEG PkgConfig::LIBTIFF PkgConfig::LIBWEBP ${OpenMP_CXX_LIBRARIES})
add_library(Quil::Media ALIAS QuilMediaDeps)

# The image engines (QuilImageCore): libvips with its codecs, LibRaw for camera raw (the
# thread-safe build: engines decode on several threads at once) and cairo + pango for PDF pages
# and drawing. LibRaw (libraw-dev) is loaded with dlopen when a raw file is first opened, so only
# its headers are needed here: programs that never see a raw file never load it.
find_path(QUIL_LIBRAW_HEADER_DIR libraw/libraw.h REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo pangocairo)
# liborc, libvips' code generator: the image library puts a lock in front of two of its calls.
pkg_check_modules(ORC REQUIRED IMPORTED_TARGET orc-0.4)
# Only the modules the engines use: pkg-config's opencv4 would bring highgui, which loads Qt 5.
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc objdetect dnn ximgproc)
add_library(QuilImageDeps INTERFACE)
target_link_libraries(QuilImageDeps INTERFACE
    PkgConfig::VIPS PkgConfig::ORC PkgConfig::EXIV2 PkgConfig::LIBHEIF PkgConfig::CAIRO ${CMAKE_DL_LIBS}
    opencv_core opencv_imgproc opencv_objdetect opencv_dnn opencv_ximgproc)
target_include_directories(QuilImageDeps SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS} ${QUIL_LIBRAW_HEADER_DIR})
add_library(Quil::Image ALIAS QuilImageDeps)

if(QUIL_BUILD_APP)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Network Svg)
    if(QUIL_BUILD_TESTS)
        find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    endif()
    # Global hot keys grab keys on the X server directly.
    pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms)
    # The symbol font (fonts-material-design-icons-iconfont), embedded into QuilKitUI.
    find_file(QUIL_MATERIAL_ICONS_FONT MaterialIcons-Regular.ttf
        PATHS /usr/share/fonts/truetype/material-design-icons-iconfont NO_DEFAULT_PATH REQUIRED)
    find_file(QUIL_MATERIAL_ICONS_COPYRIGHT copyright
        PATHS /usr/share/doc/fonts-material-design-icons-iconfont NO_DEFAULT_PATH REQUIRED)
    find_file(QUIL_APACHE_LICENSE Apache-2.0 PATHS /usr/share/common-licenses NO_DEFAULT_PATH REQUIRED)
endif()
if(QUIL_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    # Fake HTTP(S) servers on 127.0.0.1 in the cloud tests.
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(QUIL_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
