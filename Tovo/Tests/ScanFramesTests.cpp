/*
 * Checks how getScans cuts a byte buffer into frames, what it leaves over and which bytes it
 * reports as dropped. One table hands it a single buffer per case and compares frames and rest.
 * The other plays a stream: the rest of one call is put in front of the next arrival, and the open
 * count lives across the calls, so a run may build up over several of them.
 */
#include "Tovo/Sources/Devices/Device.hpp"
#include "Tovo/Sources/Util/ScanFrames.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

namespace tovo {
namespace {

using platform::Data;

struct SplitCase {
    const char* name;
    Data input;
    // With nullopt a frame runs from the previous end byte; with a value only what follows the
    // start byte belongs to it.
    std::optional<uint8_t> start;
    uint8_t end;
    std::vector<Data> frames;
    Data rest;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name and not a
// dump of its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class GetScansTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GetScansTest, CutsFramesOnEndBytes) {
    const auto& c = GetParam();
    const auto split = getScans(c.input, c.start, c.end, Device::baseTrimBytes());
    EXPECT_EQ(split.frames, c.frames);
    EXPECT_EQ(split.rest, c.rest);
}

// In SeveralFrames the end bytes at index 1 and 4 close "a" and "bc", and "d" stays in the rest
// because nothing has ended it yet. Trim bytes go only from the edges of a finished frame: the
// 0x0A in CrThenLfKept is still there in the rest.
INSTANTIATE_TEST_SUITE_P(
    Table, GetScansTest,
    ::testing::Values(
        SplitCase{"CrThenLfKept", Data{0x31, 0x32, 0x0D, 0x0A, 0x33}, std::nullopt, 0x0D, {Data{0x31, 0x32}}, Data{0x0A, 0x33}},
        SplitCase{"LeadingLfTrimmed", Data{0x0A, 0x33, 0x34, 0x0D}, std::nullopt, 0x0D, {Data{0x33, 0x34}}, Data{}},
        SplitCase{"NoEndByteKeepsAll", Data{0x31, 0x32}, std::nullopt, 0x0D, {}, Data{0x31, 0x32}},
        SplitCase{"TwoEndBytesNoEmptyFrame", Data{0x0D, 0x0D}, std::nullopt, 0x0D, {}, Data{}},
        SplitCase{"StartByteCuts", Data{0x41, 0x02, 0x42, 0x0D}, uint8_t{0x02}, 0x0D, {Data{0x42}}, Data{}},
        SplitCase{"MissingStartDropsFrame", Data{0x41, 0x42, 0x0D}, uint8_t{0x02}, 0x0D, {}, Data{}},
        SplitCase{"SeveralFrames", Data{'a', 0x0D, 'b', 'c', 0x0D, 'd'}, std::nullopt, 0x0D, {Data{'a'}, Data{'b', 'c'}},
                  Data{'d'}},
        SplitCase{"EtxEnds", Data{0x02, '7', 0x03}, std::nullopt, 0x03, {Data{'7'}}, Data{}},
        SplitCase{"InnerTrimBytesStay", Data{'a', 0x09, 'b', 0x0D}, std::nullopt, 0x0D, {Data{'a', 0x09, 'b'}}, Data{}},
        SplitCase{"Empty", Data{}, std::nullopt, 0x0D, {}, Data{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetScans, WithoutTrimOnlyEndAndStartAreTrimmed) {
    const auto split = getScans(Data{0x0A, 'x', 0x0D}, std::nullopt, 0x0D, std::nullopt);
    EXPECT_EQ(split.frames, (std::vector<Data>{Data{0x0A, 'x'}}));
}

// Bytes in front of a start byte and frames without one are dropped; each
// run of them is given once, whole, when a frame ends it, however many
// arrivals it took. Line ends between frames are no run.
struct DroppedCase {
    const char* name;
    std::vector<std::string> arrivals;
    std::vector<size_t> runs;
    size_t open;
    friend void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }
};

class GetScansDropped : public ::testing::TestWithParam<DroppedCase> {};

TEST_P(GetScansDropped, RunsAreGivenWholeWhenAFrameEndsThem) {
    Data rest;
    size_t open = 0;
    std::vector<size_t> runs;
    for (const auto& arrival : GetParam().arrivals) {
        // Must be taken before the append: these bytes were left by the previous call, so they
        // hold no end byte.
        const size_t searched = rest.size();
        rest.append(Data::fromString(arrival));
        auto split = getScans(std::move(rest), uint8_t{0x02}, 0x03, Device::baseTrimBytes(), searched,
                              [](const auto&) {}, &open);
        runs.insert(runs.end(), split.droppedRuns.begin(), split.droppedRuns.end());
        // The rest was moved into the call, so it has to be put back before the next arrival is
        // appended.
        rest = std::move(split.rest);
    }
    EXPECT_EQ(runs, GetParam().runs);
    EXPECT_EQ(open, GetParam().open);
}

// An end byte counts towards the run it closes: in ARunOverArrivals "a", "b", 0x03 and "c" make 4.
// The literals are split after \x02 because a hex escape would otherwise take in the digit that
// follows.
INSTANTIATE_TEST_SUITE_P(
    Table, GetScansDropped,
    ::testing::Values(DroppedCase{"BeforeTheStartByte", {"ab\x02" "1\x03"}, {2}, 0},
                      DroppedCase{"AFrameWithoutStartByte", {"xy\x03", "\x02" "1\x03"}, {3}, 0},
                      DroppedCase{"ARunOverArrivals", {"a", "b\x03" "c", "\x02" "1\x03"}, {4}, 0},
                      DroppedCase{"TwoRunsInOneArrival", {"a\x02" "1\x03" "b\x02" "2\x03"}, {1, 1}, 0},
                      DroppedCase{"LineEndsBetweenFramesAreNoRun", {"\x02" "1\x03\r\n\x02" "2\x03", "\r\n\x03"}, {}, 0},
                      DroppedCase{"AnUnendedRunStaysOpen", {"\x02" "1\x03", "zz\x03"}, {}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovo
