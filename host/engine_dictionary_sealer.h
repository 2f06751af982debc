#pragma once

#include <memory>

#include "host/engine_dictionary_seed.h"

namespace Tesselink::Linux {

// Runs a seeding's seal (UserData::seal_engine_dictionaries) on a thread of
// its own, so that a first start does not wait for the copied dictionaries to
// reach the disk before it serves keys; the engine reads them meanwhile as it
// would anyway. A seal that fails is reported as one line on standard error
// and leaves the next start to compare the copies again. The destructor waits
// for the seal to finish.
class EngineDictionarySealer {
public:
    explicit EngineDictionarySealer(UserData::SeedSeal seal);
    ~EngineDictionarySealer();
    EngineDictionarySealer(const EngineDictionarySealer&) = delete;
    EngineDictionarySealer& operator=(const EngineDictionarySealer&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
