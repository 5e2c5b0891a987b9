// Reading the remote search request the way the command framework reads it, and what a search
// derives from it before any work starts.
#include <gtest/gtest.h>

#include "commands/remote_search.h"
#include "lib/command_table.h"
#include "remote/search.h"

namespace velmoxia::sftp {
namespace {

struct QueryCase {
    const char* json;
    const char* reason;  // nullptr: accepted
};

// Empty on purpose: it only carries the parameter type, so that the test body can fetch its row
// through GetParam.
class SearchQueryReader : public ::testing::TestWithParam<QueryCase> {};

TEST_P(SearchQueryReader, refusesWithTheReaderReason) {
    const auto& c = GetParam();
    auto query = parse_search_query(Json::parse(c.json));
    if (c.reason == nullptr) {
        EXPECT_TRUE(query.ok()) << c.json << ": " << query.error();
    } else {
        // Stops the row here if the query was accepted, because the next line reads the error of a
        // failed result.
        ASSERT_FALSE(query.ok()) << c.json;
        EXPECT_EQ(query.error(), c.reason);
    }
}

// Holds the five required fields without the braces, so that a row can append optional ones before
// closing the object. The compiler joins the neighbouring literals into one text.
#define VALID \
    R"("session_id":"s","base_path":"/","query":"q","search_type":"filename","case_sensitive":false)"

// An optional field may be absent or null, but null in a required one is refused as a wrong type.
// 4294967296 is 2 to the power of 32, one more than a u32 can hold. In the array form the elements
// are read before the length is judged: the row with nine elements and -1 at the seventh position
// reports the -1, and the two-element row reports its first value, not its length. Too few
// elements and too many have different messages.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SearchQueryReader,
    ::testing::Values(
        QueryCase{"{" VALID "}", nullptr},
        QueryCase{"{" VALID R"(,"search_id":null,"max_depth":null,"max_results":null,"extra":[1])"
                  "}",
                  nullptr},
        QueryCase{R"({"base_path":"/","query":"q","search_type":"x","case_sensitive":true})",
                  "missing field `session_id`"},
        QueryCase{R"({"session_id":"s","query":"q","search_type":"x","case_sensitive":true})",
                  "missing field `base_path`"},
        QueryCase{R"({"session_id":"s","base_path":"/","query":"q","search_type":"x"})",
                  "missing field `case_sensitive`"},
        QueryCase{R"({"session_id":"s","base_path":"/","search_type":"x","case_sensitive":true})",
                  "missing field `query`"},
        QueryCase{"{" VALID R"(,"max_depth":-1)"
                  "}",
                  "invalid value: integer `-1`, expected u32"},
        QueryCase{"{" VALID R"(,"max_results":2.5)"
                  "}",
                  "invalid type: floating point `2.5`, expected u32"},
        QueryCase{"{" VALID R"(,"max_depth":4294967296)"
                  "}",
                  "invalid value: integer `4294967296`, expected u32"},
        QueryCase{"{" VALID R"(,"max_depth":"5")"
                  "}",
                  "invalid type: string \"5\", expected u32"},
        QueryCase{"{" VALID R"(,"search_id":7)"
                  "}",
                  "invalid type: integer `7`, expected a string"},
        QueryCase{
            R"({"session_id":"s","base_path":null,"query":"q","search_type":"x","case_sensitive":true})",
            "invalid type: null, expected a string"},
        QueryCase{R"({"session_id":"s","base_path":"/","query":"q","search_type":"x","case_sensitive":"no"})",
                  "invalid type: string \"no\", expected a boolean"},
        // keys are examined in ascending order: base_path before max_depth before session_id
        QueryCase{R"({"session_id":1,"max_depth":-3,"base_path":"/","query":"q","search_type":"x",)"
                  R"("case_sensitive":true})",
                  "invalid value: integer `-3`, expected u32"},
        // a bad value is reported before a missing field
        QueryCase{R"({"max_results":true})", "invalid type: boolean `true`, expected u32"},
        // the array form: all eight positions, optional ones as null
        QueryCase{R"([null,"s","/","q","content",true,null,null])", nullptr},
        QueryCase{R"(["srch-1","s","/","q","content",true,3,200])", nullptr},
        QueryCase{R"(["srch-1","s","/","q","content",true,3])",
                  "invalid length 7, expected struct RemoteSearchQuery with 8 elements"},
        QueryCase{R"([])", "invalid length 0, expected struct RemoteSearchQuery with 8 elements"},
        QueryCase{R"([null,"s","/","q","content",true,null,null,1])",
                  "invalid length 9, expected fewer elements in array"},
        QueryCase{R"([null,"s","/","q","content",true,-1,null,1])",
                  "invalid value: integer `-1`, expected u32"},
        QueryCase{R"([1,"s"])", "invalid type: integer `1`, expected a string"},
        QueryCase{R"("q")", "invalid type: string \"q\", expected struct RemoteSearchQuery"},
        QueryCase{R"(null)", "invalid type: null, expected struct RemoteSearchQuery"}));

#undef VALID

// Sharing the suite name with the parameterised test is no clash, because that one is registered
// with the prefix Reasons/.
TEST(SearchQueryReader, normalisedRecordHasEveryFieldInOrder) {
    // The keys are given out of order on purpose, with an unknown one among them: the result has
    // the fixed field order, drops the unknown key and writes null for the absent search_id and
    // max_depth. The value 900 passes through although it exceeds the limit of 500, because
    // clamping happens later, in search_limits. The doubled backslash is JSON escaping for a
    // single one.
    const auto normalised = commands::read_search_query(Json::parse(
        R"({"case_sensitive":true,"query":" a ","search_type":"content","base_path":"\\srv","session_id":"s",)"
        R"("max_results":900,"unknown":1})"));
    ASSERT_TRUE(normalised) << normalised.error();
    EXPECT_EQ(
        normalised->dump(),
        R"({"search_id":null,"session_id":"s","base_path":"\\srv","query":" a ","search_type":"content",)"
        R"("case_sensitive":true,"max_depth":null,"max_results":900})");
    // The normalised record reads back as the same request.
    RemoteSearchQuery want;
    // The search id and max_depth stay unset, which has to equal the nulls in the normalised
    // record.
    want.session_id = "s";
    want.base_path = "\\srv";
    want.query = " a ";
    want.search_type = "content";
    want.case_sensitive = true;
    want.max_results = 900;
    auto again = parse_search_query(*normalised);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, want);
}

TEST(SearchQueryReader, commandFrameworkNamesTheArgumentInItsRefusal) {
    const auto* command = find_command("sftp_search_remote");
    // Ends the test on an unknown command name, since the pointer is dereferenced below.
    ASSERT_NE(command, nullptr);
    Json body = Json::object();
    // Three more required fields are absent besides base_path, but the refusal gives only the
    // first reason. The framework puts the argument and command names in front of the reader's own
    // message.
    body["query"] = Json::parse(R"({"session_id":"s"})");
    auto args = read_args(command->name, command->args, body);
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error(),
              "invalid args `query` for command `sftp_search_remote`: missing field `base_path`");

    auto cancel = find_command("sftp_cancel_search");
    ASSERT_NE(cancel, nullptr);
    // Here the whole argument is absent rather than a field inside it, so the reason speaks of a
    // required key and repeats the command name.
    auto cancel_args = read_args(cancel->name, cancel->args, Json::object());
    ASSERT_FALSE(cancel_args);
    EXPECT_EQ(cancel_args.error(),
              "invalid args `searchId` for command `sftp_cancel_search`: command sftp_cancel_search missing "
              "required key searchId");
}

TEST(SearchDerivedValues, limitsTakeDefaultsAndClamp) {
    struct Case {
        std::optional<std::uint32_t> depth, results;
        std::uint32_t want_depth, want_results;
    };
    // A missing value takes the default, 5 levels and 200 hits, while a given one is only capped:
    // 40 becomes 15 and 1000 becomes 500. The caps themselves pass unchanged. Zero is a given
    // value and stays 0 instead of falling back to the default.
    for (const Case& c : {Case{std::nullopt, std::nullopt, 5, 200}, Case{40, 1000, 15, 500},
                          Case{15, 500, 15, 500}, Case{0, 0, 0, 0}, Case{3, 16, 3, 16}}) {
        RemoteSearchQuery query;
        query.max_depth = c.depth;
        query.max_results = c.results;
        const auto limits = search_limits(query);
        EXPECT_EQ(limits.max_depth, c.want_depth);
        EXPECT_EQ(limits.max_results, c.want_results);
    }
}

TEST(SearchDerivedValues, baseFolderAsGivenWithTheRootForNone) {
    // Only the empty string turns into the root. A single blank is a possible folder name and is
    // kept, as are doubled and trailing slashes. The folder -ls also stays bare at this stage; the
    // ./ that find needs is added when the command line is built.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"},
        {" ", " "},
        {"/srv/dir trail ", "/srv/dir trail "},
        {"/srv/back\\slash", "/srv/back\\slash"},
        {"//srv//x/", "//srv//x/"},
        {"-ls", "-ls"},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(search_base_folder(given), want) << given;
}

}  // namespace
}  // namespace velmoxia::sftp
