/*
 * Runs typed host texts through normalize_target, which cuts off white space, scheme and user name
 * and takes a port from the text if it holds a valid one.
 */
#include "ssh/client.h"

#include <gtest/gtest.h>

namespace velmoxia::ssh {
namespace {

TEST(SshTarget, normalisesTheHostText) {
    struct Case {
        std::string host;
        std::uint16_t configured;
        SshTarget target;
    };
    // The host ends at the first colon, and everything after it must be a number from 0 to 65535,
    // with one plus sign allowed in front; otherwise the configured port stays. So "::1" gives an
    // empty host and port 22, as ":1" is no number.
    const Case cases[] = {
        {"example", 22, {"example", 22}},
        {"ssh://alice@example:2222", 22, {"example", 2222}},
        {"  example.org\t", 22, {"example.org", 22}},
        {"\xE3\x80\x80"
         "example"
         "\xC2\xA0",
         22,
         {"example", 22}},                       // Unicode white space
        {"SSH://example", 2200, {"SSH", 2200}},  // only the lower-case scheme is stripped
        {"ssh://", 22, {"", 22}},
        {"example:", 2200, {"example", 2200}},
        {"example:http", 2200, {"example", 2200}},
        {"example:65536", 2200, {"example", 2200}},
        {"example:-1", 2200, {"example", 2200}},
        {"example: 22", 2200, {"example", 2200}},
        {"example:+22", 2200, {"example", 22}},
        {"example:++22", 2200, {"example", 2200}},
        {"example:0", 2200, {"example", 0}},
        {"example:65535", 22, {"example", 65535}},
        {"a@b@example:23", 22, {"b@example", 23}},  // only the first "@" splits
        {"::1", 22, {"", 22}},
        {"[::1]:2222", 22, {"[", 22}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_target(c.host, c.configured), c.target) << c.host;
}

}  // namespace
}  // namespace velmoxia::ssh
