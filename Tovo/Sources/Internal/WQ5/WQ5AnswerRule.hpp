#pragma once

#include "Tovo/Sources/Transports/AnswerRule.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovo {

// The answer rule of the WQ5 readers and their Nordic module. The reader
// sends its tag reports (a "$:" line for each tag, closed by the end marker
// line "$:080000") as it reads, and in NDEF direct mode its text lines, also
// while a command waits. A frame is a line: its bytes up to its first CR or
// LF, with the LF right behind its CR where that has come. A report line is
// no answer, and the end marker, which reads like a good answer, never is
// one; nor is a line that does not begin with "$:" (a text, the rest of a
// line whose front the reading path holds, a line end between lines): those
// go on as they come. The command's answer is the first other whole "$:"
// line that is no report line and decodes to more than a line still short
// of its length field.
class WQ5AnswerRule : public AnswerRule {
public:
    // A "$:" line this long is far past what a two-digit length field
    // counts: no answer, whatever follows.
    static constexpr size_t longestLine = 4096;

    // A tag report line is a good line whose payload is "01" and the tag.
    // `payload` is the length, in characters, of the payload of the
    // command's good answer where the command knows it: a tag line with
    // another payload is a report line even where no report is open.
    // Without it, only the lines of a report that is open (a tag line came
    // before its end marker) are told apart from the answer.
    explicit WQ5AnswerRule(std::optional<size_t> payload = std::nullopt) : payload_(payload) {}

    std::optional<size_t> frameLength(std::span<const uint8_t> bytes) override;
    bool answers(const platform::Data& frame) override;
    bool cannotAnswer(std::span<const uint8_t> front) override;
    // Where the reading path's last line begins; whether a report is open
    // there is read from the whole lines in front of it.
    size_t openFrameStart(const platform::Data& buffer) override;

    // For a line without its line end.
    static bool isEndMarker(std::span<const uint8_t> line);
    // Told by the line's first ten bytes and its length without its line end.
    static bool isTagLine(std::span<const uint8_t> head, size_t length);

private:
    // A line that answers nothing has ended: a report opens or closes with
    // it. `line` is without its line end.
    void ended(std::span<const uint8_t> line);

    const std::optional<size_t> payload_;
    bool reportOpen_ = false;
    // The front of the line the reading path ends inside, when it begins
    // with "$": its rest goes on, but the line may open or close a report.
    std::optional<platform::Data> openFront_;
};

}  // namespace tovo
