#include "QuilConvertCLI/QuilConvertCLI.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return quilconvert::QuilConvertCLI::main(std::vector<std::string>(argv + 1, argv + argc));
}
