/*
 * Compares AES-128 encryption in CBC mode with known OpenSSL output, then covers the failure
 * paths, the padded sizes and the calls that work on bare blocks. Two tables feed the
 * parameterized tests, one row per case, while the single tests build their own input. The
 * constants at namespace scope are shared by tables and tests and are initialised in the order
 * they are defined. A constant must therefore stand above any other that is computed from it, as
 * the key does for the bad-padding block, which is encrypted before main starts.
 */
#include "Kx/CarrowinFoundation/AES128.hpp"

#include "Kx/CarrowinFoundation/Tests/KxLogCapture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace carrowin {
namespace {

using platform::Data;

const Data key = Data::fromHex("000102030405060708090a0b0c0d0e0f");
const Data iv = Data::fromHex("f0e0d0c0b0a090807060504030201000");

struct Vector {
    const char* name;
    std::string plaintext;
    // Absent is a case of its own: the call gets no vector, and the row's ciphertext then comes
    // from 16 zero bytes.
    std::optional<Data> iv;
    const char* ciphertextHex;
};

// Expected bytes from `openssl enc -aes-128-cbc -K <key> -iv <iv>`.
const Vector vectors[] = {
    {"empty", "", iv, "6431995611c0a30f53df1710cfc3eb76"},
    {"threeBytes", "abc", iv, "0db576f4dedee8a11f0253422b9f3e3f"},
    {"oneBlock", "0123456789abcdef", iv, "88c75281d5a69df422751c7f6bd7d57add55166408a1cd14ddb57b69e6e26253"},
    {"blockAndOne", "0123456789abcdefg", iv, "88c75281d5a69df422751c7f6bd7d57a45b674e2de62fb8019dfd3815a2f6dbd"},
    {"absentVector", "abc", std::nullopt, "b08b1f809a035064420d1d754022ab55"},
};

class AES128Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(AES128Vectors, MatchOpenSslAndRoundTrip) {
    const auto& vector = GetParam();
    const Data plaintext = Data::fromString(vector.plaintext);
    auto ciphertext = AES128::encrypt(plaintext, key, vector.iv);
    // Stops here on failure, because the next lines dereference the result.
    ASSERT_TRUE(ciphertext);
    // Both sides go through hexString(), so a mismatch prints as readable hex and the letter case
    // used in the table does not matter.
    EXPECT_EQ(ciphertext->hexString(), Data::fromHex(vector.ciphertextHex).hexString());
    EXPECT_EQ(AES128::decrypt(*ciphertext, key, vector.iv), plaintext);
}

// The row name becomes part of the test name, so it has to be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, AES128Vectors, ::testing::ValuesIn(vectors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AES128, AbsentAndZeroVectorAreTheSame) {
    const Data zero(std::vector<uint8_t>(16, 0));
    const Data plaintext = Data::fromString("interchangeable");
    auto withAbsent = AES128::encrypt(plaintext, key);
    auto withZero = AES128::encrypt(plaintext, key, zero);
    ASSERT_TRUE(withAbsent);
    EXPECT_EQ(withAbsent, withZero);
    // The two are crossed on purpose: what was encrypted without a vector is decrypted with zeros,
    // and the other way round.
    EXPECT_EQ(AES128::decrypt(*withAbsent, key, zero), plaintext);
    EXPECT_EQ(AES128::decrypt(*withZero, key), plaintext);
}

struct Failure {
    const char* name;
    bool encrypting;
    Data key;
    std::optional<Data> iv;
    Data input;
    // A fragment looked for anywhere in the captured log, not a whole line.
    const char* logLine;
};

class AES128Failures : public ::testing::TestWithParam<Failure> {};

TEST_P(AES128Failures, GiveAbsentAndLogTheReason) {
    // Created before the call, so that what the call logs is captured.
    testing::KxLogCapture log;
    const auto& failure = GetParam();
    auto result = failure.encrypting ? AES128::encrypt(failure.input, failure.key, failure.iv)
                                     : AES128::decrypt(failure.input, failure.key, failure.iv);
    EXPECT_EQ(result, std::nullopt);
    const std::string text = log.text();
    EXPECT_NE(text.find(failure.logLine), std::string::npos) << text;
    // The log must also name the operation that failed, so an error reported under the other
    // direction does not pass.
    EXPECT_NE(text.find(failure.encrypting ? "encrypt(data:key:iv:)" : "decrypt(data:key:iv:)"), std::string::npos)
        << text;
}

const Data key15 = Data::fromHex("000102030405060708090a0b0c0d0e");
const Data key17 = Data::fromHex("000102030405060708090a0b0c0d0e0f10");
const Data iv8 = Data::fromHex("0001020304050607");
// One block whose last byte, once decrypted, is no valid padding.
const Data badPadding = *AES128::encrypt(Data::fromHex("00112233445566778899aabbccddeeff"), key) ;

// keyCheckedFirst has a wrong key and a wrong vector, and only the key may be reported. badPadding
// keeps the first 16 of 32 ciphertext bytes, which drops the padding block; the last decrypted
// byte is then ff, or 255, while a padding length lies between 1 and 16.
INSTANTIATE_TEST_SUITE_P(
    Table, AES128Failures,
    ::testing::Values(
        Failure{"shortKey", true, key15, std::nullopt, Data{1}, "encrypt failed: Bad key length"},
        Failure{"longKey", false, key17, std::nullopt, Data(std::vector<uint8_t>(16)), "decrypt failed: Bad key length"},
        Failure{"emptyKey", true, Data(), std::nullopt, Data{1}, "encrypt failed: Bad key length"},
        Failure{"shortVector", true, key, iv8, Data{1}, "encrypt failed: Bad iv length"},
        Failure{"keyCheckedFirst", true, key17, iv8, Data{1}, "encrypt failed: Bad key length"},
        Failure{"badPadding", false, key, std::nullopt, badPadding.subdata(0, 16), "decrypt failed: Decode error"},
        Failure{"partialBlock", false, key, std::nullopt, Data{1, 2, 3}, "decrypt failed: Alignment error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AES128, OutputSizesFollowThePadding) {
    // Padding adds 1 to 16 bytes and is never left out: 31 bytes gain one and give 32, but 16
    // bytes gain a whole block and also give 32.
    for (auto [inputSize, outputSize] : {std::pair{0, 16}, {16, 32}, {17, 32}, {31, 32}}) {
        auto ciphertext = AES128::encrypt(Data(std::vector<uint8_t>(static_cast<size_t>(inputSize), 7)), key);
        ASSERT_TRUE(ciphertext);
        EXPECT_EQ(ciphertext->size(), static_cast<size_t>(outputSize)) << inputSize;
    }
}

TEST(AES128, WholeBlocksGoWithoutPadding) {
    // The FIPS-197 example: one block under a zero vector is the bare cipher.
    const Data fipsKey = Data::fromHex("000102030405060708090a0b0c0d0e0f");
    const Data plain = Data::fromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(AES128::encryptBlocks(plain, fipsKey), Data::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    const Data two = plain + plain;
    // The 8-byte vector joined to itself makes the 16 bytes a vector needs.
    const auto chained = AES128::encryptBlocks(two, fipsKey, iv8 + iv8);
    ASSERT_TRUE(chained);
    // Two blocks in, two blocks out: the padded call would give 48 bytes here.
    EXPECT_EQ(chained->size(), 32u);
    EXPECT_EQ(AES128::decryptBlocks(*chained, fipsKey, iv8 + iv8), two);
    // Without padding the input must be a multiple of 16 bytes, so 15 and 17 both give an absent
    // result.
    EXPECT_FALSE(AES128::encryptBlocks(Data(std::vector<uint8_t>(15, 1)), fipsKey));
    EXPECT_FALSE(AES128::decryptBlocks(Data(std::vector<uint8_t>(17, 1)), fipsKey));
}

} // namespace
} // namespace carrowin
