#include "Brindle/ScriptManager/ScriptTextStorage.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace brindle {

namespace script_text_storage_detail {
namespace {

QString withLineFeeds(QString text) {
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The formats of `existing` outside [from, to), in block coordinates.
QList<QTextLayout::FormatRange> formatsOutside(const QList<QTextLayout::FormatRange>& existing, int from, int to) {
    QList<QTextLayout::FormatRange> kept;
    for (const auto& range : existing) {
        const int end = range.start + range.length;
        if (end <= from || range.start >= to) {
            kept.append(range);
            continue;
        }
        if (range.start < from) {
            auto left = range;
            left.length = from - range.start;
            kept.append(left);
        }
        if (end > to) {
            auto right = range;
            right.start = to;
            right.length = end - to;
            kept.append(right);
        }
    }
    return kept;
}

}  // namespace
}  // namespace script_text_storage_detail

ScriptTextStorage::ScriptTextStorage(QObject* parent) : QObject(parent), document_(new QTextDocument(this)) {
    document_->setDocumentLayout(new QPlainTextDocumentLayout(document_));
    connect(document_, &QTextDocument::contentsChange, this, &ScriptTextStorage::contentsChange);
}

ScriptTextStorage::~ScriptTextStorage() {
    if (observer_) {
        platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    }
}

int ScriptTextStorage::textLength() const {
    // The document counts a last paragraph separator that is no character.
    return std::max(0, document_->characterCount() - 1);
}

void ScriptTextStorage::setScriptHighlighter(std::shared_ptr<ScriptHighlighter> highlighter) {
    auto& center = platform::NotificationCenter::defaultCenter();
    if (observer_) {
        center.removeObserver(observer_);
        observer_.reset();
    }
    scriptHighlighter_ = std::move(highlighter);
    if (!scriptHighlighter_) {
        return;
    }
    observer_ = center.addObserver(ScriptHighlighter::themeChangedNotification, scriptHighlighter_.get(), nullptr,
                                   [this, alive = std::weak_ptr<int>(alive_)](const platform::Notification&) {
                                       if (alive.lock()) {
                                           highlight(0, static_cast<int>(string_.size()));
                                       }
                                   });
}

void ScriptTextStorage::contentsChange(int position, int removed, int added) {
    // The document may count its last separator in a change of the whole
    // text.
    const int length = textLength();
    position = std::clamp(position, 0, length);
    added = std::clamp(added, 0, length - position);
    removed = std::clamp(removed, 0, static_cast<int>(string_.size()) - position);
    QTextCursor cursor(document_);
    cursor.setPosition(position);
    cursor.setPosition(position + added, QTextCursor::KeepAnchor);
    const auto inserted = script_text_storage_detail::withLineFeeds(cursor.selectedText());
    if (removed == added && QStringView(string_).mid(position, removed) == inserted) {
        return;
    }
    string_.replace(position, removed, inserted);
    // Whole paragraphs, the last with its line break. A line break typed at
    // the end of the edit splits off a block that has no colours yet, so the
    // block after the edit belongs to the range as well.
    const auto first = document_->findBlock(position);
    const auto last = document_->findBlock(position + added);
    const int start = first.position();
    const int end = std::min(last.position() + last.length(), length);
    highlight(start, std::max(0, end - start));
}

void ScriptTextStorage::highlight(int location, int length) {
    auto code = string_.mid(location, length);
    auto highlighter = scriptHighlighter_;
    platform::DispatchQueue::global()->async([this, alive = std::weak_ptr<int>(alive_), highlighter = std::move(highlighter),
                                              code = std::move(code), location, length]() mutable {
        if (!highlighter) {
            return;
        }
        // Read before the colouring, so that a theme switch during it makes
        // the result older than the switch.
        const auto generation = highlighter->themeGeneration();
        auto highlighted = highlighter->highlight(code);
        highlighted.themeGeneration = generation;
        // The highlighter travels back, so that it never ends on a worker.
        platform::DispatchQueue::main()->async(
            [this, alive, highlighter = std::move(highlighter), highlighted = std::move(highlighted), location,
             length] {
                if (alive.lock()) {
                    apply(highlighted, location, length);
                }
            });
    });
}

void ScriptTextStorage::apply(const ScriptHighlighter::StyledText& highlighted, int location, int length) {
    // Colours of a theme that has since been switched: the switch's own
    // colouring of the whole text is on its way, and this one, landing after
    // it, would put the old theme back.
    if (scriptHighlighter_ && highlighted.themeGeneration < scriptHighlighter_->themeGeneration()) {
        return;
    }
    const int textEnd = textLength();
    if (textEnd < location + length) {
        return;
    }
    if (QStringView(string_).mid(location, length) != highlighted.string) {
        return;
    }
    if (length == 0) {
        return;
    }
    for (auto block = document_->findBlock(location); block.isValid() && block.position() < location + length;
         block = block.next()) {
        const int blockStart = block.position();
        const int blockEnd = blockStart + block.length() - 1;
        const int from = std::max(location, blockStart) - blockStart;
        const int to = std::min(location + length, blockEnd) - blockStart;
        auto formats = script_text_storage_detail::formatsOutside(block.layout()->formats(), from, to);
        for (const auto& run : highlighted.runs) {
            const int runStart = std::max(location + run.start, blockStart + from);
            const int runEnd = std::min({location + run.start + run.length, blockStart + to, textEnd});
            if (runEnd <= runStart || run.format.properties().isEmpty()) {
                continue;
            }
            QTextLayout::FormatRange piece;
            piece.start = runStart - blockStart;
            piece.length = runEnd - runStart;
            piece.format = run.format;
            formats.append(piece);
        }
        block.layout()->setFormats(formats);
    }
    document_->markContentsDirty(location, length);
}

}  // namespace brindle
