#include "QuilKit/Utilities/QuilBundle.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    quilkit::QuilBundle::setMain(
        quilkit::QuilBundle::make("com.lumigrove.quilconvert.cli", "quilconvert", "quilconvert"));
    const auto bundle = quilkit::QuilBundle::main();
    if (argc > 1 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "version")) {
        std::printf("quilconvert v%s (%s) (Lumigrove Headless Media Converter CLI)\n",
                    bundle.shortVersion.value_or("1.0.0").c_str(), bundle.buildVersion.value_or("100").c_str());
        return 0;
    }
    std::fprintf(stderr, "quilconvert: commands are not available yet\n");
    return 2;
}
