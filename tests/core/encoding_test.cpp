#include "core/reading/encoding.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <random>
#include <set>
#include <thread>

#include "core/reading/encoding_services.h"
#include "core/reading/preamble.h"
#include "core/types/choices.h"

namespace gridlark {
namespace {

std::string nfc(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    std::string out;
    n->normalize(icu::UnicodeString::fromUTF8(utf8), status).toUTF8String(out);
    return out;
}

// A sample each code page of the table can represent: ASCII plus its own script.
std::string sampleFor(int codePage) {
    const std::string ascii = "Hello, \"world\" 123;\t";
    switch (codePage) {
        case 20127: return ascii;
        case 1250: return ascii + "\xC5\x81\xC3\xB3\x64\xC5\xBA P\xC5\x99\xC3\xAD\x6C\x69\xC5\xA1";  // Łódź Příliš
        case 1251: return ascii + "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";                // Привет
        case 1252: return ascii + "caf\xC3\xA9 \xE2\x82\xAC";                                        // café €
        case 1253: return ascii + "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC";
        case 1254: return ascii + "\xC4\xB0stanbul \xC4\x9F";                            // İstanbul ğ
        case 1255: return ascii + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";                    // שלום
        case 1256: return ascii + "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7";            // مرحبا
        case 1257: return ascii + "R\xC4\xAB\x67\x61 \xC4\x85\xC5\xBE";                  // Rīga ąž
        case 1258: return ascii + "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xC4\x91\xC3\xA2u";  // Tiếng Việt đâu
        case 437:
        case 850: return ascii + "caf\xC3\xA9 \xC3\x91";  // café Ñ
        case 874: return ascii + "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2";
        case 932: return ascii + "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
        case 936: return ascii + "\xE4\xB8\xAD\xE6\x96\x87\xE6\x96\x87\xE6\x9C\xAC";  // 中文文本
        case 949: return ascii + "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";              // 한국어
        case 950: return ascii + "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87";  // 繁體中文
        case 28591: return ascii + "caf\xC3\xA9 \xC3\xBF";
        case 10082: return ascii + "\xC4\x8C\xC4\x87\xC5\xBE\xC5\xA1\xC4\x91 \xC5\xBD\xC5\xA0";  // Čćžšđ ŽŠ
        default:                                                                                 // every Unicode form
            return ascii + "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    }
}

TEST(Encoding, EveryTableCodePageRoundTripsItsSample) {
    std::set<int> seen;
    for (const EncodingRow& row : kEncodingTable) {
        if (!seen.insert(row.codePage).second) continue;
        SCOPED_TRACE(row.codePage);
        const Encoding* enc = encodingForCodePage(row.codePage);
        ASSERT_NE(enc, nullptr);
        const std::string sample = sampleFor(row.codePage);
        std::string bytes;
        enc->encode(sample, bytes);
        EXPECT_EQ(bytes.find('?'), std::string::npos) << "unrepresentable character";
        std::string back;
        ASSERT_TRUE(enc->decode(bytes, back));
        EXPECT_EQ(nfc(back), sample);
        std::string again;
        enc->encode(back, again);
        EXPECT_EQ(again, bytes);
    }
}

// UTF-16 is written sixteen ASCII characters at a time and character by character elsewhere:
// texts with runs of every length around that, characters of every UTF-8 length and invalid
// bytes (read as Windows-1252) give the same characters back, big-endian the swapped bytes.
TEST(Encoding, Utf16WritesRunsAndSingleCharacters) {
    const std::string pieces[] = {"a",        "0123456789abcde", "0123456789abcdef", "0123456789abcdefg",
                                  "\xC3\xA9", "\xE1\xBB\x87",    "\xF0\x9F\x98\x80", "\x7F"};
    const Encoding& le = cachedEncoding(kCodePageUtf16LE);
    const Encoding& be = cachedEncoding(kCodePageUtf16BE);
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        for (std::size_t j = 0; j < std::size(pieces); ++j) {
            const std::string text = pieces[i] + pieces[j] + pieces[(i + j) % std::size(pieces)] + pieces[i];
            SCOPED_TRACE(text);
            std::string little = "kept", big;
            le.encode(text, little);
            ASSERT_EQ(little.substr(0, 4), "kept");  // appended to what was there
            little.erase(0, 4);
            be.encode(text, big);
            std::string back;
            ASSERT_TRUE(le.decode(little, back));
            EXPECT_EQ(back, text);
            ASSERT_EQ(big.size(), little.size());
            for (std::size_t k = 0; k + 1 < big.size(); k += 2) {
                ASSERT_EQ(big[k], little[k + 1]);
                ASSERT_EQ(big[k + 1], little[k]);
            }
        }
    }
    std::string fallback;
    le.encode("caf\xE9 0123456789abcdef", fallback);  // Windows-1252 é
    std::string back;
    ASSERT_TRUE(le.decode(fallback, back));
    EXPECT_EQ(back, "caf\xC3\xA9 0123456789abcdef");
}

TEST(Encoding, KnownBytes) {
    const struct {
        int codePage;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {932, "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},  // Shift-JIS 日本語
        {936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},                      // GBK 中文
        {950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},                      // Big5 中文
        {949, "\xC7\xD1\xB1\xB9\xBE\xEE", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},  // 한국어
        {10082, "\xC8\xE6\xBE\xB9\xF0\xAE\xA9", "\xC4\x8C\xC4\x87\xC5\xBE\xC5\xA1\xC4\x91\xC5\xBD\xC5\xA0"},
        {65000, "Hi Mom -+Jjo--!", "Hi Mom -\xE2\x98\xBA-!"},  // UTF-7
        {1258, "Ti\xEA\xECng", "Ti\xC3\xAA\xCC\x81ng"},        // Windows-1258: ê + combining acute
        {437, "\x1A\x7F\x82", "\x1A\x7F\xC3\xA9"},             // control bytes stay themselves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        std::string out;
        ASSERT_TRUE(cachedEncoding(c.codePage).decode(c.bytes, out));
        EXPECT_EQ(out, c.utf8);
    }
    // Vietnamese written from precomposed text: base letters and the code page's combining marks.
    std::string bytes;
    cachedEncoding(1258).encode("Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", bytes);
    EXPECT_EQ(bytes, "Ti\xEA\xECng Vi\xEA\xF2t");
}

TEST(Encoding, InvalidInputIsDetectedAndFallsBackWithoutLoss) {
    const struct {
        int codePage;
        std::string bytes;
    } invalid[] = {
        {kCodePageUtf8, "caf\xE9"},
        {kCodePageUtf8, "\xC0\xAF"},      // overlong
        {kCodePageUtf8, "\xED\xA0\x80"},  // surrogate
        {kCodePageUtf8, "\xE6\x97"},      // cut short
        {20127, "caf\xE9"},
        {932, "\x81"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.bytes);
        std::string out;
        EXPECT_FALSE(cachedEncoding(c.codePage).decode(c.bytes, out));
        cachedEncoding(c.codePage).decodeWithFallback(c.bytes, out);
        std::string back;
        cachedEncoding(1252).encode(out, back);
        EXPECT_EQ(back, c.bytes);  // read as Windows-1252, every byte comes back
    }
    // A lone surrogate in UTF-16 or UTF-32 becomes U+FFFD; the text around it stays as it is.
    const struct {
        int codePage;
        std::string bytes;
        const char* text;
    } lone[] = {
        {kCodePageUtf16LE, std::string("\x00\xD8", 2), "\xEF\xBF\xBD"},
        {kCodePageUtf16LE,
         std::string("a\0\x00\xDC"
                     "b\0",
                     6),
         "a\xEF\xBF\xBD"
         "b"},
        {kCodePageUtf16BE, std::string("\xD8\x00\0a\xD8\x3D\xDE\x00", 8),
         "\xEF\xBF\xBD"
         "a\xF0\x9F\x98\x80"},
        {kCodePageUtf32LE, std::string("\x00\xD8\0\0a\0\0\0", 8),
         "\xEF\xBF\xBD"
         "a"},
        // A unit cut short at the end (an odd last byte) is kept visible the same way.
        {kCodePageUtf16LE, "abc", "\xE6\x89\xA1\xEF\xBF\xBD"},
        {kCodePageUtf16BE, std::string("\0a\0", 3), "a\xEF\xBF\xBD"},
        {kCodePageUtf32LE, std::string("a\0\0\0b\0", 6), "a\xEF\xBF\xBD"},
    };
    for (const auto& c : lone) {
        std::string out;
        EXPECT_TRUE(cachedEncoding(c.codePage).decode(c.bytes, out));
        EXPECT_EQ(out, c.text);
    }
    // Every byte value survives Windows-1252, the five undefined ones included.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string text, back;
    ASSERT_TRUE(cachedEncoding(1252).decode(all, text));
    cachedEncoding(1252).encode(text, back);
    EXPECT_EQ(back, all);
}

// UTF-8 validation against the well-formed byte sequences of the Unicode standard (its table of
// first bytes and the ranges of the second), read one sequence at a time: random texts of ASCII
// runs and characters of every length, some broken (a lone continuation byte, a cut sequence, a
// surrogate, an overlong form, a byte above F4), at every place relative to the validator's
// sixteen-byte blocks.
TEST(Encoding, Utf8ValidationFollowsTheWellFormedSequences) {
    const auto wellFormed = [](std::string_view text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        for (std::size_t i = 0; i < n;) {
            const unsigned c = p[i];
            std::size_t len = 0;
            unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
            if (c < 0x80)
                len = 1;
            else if (c >= 0xC2 && c <= 0xDF)
                len = 2;
            else if (c == 0xE0)
                len = 3, lo = 0xA0;
            else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
                len = 3;
            else if (c == 0xED)
                len = 3, hi = 0x9F;
            else if (c == 0xF0)
                len = 4, lo = 0x90;
            else if (c >= 0xF1 && c <= 0xF3)
                len = 4;
            else if (c == 0xF4)
                len = 4, hi = 0x8F;
            else
                return false;
            if (i + len > n) return false;
            for (std::size_t k = 1; k < len; ++k) {
                const unsigned b = p[i + k];
                if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
            }
            i += len;
        }
        return true;
    };
    const std::vector<std::string> pieces = {
        "a",        "Khách hàng ",  "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xA9",     "0123456789abcdef", "\x80",
        "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF",     "\xF5\x80\x80\x80", "\xEF\xBF\xBF", "\xF4\x90\x80\x80"};
    std::mt19937 random(16);
    int valid = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 20, 'x');                   // shifts the pieces across the block borders
        const int count = 1 + static_cast<int>(random() % 16);  // short texts and lines of a hundred bytes
        for (int k = 0; k < count; ++k) {
            // Mostly well-formed pieces, so that many texts are valid and a broken one is lone.
            const std::size_t piece = random() % 4 ? random() % 6 : random() % pieces.size();
            text += pieces[piece];
        }
        const bool expected = wellFormed(text);
        valid += expected ? 1 : 0;
        ASSERT_EQ(isValidUtf8(text), expected) << testing::PrintToString(text);
    }
    EXPECT_GT(valid, 5000);
    EXPECT_LT(valid, 19000);
}

TEST(Encoding, TextEncodingAndPreambles) {
    EXPECT_EQ(textEncodingOf(nullptr).codePage(), kCodePageUtf8);
    EXPECT_EQ(textEncodingOf(&cachedEncoding(kCodePageAnsi)).codePage(), kCodePageUtf8);
    EXPECT_EQ(textEncodingOf(&cachedEncoding(kCodePageUtf16LE)).codePage(), kCodePageUtf16LE);
    EXPECT_EQ(textEncodingOf(&cachedEncoding(1252)).codePage(), 1252);
    EXPECT_EQ(encodingForCodePage(12345), nullptr);
    EXPECT_EQ(cachedEncoding(12345).codePage(), kCodePageUtf8);
    EXPECT_EQ(cachedEncoding(kCodePageUtf8).preamble().size(), 3u);
    EXPECT_EQ(cachedEncoding(kCodePageUtf16BE).preamble()[0], 0xFE);
    EXPECT_TRUE(cachedEncoding(kCodePageAnsi).preamble().empty());
    EXPECT_TRUE(cachedEncoding(1252).preamble().empty());
}

TEST(Encoding, CachedEncodingIsSafeAcrossThreads) {
    const int codePages[] = {65001, 1252, 932, 1200, 1258, 936, 10082, 65000};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const int cp = codePages[(i + t) % 8];
                const Encoding& enc = cachedEncoding(cp);
                std::string bytes, back;
                enc.encode(sampleFor(cp == 65000 || cp == 1200 ? 0 : cp), bytes);
                if (!enc.decode(bytes, back) || enc.codePage() != cp) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(EncodingServices, IsJSONStream) {
    const struct {
        std::string bytes;
        int mark;
        bool json;
    } cases[] = {
        {"  \r\n[1, {\"a\": 2}]\n\t ", kNoEncoding, true},
        {"{\"a\":1}", kNoEncoding, true},
        {"[1,2", kNoEncoding, false},
        {"{\"a\":[1]]", kNoEncoding, false},
        {"", kNoEncoding, false},
        {"   ", kNoEncoding, false},
        {std::string(255, ' ') + "[1]", kNoEncoding, false},
        {std::string(254, ' ') + "[1]", kNoEncoding, true},
        {"[" + std::string(300, ' '), kNoEncoding, false},
        {"\xEF\xBB\xBF[1]", kCodePageUtf8, true},
        {std::string("\xFF\xFE[\0"
                     "1\0]\0\n\0",
                     10),
         kCodePageUtf16LE, true},
        {"a,b\n1,2", kNoEncoding, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        auto source = MemorySource::view(c.bytes);
        source.seek(c.bytes.size() / 2);
        EXPECT_EQ(isJSONStream(source, c.mark), c.json);
        EXPECT_EQ(source.position(), c.bytes.size() / 2);
    }
}

TEST(EncodingServices, FindAndDetectSeparator) {
    EXPECT_EQ(findSeparator("\"id\";\"n\""), std::optional<std::uint8_t>(';'));
    EXPECT_EQ(findSeparator("a\tb"), std::optional<std::uint8_t>('\t'));
    EXPECT_EQ(findSeparator("a,b,c"), std::nullopt);
    EXPECT_EQ(findSeparator("\"a|b\"|c"), std::optional<std::uint8_t>('|'));
    EXPECT_EQ(findSeparator(""), std::nullopt);

    std::string u16 = "\"\0i\0\"\0|\0x\0";
    u16.assign("\"\0i\0\"\0|\0x\0", 10);
    auto source = MemorySource::view(u16);
    EXPECT_EQ(detectSeparator(source, cachedEncoding(kCodePageUtf16LE)), std::optional<std::uint8_t>('|'));
    EXPECT_EQ(source.position(), 0u);
    auto empty = MemorySource::view("");
    EXPECT_EQ(detectSeparator(empty, cachedEncoding(kCodePageUtf8)), std::nullopt);
}

TEST(EncodingServices, WriteTextToStream) {
    StringSink sink;
    EXPECT_EQ(writeTextToStream(sink, "a\xC3\xA9", cachedEncoding(kCodePageUtf16LE)), 4u);
    EXPECT_EQ(sink.bytes, std::string("a\0\xE9\0", 4));  // no mark
    StringSink latin;
    writeTextToStream(latin, "\xE2\x82\xAC\xE6\x97\xA5", cachedEncoding(1252));
    EXPECT_EQ(latin.bytes, "\x80?");
}

TEST(EncodingServices, ConvertStreamKeepsCharactersWholeAcrossChunks) {
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::string emoji = "\xF0\x9F\x98\x80";
    // UTF-8 source: a 4-byte character straddles the first chunk border, a 3-byte one the second.
    std::string utf8 = std::string(kChunk - 2, 'a') + emoji + std::string(kChunk - 3, 'b') + "\xE6\x97\xA5" + "tail";
    const Encoding& u8 = cachedEncoding(kCodePageUtf8);
    const Encoding& u16 = cachedEncoding(kCodePageUtf16LE);
    auto src = MemorySource::view(utf8);
    StringSink out;
    EXPECT_EQ(convertStream(src, out, u8, u16, 0), utf8.size());
    std::string expected(u16.preamble().begin(), u16.preamble().end());
    u16.encode(utf8, expected);
    EXPECT_EQ(out.bytes, expected);

    // UTF-16 source whose surrogate pair straddles the border, back to UTF-8 (with its mark).
    const std::string text16 = std::string((kChunk - 2) / 2, 'a') + emoji + "z";
    std::string wide;
    u16.encode(text16, wide);
    ASSERT_EQ(wide.substr(kChunk - 2, 2), "\x3D\xD8");  // the high surrogate ends the first chunk
    auto wideSrc = MemorySource::view(wide);
    StringSink narrow;
    convertStream(wideSrc, narrow, u16, u8, 0);
    EXPECT_EQ(narrow.bytes, "\xEF\xBB\xBF" + text16);

    // Shift-JIS through ICU's streaming state: a two-byte character cut by the border.
    const std::string sjis = std::string(kChunk - 1, 'c') + "\x93\xFA" + "end";
    auto sjisSrc = MemorySource::view(sjis);
    StringSink fromSjis;
    convertStream(sjisSrc, fromSjis, cachedEncoding(932), u8, 0);
    EXPECT_EQ(fromSjis.bytes, "\xEF\xBB\xBF" + std::string(kChunk - 1, 'c') + "\xE6\x97\xA5" + "end");

    // A byte limit stops early.
    auto limited = MemorySource::view("abcdef");
    StringSink part;
    EXPECT_EQ(convertStream(limited, part, cachedEncoding(1252), cachedEncoding(1252), 4), 4u);
    EXPECT_EQ(part.bytes, "abcd");
}

}  // namespace
}  // namespace gridlark
