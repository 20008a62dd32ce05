/*
 * A plain-text script editor whose document and colours come from a ScriptTextStorage, and whose
 * edits go straight to the script it shows. A change of text is compared with the script's code
 * and, if it differs, stored and saved at once; a moved caret is saved as an attribute in the same
 * way. setScript loads with the view's signals blocked and puts the stored caret back in a later
 * turn of the main queue. Return keeps the indentation, Escape opens word completion, and
 * showError lays a bubble over the viewport that follows scrolling and goes away at the next edit
 * or caret move.
 */
#include "Brindle/ScriptManager/ScriptTextView.hpp"

#include "Brindle/ScriptManager/Script.hpp"
#include "Kx/SimpleLogger/SimpleLogger.hpp"
#include "Kx/UI/Alert.hpp"
#include "Kx/UI/ViewLayout.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace brindle {

namespace script_text_view_detail {
namespace {

// The label draws with this font and showError measures with it; with two different fonts the
// bubble would not fit its text.
QFont errorFont() {
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

// Spaces and apostrophes end a word, so after "does n" only "n" is looked up, which is too short
// to complete. Phrases are therefore offered from their first word only.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

}  // namespace
}  // namespace script_text_view_detail

// Built at the first call and returned by reference, valid for the rest of the run. The entries
// are compared as they stand, upper and lower case included.
const std::vector<QString>& ScriptTextView::keywords() {
    static const std::vector<QString> words = {
        // keywords
        "about", "above", "after", "against", "and", "around", "as", "at", "back", "before", "beginning", "behind",
        "below", "beneath", "beside", "between", "but", "by", "considering", "contain", "contains", "continue", "copy",
        "div", "does", "eighth", "else", "end", "equal", "equals", "error", "every", "exit", "fifth", "first", "for",
        "fourth", "from", "front", "get", "given", "global", "if", "ignoring", "in", "into", "is", "it", "its", "last",
        "local", "me", "middle", "mod", "my", "ninth", "not", "of", "on", "onto", "or", "over", "prop", "property",
        "put", "ref", "reference", "repeat", "returning", "script", "second", "set", "seventh", "since", "sixth",
        "some", "tell", "tenth", "that", "the|0", "then", "third", "through", "thru", "timeout", "times", "to",
        "transaction", "try", "until", "where", "while", "whose", "with", "without",
        // literals
        "AppleScript", "false", "linefeed", "return", "pi", "quote", "result", "space", "tab", "true",
        // built-in words
        "alias", "application", "boolean", "class", "constant", "date", "file", "integer", "list", "number", "real",
        "record", "string", "text", "activate", "beep", "count", "delay", "launch", "log", "offset", "read", "round",
        "run", "say", "summarize", "write", "character", "characters", "contents", "day", "frontmost", "id", "item",
        "length", "month", "name", "paragraph", "paragraphs", "rest", "reverse", "running", "time", "version",
        "weekday", "word", "words", "year",
        // phrases
        "clipboard info", "the clipboard", "info for", "list folder", "list folder", "mount volume", "path to",
        "choose application", "choose color", "choose file", "choose file name", "choose folder", "choose from list",
        "choose remote application", "choose URL", "display alert", "display dialog", "text item delimiters",
        "current application", "missing value", "apart from", "aside from", "instead of", "out of", "greater than",
        "isn't", "doesn't", "does not", "POSIX file", "POSIX path"};
    return words;
}

ScriptTextView::ScriptTextView(QWidget* parent, std::shared_ptr<ScriptHighlighter> highlighter)
    : QPlainTextEdit(parent),
      scriptTextStorage_(new ScriptTextStorage(this)),
      errorLabel_(nullptr),
      errorView_(nullptr),
      highlighter_(std::move(highlighter)),
      completer_(new QCompleter(this)),
      completionModel_(new QStringListModel(this)) {
    // The storage uses the highlighter for colouring; the view keeps its own pointer to read the
    // font, background and text colour.
    scriptTextStorage_->setScriptHighlighter(highlighter_);
    setDocument(scriptTextStorage_->textStorage());
    // The font and tab stops belong to the document, so they follow it.
    applyTheme();
    themeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ScriptHighlighter::themeChangedNotification, nullptr, nullptr,
        [this, alive = std::weak_ptr<int>(alive_)](const platform::Notification&) {
            // The callback holds a bare this, so a notice that comes after the view has gone must
            // stop here.
            if (alive.lock()) {
                applyTheme();
            }
        });
    connect(this, &QPlainTextEdit::textChanged, this, &ScriptTextView::textDidChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ScriptTextView::selectionDidChange);

    // A child of the viewport, so its position is in the same coordinates that boundingRect
    // returns.
    errorView_ = new QFrame(viewport());
    errorView_->setObjectName("errorView");
    // The object name limits the background and the rounded corners to the frame; QLabel is itself
    // a QFrame and would match a selector by that type.
    errorView_->setStyleSheet("#errorView { background-color: rgb(113, 40, 41); border-radius: 5px; }"
                              " QLabel { color: white; background: transparent; }");
    auto* shadow = new QGraphicsDropShadowEffect(errorView_);
    shadow->setOffset(0, 10);
    shadow->setBlurRadius(10);
    // 0.7 * 255 is 178.5, which lround takes up to an alpha of 179.
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(std::lround(0.7 * 255))));
    errorView_->setGraphicsEffect(shadow);
    errorLabel_ = new QLabel(errorView_);
    errorLabel_->setFont(script_text_view_detail::errorFont());
    errorLabel_->setWordWrap(true);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    kx::fillToSuperview(*errorLabel_, 5, 5);
    errorView_->hide();

    // The model keeps the table's order and its doubled entry.
    completer_->setWidget(this);
    completer_->setModel(completionModel_);
    // completions() has done the filtering, so the popup shows the whole model whatever the
    // prefix.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setModelSorting(QCompleter::UnsortedModel);
    // QPlainTextEdit knows nothing of the completer, so putting the chosen word into the text is
    // left to the view.
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &ScriptTextView::insertCompletion);

    // Nothing can be typed until setScript brings a script that has a URL.
    setReadOnly(true);
}

ScriptTextView::~ScriptTextView() {
    // Only the view's own observer; the storage removes its own.
    if (themeObserver_) {
        platform::NotificationCenter::defaultCenter().removeObserver(themeObserver_);
    }
}

// Runs at construction and at each theme notice. Without a highlighter the widget keeps its
// ordinary font and palette.
void ScriptTextView::applyTheme() {
    if (!highlighter_) {
        return;
    }
    const auto theme = highlighter_->currentTheme();
    setFont(theme.default_.font.value_or(theme.fallbackFont));
    // Has to follow setFont, because fontMetrics() measures the current font. With a space 8
    // pixels wide a tab stop is 32.
    setTabStopDistance(fontMetrics().horizontalAdvance(u' ') * 4);
    auto colours = palette();
    colours.setColor(QPalette::Base, theme.background);
    // Text not coloured yet reads in the theme's own colour on its background.
    colours.setColor(QPalette::Text, theme.default_.color);
    setPalette(colours);
}

void ScriptTextView::setWindowTitleName(const QString& name) {
    QWidget* top = window();
    if (top == this) {
        return;
    }
    // The window's own title stays; the script's name goes in front of it.
    static const char* baseTitleProperty = "brindleBaseWindowTitle";
    // The base title is stored on the window once, before a name is first put in front. Read again
    // later, it would already hold the previous script's name, and the names would pile up.
    if (!top->property(baseTitleProperty).isValid()) {
        top->setProperty(baseTitleProperty, top->windowTitle());
    }
    const auto base = top->property(baseTitleProperty).toString();
    if (name.isEmpty()) {
        top->setWindowTitle(base);
    } else if (base.isEmpty()) {
        top->setWindowTitle(name + "[*]");
    } else {
        // Qt shows the modified mark in place of "[*]". "Main" in a window titled "Script Manager"
        // gives "Main[*] — Script Manager".
        top->setWindowTitle(name + "[*] \u2014 " + base);
    }
}

// Reads the name afresh from the script, without reloading the text; if the script is gone, the
// window gets its base title back.
void ScriptTextView::showScriptName() {
    const auto script = script_.lock();
    setWindowTitleName(script ? QString::fromStdString(script->name()) : QString());
}

void ScriptTextView::setScript(const std::shared_ptr<Script>& script) {
    script_ = script;
    const auto name = script ? QString::fromStdString(script->name()) : QString();
    setWindowTitleName(name);
    markUnsaved(false);
    // A script without a URL is shown but cannot be edited, and textDidChange leaves it alone for
    // the same reason.
    setReadOnly(!script || !script->url());
    // A failure noted for the previous script must not silence the first alert for this one.
    saveFailureShownFor_.reset();
    {
        // Loading is no edit of the user's: nothing is saved.
        const QSignalBlocker blocker(this);
        // Only the view's signals are blocked. The document still reports the change to the
        // storage, so string() and the colours follow the load.
        setPlainText(script ? QString::fromStdString(script->code()) : QString());
    }
    // The load's own caret change went unheard above; the user's first move
    // after it is stored like any other.
    document()->clearUndoRedoStacks();
    document()->setModified(false);
    // textDidChange, which would have hidden the bubble, did not run for this load.
    hideErrorView();
    if (script && script->cursorPosition()) {
        const auto position = *script->cursorPosition();
        platform::DispatchQueue::main()->async([this, alive = std::weak_ptr<int>(alive_), position] {
            if (alive.lock()) {
                restoreCursor(position);
            }
        });
    }
    if (window() != this) {
        setFocus();
    }
}

void ScriptTextView::restoreCursor(int64_t position) {
    const auto shown = script();
    KXLOG("restore cursor: " + std::to_string(position) + ", script: " + (shown ? shown->name() : std::string()));
    // The file may have been changed elsewhere: a position past the end is
    // cut to the end.
    const auto end = static_cast<int64_t>(scriptTextStorage_->string().size());
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(std::clamp<int64_t>(position, 0, end)));
    // setTextCursor reports the move before it returns, and selectionDidChange would save the
    // restored position as if the user had gone there. The flag must cover this call and no more.
    ignoreCursorPositionChanged_ = true;
    setTextCursor(cursor);
    ignoreCursorPositionChanged_ = false;
}

void ScriptTextView::textDidChange() {
    hideErrorView();
    const auto shown = script();
    if (!shown || isReadOnly()) {
        return;
    }
    const auto text = scriptTextStorage_->string().toStdString();
    // Qt emits textChanged for formatting too; equal text means there is nothing to save.
    if (shown->code() == text) {
        return;
    }
    // The script takes the new text before the save, so after a failure it still holds what the
    // editor shows, and the next edit tries again with everything.
    shown->setCode(text);
    try {
        shown->save();
    } catch (const std::exception& error) {
        KXLOG(std::string("error: ") + error.what());
        reportSaveFailure(*shown, error.what());
        // Leaves the unsaved mark that reportSaveFailure has set.
        return;
    }
    // After a save that worked, the next failure is news again and gets its own alert.
    saveFailureShownFor_.reset();
    markUnsaved(false);
}

// Sets the document's flag and the window's together, so that the two agree.
void ScriptTextView::markUnsaved(bool unsaved) {
    document()->setModified(unsaved);
    // The window's title holds the mark's place only when the view is in one.
    if (window() != this) {
        window()->setWindowModified(unsaved);
    }
}

void ScriptTextView::reportSaveFailure(const Script& script, const std::string& description) {
    // What is not on disk must not look saved: the window keeps its mark
    // until a save works, and the first failure is told in an alert.
    markUnsaved(true);
    // Every edit tries to save, so without this check a full disk would raise an alert at each
    // keystroke.
    if (saveFailureShownFor_ == script.name()) {
        return;
    }
    // Noted before the alert is shown, so that another failure in the meantime finds it and adds
    // no second alert.
    saveFailureShownFor_ = script.name();
    kx::Alert("Script \"" + script.name() + "\"", description).set(kx::Alert::Style::critical).show(this);
}

void ScriptTextView::selectionDidChange() {
    hideErrorView();
    const auto shown = script();
    const auto name = shown ? shown->name() : std::string();
    if (ignoreCursorPositionChanged_) {
        KXLOG("skip save cursor for script: " + name);
        return;
    }
    // The start of a selection counts, so characters 10 to 20 selected are stored as 10.
    const int64_t position = textCursor().selectionStart();
    // A script with no stored position compares unequal to any number, so its first caret move is
    // saved as well. An unchanged position costs no write.
    if (shown && shown->cursorPosition() != position) {
        KXLOG("save cursor: " + std::to_string(position) + ", script: " + name);
        shown->setCursorPosition(position);
        shown->saveAttributes();
    }
}

void ScriptTextView::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier and should act like Return.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // The insertion stands last because it edits the text: it runs only when the other tests hold.
    // If it returns false nothing has changed, and the base class makes a plain line break.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        !isReadOnly() && insertLineBreakWithIndentation()) {
        event->accept();
        return;
    }
    // Escape is used up here even when there is nothing to complete.
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        complete();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Repeats the leading white space of the paragraph after the break: Return at the end of "
// beep" inserts a line feed and four spaces. Returns false, with the text untouched, if the range
// holds nothing but white space.
bool ScriptTextView::insertLineBreakWithIndentation() {
    auto cursor = textCursor();
    const int location = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const auto& text = scriptTextStorage_->string();
    if (end > text.size()) {
        return false;
    }
    // Whole paragraphs of the range, the last with its line break.
    const auto first = document()->findBlock(location);
    // A selection that ends right at the start of a paragraph does not include it. In "ab\ncd" a
    // selection from 0 to 3 looks up position 2, which is still in the first paragraph.
    const auto last = document()->findBlock(end > location ? end - 1 : location);
    const int start = first.position();
    // A block's length counts its separator, which the last block has no character for: "ab" gives
    // 3 and is cut to 2.
    const int stop = std::min(last.position() + last.length(), static_cast<int>(text.size()));
    int firstCharacter = start;
    while (firstCharacter < stop && text[firstCharacter].isSpace()) {
        ++firstCharacter;
    }
    if (firstCharacter == stop) {
        return false;
    }
    // Through the ordinary edit: one undo step, and saved like any change.
    cursor.beginEditBlock();
    // insertText replaces the selection and changes the string that text refers to; mid has copied
    // the indentation before that.
    cursor.insertText("\n" + text.mid(start, firstCharacter - start));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

// Words that begin with the given range, in code-unit order. "ti" finds "timeout", "times" and
// "time" in the table and returns "time", "timeout", "times".
QStringList ScriptTextView::completions(int location, int length) const {
    if (length < 2) {
        return {};
    }
    const auto partial = scriptTextStorage_->string().mid(location, length);
    KXLOG("{" + std::to_string(location) + ", " + std::to_string(length) + "}: " + partial.toStdString());
    QStringList found;
    for (const auto& word : keywords()) {
        if (word.startsWith(partial, Qt::CaseSensitive)) {
            found.append(word);
        }
    }
    // Code-unit order equals code-point order for these words.
    std::stable_sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a < b; });
    return found;
}

void ScriptTextView::complete() {
    if (isReadOnly()) {
        return;
    }
    const auto& text = scriptTextStorage_->string();
    const int end = textCursor().position();
    int start = end;
    // Walks back from the caret to the start of the word: with "  repe" and the caret at 6 it
    // stops at 2, and the range is 2 with length 4.
    while (start > 0 && script_text_view_detail::isWordCharacter(text[start - 1])) {
        --start;
    }
    const auto found = completions(start, end - start);
    if (found.isEmpty()) {
        return;
    }
    // The choice comes later through a signal, which carries the word but not the place it belongs
    // to.
    completionStart_ = start;
    completionModel_->setStringList(found);
    completer_->setCompletionPrefix(QString());
    auto rect = cursorRect();
    // The rectangle's width becomes the popup's, so it has to hold the widest entry and a scroll
    // bar. The list must be in the model by now, or the hint would measure the old entries.
    rect.setWidth(completer_->popup()->sizeHintForColumn(0) + completer_->popup()->verticalScrollBar()->sizeHint().width());
    completer_->complete(rect);
}

void ScriptTextView::insertCompletion(const QString& completion) {
    auto cursor = textCursor();
    cursor.setPosition(completionStart_);
    // Replaces up to where the caret is now. With a start of 10 and the caret at 13, choosing
    // "repeat" overwrites "rep" and leaves the caret at 16.
    cursor.setPosition(textCursor().position(), QTextCursor::KeepAnchor);
    cursor.insertText(completion);
    setTextCursor(cursor);
}

void ScriptTextView::hideErrorView() {
    // isVisibleTo also holds while the window itself is hidden, so the bubble does not come back
    // with the window. The pointer is null until the constructor has built the frame.
    if (errorView_ && errorView_->isVisibleTo(viewport())) {
        errorView_->hide();
    }
}

// Joins the rectangles of all the laid-out lines the range touches, in viewport coordinates. A
// length of 0 gives a rectangle without width at that position.
QRectF ScriptTextView::boundingRect(int location, int length) const {
    const int end = location + length;
    QRectF result;
    bool found = false;
    for (auto block = document()->findBlock(location); block.isValid() && block.position() <= end;
         block = block.next()) {
        const auto* layout = block.layout();
        const auto origin = blockBoundingGeometry(block).translated(contentOffset()).topLeft();
        const int blockStart = block.position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const auto line = layout->lineAt(i);
            const int lineStart = blockStart + line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const int from = std::max(location, lineStart);
            const int to = std::min(end, lineEnd);
            // A range with characters must not take in a line it merely borders on, such as the
            // wrapped line that begins exactly at its end.
            if (from > to || (from == to && length > 0)) {
                continue;
            }
            const qreal x1 = line.cursorToX(from - blockStart);
            const qreal x2 = line.cursorToX(to - blockStart);
            // In right-to-left text the later position can lie further left, hence the smaller x
            // and the absolute width.
            const QRectF rect(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height());
            result = found ? result.united(rect) : rect;
            found = true;
        }
    }
    // No line matched, for example because the block has no layout yet: the caret's rectangle
    // stands in.
    if (!found) {
        QTextCursor cursor(document());
        cursor.setPosition(std::clamp(location, 0, static_cast<int>(scriptTextStorage_->string().size())));
        return QRectF(cursorRect(cursor));
    }
    return result;
}

// The document point now at the viewport's top left corner. With three blocks of height 16
// scrolled away and no offset, top is 48.
QPointF ScriptTextView::documentOrigin() const {
    // The view lays out only from its first visible block on: the blocks
    // above it count by their heights.
    qreal top = -contentOffset().y();
    const auto first = firstVisibleBlock();
    for (auto block = document()->firstBlock(); block.isValid() && block != first; block = block.next()) {
        top += blockBoundingRect(block).height();
    }
    return {-contentOffset().x(), top};
}

void ScriptTextView::scrollContentsBy(int dx, int dy) {
    // The base class moves the first visible block and the offset, which documentOrigin reads
    // afterwards.
    QPlainTextEdit::scrollContentsBy(dx, dy);
    // The bubble belongs to the code it points at, however far the view
    // jumped.
    if (errorView_ && errorView_->isVisibleTo(viewport())) {
        // Worked out from the stored place rather than from dy, since the vertical scroll bar of a
        // QPlainTextEdit counts lines, not pixels.
        errorView_->move((errorViewInDocument_ - documentOrigin()).toPoint());
    }
}

void ScriptTextView::showError(const QString& message, std::optional<platform::TextRange> range) {
    hideErrorView();
    const int textLength = static_cast<int>(scriptTextStorage_->string().size());
    int location = 0;
    int length = 0;
    if (range) {
        // Cut to the text while still unsigned, so that a huge value cannot turn negative as an
        // int. In a text of 100 characters, location 95 with length 20 becomes 95 with length 5.
        location = static_cast<int>(std::min<size_t>(range->location, static_cast<size_t>(textLength)));
        length = static_cast<int>(std::min<size_t>(range->length, static_cast<size_t>(textLength - location)));
        QTextCursor cursor(document());
        cursor.setPosition(location);
        cursor.setPosition(location + length, QTextCursor::KeepAnchor);
        // Moving the caret runs selectionDidChange, which hides the bubble, so the selection has
        // to come before show(). Scrolling also has to be over before boundingRect is asked, as
        // its answer depends on it.
        setTextCursor(cursor);
        ensureCursorVisible();
    }
    const auto area = viewport()->rect();
    const QFontMetrics metrics(script_text_view_detail::errorFont());
    const auto textRect = metrics.boundingRect(QRect(0, 0, std::max(0, area.width() - 100), std::max(0, area.height() - 100)),
                                               Qt::TextWordWrap, message);
    // The 10 makes room for the label's margin of 5 on either side.
    const qreal w = textRect.width() + 10;
    const qreal h = textRect.height() + 10;
    const qreal width = area.width();
    const qreal height = area.height();
    qreal x = 0;
    qreal y = 0;
    if (range) {
        const auto r = boundingRect(location, length);
        // Below the code if it fits, otherwise above. In a viewport 400 high with a bubble of 30,
        // code ending at 200 puts it at 208; code from 354 to 370 puts it at 316.
        y = r.bottom() < height - h - 8 ? r.bottom() + 8 : r.top() - h - 8;
        x = std::min(r.left(), width - w - 8);
    } else {
        x = (width - w) * 0.5;
        y = 50;
    }
    errorView_->setGeometry(QRectF(x, y, w, h).toRect());
    // The place in the document, from which scrollContentsBy finds the viewport position again
    // after each scroll.
    errorViewInDocument_ = errorView_->pos() + documentOrigin();
    errorLabel_->setText(message);
    errorView_->show();
    errorView_->raise();
    if (window() != this) {
        setFocus();
    }
}

}  // namespace brindle
