// The IInputEngine contract on the engine session and on the engine's test engines.

#include <memory>

#include "engine/native_host_engine.h"
#include "engine/tests/cloud_test_engine.h"
#include "engine/tests/logging_engine.h"
#include "tests/support/input_engine_contract.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Testing {
namespace {

// One private copy of the built dictionaries for every session the suite makes.
const ZyTest::TestDictionaryDir& dictionaries() {
    static const ZyTest::TestDictionaryDir dir;
    return dir;
}

std::unique_ptr<IInputEngine> session() {
    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionaries().path();
    return Linux::make_native_engine_session(std::move(resources), {}).engine;
}

const EngineCase kSession{"session", session};
const EngineCase kCloudTestEngine{
    "cloud_test_engine", [] { return std::make_unique<input_engine::testing::CloudTestEngine>(); }};

INSTANTIATE_TEST_SUITE_P(
    Engines, InputEngineContract,
    ::testing::Values(kSession, kCloudTestEngine,
                      // Never started: the session answers every operation's neutral value.
                      EngineCase{"unstarted_session", session},
                      // Fixed answers over the neutral engine; it keeps no composition.
                      EngineCase{"logging_engine",
                                 [] { return std::make_unique<LoggingEngine>(); }}),
    InputEngineContract::name_of);
INSTANTIATE_TEST_SUITE_P(Engines, ComposingEngineContract,
                         ::testing::Values(kSession, kCloudTestEngine),
                         InputEngineContract::name_of);

}  // namespace
}  // namespace Tesselink::Testing
