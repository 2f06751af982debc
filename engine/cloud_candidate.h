#pragma once

#include <cstdint>
#include <string>

namespace Tesselink {

// What a cloud query asks for besides its text.
struct CloudCandidateQueryOptions {
    std::string client_tag = "tesselink_input";
    std::string mode = "full";  // "full", or "xiaohe" / "shuangpin" for double pinyin
    bool traditional = false;   // output is in traditional script
    bool pinyin_correction = true;
    std::int32_t count = 5;                 // phrases wanted
    std::string first_candidate;            // the engine's first candidate, UTF-8
    std::int32_t caret = 0;                 // caret position in the input
    std::string scheme_variant = "xiaohe";  // double-pinyin scheme name

    friend bool operator==(const CloudCandidateQueryOptions&,
                           const CloudCandidateQueryOptions&) = default;
};

// One phrase of a cloud answer; `text` is what becomes a candidate.
struct CloudCandidatePhrase {
    std::string text;
    std::string second_text;
    std::string third_text;
    std::int32_t first_value = 0;
    std::int32_t second_value = 0;

    friend bool operator==(const CloudCandidatePhrase&, const CloudCandidatePhrase&) = default;
};

}  // namespace Tesselink

namespace Tesselink::input_engine {

// The current input as a cloud query. An empty text means no query applies.
struct CloudCandidateRequest {
    std::string text;
    CloudCandidateQueryOptions options;
    bool cloud_marked = false;  // one of the first 64 candidates is already a cloud phrase
    bool valid = false;         // the engine completed the request

    // cloud_marked is left out: it describes the candidates, not the question.
    friend bool operator==(const CloudCandidateRequest& a, const CloudCandidateRequest& b) {
        return a.text == b.text && a.options == b.options && a.valid == b.valid;
    }
};

}  // namespace Tesselink::input_engine
