#include "ssh/host_key_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace velmoxia::ssh {
namespace {

using namespace std::chrono_literals;

TEST(HostKeyPromptPayload, membersInTheirOrderWithNullForNoOldFingerprint) {
    HostKeyPrompt prompt{"id", "Host.Example", 2222, "ssh-ed25519", "SHA256:new", "unknown", std::nullopt};
    EXPECT_EQ(prompt.to_json().dump(),
              R"({"request_id":"id","host":"Host.Example","port":2222,"algorithm":"ssh-ed25519",)"
              R"("fingerprint":"SHA256:new","status":"unknown","old_fingerprint":null})");
    prompt.status = "changed";
    prompt.old_fingerprint = "SHA256:old";
    EXPECT_EQ(prompt.to_json()["old_fingerprint"], "SHA256:old");
}

TEST(HostKeyQuestions, anAnswerReachesTheWaitingQuestionOnce) {
    HostKeyQuestion question("q-once");
    auto waiting = std::async(std::launch::async, [&] { return question.wait(5s); });
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(resolve_host_key_prompt("q-once", false));
    EXPECT_EQ(waiting.get(), std::optional<bool>(false));
    EXPECT_FALSE(resolve_host_key_prompt("q-once", true)) << "the entry left with the first answer";
}

TEST(HostKeyQuestions, answersBeforeTheWaitAreKept) {
    HostKeyQuestion question("q-early");
    EXPECT_TRUE(resolve_host_key_prompt("q-early", true));
    EXPECT_EQ(question.wait(1s), std::optional<bool>(true));
}

TEST(HostKeyQuestions, anAnswerAfterTheLimitReachesNobody) {
    HostKeyQuestion question("q-late");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(question.wait(200ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_FALSE(resolve_host_key_prompt("q-late", true));
}

TEST(HostKeyQuestions, stopEndsTheWaitEarly) {
    HostKeyQuestion question("q-stop");
    std::atomic<bool> stop{false};
    auto waiting = std::async(std::launch::async, [&] { return question.wait(30s, &stop); });
    std::this_thread::sleep_for(50ms);
    stop = true;
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(HostKeyQuestions, questionsAreAnsweredByTheirOwnIds) {
    HostKeyQuestion first("q-first");
    HostKeyQuestion second("q-second");
    EXPECT_TRUE(resolve_host_key_prompt("q-second", true));
    EXPECT_TRUE(resolve_host_key_prompt("q-first", false));
    EXPECT_EQ(first.wait(1s), std::optional<bool>(false));
    EXPECT_EQ(second.wait(1s), std::optional<bool>(true));
}

TEST(HostKeyQuestions, withdrawnAndDroppedQuestionsRefuseAnswers) {
    { HostKeyQuestion dropped("q-dropped"); }
    EXPECT_FALSE(resolve_host_key_prompt("q-dropped", true));
    HostKeyQuestion withdrawn("q-withdrawn");
    withdrawn.withdraw();
    EXPECT_FALSE(resolve_host_key_prompt("q-withdrawn", true));
    EXPECT_FALSE(resolve_host_key_prompt("never-issued", true));
}

}  // namespace
}  // namespace velmoxia::ssh
