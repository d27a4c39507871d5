// SPDX-License-Identifier: MIT
// main() of the window tests: a Qt application on the offscreen platform, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the window and Qt's file dialogs remember goes to a folder of this run, not the user's own.
    const kestrove::TempDir config;
    if (config.Ok()) qputenv("XDG_CONFIG_HOME", config.Path().c_str());
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
