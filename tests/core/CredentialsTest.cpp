#include "base/Paths.h"
#include "claude/AccountSteps.h"
#include "claude/ActiveCredentialStore.h"
#include "claude/ClaudeAppState.h"
#include "claude/CredentialResolver.h"
#include "claude/CredentialsProvider.h"
#include "claude/CustodyLock.h"
#include "claude/ProfileSlotStore.h"
#include "claude/SlotCustodian.h"
#include "net/CurlTransport.h"
#include "secrets/SecretStore.h"
#include "usage/AnthropicAPI.h"

#include "ErrorText.h"
#include "FakeClock.h"
#include "MemorySecretStore.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "TokenEndpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::errorText;
using testsupport::FakeClock;
using testsupport::fileMode;
using testsupport::MemorySecretStore;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestHttpServer;
using testsupport::TokenEndpoint;
using testsupport::writeFile;

namespace {

// The text of a missing secret-store item (its wording is pinned by PlatformWords.TextsByPlatform).
std::string missingItem(const std::string& service) {
    return CredentialsError::keychain(SecretStatus::itemNotFound, service).what();
}

std::string blob(const std::string& access, std::optional<double> expiresAtMs = std::nullopt,
                 const std::string& refresh = "refresh-" + std::string("1")) {
    json inner{{"accessToken", access}, {"refreshToken", refresh}, {"scopes", {"user:inference"}}};
    if (expiresAtMs)
        inner["expiresAt"] = static_cast<std::int64_t>(*expiresAtMs);
    return json{{"claudeAiOauth", inner}}.dump();
}

// ---- The blob -----------------------------------------------------------------------------

TEST(CredentialsParse, WrappedFlatAndExpiryUnits) {
    const auto wrapped = CredentialsProvider::parse(
        R"({"accessToken":"outer","claudeAiOauth":{"accessToken":"inner","expiresAt":1789395731412}})",
        "src");
    EXPECT_EQ(wrapped.accessToken, "inner");
    EXPECT_EQ(wrapped.expiresAt, DateTime::fromUnixSeconds(1789395731.412));
    EXPECT_EQ(wrapped.sourceDescription, "src");

    const auto flat = CredentialsProvider::parse(R"({"accessToken":"t"})", "s");
    EXPECT_EQ(flat.accessToken, "t");
    EXPECT_FALSE(flat.expiresAt);

    EXPECT_EQ(CredentialsProvider::parse(R"({"accessToken":"t","expiresAt":1000000000000})", "").expiresAt,
              DateTime::fromUnixSeconds(1e12));
    EXPECT_EQ(CredentialsProvider::parse(R"({"accessToken":"t","expiresAt":1000000000001})", "").expiresAt,
              DateTime::fromUnixSeconds(1e9 + 0.001));
    EXPECT_FALSE(
        CredentialsProvider::parse(R"({"accessToken":"t","expiresAt":"1789395731412"})", "").expiresAt);
    EXPECT_FALSE(CredentialsProvider::parse(R"({"accessToken":"t","expiresAt":null})", "").expiresAt);
}

TEST(CredentialsParse, Failures) {
    const std::string notJson = "認証情報を解析できません（JSON ではありません）";
    const std::string noToken = "認証情報を解析できません（accessToken がありません）";
    for (const char* bad : {"", "nope", "[]", "\"text\"", "42", "{\"accessToken\":\"t\"} trailing"})
        EXPECT_EQ(errorText([&] { CredentialsProvider::parse(bad, ""); }), notJson) << bad;
    const std::string withNul = std::string(R"({"accessToken":"t"})") + '\0' + "junk";
    EXPECT_EQ(errorText([&] { CredentialsProvider::parse(withNul, ""); }), notJson);
    for (const char* bad :
         {"{}", R"({"claudeAiOauth":{}})", R"({"accessToken":""})", R"({"accessToken":5})",
          R"({"claudeAiOauth":"x"})", R"({"claudeAiOauth":{"accessToken":null},"accessToken":"outer"})"})
        EXPECT_EQ(errorText([&] { CredentialsProvider::parse(bad, ""); }), noToken) << bad;
    // A string "claudeAiOauth" is ignored: the top level is the field object.
    EXPECT_EQ(CredentialsProvider::parse(R"({"claudeAiOauth":"x","accessToken":"top"})", "").accessToken,
              "top");
}

// The texts that name the desktop's facilities, in both sets: macOS keeps its words, Linux says
// what Linux calls it and drops hints about dialogs it does not have.
TEST(PlatformWords, TextsByPlatform) {
    using PlatformWords::kLinux;
    using PlatformWords::kMacOS;
    const std::string live = "Claude Code-credentials";
    auto e = [](const CredentialsError& error) { return std::string(error.what()); };
    const struct {
        std::string macOS, linux;
        std::string (*make)(const PlatformWords::Words&);
    } cases[] = {
        {"Keychain に「Claude Code-credentials」がありません",
         "キーリングに「Claude Code-credentials」がありません",
         [](auto& w) {
             return std::string(CredentialsError::keychain(-25300, "Claude Code-credentials", w).what());
         }},
        {"Keychain 読み取りエラー（svc, status -25291）",
         "キーリング（Secret Service）に接続できません。GNOME Keyring、KeePassXC、KWallet "
         "などのキーリングを起動"
         "してから、もう一度試してください",
         [](auto& w) { return std::string(CredentialsError::keychain(-25291, "svc", w).what()); }},
        {"Keychain 読み取りエラー（svc, status -25308）",
         "キーリングがロックされています。ロックを解除してから、もう一度試してください",
         [](auto& w) { return std::string(CredentialsError::keychain(-25308, "svc", w).what()); }},
        {"Keychain 読み取りエラー（svc, status 0）", "キーリング読み取りエラー（svc）",
         [](auto& w) { return std::string(CredentialsError::keychain(0, "svc", w).what()); }},
        {"claude のログインが見つかりません（/h/.claude/.credentials.json が無く、Keychain "
         "にも接続できません）。"
         "claude を起動してログインしてください",
         "claude のログインが見つかりません（/h/.claude/.credentials.json "
         "が無く、キーリングにも接続できません）。"
         "claude を起動してログインしてください",
         [](auto& w) {
             return std::string(
                 CredentialsError::noLogin(-25291, "/h/.claude/.credentials.json", "x", w).what());
         }},
        {"claude のログインが見つかりません（f が無く、Keychain にも「s」がありません）。claude "
         "を起動してログインしてください",
         "claude のログインが見つかりません（f が無く、キーリングにも「s」がありません）。claude "
         "を起動してログインしてください",
         [](auto& w) { return std::string(CredentialsError::noLogin(-25300, "f", "s", w).what()); }},
        {"Keychain 未接続", "キーリング未接続", [](auto& w) { return std::string(w.disconnected); }},
        {"Keychain 接続済み", "キーリング接続済み", [](auto& w) { return std::string(w.connected); }},
        {"Keychain に接続しました（許可ダイアログが出たら「常に許可」を）", "キーリングに接続しました",
         [](auto& w) { return std::string(w.connectedMessage); }},
        {"Keychain 接続を解除しました", "キーリング接続を解除しました",
         [](auto& w) { return std::string(w.disconnectedMessage); }},
        {"メニューバー", "トレイ", [](auto& w) { return std::string(w.trayPage); }},
        {"メニューバーメトリクス", "トレイメトリクス",
         [](auto& w) { return std::string(w.trayMetricsTitle); }},
        {"ULMET_NO_KEYCHAIN=1 のため Keychain は参照しません",
         "ULMET_NO_KEYCHAIN=1 のためキーリングは参照しません",
         [](auto& w) { return std::string(w.notReadBecauseDisabled); }},
        {"keychain: ", "keyring: ", [](auto& w) { return std::string(w.secretStoreSource); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.make(kMacOS), c.macOS);
        EXPECT_EQ(c.make(kLinux), c.linux);
    }
    // Apart from the facility's name, the texts are the same word for word; no Linux text names
    // a macOS facility or a dialog.
    auto fields = [](const PlatformWords::Words& w) {
        return std::vector<std::string_view>{
            w.disconnected,     w.connected,       w.connectedMessage, w.disconnectedMessage,
            w.disconnectedNote, w.liveLoginOn,     w.liveLoginOff,     w.trayPage,
            w.trayMetricsTitle, w.trayMetricsNote, w.profilesNote,     w.notReadBecauseDisabled,
            w.unreachable,      w.locked};
    };
    for (const std::string_view text : fields(kLinux))
        for (const char* macOnly : {"Keychain", "メニューバー", "許可", "ダイアログ"})
            EXPECT_EQ(text.find(macOnly), std::string_view::npos) << text;
    EXPECT_EQ(&PlatformWords::current, &kLinux);
    EXPECT_EQ(e(CredentialsError::keychain(-25300, live)),
              "キーリングに「Claude Code-credentials」がありません");
    EXPECT_STREQ(CredentialsError::notFound("x y").what(), "認証情報が見つかりません（x y）");
}

TEST(KeychainRead, EmptyAccountMeansAnyAccount) {
    MemorySecretStore store;
    store.store("svc", "someone", "data");
    EXPECT_EQ(CredentialsProvider::keychainRead(store, "svc", std::nullopt), "data");
    EXPECT_EQ(CredentialsProvider::keychainRead(store, "svc", ""), "data");
    EXPECT_EQ(CredentialsProvider::keychainRead(store, "svc", "someone"), "data");
    EXPECT_EQ(errorText([&] { CredentialsProvider::keychainRead(store, "svc", "other"); }),
              missingItem("svc"));
}

// ---- Stores ------------------------------------------------------------------------------

TEST(ProfileSlots, WriteReplacesAndAFailedWriteKeepsThePreviousSlot) {
    MemorySecretStore store;
    const Uuid id = Uuid::random();
    ProfileSlotStore::write(store, id, "one");
    ProfileSlotStore::write(store, id, "two");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.get(ProfileSlotStore::service, id.toString()), "two");

    store.failWrites(-25308);
    EXPECT_EQ(errorText([&] { ProfileSlotStore::write(store, id, "three"); }),
              CredentialsError::keychain(-25308, std::string(ProfileSlotStore::service)).what());
    store.failWrites(0);
    EXPECT_EQ(store.get(ProfileSlotStore::service, id.toString()), "two");

    ProfileSlotStore::remove(store, id);
    ProfileSlotStore::remove(store, id); // missing: no failure
    EXPECT_EQ(store.size(), 0u);
    EXPECT_TRUE(ProfileSlotStore::service.ends_with(".profile-credentials"));
}

class LiveCredentialTest : public testing::Test {
protected:
    TempDir home;
    MemorySecretStore store;
    fs::path file = home / ".claude/.credentials.json";
};

// A write of the live file cut short leaves a temporary file holding a login: it goes once it is
// older than a minute; a younger one (a write under way) and anything else stay. The old ones are
// dated years back, so the test holds under a preloaded fake clock that also shifts file times.
TEST_F(LiveCredentialTest, LeftoversOfACutWriteAreRemoved) {
    const fs::path dir = file.parent_path();
    const fs::path old = dir / "..credentials.json.tmp-Ab12Cd";
    const fs::path young = dir / "..credentials.json.tmp-Xy34Zw";
    const std::vector<fs::path> others{dir / "..credentials.json.tmp-toolong1",
                                       dir / ".settings.json.tmp-Ab12Cd", dir / ".credentials.json"};
    for (const fs::path& p : others)
        writeFile(p, "keep");
    writeFile(old, "login");
    writeFile(young, "login");
    const auto past = fs::file_time_type::clock::now() - std::chrono::days(3 * 365);
    fs::last_write_time(old, past);
    for (const fs::path& p : others)
        fs::last_write_time(p, past);
    ActiveCredentialStore::removeLeftovers(home.path());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    for (const fs::path& p : others)
        EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(LiveCredentialTest, TheFileWinsAndIsRewrittenPrivately) {
    writeFile(file, "old");
    fs::permissions(file, fs::perms(0644));
    store.store("Claude Code-credentials", "me", "from-keychain");
    EXPECT_EQ(ActiveCredentialStore::read(store, home.path()), "old");
    ActiveCredentialStore::write(store, home.path(), "new");
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_EQ(store.get("Claude Code-credentials", "me"), "from-keychain");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / ".claude"))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{".credentials.json"}) << "no temporary file left";
}

TEST_F(LiveCredentialTest, AnEmptyOrUnreadableFileStillWins) {
    writeFile(file, "");
    store.store("Claude Code-credentials", "me", "from-keychain");
    EXPECT_EQ(ActiveCredentialStore::read(store, home.path()), "");
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_THROW(ActiveCredentialStore::read(store, home.path()), FileError);
}

TEST_F(LiveCredentialTest, ALinkedFileStaysALink) {
    writeFile(home / "dotfiles/creds.json", "old");
    fs::create_directories(file.parent_path());
    fs::create_symlink(home / "dotfiles/creds.json", file);
    ActiveCredentialStore::write(store, home.path(), "new");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readFile(home / "dotfiles/creds.json"), "new");
    EXPECT_EQ(fileMode(home / "dotfiles/creds.json"), 0600u);
}

TEST_F(LiveCredentialTest, WithoutTheFileTheKeychainItemIsUpdatedOrAdded) {
    EXPECT_EQ(errorText([&] { ActiveCredentialStore::read(store, home.path()); }),
              missingItem("Claude Code-credentials"));
    ActiveCredentialStore::write(store, home.path(), "first");
    EXPECT_FALSE(fs::exists(file)) << "the file is never created";
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.get("Claude Code-credentials", Paths::loginName()), "first");
    EXPECT_EQ(ActiveCredentialStore::read(store, home.path()), "first");
    store.store("Claude Code-credentials", "second-account", "x");
    ActiveCredentialStore::write(store, home.path(), "both");
    EXPECT_EQ(store.get("Claude Code-credentials", "second-account"), "both");
    store.failWrites(-25291);
    EXPECT_EQ(errorText([&] { ActiveCredentialStore::write(store, home.path(), "x"); }),
              CredentialsError::keychain(-25291, "Claude Code-credentials").what());
}

TEST_F(LiveCredentialTest, AWriteOverTheLoginReadBeforeLeavesOneWrittenSinceAlone) {
    // claude renewed its login after the caller read it: that login stays, nothing is written.
    writeFile(file, "renewed by claude");
    EXPECT_FALSE(ActiveCredentialStore::write(store, home.path(), "ours", std::string("read before")));
    EXPECT_EQ(readFile(file), "renewed by claude");
    EXPECT_TRUE(ActiveCredentialStore::write(store, home.path(), "ours", std::string("renewed by claude")));
    EXPECT_EQ(readFile(file), "ours");
    // The same for the secret-store item when there is no file.
    fs::remove(file);
    store.store("Claude Code-credentials", "me", "renewed by claude");
    EXPECT_FALSE(ActiveCredentialStore::write(store, home.path(), "ours", std::string("read before")));
    EXPECT_EQ(store.get("Claude Code-credentials", "me"), "renewed by claude");
    EXPECT_TRUE(ActiveCredentialStore::write(store, home.path(), "ours", std::string("renewed by claude")));
    EXPECT_EQ(store.get("Claude Code-credentials", "me"), "ours");
}

// ---- The custody lock --------------------------------------------------------------------

TEST(CustodyLock, OneHolderAtATimeWhateverThreadOrProcessAndAgainByItsOwnThread) {
    using std::chrono::milliseconds;
    TempDir data;
    {
        const CustodyLock held(data.path());
        const CustodyLock again(data.path(), milliseconds(0)); // the same thread: the same hold
        std::thread other([&] { EXPECT_THROW(CustodyLock(data.path(), milliseconds(50)), Error); });
        other.join();
    }
    // A thread that waits gets it when the holder lets go, not before.
    std::optional<CustodyLock> first;
    first.emplace(data.path());
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        const CustodyLock mine(data.path(), std::chrono::seconds(10));
        got = true;
    });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(got);
    first.reset();
    waiter.join();
    EXPECT_TRUE(got);
    // Another process's hold: the lock file locked through a descriptor of its own.
    const int fd = ::open((data / CustodyLock::kFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_THROW(CustodyLock(data.path(), milliseconds(100)), Error);
    ::close(fd);
    EXPECT_NO_THROW(CustodyLock(data.path(), milliseconds(100)));
}

// ---- Resolver ----------------------------------------------------------------------------

class ResolverTest : public testing::Test {
protected:
    TempDir home;
    MemorySecretStore store;
    FakeClock clock;
    TestHttpServer server;
    ScopedEnv console{"ULMET_CONSOLE_ORIGIN", server.origin()};
    ScopedEnv noKeychain{"ULMET_NO_KEYCHAIN", std::nullopt};
    CurlTransport http;
    Services services{http, store, clock, home.path()};
    TempDir data;
    SlotCustodian custodian{services, data.path()};
    fs::path liveFile = home / ".claude/.credentials.json";

    ProfileConfig profile(const std::string& dir, std::optional<std::string> service = std::nullopt) {
        ProfileConfig p;
        p.name = "p";
        p.configDir = dir;
        p.keychainService = service;
        return p;
    }
    void putSlot(const ProfileConfig& p, const std::string& data) {
        store.store(ProfileSlotStore::service, p.id.toString(), data);
    }
    double msFromNow(double seconds) { return (DateTime::toUnixSeconds(clock.now()) + seconds) * 1000; }
};

TEST_F(ResolverTest, OwnFileWinsOverTheSlotAndIsNeverRenewed) {
    const auto p = profile("~/.claude-work");
    writeFile(home / ".claude-work/.credentials.json", blob("file-token", msFromNow(-100)));
    putSlot(p, blob("slot-token"));
    const auto r = custodian.credentialsFor(p).resolved;
    EXPECT_EQ(r.source, CredSource::file);
    EXPECT_EQ(r.credentials.accessToken, "file-token");
    EXPECT_EQ(r.credentials.sourceDescription, "file: " + (home / ".claude-work/.credentials.json").string());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ResolverTest, AnInactiveProfileNeverTakesTheLiveCredentialFileAsItsOwn) {
    writeFile(liveFile, blob("live-token"));
    const auto main = profile("~/.claude");
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, main, false); }),
              ResolveError::noSlot().description());
    putSlot(main, blob("slot-token"));
    EXPECT_EQ(CredentialResolver::resolve(services, main, false).credentials.accessToken, "slot-token");
    // The same file reached through a link is the live file too.
    fs::create_directory_symlink(home / ".claude", home / ".claude-link");
    EXPECT_THROW(CredentialResolver::resolve(services, profile("~/.claude-link"), false), ResolveError);
    // The active profile reads it as its file.
    const auto active = CredentialResolver::resolve(services, main, true);
    EXPECT_EQ(active.source, CredSource::file);
    EXPECT_EQ(active.credentials.accessToken, "live-token");
}

TEST_F(ResolverTest, KeychainOverrideAndItsErrors) {
    const auto p = profile("~/.nowhere", "custom-svc");
    store.store("custom-svc", "acct", blob("custom-token"));
    const auto r = CredentialResolver::resolve(services, p, false);
    EXPECT_EQ(r.source, CredSource::customKeychain);
    EXPECT_EQ(r.credentials.sourceDescription,
              std::string(PlatformWords::current.secretStoreSource) + "custom-svc");
    auto withAccount = p;
    withAccount.keychainAccount = "other";
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, withAccount, false); }),
              missingItem("custom-svc"));
    store.store("bad-svc", "a", "not json");
    EXPECT_EQ(
        errorText([&] { CredentialResolver::resolve(services, profile("~/.nowhere", "bad-svc"), false); }),
        "認証情報を解析できません（JSON ではありません）");
}

TEST_F(ResolverTest, NoKeychainMeansNoKeychainForAnyProfile) {
    ScopedEnv env("ULMET_NO_KEYCHAIN", "1");
    EXPECT_TRUE(CredentialResolver::keychainDisabled());
    const auto p = profile("~/.claude-x", "custom-svc");
    store.store("custom-svc", "a", blob("t"));
    putSlot(p, blob("slot"));
    const std::string expected = "認証情報が見つかりません（" +
                                 (home / ".claude-x/.credentials.json").string() + " が無く、" +
                                 std::string(PlatformWords::current.notReadBecauseDisabled) + "）";
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, false); }), expected);
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, true); }), expected);
    // An inactive ~/.claude profile: the file is there, but it is the live account's.
    writeFile(liveFile, blob("live"));
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, profile("~/.claude"), false); }),
              "認証情報が見つかりません（" + liveFile.string() +
                  " は現在ログイン中のアカウントのもので、このプロファイルには使いません。" +
                  std::string(PlatformWords::current.notReadBecauseDisabled) + "）");
    EXPECT_EQ(store.readCount(), 0);
    for (const char* other : {"true", "", "0", "1 "}) {
        ScopedEnv e("ULMET_NO_KEYCHAIN", std::string(other));
        EXPECT_FALSE(CredentialResolver::keychainDisabled()) << other;
    }
}

TEST_F(ResolverTest, ActiveProfilePrefersTheLiveLoginThenItsSlotThenReportsTheLiveError) {
    const auto p = profile("~/.claude-main"); // its own directory has no file
    store.store("Claude Code-credentials", "me", blob("live", msFromNow(-3600)));
    putSlot(p, blob("slot"));
    auto r = CredentialResolver::resolve(services, p, true);
    EXPECT_EQ(r.source, CredSource::activeItem);
    EXPECT_EQ(r.credentials.sourceDescription, "active (Claude Code)");
    EXPECT_TRUE(server.requests().empty()) << "the live login is never renewed here";

    store.store("Claude Code-credentials", "me", "broken");
    r = CredentialResolver::resolve(services, p, true);
    EXPECT_EQ(r.source, CredSource::slot);
    EXPECT_EQ(r.credentials.sourceDescription, "ulmet slot");

    store.remove(ProfileSlotStore::service, p.id.toString());
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, true); }),
              "認証情報を解析できません（JSON ではありません）");
    store.remove("Claude Code-credentials", "me");
    // No file and no item: claude has no login here, and the text says what to do.
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, true); }),
              CredentialsError::noLogin(-25300, liveFile.string(), "Claude Code-credentials").what());
    store.failReads(-25308); // a locked keyring is not a missing login
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, true); }),
              CredentialsError::keychain(-25308, "Claude Code-credentials").what());
    store.failReads(0);
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, false); }),
              "未取込。このアカウントで claude "
              "にログイン中に、メニューの「現在のログインをここに取り込む」を実行してください");
}

TEST_F(ResolverTest, ABrokenSlotIsTheFailure) {
    const auto p = profile("~/.x");
    putSlot(p, "{}");
    EXPECT_EQ(errorText([&] { CredentialResolver::resolve(services, p, false); }),
              "認証情報を解析できません（accessToken がありません）");
}

TEST_F(ResolverTest, SlotRenewedOnlyWithinTheStrictSixtySecondMargin) {
    server.reply("POST", "/v1/oauth/token", 200,
                 R"({"access_token":"renewed","refresh_token":"r2","expires_in":28800})");
    const auto p = profile("~/.x");

    putSlot(p, blob("t61", msFromNow(61)));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "t61");
    putSlot(p, blob("t60", msFromNow(60)));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "t60");
    putSlot(p, blob("none"));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "none");
    EXPECT_TRUE(server.requests().empty());

    putSlot(p, blob("t59", msFromNow(59)));
    const auto r = custodian.credentialsFor(p).resolved;
    EXPECT_EQ(r.credentials.accessToken, "renewed");
    EXPECT_EQ(r.credentials.sourceDescription, "ulmet slot (refreshed)");
    EXPECT_EQ(r.source, CredSource::slot);
    EXPECT_EQ(store.get(ProfileSlotStore::service, p.id.toString()), r.raw) << "stored before it is returned";
    EXPECT_EQ(json::parse(r.raw)["claudeAiOauth"]["refreshToken"], "r2");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ResolverTest, RenewalFailuresAreReportedAndKeepTheOldSlot) {
    const auto p = profile("~/.x");
    const std::string expired = blob("old", msFromNow(-10), "");
    putSlot(p, expired);
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              "トークン更新失敗（再ログイン→取り込みが必要です）: API エラー (HTTP 400)");
    EXPECT_TRUE(server.requests().empty());

    putSlot(p, blob("old", msFromNow(-10), "refresh"));
    server.reply("POST", "/v1/oauth/token", 401, "{}");
    EXPECT_EQ(
        errorText([&] { (void)custodian.credentialsFor(p); }),
        "トークン更新失敗（再ログイン→取り込みが必要です）: 認証エラー (401)。このログインはもう使えません。"
        "このアカウントで claude にログインし直し、「現在のログインをここに取り込む」を実行してください");
}

TEST_F(ResolverTest, RenewedTokensThatCannotBeStoredAreHandedBackForTheCallerToKeep) {
    const auto p = profile("~/.x");
    putSlot(p, blob("old", msFromNow(-10), "refresh"));
    server.reply("POST", "/v1/oauth/token", 200,
                 R"({"access_token":"renewed","refresh_token":"r2","expires_in":28800})");
    store.failWrites(-25308);
    const auto renewed = custodian.credentialsFor(p).resolved;
    EXPECT_TRUE(renewed.unsaved);
    EXPECT_EQ(renewed.credentials.accessToken, "renewed");
    EXPECT_EQ(json::parse(renewed.raw)["claudeAiOauth"]["refreshToken"], "r2");
    EXPECT_EQ(store.get(ProfileSlotStore::service, p.id.toString()), blob("old", msFromNow(-10), "refresh"));
    // The held copy stands in for the slot: no second renewal with the spent refresh token.
    const auto again = custodian.credentialsFor(p).resolved;
    EXPECT_EQ(again.credentials.accessToken, "renewed");
    EXPECT_FALSE(again.unsaved);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ResolverTest, TokensNeverAppearInErrorTexts) {
    const std::string secret = "sk-ant-oat01-SECRET-VALUE-do-not-print";
    const auto p = profile("~/.x");
    putSlot(p, R"({"claudeAiOauth":{"accessToken":")" + secret + R"(","refreshToken":")" + secret +
                   R"(","expiresAt":1}})");
    server.reply("POST", "/v1/oauth/token", 500, "{\"echo\":\"" + secret + "\"}");
    const std::string text = errorText([&] { (void)custodian.credentialsFor(p); });
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

TEST_F(ResolverTest, AnUnreadableOwnFileIsTheFailure) {
    fs::create_directories(home / ".claude-x/.credentials.json");
    EXPECT_THROW(CredentialResolver::resolve(services, profile("~/.claude-x"), false), FileError);
}

// ---- The slots' custodian ---------------------------------------------------------------

class CustodianTest : public ResolverTest {
protected:
    TokenEndpoint tokens{server};
    ProfileConfig p = profile("~/.x");
    std::string slotNow() { return store.get(ProfileSlotStore::service, p.id.toString()).value_or(""); }
    std::string refreshIn(const std::string& b) { return json::parse(b)["claudeAiOauth"]["refreshToken"]; }
};

TEST_F(CustodianTest, CallersAtOnceShareOneRenewal) {
    putSlot(p, blob("old", msFromNow(-10), "r-a"));
    std::vector<std::thread> threads;
    std::vector<std::string> got(6);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back(
            [&, i] { got[i] = custodian.credentialsFor(p).resolved.credentials.accessToken; });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(tokens.received(), std::vector<std::string>{"r-a"});
    for (const std::string& g : got)
        EXPECT_EQ(g, "a.1");
    EXPECT_EQ(refreshIn(slotNow()), "r-a.1");
}

TEST_F(CustodianTest, ARefreshTokenIsSentOnceWhicheverSlotsHoldIt) {
    // A capture put one login into two profiles: the second gets the first one's renewal.
    const ProfileConfig q = profile("~/.y");
    const std::string shared = blob("old", msFromNow(-10), "r-s");
    putSlot(p, shared);
    putSlot(q, shared);
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "s.1");
    EXPECT_EQ(custodian.credentialsFor(q).resolved.credentials.accessToken, "s.1");
    EXPECT_EQ(refreshIn(*store.get(ProfileSlotStore::service, q.id.toString())), "r-s.1");
    // A token the endpoint refused (claude had spent it) is not sent again.
    ASSERT_TRUE(tokens.grantForClaude("r-gone"));
    putSlot(p, blob("old", msFromNow(-10), "r-gone"));
    const std::string refused = errorText([&] { (void)custodian.credentialsFor(p); });
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }), refused);
    EXPECT_EQ(tokens.received(), (std::vector<std::string>{"r-s", "r-gone"}));
}

// Only 400, 401 and 403 refuse a refresh token; after a rate limit (once its Retry-After has
// passed), a 408 or a 404 it is sent again.
TEST_F(CustodianTest, OnlyARefusalSpendsATokenNotARateLimit) {
    for (const int status : {429, 408, 404, 403}) {
        SCOPED_TRACE(status);
        std::vector<std::string> sent;
        server.on("POST", std::string(AnthropicAPI::kTokenPath),
                  [&](const httplib::Request& req, httplib::Response& res) {
                      sent.push_back(json::parse(req.body)["refresh_token"]);
                      if (sent.size() == 1) {
                          res.status = status;
                          res.set_header("Retry-After", "1");
                          return;
                      }
                      res.set_content(R"({"access_token":"new","refresh_token":"r-new","expires_in":3600})",
                                      "application/json");
                  });
        const std::string token = "r-" + std::to_string(status);
        putSlot(p, blob("old", msFromNow(-10), token));
        EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
        if (status == 429) { // not before its Retry-After
            EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
            EXPECT_EQ(sent.size(), 1u);
            clock.advance(std::chrono::seconds(1));
        }
        if (status == 403) {
            EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
            EXPECT_EQ(sent, std::vector<std::string>{token}) << "a refused token is never sent again";
        } else {
            EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "new");
            EXPECT_EQ(sent, (std::vector<std::string>{token, token}));
        }
    }
}

TEST_F(CustodianTest, ATokenSpentLongAgoIsReportedAndNeverSentAgain) {
    // The renewal of a token is kept for the latest 64 renewals; after that only the fact that it
    // was spent is known, and a slot that still holds it is told so.
    const std::string first = blob("old", msFromNow(-10), "r-first");
    putSlot(p, first);
    const std::string renewed = custodian.credentialsFor(p).resolved.raw;
    const ProfileConfig q = profile("~/.y");
    int others = 0;
    const auto renewOthers = [&](int count) {
        for (int i = 0; i < count; ++i) {
            putSlot(q, blob("old", msFromNow(-10), "r-other" + std::to_string(++others)));
            (void)custodian.credentialsFor(q);
        }
    };
    renewOthers(63);
    putSlot(q, first);
    EXPECT_EQ(custodian.credentialsFor(q).resolved.raw, renewed) << "still among the latest 64";
    renewOthers(1);
    putSlot(q, first);
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(q); }),
              ResolveError::refreshFailed("このトークンは既に更新に使われています").description());
    EXPECT_EQ(tokens.reused(), std::vector<std::string>{});
    EXPECT_EQ(tokens.received().size(), 65u);
}

TEST_F(CustodianTest, ASlotWrittenByAnotherProcessDuringTheRenewalKeepsWhatWasWritten) {
    // Another process (a second ulmet, a capture there) writes the slot straight into the secret
    // store while the token endpoint is answering: the renewal is not written over it.
    const std::string captured = blob("captured", msFromNow(7200), "r-captured");
    server.on("POST", "/v1/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
        putSlot(p, captured);
        res.set_content(R"({"access_token":"renewed","refresh_token":"r-new","expires_in":3600})",
                        "application/json");
    });
    putSlot(p, blob("old", msFromNow(-10), "r-old"));
    const auto use = custodian.credentialsFor(p);
    EXPECT_EQ(slotNow(), captured);
    EXPECT_EQ(use.resolved.credentials.accessToken, "captured") << "the slot's content as it is now";
}

TEST_F(CustodianTest, ALoginSwitchedOutStaysClaudesUntilItsAccessTokenHasExpiredAndAGrace) {
    // Two switches, the accounts unknown: the first login handed to claude is claude's while it is
    // live, and after the second hand-over until its access token has expired and five minutes
    // more (a claude session started before the switch may renew it meanwhile); then it is ours.
    const std::string a = blob("a", msFromNow(60), "r-a");
    const std::string b = blob("b", msFromNow(3600), "r-b");
    putSlot(p, a);
    custodian.handedToClaude(a, std::nullopt);
    custodian.handedToClaude(b, std::nullopt);
    writeFile(liveFile, b);
    clock.advance(std::chrono::seconds(61)); // a's access token has expired
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              ResolveError::claudeRenews().description());
    clock.advance(std::chrono::minutes(4));
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              ResolveError::claudeRenews().description());
    EXPECT_EQ(tokens.received(), std::vector<std::string>{});
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "a.1");
    EXPECT_EQ(tokens.received(), std::vector<std::string>{"r-a"});

    // The same for a login left by a login to another account, seen live.
    const std::string c = blob("c", msFromNow(30), "r-c");
    putSlot(p, c);
    custodian.noteLive(c, "c@x");
    custodian.noteLive(b, "b@x");
    clock.advance(std::chrono::seconds(31));
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              ResolveError::claudeRenews().description());
    clock.advance(std::chrono::minutes(5));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "c.2");
}

TEST_F(CustodianTest, ALoginHandedOverWithoutItsAccountStaysClaudesWhateverAccountIsSeenLive) {
    // A switch to a profile without a known address: whichever account claude is then seen on may
    // be that login's own, so its token stays claude's.
    const std::string a = blob("a", msFromNow(-10), "r-a");
    putSlot(p, a);
    custodian.handedToClaude(a, std::nullopt);
    const std::string renewedByClaude = blob("a2", msFromNow(3600), "r-a2");
    writeFile(liveFile, renewedByClaude);
    custodian.noteLive(renewedByClaude, "a@x");
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              ResolveError::claudeRenews().description());
    EXPECT_EQ(tokens.received(), std::vector<std::string>{});
}

TEST_F(CustodianTest, ARenewalNeverOverwritesWhatCameMeanwhileNorRecreatesARemovedSlot) {
    // The endpoint answers slowly; a capture and then a removal arrive during the renewal.
    std::atomic<bool> inRenewal{false};
    server.on("POST", "/v1/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
        inRenewal = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        res.set_content(R"({"access_token":"renewed","refresh_token":"r-new","expires_in":3600})",
                        "application/json");
    });
    putSlot(p, blob("old", msFromNow(-10), "r-old"));
    std::thread renewal([&] { (void)custodian.credentialsFor(p); });
    while (!inRenewal)
        std::this_thread::yield();
    const std::string captured = blob("captured", msFromNow(7200), "r-captured");
    custodian.store(p.id, captured, "a@x");
    renewal.join();
    EXPECT_EQ(slotNow(), captured);
    // Behind the captured slot, a second profile: removed while its renewal is under way.
    const ProfileConfig q = profile("~/.y");
    putSlot(q, blob("old", msFromNow(-10), "r-q"));
    inRenewal = false;
    std::thread second([&] { (void)custodian.credentialsFor(q); });
    while (!inRenewal)
        std::this_thread::yield();
    custodian.remove(q.id);
    second.join();
    EXPECT_FALSE(store.get(ProfileSlotStore::service, q.id.toString()));
    EXPECT_FALSE(custodian.storeOrHold(q.id, captured, "a@x"));
    EXPECT_FALSE(store.get(ProfileSlotStore::service, q.id.toString())) << "a removed slot stays gone";
}

TEST_F(CustodianTest, ASlotHoldingASpentTokenIsNeverHandedOutAsItIs) {
    // A capture put one login into two profiles; p's is renewed. q's access token is still good,
    // but its refresh token is spent: q gets p's renewal, not the spent login (a switch would make
    // it claude's, and claude's renewal of it would be refused).
    const ProfileConfig q = profile("~/.y");
    putSlot(p, blob("x", msFromNow(-10), "r-x"));
    putSlot(q, blob("x", msFromNow(3000), "r-x"));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "x.1");
    EXPECT_EQ(custodian.credentialsFor(q).resolved.credentials.accessToken, "x.1");
    EXPECT_EQ(refreshIn(*store.get(ProfileSlotStore::service, q.id.toString())), "r-x.1");
    // Another process, which has not seen that renewal, knows from the ledger that it is spent.
    putSlot(q, blob("x", msFromNow(3000), "r-x"));
    SlotCustodian elsewhere(services, data.path());
    EXPECT_THROW((void)elsewhere.credentialsFor(q), ResolveError);
    // The renewal is q's only while no one else has it: here a switch gave it to claude.
    custodian.handedToClaude(*store.get(ProfileSlotStore::service, p.id.toString()), "x@x");
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(q); }),
              ResolveError::claudeRenews().description());
    EXPECT_EQ(tokens.received(), std::vector<std::string>{"r-x"});
}

TEST_F(CustodianTest, ATokenClaudeRenewedIsSpent) {
    // claude is seen on its account with a login it renewed itself: the one it had before is
    // spent, whichever slot still holds it, and its access token is not used on.
    const std::string before = blob("a", msFromNow(3000), "r-a");
    writeFile(liveFile, before);
    custodian.noteLive(before, "a@x");
    putSlot(p, before);
    const std::string renewed = blob("a2", msFromNow(3600), "r-a2");
    writeFile(liveFile, renewed);
    custodian.noteLive(renewed, "a@x");
    EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
    EXPECT_EQ(tokens.received(), std::vector<std::string>{});
    // A look that read the file before claude rewrote it does not make the new login spent.
    custodian.noteLive(before, "a@x");
    EXPECT_EQ(custodian.ledger().read().tokens.at(CustodyLedger::fingerprint("r-a2")).state,
              CustodyLedger::State::claudes);
    // The same for a login claude was given and switched out of, once claude is seen on that
    // account with another login (it logged in anew).
    custodian.handedToClaude(renewed, "a@x");
    custodian.handedToClaude(blob("b", msFromNow(3000), "r-b"), "b@x");
    const std::string again = blob("a3", msFromNow(3600), "r-a3");
    writeFile(liveFile, again);
    custodian.noteLive(again, "a@x");
    putSlot(p, renewed);
    EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
    EXPECT_EQ(tokens.received(), std::vector<std::string>{});
}

TEST_F(CustodianTest, ASlotRemovedByAnotherProcessIsNeverWrittenAgain) {
    // A second process read its profile list before this one removed q: its writes to q's slot
    // (a copy of the live login, the outgoing login of a switch) find q removed in the ledger.
    const ProfileConfig q = profile("~/.y");
    putSlot(q, blob("q", msFromNow(3000), "r-q"));
    SlotCustodian elsewhere(services, data.path());
    EXPECT_TRUE(elsewhere.has(q.id));
    custodian.remove(q.id);
    EXPECT_FALSE(elsewhere.storeOrHold(q.id, blob("live", msFromNow(3000), "r-live"), "l@x"));
    elsewhere.store(q.id, blob("live", msFromNow(3000), "r-live"), "l@x");
    EXPECT_FALSE(store.get(ProfileSlotStore::service, q.id.toString()));
    SlotCustodian restarted(services, data.path());
    restarted.store(q.id, blob("live", msFromNow(3000), "r-live"), "l@x");
    EXPECT_FALSE(store.get(ProfileSlotStore::service, q.id.toString()));
    EXPECT_TRUE(custodian.storeOrHold(p.id, blob("p", msFromNow(3000), "r-p"), "p@x"))
        << "other slots are written";
}

// A switch through the custodian: the profile endpoint names the account by the access token's
// first letter ("a…" is a@x).
class SwitchStepsTest : public CustodianTest {
protected:
    ScopedEnv api{"ULMET_API_ORIGIN", server.origin()};
    void SetUp() override {
        server.on("GET", "/api/oauth/profile", [](const httplib::Request& req, httplib::Response& res) {
            const std::string token = req.get_header_value("Authorization").substr(7);
            res.set_content(json{{"account", {{"email", token.substr(0, 1) + "@x"}}}}.dump(),
                            "application/json");
        });
    }
    ProfileConfig of(const std::string& name, const std::string& email) {
        ProfileConfig q = profile("~/.claude-" + name);
        q.name = name;
        q.accountEmail = email;
        q.accountIdentity = identity(email);
        return q;
    }
    static std::string identity(const std::string& email) {
        return json{{"oauthAccount", {{"emailAddress", email}}}}.dump();
    }
    std::string slotOf(const ProfileConfig& q) {
        return store.get(ProfileSlotStore::service, q.id.toString()).value_or("");
    }
    void live(const std::string& login, const std::string& email) {
        writeFile(liveFile, login);
        writeFile(home / ".claude.json", identity(email));
    }
};

TEST_F(SwitchStepsTest, OfTwoProfilesOfTheLiveAccountTheTargetTakesClaudesNewestLogin) {
    // a1 and a2 are one account; a2's slot holds a login claude has renewed since.
    const ProfileConfig a1 = of("a1", "a@x"), a2 = of("a2", "a@x"), b = of("b", "b@x");
    const std::string older = blob("a-old", msFromNow(3000), "r-a-old");
    const std::string newest = blob("a-new", msFromNow(3600), "r-a-new");
    putSlot(a1, older);
    putSlot(a2, older);
    putSlot(b, blob("b", msFromNow(3600), "r-b"));
    live(newest, "a@x");
    const std::vector<ProfileConfig> profiles{a1, a2, b};
    const AccountSteps::Switch result = AccountSteps::switchTo(services, custodian, profiles, a2);
    EXPECT_TRUE(result.switched) << result.message;
    EXPECT_EQ(readFile(liveFile), newest) << "the login claude renewed stays live";
    EXPECT_EQ(slotOf(a2), newest);

    // Away to b and back to a1, whose slot still has the login claude renewed: it is not made
    // claude's again (claude could not renew it).
    EXPECT_TRUE(AccountSteps::switchTo(services, custodian, profiles, b).switched);
    EXPECT_EQ(slotOf(a2), newest);
    const AccountSteps::Switch back = AccountSteps::switchTo(services, custodian, profiles, a1);
    EXPECT_NE(readFile(liveFile), older) << back.message;
    EXPECT_EQ(tokens.received(), std::vector<std::string>{}) << "and nothing spent is sent";
}

// The live login in the secret store, which claude renews the first time it is read once the
// ledger names a switch under way: after the switch's last look, before it writes.
class RenewedAtTheSwitch : public MemorySecretStore {
public:
    std::function<void()> beforeRead;
    SecretRead read(std::string_view service, std::optional<std::string_view> account) override {
        if (beforeRead)
            beforeRead();
        return MemorySecretStore::read(service, account);
    }
};

TEST_F(SwitchStepsTest, ALoginClaudeRenewsJustBeforeTheSwitchWritesIsKept) {
    RenewedAtTheSwitch keychain;
    const Services inKeychain{http, keychain, clock, home.path()};
    SlotCustodian slots(inKeychain, data.path());
    const ProfileConfig a = of("a", "a@x"), b = of("b", "b@x");
    const std::string renewed = blob("a-renewed", msFromNow(3600), "r-a-renewed");
    keychain.store(ProfileSlotStore::service, b.id.toString(), blob("b", msFromNow(3600), "r-b"));
    keychain.store(std::string(ActiveCredentialStore::keychainService), "me",
                   blob("a", msFromNow(3600), "r-a"));
    writeFile(home / ".claude.json", identity("a@x"));
    bool renewedOnce = false;
    keychain.beforeRead = [&] {
        if (!renewedOnce && readFile(data / CustodyLedger::kFileName).value_or("").find("\"switching\"") !=
                                std::string::npos) {
            renewedOnce = true;
            keychain.store(std::string(ActiveCredentialStore::keychainService), "me", renewed);
        }
    };
    const AccountSteps::Switch result = AccountSteps::switchTo(inKeychain, slots, {a, b}, b);
    ASSERT_TRUE(renewedOnce);
    EXPECT_TRUE(result.switched) << result.message;
    EXPECT_EQ(keychain.get(ProfileSlotStore::service, a.id.toString()), renewed)
        << "a's newest login is kept";
    EXPECT_EQ(keychain.get(std::string(ActiveCredentialStore::keychainService), "me"),
              blob("b", msFromNow(3600), "r-b"));
    EXPECT_EQ(ClaudeAppState::readIdentity(home.path()), identity("b@x"));
}

TEST_F(CustodianTest, ClaudesTokensAreNeverSent) {
    // The slot holds the live login (following off, after a switch): the live access token is used
    // while valid; once expired nothing is spent.
    const std::string live = blob("live", msFromNow(30), "r-live");
    writeFile(liveFile, live);
    putSlot(p, live);
    auto use = custodian.credentialsFor(p);
    EXPECT_TRUE(use.claudes);
    EXPECT_EQ(use.resolved.credentials.accessToken, "live");
    clock.advance(std::chrono::minutes(5));
    EXPECT_TRUE(custodian.credentialsFor(p).claudes);

    // claude renewed its login: the slot's token was claude's and may be spent.
    writeFile(liveFile, blob("live2", msFromNow(3600), "r-live2"));
    EXPECT_EQ(errorText([&] { (void)custodian.credentialsFor(p); }),
              ResolveError::claudeRenews().description());

    // Handed to claude by a switch, then claude is seen on another account: the token is ours again
    // once a session that still held it has had its grace.
    const std::string mine = blob("b", msFromNow(-1), "r-b");
    putSlot(p, mine);
    custodian.handedToClaude(mine, "b@x");
    writeFile(liveFile, blob("c", msFromNow(3600), "r-c"));
    EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
    custodian.noteLive(blob("c", msFromNow(3600), "r-c"), "c@x");
    EXPECT_THROW((void)custodian.credentialsFor(p), ResolveError);
    clock.advance(std::chrono::minutes(5));
    EXPECT_EQ(custodian.credentialsFor(p).resolved.credentials.accessToken, "b.1");
    for (const std::string& sent : tokens.received())
        EXPECT_TRUE(sent == "r-b") << sent;
}

} // namespace
