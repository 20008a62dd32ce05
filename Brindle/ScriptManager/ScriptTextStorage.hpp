#pragma once

#include "Brindle/ScriptManager/ScriptHighlighter.hpp"
#include "Platform/NotificationCenter/NotificationCenter.hpp"

#include <QObject>
#include <QString>

#include <memory>

class QTextDocument;

namespace brindle {

// The text behind the script editor. Every edit of characters has the
// paragraphs it touched coloured again off the main thread; a result goes on
// only while those paragraphs still hold the text it was made from. A theme
// change colours the whole text again.
//
// Colours go on as the blocks' layout formats, not as character formats:
// they never enter the undo history, never mark the document modified and
// are no change of the text.
class ScriptTextStorage : public QObject {
    Q_OBJECT
public:
    explicit ScriptTextStorage(QObject* parent = nullptr);
    ~ScriptTextStorage() override;

    // The inner store, laid out for a QPlainTextEdit.
    QTextDocument* textStorage() const { return document_; }
    // The characters, line breaks as "\n".
    const QString& string() const { return string_; }

    const std::shared_ptr<ScriptHighlighter>& scriptHighlighter() const { return scriptHighlighter_; }
    // Also follows the theme notices of that highlighter (and no other).
    void setScriptHighlighter(std::shared_ptr<ScriptHighlighter> highlighter);

    // Asks for new colours of a range; the answer arrives on the main queue.
    void highlight(int location, int length);
    // Puts a result on, unless the text of the range no longer matches it or
    // it was coloured before the highlighter's latest theme switch.
    void apply(const ScriptHighlighter::StyledText& highlighted, int location, int length);

private:
    void contentsChange(int position, int removed, int added);
    int textLength() const;

    QTextDocument* document_;
    // A copy of the characters, so that a change of formats alone, which the
    // document reports like an edit, is told apart from one of characters.
    QString string_;
    platform::NotificationCenter::Token observer_;
    std::shared_ptr<ScriptHighlighter> scriptHighlighter_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brindle
