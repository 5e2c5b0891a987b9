/*
 * Pins down the JSON form of the state records: key order, exact text, and which input is refused.
 * The pairing tests start from one sample whose optional fields are unset, then dump it, fill it
 * in or damage its JSON. Parsing must give back an equal record, or a result that tests false.
 */
#include "state/records.h"

#include <gtest/gtest.h>

#include "state/session_handles.h"

namespace velmoxia {
namespace {

// Collects the keys in the order in which the object iterates them, so comparing the vectors
// checks order as well as presence.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

DirWatcherPairing sample_pairing() {
    DirWatcherPairing p;
    p.id = "watch-1a2b3c4d";
    p.session_id = "s1";
    p.local_dir = "/home/u/site";
    p.remote_dir = "/var/www";
    p.enabled = true;
    p.ignore_patterns = {".git", "*.log"};
    p.status = "watching";
    return p;
}

TEST(StateRecords, pairingJsonKeepsKeyOrderAndNullsForEmptyOptionals) {
    Json j = sample_pairing().to_json();
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "session_id", "local_dir", "remote_dir", "enabled",
                                                    "ignore_patterns", "last_sync_time", "last_synced_file",
                                                    "status", "error", "files_uploaded"}));
    EXPECT_EQ(
        j.dump(),
        R"({"id":"watch-1a2b3c4d","session_id":"s1","local_dir":"/home/u/site","remote_dir":"/var/www",)"
        R"("enabled":true,"ignore_patterns":[".git","*.log"],"last_sync_time":null,)"
        R"("last_synced_file":null,"status":"watching","error":null,"files_uploaded":0})");
}

TEST(StateRecords, pairingRoundTripsThroughJson) {
    DirWatcherPairing p = sample_pairing();
    // This is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
    p.last_sync_time = 18'446'744'073'709'551'615ULL;  // the whole u64 range survives
    p.last_synced_file = "index.html";
    p.status = "error";
    p.error = "Permission denied";
    p.files_uploaded = 12;
    // Goes through text rather than the Json value alone, so printing and parsing of the numbers
    // are covered too.
    EXPECT_EQ(DirWatcherPairing::from_json(Json::parse(p.to_json().dump())), p);
}

TEST(StateRecords, pairingFromJsonRefusesMissingOrMistypedFields) {
    Json base = sample_pairing().to_json();
    // last_sync_time is null in the base object, yet leaving its key out is still refused.
    for (const char* key : {"id", "enabled", "ignore_patterns", "last_sync_time", "files_uploaded"}) {
        // A fresh copy per round, so that exactly one key is missing.
        Json missing = base;
        missing.erase(key);
        EXPECT_FALSE(DirWatcherPairing::from_json(missing)) << key;
    }
    Json wrong = base;
    // The field is a count, so a negative number is refused rather than wrapped to a large one.
    wrong["files_uploaded"] = -1;
    EXPECT_FALSE(DirWatcherPairing::from_json(wrong));
    wrong = base;
    // The container has the right type but its element is a number, so the elements must be
    // checked too.
    wrong["ignore_patterns"] = Json::array({1});
    EXPECT_FALSE(DirWatcherPairing::from_json(wrong));
    EXPECT_FALSE(DirWatcherPairing::from_json(Json::array()));
}

TEST(StateRecords, externalEditJsonKeepsKeyOrder) {
    ExternalEditInfo e{
        "ext-0f0f0f0f", "s1",          "/etc/hosts", "/tmp/velmoxia_ext_edits/s1/ext-0f0f0f0f/hosts",
        "hosts",        1'700'000'000, "synced",     std::nullopt};
    EXPECT_EQ(e.to_json().dump(),
              R"({"id":"ext-0f0f0f0f","session_id":"s1","remote_path":"/etc/hosts",)"
              R"("local_path":"/tmp/velmoxia_ext_edits/s1/ext-0f0f0f0f/hosts","filename":"hosts",)"
              R"("last_synced_at":1700000000,"status":"synced","error":null})");
    // Sets the optional error, so the round trip covers text where the dump above had null.
    e.error = "upload failed";
    e.status = "error";
    EXPECT_EQ(ExternalEditInfo::from_json(e.to_json()), e);
    Json no_time = e.to_json();
    no_time.erase("last_synced_at");
    EXPECT_FALSE(ExternalEditInfo::from_json(no_time));
}

TEST(StateRecords, sessionInfoJsonKeepsKeyOrder) {
    SessionInfo info{"9b1d", "example.org", 2222, "alice", "sftp"};
    EXPECT_EQ(
        info.to_json().dump(),
        R"({"session_id":"9b1d","host":"example.org","port":2222,"username":"alice","protocol":"sftp"})");
}

}  // namespace
}  // namespace velmoxia
