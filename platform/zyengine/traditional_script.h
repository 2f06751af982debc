#pragma once

// Traditional output: simplified text shown and committed in traditional
// characters through OpenCC's simplified-to-traditional phrase tables. The
// engine keeps working on the simplified form (learning, context, the user
// dictionary); only what leaves the engine is converted.

#include <memory>
#include <string>
#include <string_view>

namespace ZY_W {

class TraditionalScript {
public:
    TraditionalScript();
    ~TraditionalScript();
    TraditionalScript(const TraditionalScript&) = delete;
    TraditionalScript& operator=(const TraditionalScript&) = delete;

    // The traditional form of text. The tables load on first use; when they
    // cannot be loaded the text comes back as it is (one line on stderr, once).
    [[nodiscard]] std::string convert(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ZY_W
