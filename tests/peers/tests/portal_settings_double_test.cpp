#include "tests/peers/portal_settings_double.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Peers {
namespace {

using namespace std::chrono_literals;

// The double on a private bus, asked by a plain sd-bus client.
class PortalSettingsDoubleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto address =
            start_and_read(daemon_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                                     "--address=unix:path=" + (temp_.path() / "bus").string()});
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
        ASSERT_GE(sd_bus_new(&client_), 0);
        ASSERT_GE(sd_bus_set_address(client_, address_.c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(client_, 1), 0);
        ASSERT_GE(sd_bus_start(client_), 0);
    }
    void TearDown() override {
        double_.reset();
        sd_bus_flush_close_unref(client_);
    }

    // The reply's (namespace, key, 'u' value or -1) triples, or the error name.
    std::vector<std::string> read_all(std::vector<const char*> spaces) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        spaces.push_back(nullptr);
        std::vector<std::string> out;
        EXPECT_GE(sd_bus_message_new_method_call(client_, &call, "org.freedesktop.portal.Desktop",
                                                 "/org/freedesktop/portal/desktop",
                                                 "org.freedesktop.portal.Settings", "ReadAll"),
                  0);
        EXPECT_GE(sd_bus_message_append_strv(call, const_cast<char**>(spaces.data())), 0);
        if (sd_bus_call(client_, call, 5'000'000, &error, &reply) < 0) {
            out.push_back(error.name != nullptr ? error.name : "?");
        } else {
            EXPECT_GT(sd_bus_message_enter_container(reply, 'a', "{sa{sv}}"), 0);
            while (sd_bus_message_enter_container(reply, 'e', "sa{sv}") > 0) {
                const char* space = nullptr;
                EXPECT_GT(sd_bus_message_read(reply, "s", &space), 0);
                EXPECT_GT(sd_bus_message_enter_container(reply, 'a', "{sv}"), 0);
                while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
                    const char* key = nullptr;
                    EXPECT_GT(sd_bus_message_read(reply, "s", &key), 0);
                    std::uint32_t value = 0;
                    std::string shown = "-1";
                    if (sd_bus_message_enter_container(reply, 'v', "u") > 0) {
                        EXPECT_GT(sd_bus_message_read(reply, "u", &value), 0);
                        EXPECT_GE(sd_bus_message_exit_container(reply), 0);
                        shown = std::to_string(value);
                    } else {
                        EXPECT_GE(sd_bus_message_skip(reply, "v"), 0);
                    }
                    out.push_back(std::string(space) + " " + key + " " + shown);
                    EXPECT_GE(sd_bus_message_exit_container(reply), 0);
                }
                EXPECT_GE(sd_bus_message_exit_container(reply), 0);
                EXPECT_GE(sd_bus_message_exit_container(reply), 0);
            }
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return out;
    }
    std::string name_owner() {
        sd_bus_message* reply = nullptr;
        const char* owner = nullptr;
        std::string result;
        if (sd_bus_call_method(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", nullptr, &reply, "s",
                               "org.freedesktop.portal.Desktop") >= 0 &&
            sd_bus_message_read(reply, "s", &owner) > 0) {
            result = owner;
        }
        sd_bus_message_unref(reply);
        return result;
    }

    Testing::TempDir temp_{"portal-double"};
    ChildProcess daemon_;
    std::string address_;
    sd_bus* client_ = nullptr;
    std::unique_ptr<PortalSettingsDouble> double_;
};

TEST_F(PortalSettingsDoubleTest, ReadAllAnswersTheScriptedTableAndRecordsTheCall) {
    double_ = std::make_unique<PortalSettingsDouble>(address_);
    ASSERT_TRUE(double_->ok());
    PortalSettingsDouble::Namespace appearance = PortalSettingsDouble::appearance(1);
    appearance.settings.push_back({"color-scheme", {'s', 0, "dark"}});
    double_->set_table({appearance, {"org.example", {{"x", {'u', 5, {}}}}}});
    EXPECT_EQ(read_all({"org.freedesktop.appearance"}),
              (std::vector<std::string>{"org.freedesktop.appearance color-scheme 1",
                                        "org.freedesktop.appearance color-scheme -1",
                                        "org.example x 5"}));
    const auto calls = double_->calls();
    ASSERT_EQ(calls.size(), 1u);
    const char* me = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(client_, &me), 0);
    EXPECT_EQ(calls[0].caller, me);
    EXPECT_EQ(calls[0].receiver, double_->owner());
    EXPECT_EQ(calls[0].namespaces, std::vector<std::string>{"org.freedesktop.appearance"});

    double_->set_behaviour(PortalSettingsDouble::Behaviour::Error);
    EXPECT_EQ(read_all({}), std::vector<std::string>{"org.freedesktop.DBus.Error.Failed"});
    EXPECT_EQ(double_->calls().size(), 2u);
}

TEST_F(PortalSettingsDoubleTest, HandingOverMovesTheNameToANewConnection) {
    double_ = std::make_unique<PortalSettingsDouble>(address_);
    ASSERT_TRUE(double_->ok());
    const std::string first = double_->owner();
    EXPECT_EQ(name_owner(), first);
    ASSERT_TRUE(double_->hand_over());
    EXPECT_NE(double_->owner(), first);
    EXPECT_EQ(name_owner(), double_->owner());
    double_->set_table({PortalSettingsDouble::appearance(2)});
    EXPECT_EQ(read_all({}), std::vector<std::string>{"org.freedesktop.appearance color-scheme 2"});
    EXPECT_EQ(double_->calls().at(0).receiver, double_->owner());
    double_.reset();
    EXPECT_EQ(name_owner(), "");
}

}  // namespace
}  // namespace Tesselink::Peers
