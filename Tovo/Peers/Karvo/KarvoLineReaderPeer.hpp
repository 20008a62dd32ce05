#pragma once

#include "Platform/Core/Data.hpp"
#include "Tovo/Peers/Serial/SerialScannerPeer.hpp"
#include "Tovo/Sources/Internal/KT1/KT1Console.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovo::peers {

// A Karvo reader that pushes card lines (KT1, KD5) on the master side of a
// pseudo-terminal. It reads back what the host writes: notify pattern lines
// ("$$$...") and, on a KT1, requests to its module's console, which it
// answers from its own slots with the console's echo, answer and prompt.
// The test drives it: nothing is read or answered until asked.
class KarvoLineReaderPeer {
public:
    KarvoLineReaderPeer();

    const std::string& slavePath() const { return port_.slavePath(); }

    // The reader presents a card: its number and a carriage return.
    void presentCard(const std::string& number);
    // The module shows its prompt on its own.
    void showPrompt();
    void write(const platform::Data& bytes) { port_.write(bytes); }

    // The next `count` CR-ended lines the host wrote (CR included), waiting
    // at most `limitSeconds` of real time for them (a bound, not a timing);
    // fewer when they do not come.
    std::vector<platform::Data> readLines(size_t count, double limitSeconds = 10.0);
    // Reads the host's next line as a console request and answers it;
    // returns the request, or none when no line came.
    std::optional<std::string> answerConsole(double limitSeconds = 10.0);

    std::vector<KT1Console::Configuration> configurations{4};
    int64_t configurationIndex = 0;

private:
    SerialScannerPeer port_;
    platform::Data pending_;
};

}  // namespace tovo::peers
