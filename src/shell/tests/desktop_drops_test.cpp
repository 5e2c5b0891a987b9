/*
 * Checks how a dropped URI list becomes local paths and how a drop is written as JSON for the
 * page. The first test is a table of lists with the paths expected from them, where an empty
 * result means that nothing was accepted. The second compares the finished JSON text.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

#include "shell/desktop_drops.h"

namespace velmoxia::shell {
namespace {

using Paths = std::vector<std::string>;

TEST(PathsOfUriList, takesLocalFileUrisAndLeavesEverythingElse) {
    // Read at run time because a file URI may carry this machine's own name, which must count as
    // local just like "localhost".
    const std::string own_host = g_get_host_name();
    struct Case {
        std::string list;
        Paths paths;
    };
    // In the NUL case the length 16 is 13 characters of URI, CR, LF and the NUL; without it the
    // string would end before the NUL.
    const Case cases[] = {
        {"file:///tmp/a.txt\r\n", {"/tmp/a.txt"}},
        {"file:///tmp/a.txt\r\nfile:///tmp/b.txt", {"/tmp/a.txt", "/tmp/b.txt"}},
        {"file:///tmp/a.txt\nfile:///tmp/b.txt\n", {"/tmp/a.txt", "/tmp/b.txt"}},
        // Escapes decoded: blanks, quotes, a leading dash, a percent sign, UTF-8.
        {"file:///tmp/with%20two%20%20spaces\r\n", {"/tmp/with two  spaces"}},
        {"file:///tmp/it's%20%22quoted%22\r\n", {"/tmp/it's \"quoted\""}},
        {"file:///tmp/-leading%20dash\r\n", {"/tmp/-leading dash"}},
        {"file:///tmp/100%25\r\n", {"/tmp/100%"}},
        {"file:///tmp/%C3%BCn%C3%AF\r\n", {"/tmp/\xC3\xBCn\xC3\xAF"}},
        {"file://localhost/tmp/x\r\n", {"/tmp/x"}},
        {"file://" + own_host + "/tmp/x\r\n", {"/tmp/x"}},
        // Comments, blank lines and a trailing NUL.
        {"# a comment\r\n\r\nfile:///tmp/x\r\n", {"/tmp/x"}},
        {std::string("file:///tmp/x\r\n\0", 16), {"/tmp/x"}},
        // Not a local file: refused.
        {"https://example.com/a.txt\r\n", {}},
        {"sftp://host/etc/passwd\r\n", {}},
        {"file://another-host.example/etc/passwd\r\n", {}},
        {"/tmp/not-a-uri\r\n", {}},
        {"file:relative/path\r\n", {}},
        {"file:///tmp/bad%zz\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_of_uri_list(c.list), c.paths) << c.list;
    }
}

TEST(DesktopDropPayload, carriesTheKindThePathsAndThePositionInThatOrder) {
    const auto payload = desktop_drop_payload({"/tmp/a", "/tmp/b c"}, 12, 34.5);
    // Comparing text instead of parsed JSON also pins the key order and the number form: 12 is
    // written as 12.0.
    EXPECT_EQ(to_json_text(payload), R"({"type":"drop","paths":["/tmp/a","/tmp/b c"],"position":{"x":12.0,"y":34.5}})");
}

}  // namespace
}  // namespace velmoxia::shell
