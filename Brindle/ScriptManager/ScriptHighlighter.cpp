/*
 * Turns AppleScript source into text with colour and font runs. highlight() copies the current
 * theme, has the engine make span-classed HTML of the source, and passes both to
 * attributedString(), which cuts the HTML into formatted runs and then has the character
 * references decoded. themeMutex_ guards the theme that apply() replaces; callsMutex_ guards the
 * shutdown flag and the count of calls under way. shutDown() waits for that count to reach zero,
 * so it must come before the things those calls use are torn down.
 */
#include "Brindle/ScriptManager/ScriptHighlighter.hpp"

#include "Brindle/ScriptManager/HtmlEntity.hpp"
#include "Brindle/ScriptManager/ScriptHighlighterEngine.hpp"
#include "Kx/UI/AppearanceObserver.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QFontDatabase>
#include <QFontInfo>

#include <atomic>
#include <vector>

namespace brindle {

namespace script_highlighter_detail {
namespace {

QColor deviceRgb(int red, int green, int blue) {
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), 1.0f);
}

// Group 1 is the class, group 2 the shortest text up to a closing tag. The dot must match line
// breaks too, or a comment over several lines would keep its tags and lose its colour. The class
// list has to agree with attributesForClass().
const QRegularExpression& spanPattern() {
    static const QRegularExpression pattern(
        R"re(<span class="(keyword|number|built_in|string|comment|literal)">(.*?)<\/span>)re",
        QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

const QRegularExpression& htmlEscape() {
    static const QRegularExpression pattern("&#?[a-zA-Z0-9]+?;", QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// The character a reference stands for; none for an unknown name and for a
// number that is no Unicode scalar value (a surrogate, above U+10FFFF, or
// so long that it would wrap round).
std::optional<QString> replacementFor(const QString& reference) {
    // Base 0 stands for a named reference. The hexadecimal prefix is tested first, since "&#x27;"
    // also begins with "&#".
    int base = 0;
    qsizetype digitsStart = 0;
    if (reference.startsWith(u"&#x") || reference.startsWith(u"&#X")) {
        base = 16;
        digitsStart = 3;
    } else if (reference.startsWith(u"&#")) {
        base = 10;
        digitsStart = 2;
    }
    if (base == 0) {
        const auto& table = HtmlEntity::characterEntities();
        const auto found = table.constFind(reference);
        if (found == table.constEnd()) {
            return std::nullopt;
        }
        return QString(found.value());
    }
    char32_t value = 0;
    for (qsizetype i = digitsStart; i < reference.size(); ++i) {
        const char16_t c = reference[i].unicode();
        const char16_t lower = static_cast<char16_t>(c | 0x20);
        int next = -1;
        if (c >= u'0' && c <= u'9') {
            next = c - u'0';
        } else if (base == 16 && lower >= u'a' && lower <= u'f') {
            next = lower - u'a' + 10;
        }
        // The closing semicolon yields no digit and ends the loop. For "&#x27;" the value goes 2,
        // then 2 * 16 + 7 = 39, the apostrophe.
        if (next < 0 || next >= base) {
            break;
        }
        value = value * static_cast<char32_t>(base) + static_cast<char32_t>(next);
        // Tested after each digit, so the value is at most 0x10FFFF before a multiplication, and
        // 0x10FFFF * 16 + 15 still fits in 32 bits.
        if (value > 0x10FFFF) {
            return std::nullopt;
        }
    }
    if (value >= 0xD800 && value <= 0xDFFF) {
        return std::nullopt;
    }
    // A character above U+FFFF comes out as two code units, so the caller must go by the
    // replacement's size.
    return QString::fromUcs4(&value, 1);
}

}  // namespace
}  // namespace script_highlighter_detail

// MARK: fonts and themes

std::optional<QFont> ScriptHighlighter::Theme::Fonts::installedFace(const QString& family, int points, bool bold) {
    QFont font(family, points, bold ? QFont::Bold : QFont::Normal);
    // Qt answers a request for a missing family with a substitute, so the resolved family is
    // compared with the one asked for.
    if (QFontInfo(font).family() != family || !font.exactMatch()) {
        return std::nullopt;
    }
    return font;
}

// `lookup` decides only about the two Inconsolata faces; the other fonts come straight from Qt.
// QFontDatabase needs the GUI application object to exist.
ScriptHighlighter::Theme::Fonts ScriptHighlighter::Theme::Fonts::load(const Lookup& lookup) {
    Fonts fonts;
    // Fontconfig knows the bold face as a weight of the family, not as a
    // family "Inconsolata-Bold".
    fonts.inconsolata = lookup("Inconsolata", 15, false);
    fonts.inconsolataBold = lookup("Inconsolata", 15, true);
    fonts.italicSystem = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    fonts.italicSystem.setPointSize(14);
    fonts.italicSystem.setItalic(true);
    fonts.fallback = fixedPitchFallback();
    return fonts;
}

QFont ScriptHighlighter::Theme::Fonts::fixedPitchFallback() {
    const auto sized = [](QFont font) {
        font.setPointSize(14);
        font.setWeight(QFont::Normal);
        return font;
    };
    // The platform's fixed font is the first choice, but what it resolves to
    // depends on the fonts installed: with some sets (and under the offscreen
    // platform) it comes out proportional. Fontconfig's monospace face comes
    // next, then any family the font database knows as fixed-pitch, so that
    // script columns line up whatever the machine has.
    auto system = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (QFontInfo(system).fixedPitch()) {
        return system;
    }
    QFont monospace = sized(QFont(QStringLiteral("monospace")));
    monospace.setStyleHint(QFont::TypeWriter);
    if (QFontInfo(monospace).fixedPitch()) {
        return monospace;
    }
    for (const auto& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family)) {
            auto candidate = sized(QFont(family));
            if (QFontInfo(candidate).fixedPitch()) {
                return candidate;
            }
        }
    }
    // With no fixed-pitch face at all, the first choice is returned although it is proportional.
    return system;
}

const ScriptHighlighter::Theme::Fonts& ScriptHighlighter::Theme::Fonts::shared() {
    static const Fonts fonts = load();
    return fonts;
}

// Entries without a font take that of default_ in format(). load() gives the fallback a normal
// weight, so without a bold Inconsolata the keywords stand out by colour alone.
ScriptHighlighter::Theme ScriptHighlighter::Theme::dark(const Fonts& fonts) {
    using script_highlighter_detail::deviceRgb;
    Theme theme;
    theme.fallbackFont = fonts.fallback;
    theme.background = deviceRgb(23, 23, 23);
    theme.default_ = {deviceRgb(64, 128, 0), fonts.inconsolata.value_or(fonts.fallback)};
    theme.numbers = {deviceRgb(200, 183, 103), std::nullopt};
    theme.strings = {deviceRgb(241, 106, 94), std::nullopt};
    theme.comments = {deviceRgb(146, 161, 177), fonts.italicSystem};
    theme.keywords = {deviceRgb(215, 215, 217), fonts.inconsolataBold.value_or(fonts.fallback)};
    theme.literal = {deviceRgb(65, 161, 192), std::nullopt};
    theme.builtin = {deviceRgb(148, 96, 212), std::nullopt};
    return theme;
}

// Keywords and default text are both black here, so the bold face is what tells them apart.
ScriptHighlighter::Theme ScriptHighlighter::Theme::light(const Fonts& fonts) {
    using script_highlighter_detail::deviceRgb;
    Theme theme;
    theme.fallbackFont = fonts.fallback;
    theme.background = deviceRgb(255, 255, 255);
    theme.default_ = {deviceRgb(0, 0, 0), fonts.inconsolata.value_or(fonts.fallback)};
    theme.numbers = {deviceRgb(32, 15, 207), std::nullopt};
    theme.strings = {deviceRgb(196, 27, 23), std::nullopt};
    theme.comments = {deviceRgb(77, 77, 77), std::nullopt};
    theme.keywords = {deviceRgb(0, 0, 0), fonts.inconsolataBold.value_or(fonts.fallback)};
    theme.literal = {deviceRgb(25, 0, 255), std::nullopt};
    theme.builtin = {deviceRgb(123, 42, 215), std::nullopt};
    return theme;
}

const ScriptHighlighter::Theme& ScriptHighlighter::Theme::dark() {
    static const Theme theme = dark(Fonts::shared());
    return theme;
}

const ScriptHighlighter::Theme& ScriptHighlighter::Theme::light() {
    static const Theme theme = light(Fonts::shared());
    return theme;
}

QTextCharFormat ScriptHighlighter::Theme::format(const Attributes& attributes) const {
    QTextCharFormat format;
    format.setForeground(attributes.color);
    // fallbackFont serves only a theme whose default_ has no font, which dark() and light() never
    // produce.
    format.setFont(attributes.font ? *attributes.font : default_.font.value_or(fallbackFont));
    return format;
}

// Null means no entry, which attributedString() shows in the default format. The pointer refers
// into this theme and must not outlive it.
const ScriptHighlighter::Theme::Attributes* ScriptHighlighter::Theme::attributesForClass(const QString& spanClass) const {
    if (spanClass == u"keyword") return &keywords;
    if (spanClass == u"number") return &numbers;
    if (spanClass == u"built_in") return &builtin;
    if (spanClass == u"string") return &strings;
    if (spanClass == u"comment") return &comments;
    if (spanClass == u"literal") return &literal;
    return nullptr;
}

// MARK: the highlighter

namespace script_highlighter_detail {
namespace {

// Null until shared() has made the highlighter, so that shutDownShared() can look for it without
// creating one.
std::atomic<std::shared_ptr<ScriptHighlighter>*> sharedHighlighter{nullptr};

}  // namespace
}  // namespace script_highlighter_detail

std::shared_ptr<ScriptHighlighter> ScriptHighlighter::shared() {
    // Never released: worker threads may still hold it at exit.
    static auto* instance = [] {
        auto* made = new std::shared_ptr<ScriptHighlighter>(std::make_shared<ScriptHighlighter>(Options{}));
        script_highlighter_detail::sharedHighlighter.store(made);
        return made;
    }();
    return *instance;
}

void ScriptHighlighter::shutDownShared() {
    if (auto* instance = script_highlighter_detail::sharedHighlighter.load()) {
        (*instance)->shutDown();
    }
}

void ScriptHighlighter::shutDown() {
    {
        // highlight() checks the flag and counts itself in under this same mutex. A call is
        // therefore either counted already, and waited for below, or sees the flag and returns
        // plain text.
        std::lock_guard lock(callsMutex_);
        shutDown_ = true;
    }
    // Lets the calls waiting for the engine go first, then waits for those
    // still turning markup into runs.
    if (engine_) {
        engine_->stop();
    }
    std::unique_lock lock(callsMutex_);
    callsEnded_.wait(lock, [this] { return calls_ == 0; });
    lock.unlock();
    themeAppearenceCode_.reset();
}

// The theme is dark until apply() is first called. Without an engine script engine_ stays null,
// which highlight() checks for.
ScriptHighlighter::ScriptHighlighter(Options options) : currentTheme_(Theme::dark()) {
    if (options.engineScript) {
        engine_ = std::make_unique<ScriptHighlighterEngine>(*options.engineScript);
    }
    if (options.followAppearance) {
        themeAppearenceCode_ =
            std::make_unique<kx::AppearanceObserver>([this](const std::string& appearance) { apply(appearance); });
    }
}

// Defined here because the unique_ptr members need the complete engine and observer types to
// delete them.
ScriptHighlighter::~ScriptHighlighter() = default;

ScriptHighlighter::Theme ScriptHighlighter::currentTheme() const {
    std::lock_guard lock(themeMutex_);
    return currentTheme_;
}

std::uint64_t ScriptHighlighter::themeGeneration() const {
    return themeGeneration_.load();
}

// May block: the answer comes from the engine's thread, behind its set-up and the calls already
// queued.
bool ScriptHighlighter::hasEngine() const {
    return engine_ && engine_->isReady();
}

void ScriptHighlighter::apply(const std::string& appearance) {
    const auto& theme = appearance == darkAppearanceName ? Theme::dark() : Theme::light();
    {
        std::lock_guard lock(themeMutex_);
        currentTheme_ = theme;
        // Raised under the lock together with the theme: a thread that reads the new number and
        // then calls currentTheme() waits for this lock and gets the new theme.
        ++themeGeneration_;
    }
    // The block may run after the highlighter is gone, so the raw sender pointer is used only
    // while alive_ still exists.
    platform::DispatchQueue::main()->async([alive = std::weak_ptr<int>(alive_), sender = this] {
        if (alive.lock()) {
            platform::NotificationCenter::defaultCenter().post(themeChangedNotification, sender);
        }
    });
}

// The one run has a default-constructed format; for empty code its length is 0.
ScriptHighlighter::StyledText ScriptHighlighter::plain(const QString& code) {
    StyledText text;
    text.string = code;
    QTextLayout::FormatRange run;
    run.start = 0;
    run.length = static_cast<int>(code.size());
    text.runs.append(run);
    return text;
}

ScriptHighlighter::StyledText ScriptHighlighter::highlight(const QString& code) const {
    {
        // Check and count are one step under the lock. With a gap between them, shutDown() could
        // find no calls and return while this one goes on.
        std::lock_guard lock(callsMutex_);
        if (!engine_ || shutDown_) {
            return plain(code);
        }
        ++calls_;
    }
    // Counts the call out on each return path. Declared before the theme and the markup, it is
    // destroyed after them, so shutDown() wakes only once those are gone.
    struct Ended {
        const ScriptHighlighter& highlighter;
        ~Ended() {
            std::lock_guard lock(highlighter.callsMutex_);
            if (--highlighter.calls_ == 0) {
                highlighter.callsEnded_.notify_all();
            }
        }
    } ended{*this};
    // Taken once, before the wait for the engine, so the whole text has one theme's colours even
    // if apply() runs meanwhile.
    const auto theme = currentTheme();
    const auto markup = engine_->highlight(code);
    if (!markup) {
        return plain(code);
    }
    return attributedString(*markup, theme);
}

// Take "set x to " followed by a number span around "5". The gap becomes a run at 0 of length 9 in
// the default format, the span's content a run at 9 of length 1 in the numbers format, and p moves
// behind the closing tag.
ScriptHighlighter::StyledText ScriptHighlighter::attributedString(const QString& html, const Theme& theme) {
    StyledText result;
    const auto defaultFormat = theme.format(theme.default_);
    auto append = [&result](QStringView piece, const QTextCharFormat& format) {
        if (piece.isEmpty()) {
            return;
        }
        QTextLayout::FormatRange run;
        run.start = static_cast<int>(result.string.size());
        run.length = static_cast<int>(piece.size());
        run.format = format;
        result.string.append(piece);
        result.runs.append(run);
    };
    qsizetype p = 0;
    auto matches = script_highlighter_detail::spanPattern().globalMatch(html);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const auto location = match.capturedStart();
        if (p < location) {
            append(QStringView(html).mid(p, location - p), defaultFormat);
        }
        const auto* attributes = theme.attributesForClass(match.captured(1));
        append(match.capturedView(2), attributes ? theme.format(*attributes) : defaultFormat);
        p = match.capturedEnd();
    }
    if (p < html.size()) {
        append(QStringView(html).mid(p), defaultFormat);
    }
    // Decoding waits until the tags are cut out; done earlier, an escaped "<" from the source
    // could be taken for the start of a tag.
    decodeCharacterReferences(result);
    return result;
}

// Take "x&#60;" with run 0 over "x" and run 1 over the reference: the owners are 0, 1, 1, 1, 1, 1.
// It decodes to "x<" with owners 0, 1, which gives runs of length 1 at 0 and at 1.
void ScriptHighlighter::decodeCharacterReferences(StyledText& text) {
    // Each code unit remembers its run, so a replacement takes the format of
    // the reference it replaces.
    std::vector<int> owners(static_cast<size_t>(text.string.size()), -1);
    for (int index = 0; index < text.runs.size(); ++index) {
        const auto& run = text.runs[index];
        for (int i = run.start; i < run.start + run.length && i < static_cast<int>(owners.size()); ++i) {
            owners[static_cast<size_t>(i)] = index;
        }
    }
    QString decoded;
    std::vector<int> decodedOwners;
    decoded.reserve(text.string.size());
    decodedOwners.reserve(owners.size());
    // Text and owners grow together, so that an index means the same code unit in both.
    auto copy = [&](qsizetype from, qsizetype to) {
        decoded.append(QStringView(text.string).mid(from, to - from));
        decodedOwners.insert(decodedOwners.end(), owners.begin() + from, owners.begin() + to);
    };
    qsizetype p = 0;
    bool changed = false;
    auto matches = script_highlighter_detail::htmlEscape().globalMatch(text.string);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const auto replacement = script_highlighter_detail::replacementFor(match.captured());
        // p stays where it is, so the undecoded reference goes over with the next copy.
        if (!replacement) {
            continue;
        }
        const auto location = match.capturedStart();
        copy(p, location);
        decoded.append(*replacement);
        // Each unit of the replacement gets the run of the reference's "&", even when the
        // reference crosses a run boundary.
        decodedOwners.insert(decodedOwners.end(), static_cast<size_t>(replacement->size()),
                             owners[static_cast<size_t>(location)]);
        p = match.capturedEnd();
        changed = true;
    }
    if (!changed) {
        return;
    }
    copy(p, text.string.size());
    QList<QTextLayout::FormatRange> runs;
    for (size_t i = 0; i < decodedOwners.size(); ++i) {
        const int owner = decodedOwners[i];
        // Neighbours are joined by run index, not by format, so adjacent runs with equal formats
        // stay separate.
        if (!runs.isEmpty() && i > 0 && decodedOwners[i - 1] == owner) {
            ++runs.last().length;
            continue;
        }
        QTextLayout::FormatRange run;
        run.start = static_cast<int>(i);
        run.length = 1;
        // Units that no run covered get an empty format, so the new runs still span the whole
        // text.
        if (owner >= 0) {
            run.format = text.runs[owner].format;
        }
        runs.append(run);
    }
    text.string = std::move(decoded);
    text.runs = std::move(runs);
}

}  // namespace brindle
