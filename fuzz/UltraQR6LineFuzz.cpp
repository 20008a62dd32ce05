// The Glacio Ultra-QR6's lines: a reply's return code and payload, and the
// batches of tag lines cut out of the receive buffer. The cut of every batch
// at once, by one search of the buffer whole and by a search that goes on
// over two arrivals, must agree on the pieces, the runs of bytes dropped
// (ended, and still open) and the bytes kept. With the answer lines taken
// out first, as the reading path does, both must take the same lines and
// agree on the pieces and the bytes kept.

#include "fuzz/FuzzTarget.hpp"

#include "Tovo/Sources/Internal/UltraQR6/UltraQR6Line.hpp"

#include <cstdint>
#include <cstdlib>

BRINDLE_FUZZ_TARGET(ultraqr6_line)(const uint8_t* bytes, size_t size) {
    using tovo::UltraQR6Line;
    platform::Data buffer(bytes, size);
    (void)UltraQR6Line::parse(buffer);
    for (int batch = 0; batch < 4; ++batch) {
        if (UltraQR6Line::extractFrames(buffer, "$:", "$:080000").empty()) {
            break;
        }
    }
    platform::Data whole(bytes, size);
    tovo::UltraQR6BatchSearch wholeSearch;
    const auto once = UltraQR6Line::extractAllFrames(whole, "$:", "$:080000", wholeSearch);
    const size_t cut = size == 0 ? 0 : bytes[0] % (size + 1);
    platform::Data arrived(bytes, cut);
    tovo::UltraQR6BatchSearch search;
    auto resumed = UltraQR6Line::extractAllFrames(arrived, "$:", "$:080000", search);
    arrived.append(bytes + cut, size - cut);
    const auto rest = UltraQR6Line::extractAllFrames(arrived, "$:", "$:080000", search);
    resumed.pieces.insert(resumed.pieces.end(), rest.pieces.begin(), rest.pieces.end());
    resumed.droppedRuns.insert(resumed.droppedRuns.end(), rest.droppedRuns.begin(), rest.droppedRuns.end());
    if (resumed.pieces != once.pieces || resumed.droppedRuns != once.droppedRuns ||
        search.droppedRun != wholeSearch.droppedRun || arrived != whole) {
        std::abort();
    }
    // What is kept begins a line, or may begin one with the next bytes.
    if (!whole.empty() && !whole.hasPrefix(std::string_view("$:")) && whole != platform::Data::fromString("$")) {
        std::abort();
    }

    const auto isAnswer = [](const platform::Data& line) { return !UltraQR6Line::isBatchLine(line); };
    platform::Data wholeRead(bytes, size);
    tovo::UltraQR6BatchSearch wholeReadSearch;
    const auto wholeAnswers = UltraQR6Line::takeAnswerLines(wholeRead, wholeReadSearch, isAnswer);
    const auto wholeCut = UltraQR6Line::extractAllFrames(wholeRead, "$:", "$:080000", wholeReadSearch);
    platform::Data read(bytes, cut);
    tovo::UltraQR6BatchSearch readSearch;
    auto answers = UltraQR6Line::takeAnswerLines(read, readSearch, isAnswer);
    auto pieces = UltraQR6Line::extractAllFrames(read, "$:", "$:080000", readSearch).pieces;
    read.append(bytes + cut, size - cut);
    const auto restAnswers = UltraQR6Line::takeAnswerLines(read, readSearch, isAnswer);
    const auto restPieces = UltraQR6Line::extractAllFrames(read, "$:", "$:080000", readSearch).pieces;
    answers.insert(answers.end(), restAnswers.begin(), restAnswers.end());
    pieces.insert(pieces.end(), restPieces.begin(), restPieces.end());
    if (answers != wholeAnswers || pieces != wholeCut.pieces || read != wholeRead) {
        std::abort();
    }
    return 0;
}
