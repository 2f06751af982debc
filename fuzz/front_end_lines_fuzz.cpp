/*
 * Plays a front end against one long-lived runtime and engine, and aborts on a wrong number of key
 * answers or an unreadable outgoing line. Each input reconnects, repeats the handshake and sends
 * its pieces one at a time; what the runtime sends is collected in the harness and checked before
 * the next piece. The entry point keeps its own copy of the bound context and the last key
 * sequence to work out how many answers are due. Engine and clock carry over from one input to the
 * next.
 */
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/fields.h"
#include "common/hex128.h"
#include "common/number_text.h"
#include "engine/native_host_engine.h"
#include "fuzz/fuzz_input.h"
#include "host/commit_request.h"
#include "host/key_transaction.h"
#include "host/native_host_runtime.h"

// Arbitrary front-end lines, one per "\n"-separated piece of the input, handed to the
// runtime over the real engine after a handshake and a bound input context. Every new
// key transaction gets exactly one answer, nothing else answers a key, and every line
// the runtime sends reads back with the protocol's own parsers.
namespace {

using namespace Tesselink::Linux;

// A key line has to carry this generation before the entry point expects an answer to it.
constexpr Id128 kGeneration{0x1234, 0x5678};
// The same id as the hex digits in kBind; the two must change together.
constexpr Id128 kContext{0xaa, 0xbb};
constexpr std::u16string_view kHello = u"NATIVE_HELLO:1:0123456789abcdef00000000000000ff";
constexpr std::u16string_view kBind = u"INPUT_CONTEXT:00000000000000aa00000000000000bb";
// Text after the 64th line of an input is ignored.
constexpr std::size_t kMaxLines = 64;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "front_end_lines: %s\n", what);
    std::abort();
}

// The engine's dictionaries, in a private directory so that learning never touches the
// build's copies: system files linked, user files copied.
std::filesystem::path private_dictionaries() {
    // The environment variable overrides the directory compiled in through the macro.
    const char* configured = std::getenv("TESSELINK_FUZZ_DICT_DIR");
    const std::filesystem::path source = configured ? configured : TESSELINK_FUZZ_DICT_DIR;
    // mkdtemp writes the final name into this buffer, so it must be a modifiable array.
    char pattern[] = "/tmp/front-end-lines-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("cannot make the dictionary directory");
    const std::filesystem::path dir = pattern;
    for (const auto& entry : std::filesystem::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        // These files are copied because a write through a link would change the source directory.
        if (name.find("user") != std::string::npos || name.starts_with("website") ||
            name.starts_with("mail")) {
            std::filesystem::copy_file(entry.path(), dir / name);
        } else {
            // The link stores the entry's path as given, so the source directory has to be
            // absolute to resolve from the new place.
            std::filesystem::create_symlink(entry.path(), dir / name);
        }
    }
    return dir;
}

// Global because an atexit handler takes no arguments.
std::filesystem::path g_dictionaries;

void remove_dictionaries() {
    // With an error code remove_all reports a failed removal without a filesystem exception, which
    // must not escape an exit handler.
    std::error_code ignored;
    std::filesystem::remove_all(g_dictionaries, ignored);
}

void check_key_result(std::u16string_view line) {
    const bool large = line.starts_with(u"KEY_RESULT2:");
    const auto fields = split_fields(line, 6);
    if (!fields || fields->size() != 5) fail("key result fields");
    const auto sequence = parse_unsigned_utf16((*fields)[1], 10);
    if (!sequence || *sequence == 0 || !parse_hex128((*fields)[2])) fail("key result ids");
    const std::u16string_view status = (*fields)[3];
    if (status != u"0" && status != u"1" && status != u"2" && status != u"3") {
        fail("key result status");
    }
    const auto payload = base64_decode((*fields)[4], kLargeRequestLineBytes);
    if (!payload) fail("key result payload");
    // Status 2 needs a payload; the other statuses may carry one, and it is then checked in the
    // same way.
    if (status == u"2" && payload->empty()) fail("status 2 without its request");
    if (payload->empty()) {
        if (large) fail("large key result without a request");
        return;
    }
    const auto request = parse_commit_request(widen(*payload));
    // The tag and the request inside must agree on the large form: KEY_RESULT2 goes with large,
    // KEY_RESULT without.
    if (!request || request->large != large) fail("key result request");
    if (request->host_generation != kGeneration) fail("key result generation");
}

void check_line(std::u16string_view line) {
    if (line.starts_with(u"KEY_RESULT:") || line.starts_with(u"KEY_RESULT2:")) {
        check_key_result(line);
    } else if (line.starts_with(u"COMMIT_REQUEST")) {
        if (!parse_commit_request(line)) fail("commit request");
    } else if (line.starts_with(u"COMMIT_BARRIER")) {
        if (!parse_commit_barrier(line)) fail("commit barrier");
    } else if (line.starts_with(u"CANDIDATE_SNAPSHOT:")) {
        const auto fields = split_fields(line);
        // A snapshot has 21 fixed fields and then three per candidate, the text first: two
        // candidates need 27 fields, with texts at 21 and 24.
        if (fields.size() < 21 || !parse_canonical_hex128(fields[3]) ||
            !parse_canonical_hex128(fields[4]) || !base64_decode(fields[13], kNoByteLimit)) {
            fail("candidate snapshot");
        }
        const auto count = parse_unsigned_utf16(fields[19], 10);
        if (!count || fields.size() < 21 + 3 * *count) fail("candidate snapshot count");
        for (std::size_t i = 0; i < *count; ++i) {
            if (!base64_decode(fields[21 + 3 * i], kNoByteLimit)) fail("candidate text");
        }
    } else if (line.starts_with(u"CANDIDATE_PREEDIT:")) {
        const auto fields = split_fields(line);
        if (fields.size() != 7 || !base64_decode(fields[5], kNoByteLimit)) fail("preedit");
    } else if (!line.starts_with(u"CANDIDATE_STATE:") && !line.starts_with(u"CANDIDATE_LAYOUT:") &&
               !line.starts_with(u"NATIVE_READY:1:") && !line.starts_with(u"NATIVE_CAPS_ACK:") &&
               line != u"NATIVE_PONG" && line != u"ENGLISH_MODE:0" && line != u"ENGLISH_MODE:1" &&
               !line.starts_with(u"SPEECH_BINDINGS:")) {
        // The kinds in the condition above pass on their prefix or exact text alone. A new kind of
        // outgoing line has to be added to this chain or it fails here.
        fail("a line of no known kind");
    }
}

// The callbacks capture this, so the object must stay where it was built. The runtime is declared
// after the vector and so destroyed before it, which keeps the vector valid for any late line.
struct Harness {
    std::vector<std::u16string> sent;
    std::unique_ptr<NativeHostRuntime> runtime;
    // Simulated time, advanced 10 ms per line and never reset, so it does not run backwards
    // between inputs.
    std::int64_t now_ns = 1'000'000'000;

    Harness() {
        g_dictionaries = private_dictionaries();
        // Registered before the static harness is complete, so at exit the harness is destroyed
        // first and the directory removed after it.
        std::atexit(remove_dictionaries);
        Tesselink::input_engine::ZyNativeResources resources;
        resources.dictionary_directory = g_dictionaries.string();
        Tesselink::Engine::NativeHostEngine engine = Tesselink::Linux::make_native_engine_session(
            std::move(resources), Tesselink::input_engine::ZyConfiguration{});
        if (!engine.engine->initialize()) fail("the engine did not start");
        NativeHostRuntime::Options options;
        options.steady_now = [this] { return now_ns; };
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                sent.emplace_back(line);
                return true;
            },
            std::move(options));
    }
};

Harness& harness() {
    static Harness made;
    return made;
}

}  // namespace

// The engine loads its dictionaries and model once, before the first input, so
// that load is not charged to an input's time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& harness = ::harness();
    INativeFrontEndLinePort& runtime = harness.runtime->front_end_lines();
    // The runtime outlives the input, so the previous connection is ended before a new one begins.
    runtime.disconnect();
    runtime.connect(harness.now_ns);
    if (!runtime.handle_line(kHello, harness.now_ns) ||
        !runtime.handle_line(kBind, harness.now_ns)) {
        fail("the handshake failed");
    }

    // Expected state, kept apart from the runtime's own: the bound context and the highest key
    // sequence seen in it.
    Id128 context = kContext;
    std::uint64_t last = 0;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last piece still counts: an empty input sends one
    // empty line, and "a\n" sends "a" and then an empty one.
    for (std::size_t lines = 0; start <= size && lines < kMaxLines; ++lines) {
        std::size_t end = start;
        while (end < size && data[end] != '\n') ++end;
        // Splitting comes before decoding, so a newline byte inside an FF escape still ends the
        // line.
        const std::u16string line = fuzz_units(data + start, end - start);
        start = end + 1;
        harness.now_ns += 10'000'000;
        // Cleared for each line so that answers are counted against that line alone, those sent by
        // tick included. Replies to the handshake are dropped here too.
        harness.sent.clear();
        (void)runtime.handle_line(line, harness.now_ns);
        (void)runtime.tick(harness.now_ns);

        std::size_t answers = 0;
        for (const auto& out : harness.sent) {
            check_line(out);
            if (out.starts_with(u"KEY_RESULT")) ++answers;
        }
        // The prefix has 14 units and the id 32 digits, together 46. Binding the same id again
        // keeps the last sequence.
        if (line.starts_with(u"INPUT_CONTEXT:") && line.size() == 46) {
            if (const auto id = parse_hex128(std::u16string_view(line).substr(14));
                id && *id != context) {
                context = *id;
                last = 0;
            }
        }
        const auto key = line.starts_with(u"KEY_TXN:") ? parse_key_transaction(line) : std::nullopt;
        // A malformed key line or one of another generation must stay unanswered.
        if (!key || key->host_generation != kGeneration) {
            if (answers != 0) fail("an answer to no key transaction");
            continue;
        }
        // A key transaction can itself move to another context, where sequences start over.
        if (key->context_id != context) {
            context = key->context_id;
            last = 0;
        }
        // With last at 5, sequence 6 or 9 needs exactly one answer, 5 may get one or none, and 4
        // must get none.
        if (key->sequence > last) {
            if (answers != 1) fail("a new key transaction without exactly one answer");
            last = key->sequence;
        } else if (key->sequence == last) {
            if (answers > 1) fail("a repeated key transaction answered twice");
        } else if (answers != 0) {
            fail("an answer to a stale key transaction");
        }
    }
    return 0;
}
