#pragma once

// What the handwriting tools and the accuracy benchmark share when they measure
// the recogniser on many drawings.

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_signal_stack.h"

namespace Tesselink::Tools::Handwriting {

// The characters a user tries first.
inline const std::vector<std::string> kGoalCharacters = {"一", "二", "三", "十",
                                                         "口", "人", "大", "中"};

// Runs `work(take)` on `workers` threads named `name` and joins them; `take(i)` hands
// each index below `count` to exactly one of them, false once none is left.
template <typename Work>
void share_out(std::size_t count, unsigned workers, const char* name, Work work) {
    std::atomic<std::size_t> next{0};
    const auto take = [&](std::size_t& index) { return (index = next.fetch_add(1)) < count; };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.push_back(Linux::start_thread(name, [&] { work(take); }));
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace Tesselink::Tools::Handwriting
