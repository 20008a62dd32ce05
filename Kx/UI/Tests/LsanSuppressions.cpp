// Qt (its JavaScript engine too), fontconfig and the PulseAudio client (which
// Qt Multimedia asks for audio devices) keep process-lifetime caches that are
// never freed; the leak checker is told so here, for this test binary only.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Core.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libQt6Qml.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpulse.so\n";
}
