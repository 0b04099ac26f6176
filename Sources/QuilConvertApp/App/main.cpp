#include "QuilConvertApp/App/QuilConvertApp.hpp"

int main(int argc, char** argv) { return quilconvert::QuilConvertApp::main(argc, argv); }
