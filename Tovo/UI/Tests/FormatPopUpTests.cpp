/*
 * Checks the mapping between a pop-up's positions and a list of scan formats. The same list has to
 * be passed to fill, show and selected, because a position means something only relative to it.
 */
#include "Tovo/UI/DeviceViewControllers/FormatPopUp.hpp"

#include "Kx/UI/Tests/QtTestMain.hpp"

#include <QComboBox>
#include <QStringList>

#include <gtest/gtest.h>

namespace tovo {
namespace format_pop_up_tests {
namespace {

class FormatPopUpTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is made.
    void SetUp() override { testApplication(); }
};

TEST_F(FormatPopUpTest, TheUhfListReadsAsTheSixFormatTitlesInOrder) {
    QComboBox popup;
    FormatPopUp::fill(popup, FormatPopUp::uhfFormats());
    QStringList titles;
    for (int i = 0; i < popup.count(); ++i) titles << popup.itemText(i);
    EXPECT_EQ(titles, (QStringList{"OFF", "HEX", "HEX (lowercase)", "ASCII", "DEC", "DEC BYTEWISE"}));
}

TEST_F(FormatPopUpTest, AFormatTheListLacksShowsOffAndReadsBackAsOff) {
    QComboBox popup;
    FormatPopUp::fill(popup, FormatPopUp::uhfFormats());
    FormatPopUp::show(popup, FormatPopUp::uhfFormats(), ScanDataFormat::ascii);
    EXPECT_EQ(popup.currentIndex(), 3);
    EXPECT_EQ(FormatPopUp::selected(popup, FormatPopUp::uhfFormats()), ScanDataFormat::ascii);
    // NDEF is not in the UHF list, so the pop-up falls back to position 0, and reading it gives
    // off rather than NDEF.
    FormatPopUp::show(popup, FormatPopUp::uhfFormats(), ScanDataFormat::ndef);
    EXPECT_EQ(popup.currentIndex(), 0);
    EXPECT_EQ(FormatPopUp::selected(popup, FormatPopUp::uhfFormats()), ScanDataFormat::off);
}

TEST_F(FormatPopUpTest, RefillingDropsTheOldItems) {
    QComboBox popup;
    FormatPopUp::fill(popup, FormatPopUp::uhfFormats());
    // Six items followed by two must leave two; appending would leave eight.
    FormatPopUp::fill(popup, {ScanDataFormat::off, ScanDataFormat::ndef});
    EXPECT_EQ(popup.count(), 2);
}

}  // namespace
}  // namespace format_pop_up_tests
}  // namespace tovo
