#include "host/engine_dictionary_sealer.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "common/stderr_line.h"
#include "common/thread_signal_stack.h"

namespace Tesselink::Linux {

struct EngineDictionarySealer::Impl {
    std::thread thread;
};

EngineDictionarySealer::EngineDictionarySealer(UserData::SeedSeal seal)
    : impl_(std::make_unique<Impl>()) {
    impl_->thread = start_thread("tl-dict-seal", [seal = std::move(seal)] {
        try {
            UserData::seal_engine_dictionaries(seal);
        } catch (const std::exception& failure) {
            write_stderr_line("Native Host: engine dictionaries not sealed: " +
                              seal.marker.string() + " (" + failure.what() + ")");
        } catch (...) {
            write_stderr_line("Native Host: engine dictionaries not sealed: " +
                              seal.marker.string() + " (unknown failure)");
        }
    });
}

EngineDictionarySealer::~EngineDictionarySealer() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace Tesselink::Linux
