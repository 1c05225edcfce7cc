#include "app/window_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hollin {
namespace {

// Collects what a reply sends to the page.
struct Sent {
    std::mutex mu;
    std::vector<std::string> envelopes;

    CommandReply reply() {
        return CommandReply([this](std::string e) {
            std::lock_guard lock(mu);
            envelopes.push_back(std::move(e));
        });
    }
};

TEST(CommandReply, EnvelopesForValueAndText) {
    struct Case {
        nlohmann::ordered_json value;
        const char* envelope;
    };
    const std::vector<Case> cases = {
        {nullptr, R"({"ok":null})"},
        {true, R"({"ok":true})"},
        {"t-0000beef", R"({"ok":"t-0000beef"})"},
        {nlohmann::ordered_json::array({"a", 1}), R"({"ok":["a",1]})"},
        {nlohmann::ordered_json{{"z", 1}, {"a", 2}}, R"({"ok":{"z":1,"a":2}})"},
        {18446744073709551615ull, R"({"ok":18446744073709551615})"},
    };
    for (const Case& c : cases) {
        Sent sent;
        sent.reply().resolve(c.value);
        // A reply already written as text travels in the same envelope.
        sent.reply().resolve_text(c.value.dump());
        ASSERT_EQ(sent.envelopes.size(), 2u);
        EXPECT_EQ(sent.envelopes[0], c.envelope);
        EXPECT_EQ(sent.envelopes[1], c.envelope);
    }
    Sent sent;
    sent.reply().reject("已有同名任务 \"x\"");
    ASSERT_EQ(sent.envelopes.size(), 1u);
    EXPECT_EQ(sent.envelopes[0], R"({"err":"已有同名任务 \"x\""})");
}

TEST(CommandReply, InvalidUtf8NeverThrowsAndStillAnswers) {
    Sent sent;
    sent.reply().resolve(std::string("a\xff"));
    Sent rejected;
    rejected.reply().reject(std::string("b\xfe"));
    ASSERT_EQ(sent.envelopes.size(), 1u);
    ASSERT_EQ(rejected.envelopes.size(), 1u);
    EXPECT_EQ(sent.envelopes[0], "{\"ok\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(rejected.envelopes[0], "{\"err\":\"b\xEF\xBF\xBD\"}");
}

TEST(CommandReply, AnsweredOnceFirstAnswerWins) {
    Sent sent;
    {
        CommandReply r = sent.reply();
        CommandReply copy = r;
        EXPECT_FALSE(r.answered());
        copy.reject("first");
        EXPECT_TRUE(r.answered());
        r.resolve(1);
        r.resolve_text("2");
        copy.reject("third");
    }
    ASSERT_EQ(sent.envelopes.size(), 1u);
    EXPECT_EQ(sent.envelopes[0], R"({"err":"first"})");
}

TEST(CommandReply, DroppedUnansweredRejectsOnce) {
    Sent sent;
    {
        CommandReply r = sent.reply();
        CommandReply copy = r;
    }
    ASSERT_EQ(sent.envelopes.size(), 1u);
    auto env = nlohmann::json::parse(sent.envelopes[0]);
    ASSERT_TRUE(env.contains("err"));
    EXPECT_TRUE(env["err"].is_string());
    EXPECT_FALSE(env["err"].get<std::string>().empty());
}

TEST(CommandReply, RacingThreadsAnswerExactlyOnce) {
    for (int round = 0; round < 50; ++round) {
        Sent sent;
        {
            CommandReply r = sent.reply();
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([r, i] {
                    if (i % 2) {
                        r.resolve(i);
                    } else {
                        r.reject(std::to_string(i));
                    }
                });
            }
            for (auto& t : threads) t.join();
        }
        ASSERT_EQ(sent.envelopes.size(), 1u);
    }
}

TEST(CommandReply, AnswerFromAnotherThreadAfterTheCallerLetGo) {
    Sent sent;
    std::thread worker;
    {
        CommandReply r = sent.reply();
        worker = std::thread([r] { r.resolve("late"); });
    }
    worker.join();
    ASSERT_EQ(sent.envelopes.size(), 1u);
    EXPECT_EQ(sent.envelopes[0], R"({"ok":"late"})");
}

TEST(WindowHost, UnknownCommandTextNamesTheCommand) {
    for (std::string name : {"no_such", "List_tasks", "list_tasks ", ""}) {
        std::string text = unknown_command_text(name);
        EXPECT_NE(text.find("\"" + name + "\""), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace hollin
