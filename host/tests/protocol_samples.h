/*
 * Gives the protocol tests one fixed set of five ids, each as a binary value and as the hex text a
 * line carries, with helpers that build on them. make_request fills a request from the binary ids
 * and ids_field writes the hex ones, so the two describe the same commit only while both forms
 * agree.
 */
#pragma once

#include <string>
#include <string_view>

#include "common/hex128.h"
#include "host/commit_request.h"

// Ids and lines shared by the protocol tests.
namespace Tesselink::Linux::Samples {

inline constexpr Id128 kContext{0x0123456789abcdefull, 0x0011223344556677ull};
inline constexpr Id128 kComposition{0x1000000000000001ull, 0x2000000000000002ull};
inline constexpr Id128 kGeneration{0xfedcba9876543210ull, 0x8899aabbccddeeffull};
inline constexpr Id128 kRequest{0x3000000000000003ull, 0x4000000000000004ull};
inline constexpr Id128 kCommit{0x5000000000000005ull, 0x6000000000000006ull};

// Each text is the id's first word and then its second, 16 lower-case digits each with leading
// zeros kept: 0x0011223344556677 gives "0011223344556677". Change an id above and its text here
// together.
inline constexpr std::string_view kContextHex = "0123456789abcdef0011223344556677";
inline constexpr std::string_view kCompositionHex = "10000000000000012000000000000002";
inline constexpr std::string_view kGenerationHex = "fedcba98765432108899aabbccddeeff";
inline constexpr std::string_view kRequestHex = "30000000000000034000000000000004";
inline constexpr std::string_view kCommitHex = "50000000000000056000000000000006";

// Widens byte by byte without decoding, so it is right for ASCII only; a UTF-8 character of three
// bytes would become three units.
inline std::u16string wide(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

inline std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The defaults suit tests that care only about the text; the five ids are fixed, so two requests
// made here differ in no id.
inline CommitRequest make_request(std::string text, std::uint64_t revision = 7,
                                  std::uint32_t replace_before = 0, bool large = false) {
    CommitRequest request;
    request.context_id = kContext;
    request.composition_id = kComposition;
    request.host_generation = kGeneration;
    request.commit_id = kCommit;
    request.text = std::move(text);
    request.request_id = kRequest;
    request.revision = NativeRevision::from_value(revision);
    request.replace_before = replace_before;
    request.large = large;
    return request;
}

// "<context>:<composition>:<generation>:<request>:<commit>:", the ids as a request line
// writes them.
inline std::string ids_field() {
    std::string out;
    for (std::string_view id :
         {kContextHex, kCompositionHex, kGenerationHex, kRequestHex, kCommitHex}) {
        out += id;
        out += ':';
    }
    return out;
}

}  // namespace Tesselink::Linux::Samples
