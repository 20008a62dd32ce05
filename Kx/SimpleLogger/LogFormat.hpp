#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx::logformat {

// User-perceived characters (extended grapheme clusters) in UTF-8 text.
size_t characterCount(std::string_view text);

// "[HH:mm:ss.SSS] " message, spaces up to 80 characters, " | " function
// " (" file name ": " line ")\n", in local time. Control bytes of the
// message other than line breaks and tabs are written as "[XX]".
std::string line(std::string_view message, std::string_view file, std::string_view function, uint64_t lineNumber,
                 double wallTime);
// The same line appended to `out`, which callers reuse between lines.
void appendLine(std::string& out, std::string_view message, std::string_view file, std::string_view function,
                uint64_t lineNumber, double wallTime);

// "HH:mm:ss.SSS", local time.
std::string timeOfDay(double wallTime);
// "yyyy-MM-dd HH-mm-ss-SSS", local time: the stem of a log file's name.
std::string fileNameStamp(double wallTime);
// "yyyy/MM/dd", local time: the day a file was opened on.
std::string day(double wallTime);

}  // namespace kx::logformat
