#pragma once

// A ready engine session over the built dictionaries, copied into a private
// directory so that a test may learn and save freely.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/wubi_dictionaries.h"
#include "engine/zy_native_session.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::input_engine::testing {

class SessionTest : public ::testing::Test {
protected:
    // A session with no wubi dictionaries unless the test asks for them.
    std::unique_ptr<ZyNativeSession> make_session(ZyConfiguration configuration = {},
                                                  WubiDictionaryList wubi = {}) {
        ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        resources.user_dictionaries = std::move(wubi);
        return std::make_unique<ZyNativeSession>(std::move(resources), configuration);
    }

    void SetUp() override {
        session = make_session();
        ASSERT_TRUE(session->initialize());
    }

    // Feeds printable keys one by one; each must be consumed.
    static void type(ZyNativeSession& s, std::string_view keys) {
        for (char c : keys) ASSERT_TRUE(s.process_key(static_cast<unsigned char>(c), 0)) << c;
    }
    void type(std::string_view keys) { type(*session, keys); }

    static std::vector<std::string> texts(const CandidateList& list, std::size_t n = 64) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i].text);
        return out;
    }
    static int position_of(const CandidateList& list, const std::string& text) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].text == text) return static_cast<int>(i);
        return -1;
    }

    ZyTest::TestDictionaryDir dictionaries;
    std::unique_ptr<ZyNativeSession> session;
};

}  // namespace Tesselink::input_engine::testing
