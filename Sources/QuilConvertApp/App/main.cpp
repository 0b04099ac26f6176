#include "QuilConvertApp/ViewModels/ConverterViewModel.hpp"
#include "QuilConvertApp/Views/MainWorkspaceView.hpp"
#include "QuilKit/Utilities/QuilBundle.hpp"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    quilkit::QuilBundle::setMain(quilkit::QuilBundle::make("com.lumigrove.quilconvert", "QuilConvertApp", "QuilConvert"));
    QApplication app(argc, argv);
    QApplication::setApplicationName("QuilConvert");
    quilconvert::ConverterViewModel model;
    QMainWindow window;
    window.setWindowTitle("QuilConvert");
    window.setMinimumSize(960, 620);
    window.resize(1140, 730);
    window.setCentralWidget(new quilconvert::MainWorkspaceView(model));
    window.show();
    return QApplication::exec();
}
