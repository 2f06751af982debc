#include "engine/native_host_engine.h"

#include <cstdio>
#include <string>

#include "engine/category_dictionary_source.h"
#include "engine/daily_phrase_reader.h"
#include "engine/zy_native_session.h"

namespace Tesselink::Linux {

namespace {

constexpr int kCategoryRefused = 2;

void write_line(const char* line) {
    const std::string text = std::string(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::unique_ptr<IInputEngine> create_native_host_engine(
    input_engine::ZyNativeResources resources, input_engine::ZyConfiguration configuration,
    const std::filesystem::path& data_root, std::function<void()> daily_phrases_changed,
    NativeScheduler schedule, std::function<void()> category_dictionaries_ready) {
    auto session =
        std::make_unique<input_engine::ZyNativeSession>(std::move(resources), configuration);
    if (!session->initialize()) return nullptr;

    session->set_category_dictionary_provider(input_engine::make_native_category_dictionary_source(
        data_root / "dict", std::move(schedule), std::move(category_dictionaries_ready)));
    if (session->update_category_dictionaries() == kCategoryRefused)
        write_line("Native Host: initial category dictionary mapping rejected");

    auto reader = std::make_shared<DailyPhraseIpc::CandidateReader>(
        data_root.string(), std::move(daily_phrases_changed));
    session->set_daily_phrase_provider([reader] { return reader->index(); });
    return session;
}

bool set_engine_traditional_output(IInputEngine* engine, bool simplified) {
    auto* session = dynamic_cast<input_engine::ZyNativeSession*>(engine);
    return session && session->set_simplified_output(simplified);
}

}  // namespace Tesselink::Linux
