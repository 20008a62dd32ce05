/*
 * Drives the reader's secure channel from both ends: the session under test plays the host, while
 * the tests compute the reader's answers with the same MAC and cipher helpers. The first command
 * sends RND_A, its answer brings the UID and RND_B, the second command derives the keys and sends
 * cryptogram and cmac, and a matching rmac opens the channel. After that, wrap and unwrap carry
 * requests and answers, each MAC chained to an earlier one through the session's cmac and rmac.
 * The steps depend on this order. Log lines are captured to check what is reported and that keys
 * stay out of it.
 */
#include "Kx/CarrowinFoundation/AES128.hpp"
#include "Platform/Keychain/MemoryKeychain.hpp"
#include "Tovo/Sources/Internal/KT2/KT2SecureSession.hpp"
#include "Tovo/Sources/Util/TovoLog.hpp"
#include "Tovo/Sources/Util/UnreadableKeyringLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tovo {
namespace kt2_secure_session_tests {
namespace {

using platform::Data;
using kt2::KT2SecureSession;

const Data kt2TestUid = Data::fromHex("0102030405060708");
const Data kt2TestRndA = Data::fromHex("A1A2A3A4A5A6A7A8");
const Data kt2TestRndB = Data::fromHex("1122334455667788");

Data kt2Block(uint8_t fill) { return Data(std::vector<uint8_t>(16, fill)); }

// Values computed once with `openssl enc -aes-128-ecb -nopad` from the
// factory master key and the UID, RND_A and RND_B above.
struct KT2Expected {
    // These hold only for the factory key together with the fixed UID, RND_A and RND_B; changing
    // one of those inputs means computing the values anew.
    Data scbk = Data::fromHex("497F8AA6B637293E31323CA030027425");
    Data senc = Data::fromHex("9C03AD97BBDE56ABE3624C7BEAC9D32F");
    Data smac1 = Data::fromHex("A74FFE9DFEC678DB19866C7B2B440F79");
    Data smac2 = Data::fromHex("A222A21EAD1E7F775B587008254BA9C3");
    Data clientCryptogram = Data::fromHex("68A4583BE7A664943C75820CDF8CBEF3");
    Data cmac = Data::fromHex("305CAFA24976C04C84FDE25E6BA93026");
};

class KT2SecureSessionTest : public ::testing::Test {
protected:
    // The observer is global and captures this fixture, so TearDown has to remove it before the
    // fixture is destroyed.
    void SetUp() override {
        setLogObserver([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { setLogObserver(nullptr); }

    // 2 + 8 + 8 + 16 = 34 bytes: two zero bytes, the UID, RND_B and a filler block.
    Data firstAnswer() const { return Data{0x00, 0x00} + kt2TestUid + kt2TestRndB + kt2Block(0x33); }

    // Brings the session to the open state, answering as the reader would.
    void open() {
        // A failed ASSERT in this helper leaves only the helper, not the test that called it, so
        // later failures in the same test may follow from one here.
        session.authentication1Command();
        ASSERT_TRUE(session.parseAuthentication1CommandResponse(firstAnswer()));
        ASSERT_EQ(session.getAuthentication2Command().size(), 46u);
        // The reader's MAC covers an empty message padded to one block, with the host's cmac as
        // initial vector. The keys and cmac exist only once the second command has been built, so
        // this cannot move up.
        const auto rmac = KT2SecureSession::mac(*session.smac1, *session.smac2, *session.cmac, KT2SecureSession::pad({}));
        ASSERT_TRUE(session.parseAuthentication2CommandResponse(Data{0x00, 0x00} + *rmac));
    }

    std::vector<std::string> lines;
    // An empty keychain yields the factory key, and the random source ignores the requested size
    // and returns the fixed RND_A, which makes keys and commands reproducible.
    KT2SecureSession session{KT2SecureSession::masterKey(*std::make_shared<platform::MemoryKeychain>()),
                             [](size_t) { return kt2TestRndA; }};
};

TEST(KT2SecureSessionKey, AStoredMasterKeyOfTheWrongLengthIsLoggedAndTheFactoryKeyUsed) {
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    // The empty keychain gives the factory key to compare with, and shows that a missing item is
    // not reported.
    platform::MemoryKeychain empty;
    platform::MemoryKeychain mistyped;
    ASSERT_TRUE(mistyped.store(KT2SecureSession::keychainService, KT2SecureSession::masterKeyAccount,
                               Data(std::vector<uint8_t>(15, 0x42))));
    EXPECT_EQ(KT2SecureSession::masterKey(mistyped), KT2SecureSession::masterKey(empty));
    setLogObserver(nullptr);
    const std::string expected = "[tovo] [KT2] Tovo.KT2.SecureChannelMasterKey in the keyring has 15 bytes, not 16";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(expected) != line.npos; }),
              1)
        << "logged once, and not for the keyring without an item";
}

TEST(KT2SecureSessionKey, AKeyringThatCannotBeReadIsLoggedOnceWithItsReasonAndTheFactoryKeyUsed) {
    std::vector<std::string> lines;
    setLogObserver([&lines](std::string_view line) { lines.emplace_back(line); });
    // The record that limits this line to one per start outlives a single test, so it is reset;
    // otherwise an earlier report could suppress the one expected here.
    KT2SecureSession::unreadableKeyringLog().reset();
    platform::MemoryKeychain empty;
    platform::MemoryKeychain locked;
    const Data own = kt2Block(0x42);
    ASSERT_TRUE(locked.store(KT2SecureSession::keychainService, KT2SecureSession::masterKeyAccount, own));
    // Reads fail only from here on, after the item was stored, so the factory key comes back
    // although a valid key of 16 bytes exists.
    locked.setFailingReads(true);
    const Data factory = KT2SecureSession::masterKey(empty);
    EXPECT_EQ(KT2SecureSession::masterKey(locked), factory);
    EXPECT_EQ(KT2SecureSession::masterKey(locked), factory);
    setLogObserver(nullptr);
    const std::string expected =
        "[tovo] [KT2] the keyring cannot be read (The in-memory keychain was told to fail): the factory key is used";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(expected) != line.npos; }),
              1)
        << "once per start, and not for the keyring without an item";
    // Neither the stored key nor the factory key may appear as hex in a log line.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(own.hexString()), std::string::npos) << line;
        EXPECT_EQ(line.find(factory.hexString()), std::string::npos) << line;
    }
}

TEST_F(KT2SecureSessionTest, PaddingEndsInEightyAndFillsTheLastBlock) {
    // Padding adds 0x80 and then zeros up to a multiple of 16, and at least one byte: 0 bytes
    // become 16, 15 become 16, and 16 become 32.
    EXPECT_EQ(KT2SecureSession::pad({}), Data{0x80} + Data(std::vector<uint8_t>(15, 0)));
    const auto fifteen = KT2SecureSession::pad(Data(std::vector<uint8_t>(15, 0x11)));
    EXPECT_EQ(fifteen.size(), 16u);
    EXPECT_EQ(fifteen[15], 0x80);
    EXPECT_EQ(KT2SecureSession::pad(kt2Block(0x11)).size(), 32u);
    // Unpadding drops the trailing zeros and the 0x80 before them. Without that marker, as in 41
    // 01 or a run of zeros, there is no result rather than unchanged data.
    EXPECT_EQ(KT2SecureSession::unpad(Data{0x41, 0x80, 0x00, 0x00}), (Data{0x41}));
    EXPECT_FALSE(KT2SecureSession::unpad(Data{0x41, 0x01}));
    EXPECT_FALSE(KT2SecureSession::unpad(Data{0x00, 0x00}));
}

TEST_F(KT2SecureSessionTest, MacUsesTheFirstKeyForAllButTheLastBlock) {
    const Data key1 = kt2Block(0x01);
    const Data key2 = kt2Block(0x02);
    const Data iv = kt2Block(0x00);
    const auto e = [](const Data& key, const Data& block) { return *KT2SecureSession::encryptBlock(key, block); };
    // With a zero initial vector, a single whole block is just encrypted under key 2; it also
    // shows that whole blocks get no extra padding.
    EXPECT_EQ(KT2SecureSession::mac(key1, key2, iv, kt2Block(0x55)), e(key2, kt2Block(0x55)));
    const Data two = kt2Block(0x55) + kt2Block(0x66);
    // The chain: the first block under key 1, its result XORed into the last under key 2.
    const Data chained = e(key1, kt2Block(0x55));
    Data last = kt2Block(0x66);
    for (size_t i = 0; i < 16; ++i) {
        last[i] = static_cast<uint8_t>(last[i] ^ chained[i]);
    }
    EXPECT_EQ(KT2SecureSession::mac(key1, key2, iv, two), e(key2, last));
    // 17 bytes do not fill two blocks, so mac pads them itself to 32.
    const Data seventeen = Data(std::vector<uint8_t>(17, 0x77));
    EXPECT_EQ(KT2SecureSession::mac(key1, key2, iv, seventeen),
              KT2SecureSession::mac(key1, key2, iv, KT2SecureSession::pad(seventeen)));
}

TEST_F(KT2SecureSessionTest, FirstAnswerMustHoldThirtyFourDataBytes) {
    const Data first = session.authentication1Command();
    // The length byte 14 is 20 in decimal: twelve bytes from A1 to 08 and the eight of RND_A. The
    // closing 00 is not counted.
    const Data wanted = Data::fromHex("FF70076B14A112A010800100810180" "8208") + kt2TestRndA + Data{0x00};
    EXPECT_EQ(first, wanted);
    // The status word must be cut off beforehand: 34 bytes pass, the same bytes with 90 00 are
    // refused. The refusal does not spoil the session, which accepts the right answer next.
    EXPECT_FALSE(session.parseAuthentication1CommandResponse(firstAnswer() + Data{0x90, 0x00}));
    EXPECT_EQ(lines.back(), "[tovo] LENGTH NOT CORRECT (should be 36 bytes)");
    EXPECT_TRUE(session.parseAuthentication1CommandResponse(firstAnswer()));
    EXPECT_EQ(session.uid, kt2TestUid);
    EXPECT_EQ(session.rndb, kt2TestRndB);
}

TEST_F(KT2SecureSessionTest, KeysAndCryptogramMatchTheReferenceCipher) {
    session.authentication1Command();
    ASSERT_TRUE(session.parseAuthentication1CommandResponse(firstAnswer()));
    const Data second = session.getAuthentication2Command();
    const KT2Expected expected;
    EXPECT_EQ(session.scbk, expected.scbk);
    EXPECT_EQ(session.senc, expected.senc);
    EXPECT_EQ(session.smac1, expected.smac1);
    EXPECT_EQ(session.smac2, expected.smac2);
    EXPECT_EQ(session.clientCryptogram, expected.clientCryptogram);
    EXPECT_EQ(session.cmac, expected.cmac);
    // 11 + 16 + 2 + 16 + 1 = 46 bytes, the size that open() also checks. The length byte 28 is 40
    // in decimal and leaves out the first five bytes and the last.
    const Data wanted = Data::fromHex("FF70076B28A126A1248010") + expected.clientCryptogram + Data{0x81, 0x10} +
                        expected.cmac + Data{0x00};
    EXPECT_EQ(second, wanted);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(expected.scbk.hexString()), std::string::npos) << line;
        EXPECT_EQ(line.find(expected.senc.hexString()), std::string::npos) << line;
    }
}

TEST_F(KT2SecureSessionTest, NothingIsDerivedOrWrappedBeforeItsStep) {
    // Without a parsed first answer there is no UID or RND_B to derive from, so the command comes
    // back empty instead of being built from partial data.
    EXPECT_TRUE(session.getAuthentication2Command().empty());
    EXPECT_EQ(lines.back(), "[tovo] RND_B or mUID IS nil!!!");
    EXPECT_FALSE(session.wrap(Data{0x01}));
    EXPECT_TRUE(session.getPacsCommand().empty());
}

TEST_F(KT2SecureSessionTest, AWrongRMacLeavesTheChannelShut) {
    session.authentication1Command();
    ASSERT_TRUE(session.parseAuthentication1CommandResponse(firstAnswer()));
    session.getAuthentication2Command();
    // The length is right and only the MAC differs, so it is the comparison that refuses.
    EXPECT_FALSE(session.parseAuthentication2CommandResponse(Data{0x00, 0x00} + kt2Block(0x01)));
}

TEST_F(KT2SecureSessionTest, RequestsAreWrappedToWholeBlocksAndAMac) {
    open();
    const auto pacs = session.wrap(KT2SecureSession::getPacsRequest());
    ASSERT_TRUE(pacs);
    // 48 bytes are two blocks of ciphertext and a 16-byte MAC. That MAC becomes the session's new
    // cmac, so it has to be compared before the next wrap replaces it.
    EXPECT_EQ(pacs->size(), 48u);
    EXPECT_EQ(session.cmac, pacs->subdata(32, 16));
    const auto terminate = session.wrap(KT2SecureSession::terminateRequest());
    ASSERT_TRUE(terminate);
    // This request fits one block: 16 bytes of ciphertext and 16 of MAC.
    EXPECT_EQ(terminate->size(), 32u);
    // The command puts six more bytes around the 48 wrapped ones.
    EXPECT_EQ(session.getPacsCommand().size(), 54u);
}

TEST_F(KT2SecureSessionTest, AnswersOfTheWrongSizeOrMacAreRefusedWithoutMovingTheChain) {
    open();
    session.wrap(KT2SecureSession::getPacsRequest());
    const auto rmacBefore = session.rmac;
    // 31 bytes are too few for one block and a MAC, 40 are not whole blocks, and 32 zeros have a
    // valid shape but the wrong MAC. Only the last gets as far as the MAC check.
    EXPECT_FALSE(session.unwrap(Data(std::vector<uint8_t>(31, 0))));
    EXPECT_FALSE(session.unwrap(Data(std::vector<uint8_t>(40, 0))));
    EXPECT_FALSE(session.unwrap(Data(std::vector<uint8_t>(32, 0))));
    EXPECT_EQ(lines.back(), "[tovo] MAC isn't correct");
    EXPECT_EQ(session.rmac, rmacBefore);
}

TEST_F(KT2SecureSessionTest, AReaderAnswerUnwrapsToItsContent) {
    open();
    // Wrapping moves cmac to this request's MAC, and the answer below is built on that value.
    session.wrap(KT2SecureSession::getPacsRequest());
    const Data pacs = Data::fromHex("0102030405");
    // The reader's side: five bytes are padded to 16 and encrypted under senc, with the complement
    // of cmac as initial vector. The MAC is then taken over the ciphertext, not the plain content.
    const auto ciphertext =
        carrowin::AES128::encryptBlocks(KT2SecureSession::pad(pacs), *session.senc, KT2SecureSession::complement(*session.cmac));
    const auto rmac = KT2SecureSession::mac(*session.smac1, *session.smac2, *session.cmac, *ciphertext);
    // unwrapResponse takes the two leading bytes as well, whereas unwrap starts at the ciphertext.
    EXPECT_EQ(session.unwrapResponse(Data{0x00, 0x00} + *ciphertext + *rmac), pacs);
    EXPECT_EQ(session.rmac, rmac);
}

TEST_F(KT2SecureSessionTest, TheKeychainsMasterKeyReplacesTheFactoryKey) {
    auto keychain = std::make_shared<platform::MemoryKeychain>();
    const Data own = kt2Block(0x42);
    ASSERT_TRUE(keychain->store(KT2SecureSession::keychainService, KT2SecureSession::masterKeyAccount, own));
    EXPECT_EQ(KT2SecureSession::masterKey(*keychain), own);
}

}  // namespace
}  // namespace kt2_secure_session_tests
}  // namespace tovo
