#include "usage/AnthropicAPI.h"
#include "net/CurlTransport.h"
#include "net/Origins.h"

#include "ErrorText.h"
#include "FakeClock.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <thread>

using nlohmann::json;
using testsupport::errorText;
using testsupport::FakeClock;
using testsupport::ScopedEnv;
using testsupport::TestHttpServer;

namespace {

const std::string kToken = "sk-ant-oat01-TEST-ACCESS-TOKEN-7f3a";

Instant at(const char* iso) {
    return *DateTime::parseIso8601(iso);
}

std::vector<std::string> keys(const std::vector<UsageWindow>& windows) {
    std::vector<std::string> k;
    for (const auto& w : windows)
        k.push_back(w.key);
    return k;
}

// ---- Parsing: pure functions -------------------------------------------------------------

TEST(ParseUsage, LimitsListWithSessionAndScopedWeekly) {
    const auto windows = AnthropicAPI::parseUsage(R"({"limits": [
        {"kind": "session", "percent": 42.5, "resets_at": "2025-06-01T12:00:00.123456+00:00"},
        {"kind": "weekly_scoped", "percent": 120, "scope": {"model": {"id": null, "display_name": "Opus"}}}]})");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].key, "five_hour");
    EXPECT_EQ(windows[0].utilization, 42.5);
    EXPECT_EQ(windows[0].resetsAt, at("2025-06-01T12:00:00.123456Z"));
    EXPECT_FALSE(windows[0].windowSeconds);
    EXPECT_EQ(windows[1].key, "seven_day_scoped:Opus");
    EXPECT_EQ(windows[1].utilization, 100);
    EXPECT_FALSE(windows[1].resetsAt);
}

TEST(ParseUsage, LimitsKindsAndSkippedEntries) {
    const auto windows = AnthropicAPI::parseUsage(R"({"limits": [
        {"kind": "weekly_scoped", "percent": 5},
        {"kind": "weekly_scoped", "percent": 6, "scope": {"model": "Opus"}},
        {"kind": "weekly_all", "percent": "7"},
        {"percent": -3},
        {"kind": "session"},
        {"kind": "session", "percent": null},
        {"kind": "session", "percent": "nan"},
        {"kind": "session", "percent": "inf"},
        {"kind": 5, "percent": 1}]})");
    EXPECT_EQ(keys(windows), (std::vector<std::string>{"seven_day", "seven_day_scoped:model",
                                                       "seven_day_scoped:model", "unknown", "unknown"}));
    EXPECT_EQ(windows[0].utilization, 7);
    EXPECT_EQ(windows[3].utilization, 0);
}

TEST(ParseUsage, KeyedFormSkipsNullAndPlainMembers) {
    const auto windows = AnthropicAPI::parseUsage(
        R"({"five_hour": {"utilization": 12, "resets_at": null}, "seven_day_opus": {"utilization": null},
            "seven_day_oauth_apps": null, "count": 3, "flag": true})");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].key, "five_hour");
    EXPECT_EQ(windows[0].utilization, 12);
    EXPECT_FALSE(windows[0].resetsAt);
}

TEST(ParseUsage, RealKeyedAnswerInDisplayOrder) {
    const auto windows = AnthropicAPI::parseUsage(R"({
      "five_hour": {"utilization": 37.0, "resets_at": "2026-09-14T12:59:59.771647+00:00"},
      "seven_day": {"utilization": 26.0, "resets_at": "2026-09-18T06:59:59.771665+00:00"},
      "seven_day_oauth_apps": null, "seven_day_opus": null,
      "seven_day_sonnet": {"utilization": 1.0, "resets_at": "2026-09-18T06:59:59.771672+00:00"},
      "extra_usage": {"is_enabled": false, "monthly_limit": null, "used_credits": null, "utilization": null}})");
    EXPECT_EQ(keys(windows), (std::vector<std::string>{"five_hour", "seven_day", "seven_day_sonnet"}));
    EXPECT_EQ(DateTime::formatIso8601(*windows[0].resetsAt), "2026-09-14T12:59:59Z");
}

TEST(ParseUsage, OneLevelDownWithTextNumbers) {
    const auto windows = AnthropicAPI::parseUsage(R"({"data": {"seven_day": {"utilization": "7"}}, "x": 1})");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].key, "seven_day");
    EXPECT_EQ(windows[0].utilization, 7);
    // Only one level down.
    EXPECT_THROW(AnthropicAPI::parseUsage(R"({"a": {"b": {"five_hour": {"utilization": 1}}}})"), APIError);
}

TEST(ParseUsage, LimitsWinOverKeyedMembersButFallBackWhenUnusable) {
    EXPECT_EQ(keys(AnthropicAPI::parseUsage(
                  R"({"limits": [{"kind": "weekly_all", "percent": 1}], "five_hour": {"utilization": 2}})")),
              std::vector<std::string>{"seven_day"});
    EXPECT_EQ(keys(AnthropicAPI::parseUsage(
                  R"({"limits": [{"kind": "weekly_all"}], "five_hour": {"utilization": 2}})")),
              std::vector<std::string>{"five_hour"});
    // One element that is not an object spoils the whole list.
    EXPECT_EQ(
        keys(AnthropicAPI::parseUsage(
            R"({"limits": [{"kind": "weekly_all", "percent": 1}, 5], "five_hour": {"utilization": 2}})")),
        std::vector<std::string>{"five_hour"});
}

TEST(ParseUsage, NothingUsableIsABadResponse) {
    for (const char* body : {R"({"limits": []})", "{}", "[]", "[{\"five_hour\": {\"utilization\": 1}}]",
                             "not json", "", R"({"five_hour": {"utilization": "12%"}})"}) {
        try {
            AnthropicAPI::parseUsage(body);
            ADD_FAILURE() << body;
        } catch (const APIError& e) {
            EXPECT_EQ(e.kind(), APIError::Kind::badResponse) << body;
            EXPECT_STREQ(e.what(), "API レスポンスを解析できませんでした");
        }
    }
}

TEST(Numeric, NumbersBooleansAndWholeNumericTexts) {
    auto n = [](const char* text) {
        return AnthropicAPI::numeric(&*std::make_unique<json>(json::parse(text)));
    };
    EXPECT_EQ(n("42"), 42);
    EXPECT_EQ(n("-1.5"), -1.5);
    EXPECT_EQ(n("true"), 1);
    EXPECT_EQ(n("false"), 0);
    EXPECT_EQ(n("\"7\""), 7);
    EXPECT_EQ(n("\"2.5e1\""), 25);
    EXPECT_EQ(n("\"+3\""), 3);
    EXPECT_FALSE(n("\" 7\""));
    EXPECT_FALSE(n("\"7 \""));
    EXPECT_FALSE(n("\"7s\""));
    EXPECT_FALSE(n("\"\""));
    EXPECT_FALSE(n("null"));
    EXPECT_FALSE(n("[1]"));
    EXPECT_FALSE(n("{}"));
    EXPECT_FALSE(AnthropicAPI::numeric(nullptr));
    EXPECT_TRUE(std::isnan(*n("\"nan\"")));
}

TEST(ParseDate, IsoTextsWithAndWithoutFractionAndNumbers) {
    auto d = [](const char* text) {
        return AnthropicAPI::parseDate(&*std::make_unique<json>(json::parse(text)));
    };
    const Instant noon = DateTime::fromUnixSeconds(1748779200); // 2025-06-01T12:00:00Z
    EXPECT_EQ(d("\"2025-06-01T12:00:00Z\""), noon);
    EXPECT_EQ(d("\"2025-06-01T14:00:00+02:00\""), noon);
    EXPECT_EQ(d("\"2025-06-01T11:30:00-00:30\""), noon);
    EXPECT_EQ(d("\"2025-06-01T12:00:00.5Z\""), noon + std::chrono::milliseconds(500));
    EXPECT_EQ(d("\"2025-06-01T12:00:00.771647123456+00:00\""), noon + std::chrono::nanoseconds(771647123));
    EXPECT_EQ(d("1748779200"), noon);
    EXPECT_EQ(d("1748779200000"), noon);
    EXPECT_EQ(d("\"1748779200\""), noon);
    EXPECT_EQ(d("1000000000000"), DateTime::fromUnixSeconds(1e12)) << "exactly 1e12 is seconds";
    for (const char* bad :
         {"\"2025-06-01T12:00:00\"", "\"2025-06-01 12:00:00Z\"", "\"2025-02-30T12:00:00Z\"",
          "\"2025-06-01T24:00:00Z\"", "\"2025-06-01T12:00:00.Z\"", "\"2025-06-01T12:00:00+0200\"",
          "\"2025-06-01T12:00:00z\"", "\"2025-06-01\"", "null", "{}", "\"nan\"", "\"inf\""})
        EXPECT_FALSE(d(bad)) << bad;
    EXPECT_FALSE(AnthropicAPI::parseDate(nullptr));
}

TEST(ParseDate, FarPastAndFutureDatesAreClampedNotOverflowed) {
    // Found by fuzzing: years outside the clock's range overflowed the nanosecond count.
    EXPECT_EQ(DateTime::parseIso8601("0522-06-01T12:00:00Z"), DateTime::fromUnixSeconds(-9.2e9));
    EXPECT_EQ(DateTime::parseIso8601("9999-12-31T23:59:59Z"), DateTime::fromUnixSeconds(9.2e9));
    EXPECT_EQ(DateTime::parseIso8601("1012-06-01T13:00:00Z", false), DateTime::fromUnixSeconds(-9.2e9));
}

TEST(FindEmail, NestedObjectsButNotArrays) {
    EXPECT_EQ(AnthropicAPI::findEmail(json::parse(R"({"email": "a@x"})")), "a@x");
    EXPECT_EQ(AnthropicAPI::findEmail(json::parse(R"({"user": {"profile": {"email": "b@x"}}})")), "b@x");
    EXPECT_FALSE(AnthropicAPI::findEmail(json::parse(R"({"users": [{"email": "c@x"}]})")));
    EXPECT_FALSE(AnthropicAPI::findEmail(json::parse(R"({"email": 5})")));
    EXPECT_FALSE(AnthropicAPI::findEmail(json::parse(R"("email")")));
}

TEST(Origins, OnlyLoopbackOriginsOverrideTheConstants) {
    for (const char* ok : {"http://127.0.0.1:8080", "http://127.1.2.3", "https://127.255.0.1:1",
                           "http://[::1]:443", "http://[::1]"})
        EXPECT_TRUE(Origins::isLoopbackOrigin(ok)) << ok;
    for (const char* bad :
         {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/path", "http://example.com",
          "http://127.0.0.1.example.com", "http://localhost.example.com", "ftp://127.0.0.1",
          "http://user@127.0.0.1", "http://128.0.0.1", "http://127.0.0.256", "http://[::2]",
          "http://127.0.0.1:99999", "http://127.0.0.1:", "127.0.0.1:80", "", "http://10.0.0.1",
          // names and other spellings a resolver may look up by DNS
          "http://localhost", "https://localhost:1", "http://127.0.0.08:9", "http://127.1",
          "http://0177.0.0.1", "http://127.000.0.1", "http://[0:0:0:0:0:0:0:1]", "http://[::ffff:127.0.0.1]",
          "http://[::1"})
        EXPECT_FALSE(Origins::isLoopbackOrigin(bad)) << bad;

    ScopedEnv env("ULMET_API_ORIGIN", "https://evil.example.com");
    EXPECT_EQ(Origins::api(), "https://api.anthropic.com");
    ScopedEnv env2("ULMET_API_ORIGIN", "http://127.0.0.1:9");
    EXPECT_EQ(Origins::api(), "http://127.0.0.1:9");
    EXPECT_EQ(Origins::console(), "https://platform.claude.com");
}

TEST(APIError, Descriptions) {
    EXPECT_STREQ(APIError::http(401, "x").what(),
                 "認証エラー (401)。このログインはもう使えません。このアカウントで claude "
                 "にログインし直し、「現在のログインをここに取り込む」を実行してください");
    EXPECT_STREQ(APIError::http(500, "secret body").what(), "API エラー (HTTP 500)");
    EXPECT_STREQ(APIError::rateLimited(3.0).what(), "レート制限 (429) \u00b7 再試行待ち");
}

// ---- Against a real loopback server ------------------------------------------------------

class ApiServerTest : public testing::Test {
protected:
    TestHttpServer server;
    ScopedEnv apiOrigin{"ULMET_API_ORIGIN", server.origin()};
    ScopedEnv consoleOrigin{"ULMET_CONSOLE_ORIGIN", server.origin()};
    CurlTransport http;
    FakeClock clock;
};

TEST_F(ApiServerTest, UsageRequestCarriesExactlyTheDocumentedHeaders) {
    server.reply("GET", "/api/oauth/usage", 200, R"({"five_hour": {"utilization": 1}})");
    const auto windows = AnthropicAPI::usage(http, kToken);
    ASSERT_EQ(windows.size(), 1u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api/oauth/usage");
    EXPECT_EQ(r.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(r.header("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "ulmet/0.1");
    EXPECT_EQ(r.headers.count("content-type"), 0u);
    EXPECT_EQ(r.body, "");
}

TEST_F(ApiServerTest, RateLimitedWithAndWithoutAUsableRetryAfter) {
    auto retryAfter = [&](std::optional<std::string> value) -> std::optional<double> {
        std::map<std::string, std::string> headers;
        if (value)
            headers["Retry-After"] = *value;
        server.reply("GET", "/api/oauth/usage", 429, R"({"type":"error"})", headers);
        try {
            AnthropicAPI::usage(http, kToken);
        } catch (const APIError& e) {
            EXPECT_EQ(e.kind(), APIError::Kind::rateLimited);
            return e.retryAfter();
        }
        ADD_FAILURE() << "no error";
        return std::nullopt;
    };
    EXPECT_EQ(retryAfter("30"), 30);
    EXPECT_EQ(retryAfter("1.5"), 1.5);
    EXPECT_FALSE(retryAfter("Wed, 21 Oct 2026 07:28:00 GMT"));
    EXPECT_FALSE(retryAfter("30s"));
    EXPECT_FALSE(retryAfter("nan"));
    EXPECT_FALSE(retryAfter(std::nullopt));
}

TEST_F(ApiServerTest, OtherStatusesKeepTheirBodyOutOfTheDescription) {
    server.reply("GET", "/api/oauth/usage", 401,
                 R"({"type":"error","error":{"type":"authentication_error"}})");
    try {
        AnthropicAPI::usage(http, kToken);
        FAIL();
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.body(), R"({"type":"error","error":{"type":"authentication_error"}})");
    }
    server.reply("GET", "/api/oauth/usage", 500, "\xff\xfe not utf-8");
    try {
        AnthropicAPI::usage(http, kToken);
        FAIL();
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.body(), "");
        EXPECT_STREQ(e.what(), "API エラー (HTTP 500)");
    }
    server.reply("GET", "/api/oauth/usage", 200, "{}");
    EXPECT_EQ(errorText([&] { AnthropicAPI::usage(http, kToken); }), "API レスポンスを解析できませんでした");
}

TEST_F(ApiServerTest, RedirectsAreNotFollowed) {
    TestHttpServer elsewhere;
    elsewhere.reply("GET", "/api/oauth/usage", 200, R"({"five_hour": {"utilization": 1}})");
    server.reply("GET", "/api/oauth/usage", 302, "", {{"Location", elsewhere.origin() + "/api/oauth/usage"}});
    EXPECT_EQ(errorText([&] { AnthropicAPI::usage(http, kToken); }), "API エラー (HTTP 302)");
    EXPECT_TRUE(elsewhere.requests().empty()) << "the token must not travel to another origin";
}

TEST_F(ApiServerTest, ProfileEmailFromAccountOrNestedSearchAndNoneOnAnyFailure) {
    server.reply("GET", "/api/oauth/profile", 200,
                 R"({"account": {"email": "me@example.com"}, "organization": {}})");
    EXPECT_EQ(AnthropicAPI::profileEmail(http, kToken), "me@example.com");
    server.reply("GET", "/api/oauth/profile", 200,
                 R"({"organization": {"owner": {"email": "nested@example.com"}}})");
    EXPECT_EQ(AnthropicAPI::profileEmail(http, kToken), "nested@example.com");
    server.reply("GET", "/api/oauth/profile", 200, R"({"account": {"email": 7}})");
    EXPECT_FALSE(AnthropicAPI::profileEmail(http, kToken));
    server.reply("GET", "/api/oauth/profile", 403, R"({"account": {"email": "me@example.com"}})");
    EXPECT_FALSE(AnthropicAPI::profileEmail(http, kToken));
    server.reply("GET", "/api/oauth/profile", 200, "[]");
    EXPECT_FALSE(AnthropicAPI::profileEmail(http, kToken));
    ScopedEnv dead("ULMET_API_ORIGIN", "http://127.0.0.1:1");
    EXPECT_FALSE(AnthropicAPI::profileEmail(http, kToken));
}

TEST_F(ApiServerTest, TransportFailuresCarryLibcurlsMessage) {
    ScopedEnv dead("ULMET_API_ORIGIN", "http://127.0.0.1:1");
    try {
        AnthropicAPI::usage(http, kToken);
        FAIL();
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(kToken), std::string::npos);
    }
}

// A transport that answers from a function and keeps the requests it was given.
class ScriptedTransport : public HttpTransport {
public:
    std::function<HttpResponse(const HttpRequest&)> answer;
    std::vector<HttpRequest> sent;
    HttpResponse send(const HttpRequest& request) override {
        sent.push_back(request);
        return answer(request);
    }
};

TEST(ApiTimeouts, EveryRequestIsBoundedToFifteenSeconds) {
    ScriptedTransport fake;
    fake.answer = [](const HttpRequest&) {
        return HttpResponse{200, {}, R"({"five_hour":{"utilization":1}})"};
    };
    AnthropicAPI::usage(fake, kToken);
    AnthropicAPI::profileEmail(fake, kToken);
    FakeClock clock;
    fake.answer = [](const HttpRequest&) { return HttpResponse{200, {}, R"({"access_token":"new"})"}; };
    AnthropicAPI::refreshTokens(fake, clock, R"({"refreshToken":"r"})");
    ASSERT_EQ(fake.sent.size(), 3u);
    for (const auto& r : fake.sent)
        EXPECT_EQ(r.timeout, std::chrono::seconds(15));
}

TEST_F(ApiServerTest, TransportTimesOutOnASilentServer) {
    server.stall("GET", "/slow", std::chrono::seconds(10));
    HttpRequest req;
    req.url = server.origin() + "/slow";
    req.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(errorText([&] { http.send(req); }).find("timed out"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ApiServerTest, EndlessBodyIsCutAtTheSizeLimit) {
    server.endless("GET", "/api/oauth/usage");
    EXPECT_EQ(errorText([&] { AnthropicAPI::usage(http, kToken); }), "Response body larger than 16 MiB");
    CurlTransport small(1 << 20);
    EXPECT_EQ(errorText([&] { AnthropicAPI::usage(small, kToken); }), "Response body larger than 1 MiB");
}

TEST(TlsVerification, AServerWithAnUntrustedCertificateIsRefused) {
    testsupport::TempDir dir;
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    tls.Get("/api/oauth/usage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { tls.listen_after_bind(); });
    while (!tls.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ScopedEnv origin("ULMET_API_ORIGIN", "https://127.0.0.1:" + std::to_string(port));
    CurlTransport http;
    const std::string text = errorText([&] { AnthropicAPI::usage(http, kToken); });
    tls.stop();
    thread.join();
    EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

TEST_F(ApiServerTest, HeaderLookupIgnoresCase) {
    server.reply("GET", "/h", 200, "x", {{"X-Custom-Thing", "v1"}});
    HttpRequest req;
    req.url = server.origin() + "/h";
    const auto response = http.send(req);
    ASSERT_TRUE(response.headers.find("x-custom-thing"));
    EXPECT_EQ(*response.headers.find("X-CUSTOM-THING"), "v1");
    EXPECT_FALSE(response.headers.find("x-missing"));
}

// ---- Token refresh -------------------------------------------------------------------------

TEST_F(ApiServerTest, RefreshSendsTheGrantAndRewritesAWrappedBlobKeepingEverythingElse) {
    server.reply(
        "POST", "/v1/oauth/token", 200,
        R"({"token_type":"Bearer","access_token":"new-access","expires_in":3600,"refresh_token":"new-refresh","scope":"a  c"})");
    const std::string raw =
        R"({"claudeAiOauth":{"accessToken":"old-access","refreshToken":"old-refresh","expiresAt":1,"scopes":["a","b"],"subscriptionType":"max"},"mcpOAuth":{"srv":{"token":"keep","n":12345678901234567}}})";
    const std::string renewed = AnthropicAPI::refreshTokens(http, clock, raw);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[0].headers.count("anthropic-beta"), 0u);
    EXPECT_EQ(requests[0].header("user-agent").rfind("ulmet/", 0), 0u);
    // As claude renews its own login: its client, the login's scopes.
    EXPECT_EQ(requests[0].body, R"({"grant_type":"refresh_token","refresh_token":"old-refresh",)"
                                R"("client_id":"9d1c250a-e61b-44d9-88ed-5944d1962f5e","scope":"a b"})");

    const json out = json::parse(renewed);
    const json& t = out["claudeAiOauth"];
    EXPECT_EQ(t["accessToken"], "new-access");
    EXPECT_EQ(t["refreshToken"], "new-refresh");
    ASSERT_TRUE(t["expiresAt"].is_number_integer());
    EXPECT_EQ(t["expiresAt"].get<std::int64_t>(),
              static_cast<std::int64_t>((DateTime::toUnixSeconds(clock.now()) + 3600) * 1000));
    EXPECT_EQ(t["scopes"], json::parse(R"(["a","c"])")) << "the scopes granted now";
    EXPECT_EQ(t["subscriptionType"], "max");
    EXPECT_EQ(out["mcpOAuth"]["srv"]["n"].get<std::uint64_t>(), 12345678901234567u);
    EXPECT_EQ(renewed.find('\n'), std::string::npos) << "compact";
    EXPECT_LT(renewed.find("claudeAiOauth"), renewed.find("mcpOAuth")) << "member order kept";
}

TEST_F(ApiServerTest, RefreshOfAFlatBlobStaysFlatAndKeepsOldRefreshToken) {
    server.reply("POST", "/v1/oauth/token", 200,
                 R"({"access_token":"A2","refresh_token":"","expires_in":"3600"})");
    const json out = json::parse(
        AnthropicAPI::refreshTokens(http, clock, R"({"accessToken":"A1","refreshToken":"R1","other":true})"));
    EXPECT_EQ(json::parse(server.requests().at(0).body)["scope"], std::string(AnthropicAPI::kClaudeScopes))
        << "a login without its scopes asks for claude's";
    EXPECT_FALSE(out.contains("scopes")) << "none granted, none written";
    EXPECT_EQ(out["accessToken"], "A2");
    EXPECT_EQ(out["refreshToken"], "R1");
    EXPECT_TRUE(out["other"].get<bool>());
    EXPECT_TRUE(out.contains("expiresAt"));
    EXPECT_FALSE(out.contains("claudeAiOauth"));
}

TEST_F(ApiServerTest, RefreshLeavesExpiryWhenTheLifetimeIsUnusable) {
    for (const char* lifetime : {"\" 3600\"", "\"soon\"", "1e300", "null", "\"inf\""}) {
        server.reply("POST", "/v1/oauth/token", 200,
                     std::string(R"({"access_token":"A2","expires_in":)") + lifetime + "}");
        const json out = json::parse(AnthropicAPI::refreshTokens(
            http, clock, R"({"accessToken":"A1","refreshToken":"R1","expiresAt":77})"));
        EXPECT_EQ(out["expiresAt"], 77) << lifetime;
    }
}

TEST_F(ApiServerTest, RefreshFailures) {
    // No refresh token: nothing is sent.
    try {
        AnthropicAPI::refreshTokens(http, clock, R"({"claudeAiOauth":{"accessToken":"A"}})");
        FAIL();
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.body(), "refreshToken がありません");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(errorText([&] { AnthropicAPI::refreshTokens(http, clock, "[1]"); }),
              "API レスポンスを解析できませんでした");

    const std::string blob = R"({"refreshToken":"R"})";
    server.reply("POST", "/v1/oauth/token", 200, "{}");
    EXPECT_EQ(errorText([&] { AnthropicAPI::refreshTokens(http, clock, blob); }),
              "API レスポンスを解析できませんでした");
    server.reply("POST", "/v1/oauth/token", 400, R"({"error":"invalid_grant"})");
    try {
        AnthropicAPI::refreshTokens(http, clock, blob);
        FAIL();
    } catch (const APIError& e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.body(), R"({"error":"invalid_grant"})");
    }
    server.reply("POST", "/v1/oauth/token", 201, R"({"access_token":"A"})");
    EXPECT_EQ(errorText([&] { AnthropicAPI::refreshTokens(http, clock, blob); }), "API エラー (HTTP 201)");
    server.reply("POST", "/v1/oauth/token", 200, R"({"access_token":""})");
    EXPECT_EQ(errorText([&] { AnthropicAPI::refreshTokens(http, clock, blob); }),
              "API レスポンスを解析できませんでした");
}

} // namespace
