#pragma once

#include <QApplication>

// One QApplication for the whole test binary; the offscreen platform comes
// from the test's environment.
inline QApplication& testApplication() {
    static int argc = 1;
    static char name[] = "kx_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
