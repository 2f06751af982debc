#pragma once

// The interface between the speech program and the offline recogniser library:
// one exported query function that hands out a table of ten entries, and the two
// records the program passes when it opens a session. Both sides include this
// header; every layout below is fixed byte for byte (little-endian, natural
// alignment, 64-bit pointers).

#include <cstddef>
#include <cstdint>

extern "C" {

// Passed to `open`. The two texts are NUL-terminated and live only for the call.
struct OfflineSessionConfig {
    std::uint32_t struct_size;        // 48
    std::uint32_t reserved0;          // 0
    const char* model_path;           // the model folder, native encoding
    std::uint32_t model_path_length;  // bytes, 1 to 4096
    std::uint32_t reserved1;          // 0
    const char* language;             // recognition language tag, "zh-Hans" for example
    std::uint32_t language_length;    // bytes, 1 to 64
    std::uint32_t option_value;       // the library's own meaning
    std::uint32_t option_flag;        // 0 or 1; 1 for a model preload
    std::uint32_t reserved2;          // 0
};

// Passed to `open`; every callback gets `user` first. Callbacks may come from any
// thread, and from inside `open`. `user` stays valid until `close` returns.
struct OfflineSessionCallbacks {
    std::uint32_t struct_size;  // 64
    std::uint32_t reserved;     // 0
    void* user;
    std::uint8_t (*is_punctuation)(void* user, std::uint16_t code_unit);  // 0 or 1
    void (*on_ready)(void* user);
    void (*on_status)(void* user, std::int32_t code, std::int32_t flag, std::uint64_t a,
                      std::uint64_t b, std::uint64_t value);
    void (*on_counters)(void* user, std::uint64_t first, std::uint64_t second);
    void (*on_text)(void* user, const std::uint16_t* units, std::uint32_t unit_count,
                    std::int32_t final_text);
    void (*on_error)(void* user, std::uint32_t kind, std::uint32_t detail);
};

// What the query answers. The program never writes or frees it.
struct OfflineProviderApi {
    std::uint32_t struct_size;   // 96
    std::uint32_t version;       // 1
    std::uint32_t capabilities;  // nonzero when the build contains offline recognition
    std::uint32_t reserved;
    void* (*create_context)();  // null on failure
    void (*destroy_context)(void* context);
    void* (*open)(void* context, const OfflineSessionConfig* config,
                  const OfflineSessionCallbacks* callbacks);  // null on failure
    void (*close)(void* session);
    int (*feed)(void* session, const void* pcm, std::size_t byte_count);  // nonzero: accepted
    void (*finish)(void* session);                                        // no more audio
    void (*cancel)(void* session);
    void (*run)(void* session);  // the session's work, on the calling thread
    void (*release_model)(void* context);
    void (*release_memory)(void* context);
};

// The one exported symbol, `tesselink_offline_query_v1`. Answers the table for
// exactly (1, 96, 48, 64) and the library's own build identity, null otherwise.
using OfflineProviderQuery = const OfflineProviderApi* (*)(std::uint32_t abi_version,
                                                           std::uint32_t api_size,
                                                           std::uint32_t config_size,
                                                           std::uint32_t callbacks_size,
                                                           const char* build);

}  // extern "C"

namespace Tesselink::AsrOffline {

inline constexpr const char* kQuerySymbol = "tesselink_offline_query_v1";
inline constexpr std::uint32_t kAbiVersion = 1;
inline constexpr std::uint32_t kApiSize = 96;
inline constexpr std::uint32_t kConfigSize = 48;
inline constexpr std::uint32_t kCallbacksSize = 64;

// Error kinds the program tells apart; every other kind is a failure to load the
// model or to recognise.
inline constexpr std::uint32_t kErrorNoRecognition = 0;
inline constexpr std::uint32_t kErrorLanguage = 1;
inline constexpr std::uint32_t kErrorModel = 2;

static_assert(sizeof(void*) == 8, "the interface is defined for 64-bit pointers");

static_assert(sizeof(OfflineSessionConfig) == kConfigSize);
static_assert(offsetof(OfflineSessionConfig, struct_size) == 0);
static_assert(offsetof(OfflineSessionConfig, reserved0) == 4);
static_assert(offsetof(OfflineSessionConfig, model_path) == 8);
static_assert(offsetof(OfflineSessionConfig, model_path_length) == 16);
static_assert(offsetof(OfflineSessionConfig, reserved1) == 20);
static_assert(offsetof(OfflineSessionConfig, language) == 24);
static_assert(offsetof(OfflineSessionConfig, language_length) == 32);
static_assert(offsetof(OfflineSessionConfig, option_value) == 36);
static_assert(offsetof(OfflineSessionConfig, option_flag) == 40);
static_assert(offsetof(OfflineSessionConfig, reserved2) == 44);

static_assert(sizeof(OfflineSessionCallbacks) == kCallbacksSize);
static_assert(offsetof(OfflineSessionCallbacks, struct_size) == 0);
static_assert(offsetof(OfflineSessionCallbacks, reserved) == 4);
static_assert(offsetof(OfflineSessionCallbacks, user) == 8);
static_assert(offsetof(OfflineSessionCallbacks, is_punctuation) == 16);
static_assert(offsetof(OfflineSessionCallbacks, on_ready) == 24);
static_assert(offsetof(OfflineSessionCallbacks, on_status) == 32);
static_assert(offsetof(OfflineSessionCallbacks, on_counters) == 40);
static_assert(offsetof(OfflineSessionCallbacks, on_text) == 48);
static_assert(offsetof(OfflineSessionCallbacks, on_error) == 56);

static_assert(sizeof(OfflineProviderApi) == kApiSize);
static_assert(offsetof(OfflineProviderApi, struct_size) == 0);
static_assert(offsetof(OfflineProviderApi, version) == 4);
static_assert(offsetof(OfflineProviderApi, capabilities) == 8);
static_assert(offsetof(OfflineProviderApi, reserved) == 12);
static_assert(offsetof(OfflineProviderApi, create_context) == 16);
static_assert(offsetof(OfflineProviderApi, destroy_context) == 24);
static_assert(offsetof(OfflineProviderApi, open) == 32);
static_assert(offsetof(OfflineProviderApi, close) == 40);
static_assert(offsetof(OfflineProviderApi, feed) == 48);
static_assert(offsetof(OfflineProviderApi, finish) == 56);
static_assert(offsetof(OfflineProviderApi, cancel) == 64);
static_assert(offsetof(OfflineProviderApi, run) == 72);
static_assert(offsetof(OfflineProviderApi, release_model) == 80);
static_assert(offsetof(OfflineProviderApi, release_memory) == 88);

}  // namespace Tesselink::AsrOffline
