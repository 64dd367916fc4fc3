// The main of the Qt view tests: one offscreen application for the whole
// run, made before and destroyed after every view (the views then do not
// own it). A test lists this file among its sources.
#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
