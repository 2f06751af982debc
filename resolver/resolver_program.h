#pragma once

namespace Tesselink::Linux::Resolver {

// The whole run of TesselinkASRResolver: checks the arguments, binds to the
// parent, answers on standard output and returns the exit code. Writes nothing
// to standard error.
[[nodiscard]] int run_resolver(int argc, const char* const* argv);

// Exit code and reply of the proxy question for an accepted URL, from the
// given environment (exposed for fuzzing; run_resolver calls it).
struct ProxyAnswer {
    int exit_code;
    bool written;  // a block was handed to write_reply
};
[[nodiscard]] ProxyAnswer answer_proxy_question(const char* url);

}  // namespace Tesselink::Linux::Resolver
