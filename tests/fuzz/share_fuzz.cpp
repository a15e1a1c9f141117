// Fuzz target for the HTTP share's request handling: the bytes a client sends, read as request
// heads one after another (request line, path, query, headers), each answered over a small
// table of every column type, its body written out.
//
// Besides crashes and sanitizer reports it checks what must always hold: a head is complete,
// incomplete, malformed or too large, and a complete one used bytes of the input and holds a
// method, a target and an HTTP version; its parameters read without throwing; the answer never
// throws and a streamed body is written whole; a Host that is not this computer's is refused.
//
// Built as a libFuzzer target with clang; with gcc a replay main runs the corpus folders given on
// the command line and a fixed number of generated requests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reading/byte_source.h"
#include "core/share/http_request.h"
#include "core/share/share_request.h"
#include "support/share_fixture.h"
#include "support/table_fixture.h"

namespace {

using namespace gridlark;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "share_fuzz: %s\n", what);
    std::abort();
}

std::shared_ptr<const ShareSource> sampleSource() {
    static const std::shared_ptr<const ShareSource> source = test::shareSourceOf(test::makeTable({
        "name,qty,price,due,ok",
        "pour-over,10,2.5,01/05/2024,true",
        "\xC4\xB0zmir,-5,0.15,12/31/2023,false",
        "Vi\xE1\xBB\x87t,007,,02/29/2024,1",
    }));
    return source;
}

// Whether a Host value is one of this computer's names, with nothing but a port after it.
bool namesThisComputer(std::string_view host) {
    if (host.empty()) return true;
    for (const std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
        if (host.size() < name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const char c = host[i] >= 'A' && host[i] <= 'Z' ? static_cast<char>(host[i] + 32) : host[i];
            same = same && c == name[i];
        }
        if (!same) continue;
        const std::string_view rest = host.substr(name.size());
        if (rest.empty()) return true;
        if (rest.size() > 1 && rest[0] == ':' && rest.find_first_not_of("0123456789", 1) == std::string_view::npos)
            return true;
    }
    return false;
}

long answered = 0;  // requests answered, for the replay's summary

void checkInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (int requests = 0; requests < 8; ++requests) {
        HttpHead head;
        std::size_t used = 0;
        const HeadStatus status = parseHttpHead(bytes, head, used);
        if (status != HeadStatus::complete) return;
        if (used == 0 || used > bytes.size()) fail("a head used no bytes, or more than there are");
        if (head.method.empty() || head.target.empty() || head.version.rfind("HTTP/1.", 0) != 0) {
            fail("a complete head without its request line");
        }
        if (shareHostAllowed(head.host) && !namesThisComputer(head.host))
            fail("a foreign host was taken for this computer");
        ShareQuery query;
        query.path = head.path;
        readShareParameters(head.target, query);
        const ShareResponse response = answerShareRequest(query, sampleSource(), 8081, nullptr);
        if (response.stream) {
            StringSink sink;
            if (!response.stream(sink)) fail("the table's body was not written whole");
        }
        ++answered;
        bytes.remove_prefix(used);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkInput(data, size);
    return 0;
}

#ifdef GRIDLARK_FUZZ_REPLAY
#include <random>

#include "support/fuzz_replay.h"

// Usage: share_fuzz_replay [--random N] [FILE|FOLDER ...]
int main(int argc, char** argv) {
    int files = 0;
    const long randomCount = gridlark::test::replayCorpus(argc, argv, files, checkInput);
    // Generated requests from a fixed random sequence: the pieces of request lines, targets,
    // queries and headers, some repeated at length.
    std::mt19937 rng(20270104);
    static const char* const pieces[] = {"GET ",
                                         "HEAD ",
                                         "POST ",
                                         "/gridlark",
                                         "/GRIDLARK",
                                         "/other",
                                         "?",
                                         "&",
                                         "=",
                                         "d=json",
                                         "data=txt",
                                         "q=",
                                         "1=a",
                                         "2>=5",
                                         "%3D",
                                         "%2",
                                         "%",
                                         "+",
                                         " HTTP/1.1",
                                         " HTTP/1.0",
                                         " HTTP/2",
                                         "\r\n",
                                         "\n",
                                         "Host: ",
                                         "localhost",
                                         ":8081",
                                         "127.0.0.1",
                                         "[::1]",
                                         "evil.example",
                                         "Connection: close",
                                         ":",
                                         " ",
                                         "\t",
                                         "\xC4\xB0",
                                         "#",
                                         "\0"};
    constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
    const auto pieceRun = [&](std::string& bytes, std::size_t parts) {
        for (std::size_t k = 0; k < parts; ++k) {
            const std::size_t i = rng() % kPieces;
            const std::string piece = i + 1 == kPieces ? std::string(1, '\0') : std::string(pieces[i]);
            const std::size_t repeat = rng() % 32 == 0 ? 1 + rng() % 2000 : 1;
            for (std::size_t n = 0; n < repeat; ++n) bytes += piece;
        }
    };
    for (long r = 0; r < randomCount; ++r) {
        std::string bytes;
        // Half the inputs are requests in form (their target, query and headers made of pieces),
        // several of them one after another; the others are pieces alone.
        if (rng() % 2) {
            for (std::size_t n = 1 + rng() % 3; n > 0; --n) {
                bytes += "GET /gridlark?";
                pieceRun(bytes, rng() % 6);
                bytes += rng() % 4 ? " HTTP/1.1\r\nHost: " : " HTTP/1.0\r\nHost: ";
                pieceRun(bytes, rng() % 3);
                bytes += "\r\n";
                pieceRun(bytes, rng() % 4);
                bytes += "\r\n\r\n";
            }
        } else {
            pieceRun(bytes, 1 + rng() % 24);
            if (rng() % 2) bytes += "\r\n\r\n";
        }
        checkInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("share_fuzz_replay: %d files, %ld generated inputs, %ld requests answered, no failure\n", files,
                randomCount, answered);
    return 0;
}
#endif
