#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTextLayout>

#include <atomic>
#include <cstdint>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kx {
class AppearanceObserver;
}

namespace brindle {

class ScriptHighlighterEngine;

// Colours AppleScript source: highlight.js makes span-classed HTML of it,
// which is turned back into text with formats from a dark or a light theme,
// chosen by the desktop's appearance.
class ScriptHighlighter {
public:
    static constexpr const char* themeChangedNotification = "scriptHighlighterThemeChanged";
    static constexpr const char* engineScriptResource = ":/highlight.applescript.js";
    // The appearance name that selects the dark theme; every other the light.
    static constexpr const char* darkAppearanceName = "dark";

    // Text with its formats; the runs follow each other over the whole text.
    struct StyledText {
        QString string;
        QList<QTextLayout::FormatRange> runs;
        // The highlighter's themeGeneration() before the colouring began.
        std::uint64_t themeGeneration = 0;
    };

    struct Theme {
        struct Attributes {
            QColor color;
            // Absent: the theme's default font.
            std::optional<QFont> font;
        };

        // The faces the themes are made of, each looked up once. A named face
        // that is not installed is absent and the fallback stands in.
        struct Fonts {
            // A face of `family` in `points` at normal or bold weight, when
            // installed exactly so.
            using Lookup = std::function<std::optional<QFont>(const QString& family, int points, bool bold)>;
            static std::optional<QFont> installedFace(const QString& family, int points, bool bold);
            static Fonts load(const Lookup& lookup = installedFace);
            static const Fonts& shared();
            // A fixed-pitch face at the editor's size, whichever the machine has.
            static QFont fixedPitchFallback();

            std::optional<QFont> inconsolata;
            std::optional<QFont> inconsolataBold;
            QFont italicSystem;
            QFont fallback;
        };

        static Theme dark(const Fonts& fonts);
        static Theme light(const Fonts& fonts);
        static const Theme& dark();
        static const Theme& light();

        // The entry's colour and font, else the default font, else the
        // fallback.
        QTextCharFormat format(const Attributes& attributes) const;
        const Attributes* attributesForClass(const QString& spanClass) const;

        QColor background;
        Attributes default_;
        Attributes numbers;
        Attributes strings;
        Attributes comments;
        Attributes keywords;
        Attributes literal;
        Attributes builtin;
        QFont fallbackFont;
    };

    struct Options {
        // No engine script: the highlighter colours nothing.
        std::optional<QString> engineScript = QString(engineScriptResource);
        // Follow the desktop's appearance (main thread only).
        bool followAppearance = true;
    };

    // The process's highlighter, made on first use and kept until exit.
    static std::shared_ptr<ScriptHighlighter> shared();
    // shutDown() on the process's highlighter, if one was made.
    static void shutDownShared();

    explicit ScriptHighlighter(Options options);
    virtual ~ScriptHighlighter();
    ScriptHighlighter(const ScriptHighlighter&) = delete;
    ScriptHighlighter& operator=(const ScriptHighlighter&) = delete;

    // Callable from any thread; waits for the engine. Without an engine, or
    // when its call fails, the code comes back with one empty-format run.
    virtual StyledText highlight(const QString& code) const;

    Theme currentTheme() const;
    // Counts the theme switches. A colouring that began under an older
    // generation may hold the previous theme's colours.
    std::uint64_t themeGeneration() const;
    // Main thread: switches the theme and posts themeChangedNotification on
    // the main queue, also when the theme stays.
    void apply(const std::string& appearance);

    bool hasEngine() const;

    // Main thread, before the application object and static objects go:
    // ends the engine's thread and waits for the highlight() calls under
    // way, which use Qt and static tables; later calls give plain text.
    void shutDown();

    // The markup with the span classes' formats, character references
    // decoded.
    static StyledText attributedString(const QString& html, const Theme& theme);
    // Decodes the references found in the text as it is, each once; the
    // decoded text is not searched again.
    static void decodeCharacterReferences(StyledText& text);
    static StyledText plain(const QString& code);

private:
    std::unique_ptr<ScriptHighlighterEngine> engine_;
    mutable std::mutex themeMutex_;
    Theme currentTheme_;
    std::atomic<std::uint64_t> themeGeneration_{0};
    std::unique_ptr<kx::AppearanceObserver> themeAppearenceCode_;
    mutable std::mutex callsMutex_;
    mutable std::condition_variable callsEnded_;
    mutable int calls_ = 0;
    bool shutDown_ = false;
    // Lets a queued notice tell whether its highlighter still lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brindle
