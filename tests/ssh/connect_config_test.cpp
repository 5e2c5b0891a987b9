/*
 * Checks how connection settings in JSON become a config or are refused with an exact reason. A
 * table pairs JSON texts with the reason expected, and the tests after it look at the values of
 * accepted configs and at what a refusal must not reveal. Settings may come as an object with
 * named keys or as an array by position, and the auth part has both forms too. Reasons are
 * compared word for word, so a change in wording shows up here.
 */
#include "ssh/connect_config.h"

#include <gtest/gtest.h>

namespace velmoxia::ssh {
namespace {

// One row of the table. A wrong JSON type is reported as "invalid type" and a number outside the
// range of its field as "invalid value": the port "22" is a string and gets the first, 65536 does
// not fit a u16 and gets the second.
struct ConfigCase {
    const char* json;
    const char* reason;  // nullptr: accepted
};

// Makes every row a test of its own, so a refused row does not keep the others from running.
class ConnectConfigTable : public ::testing::TestWithParam<ConfigCase> {};

// Three rules run through the object rows: a field with a default may be absent but not null, an
// unknown key such as "label" is ignored, and the first problem found is the one reported. For
// {"port":22} that is the host, although username and auth are missing as well.
TEST_P(ConnectConfigTable, refusesWithTheReaderReason) {
    const auto& c = GetParam();
    auto config = parse_connect_config(Json::parse(c.json));
    if (c.reason == nullptr) {
        EXPECT_TRUE(config.ok()) << config.error();
    } else {
        // ASSERT, because the comparison below reads the error, which is there only after a
        // refusal.
        ASSERT_FALSE(config.ok()) << c.json;
        EXPECT_EQ(config.error(), c.reason);
    }
}

// In the array form the length in a message can be the index of the first position that cannot be
// filled, not the number of elements. ["h"] reports 2: the port at index 1 falls back to its
// default, and the username at index 2 has none. ["h",22] therefore gives the same text. With too
// many elements the real count is given, 8 against the 7 fields. An auth array needs two elements
// even for Agent, whose second one must then be null.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ConnectConfigTable,
    ::testing::Values(
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"}})", nullptr},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"},"port":"22"})",
                   "invalid type: string \"22\", expected u16"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"},"port":65536})",
                   "invalid value: integer `65536`, expected u16"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"},"port":0})", nullptr},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"},"rows":null})",
                   "invalid type: null, expected u32"},
        ConfigCase{R"({"port":22})", "missing field `host`"},
        ConfigCase{R"({"host":"h","auth":{"type":"Agent"}})", "missing field `username`"},
        ConfigCase{R"({"host":"h","username":"u"})", "missing field `auth`"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent"},"label":"x"})", nullptr},
        // keys are examined in ascending order: auth before cols before host
        ConfigCase{R"({"host":5,"cols":-3,"username":"u","auth":{"type":"Agent"}})",
                   "invalid value: integer `-3`, expected u32"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"value":"pw","type":"Password"}})", nullptr},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"password","value":"pw"}})",
                   "unknown variant `password`, expected one of `Password`, `KeyFile`, `Agent`"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":3}})", "invalid type: integer `3`, expected string or map"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"value":"pw"}})", "missing field `type`"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Password"}})", "missing field `value`"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"KeyFile","value":{}}})", "missing field `path`"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"KeyFile","value":["k"]}})",
                   "invalid type: sequence, expected struct variant SshAuthMethod::KeyFile"},
        ConfigCase{R"({"host":"h","username":"u","auth":{"type":"Agent","value":1}})",
                   "invalid type: integer, expected unit variant SshAuthMethod::Agent"},
        ConfigCase{R"({"host":"h","username":"u","auth":"Agent"})",
                   "invalid type: string \"Agent\", expected adjacently tagged enum SshAuthMethod"},
        ConfigCase{R"({"host":"h","username":"u","auth":[]})",
                   "invalid length 0, expected adjacently tagged enum SshAuthMethod"},
        ConfigCase{R"({"host":"h","username":"u","auth":["Agent"]})",
                   "invalid length 1, expected adjacently tagged enum SshAuthMethod"},
        ConfigCase{R"({"host":"h","username":"u","auth":["Agent",null,1]})",
                   "invalid length 3, expected fewer elements in array"},
        ConfigCase{R"({"host":"h","username":"u","auth":[1,null]})",
                   "invalid type: integer `1`, expected variant identifier"},
        ConfigCase{R"({"host":"h","username":"u","auth":["Agent",null]})", nullptr},
        // the array form
        ConfigCase{R"(["h",22,"u",{"type":"Agent"}])", nullptr},
        ConfigCase{R"([])", "invalid length 0, expected struct SshConnectConfig with 7 elements"},
        ConfigCase{R"(["h"])", "invalid length 2, expected struct SshConnectConfig with 7 elements"},
        ConfigCase{R"(["h",22])", "invalid length 2, expected struct SshConnectConfig with 7 elements"},
        ConfigCase{R"(["h",22,"u"])", "invalid length 3, expected struct SshConnectConfig with 7 elements"},
        ConfigCase{R"(["h",22,"u",{"type":"Agent"},80,24,"xterm",1])",
                   "invalid length 8, expected fewer elements in array"},
        ConfigCase{R"("h")", "invalid type: string \"h\", expected struct SshConnectConfig"}));

TEST(ConnectConfig, absentFieldsTakeTheirDefaults) {
    // Host, username and auth are the fields without a default, so this is the smallest object
    // that is accepted.
    auto config = parse_connect_config(Json::parse(R"({"host":"h","username":"u","auth":{"type":"Agent"}})"));
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->port, 22);
    EXPECT_EQ(config->cols, 80U);
    EXPECT_EQ(config->rows, 24U);
    EXPECT_EQ(config->term, "xterm-256color");
    EXPECT_EQ(config->auth.kind, SshAuthMethod::Kind::Agent);

    // The array ends after auth, the fourth position, and the fields behind it take the same
    // defaults as absent keys. The auth array holds the type first and the value second.
    auto positional = parse_connect_config(Json::parse(R"(["h",2222,"u",["Password","pw"]])"));
    ASSERT_TRUE(positional.ok());
    EXPECT_EQ(positional->port, 2222);
    EXPECT_EQ(positional->auth.password, "pw");
    EXPECT_EQ(positional->term, "xterm-256color");
}

TEST(ConnectConfig, nullAndAbsentPassphraseBothMeanNone) {
    // Both texts are put into the same frame below, whose closing "}}" ends first the auth object
    // and then the settings.
    for (const char* value : {R"({"path":"/k"})", R"({"path":"/k","passphrase":null})"}) {
        auto config = parse_connect_config(
            Json::parse(std::string(R"({"host":"h","username":"u","auth":{"type":"KeyFile","value":)") + value + "}}"));
        ASSERT_TRUE(config.ok()) << value;
        EXPECT_EQ(config->auth.path, "/k");
        EXPECT_FALSE(config->auth.passphrase.has_value());
    }
}

TEST(ConnectConfig, refusedSecretsAreNeverEchoed) {
    // A secret sits in each of these, in a place or type that is refused, so that an error message
    // is produced at all. Messages about other fields do quote the value, as for the port "22"
    // above; those about the auth value may name its type but not its content. The digits are the
    // same throughout, so one search serves all the cases.
    const char* cases[] = {
        R"({"host":"h","username":"u","auth":{"type":"Password","value":73491}})",
        R"({"host":"h","username":"u","auth":{"type":"Password","value":[73491]}})",
        R"({"host":"h","username":"u","auth":{"type":"KeyFile","value":{"path":"/k","passphrase":73491}}})",
        R"({"host":"h","username":"u","auth":{"type":"KeyFile","value":"73491"}})",
        R"({"host":"h","username":"u","auth":{"type":"Agent","value":"73491"}})",
    };
    for (const char* json : cases) {
        auto config = parse_connect_config(Json::parse(json));
        ASSERT_FALSE(config.ok()) << json;
        // The message is printed on failure to show where the digits got in.
        EXPECT_EQ(config.error().find("73491"), std::string::npos) << config.error();
    }
}

TEST(ConnectConfig, duplicateKeysCountOnceWithTheLastValue) {
    // A repeated key is no error: the later "b" replaces "a", and the config is accepted as if
    // host had been given once.
    auto config =
        parse_connect_config(Json::parse(R"({"host":"a","host":"b","username":"u","auth":{"type":"Agent"}})"));
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(config->host, "b");
}

}  // namespace
}  // namespace velmoxia::ssh
