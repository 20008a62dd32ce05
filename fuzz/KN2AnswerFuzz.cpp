// The KN2 module's answers: the line cut, the smart-mode answer split for a
// command with and one without a result byte, and the search data.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/KN2/KN2Answer.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(kn2_answer)(const uint8_t* bytes, size_t size) {
    const platform::Data data(bytes, size);
    const auto line = tovo::kn2::AnswerParser::line(data);
    if (!line) {
        return 0;
    }
    using Command = tovo::kn2::Command;
    (void)tovo::kn2::AnswerParser::parse(Command(Command::Kind::beep), *line);
    const auto answer = tovo::kn2::AnswerParser::parse(Command(Command::Kind::searchTag), *line);
    if (answer) {
        if (const auto search = tovo::kn2::SearchAnswer::parse(answer->data)) {
            (void)platform::Data::fromHex(search->idText);
        }
    }
    return 0;
}
