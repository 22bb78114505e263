#include "StoreFixture.h"
#include "models/ProfileListModel.h"
#include "readings/Readings.h"
#include "statusline/StatusLineStore.h"
#include "usage/AnthropicAPI.h"

#include "TokenEndpoint.h"

#include "claude/ClaudeAppState.h"

#include <algorithm>

using namespace storetest;

namespace {

TEST_F(StoreTest, FirstCycleReadsEveryProfileRecordsHistoryAndLearnsAddresses) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a");
    auto b = claude("b", "b@example.com");
    ProfileConfig codex = codexProfile();
    config.profiles = {a, b, codex};
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(11)));
    answer("tok-b", ok(usageBody(22)));
    account("tok-a", "a@example.com");
    writeFile(home / ".codex/sessions/s.jsonl",
              R"({"rate_limits":{"primary":{"used_percent":33,"window_minutes":300,"resets_at":4102444800}}})"
              "\n");

    start(config);
    finishCycle();
    EXPECT_EQ(fiveHour(a.id), 11);
    EXPECT_EQ(fiveHour(b.id), 22);
    ASSERT_TRUE(store->status(codex.id)->isOk());
    EXPECT_EQ(store->status(codex.id)->okValue()->windows.at(0).key, "codex_5h");
    EXPECT_EQ(store->state(a.id)->email, "a@example.com");
    EXPECT_EQ(savedConfig().profiles[0].accountEmail, "a@example.com") << "backfilled and saved";
    EXPECT_EQ(store->state(a.id)->slotPresent, true);
    EXPECT_EQ(store->state(codex.id)->slotPresent, false);
    EXPECT_TRUE(store->lastRefresh());
    EXPECT_EQ(history.load(clock.now() - hours(1)).size(), 3u);
}

TEST_F(StoreTest, RequestsAreStaggeredAndPollingWaitsAtLeastThirtySeconds) {
    AppConfig config;
    config.keychainConnected = true;
    config.pollIntervalSec = 10;
    std::vector<ProfileConfig> ps = {claude("a", "a@x"), claude("b", "b@x"), claude("c", "c@x")};
    config.profiles = ps;
    for (const auto& p : ps) {
        slot(p, "tok-" + p.name);
        answer("tok-" + p.name, ok(usageBody(1)));
    }
    const Instant began = clock.now();
    start(config);
    finishCycle();
    ASSERT_EQ(usageRequests.size(), 3u);
    EXPECT_EQ(usageRequests[0].second - began, milliseconds(0));
    EXPECT_EQ(usageRequests[1].second - began, milliseconds(500));
    EXPECT_EQ(usageRequests[2].second - began, milliseconds(1000));
    EXPECT_NE(std::find(sleeper.requested().begin(), sleeper.requested().end(), milliseconds(30000)),
              sleeper.requested().end());
    // The next cycle comes 30 s after the first ended, not 10 s.
    sleeper.advance(seconds(20));
    EXPECT_EQ(usageRequests.size(), 3u);
    sleeper.advance(seconds(15));
    EXPECT_EQ(usageRequests.size(), 6u);
}

TEST_F(StoreTest, RateLimitingKeepsTheLastGoodReadingAndBacksOff) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    config.profiles = {a, b};
    slot(a, "tok-a");
    slot(b, "tok-b");
    history.append(
        HistoryRecord{clock.now() - hours(1), a.id, {{"five_hour", 42, std::nullopt, std::nullopt}}});
    answer("tok-a", {429, "{}", "600"});
    answer("tok-b", {429, "{}", ""});
    start(config);
    finishCycle();
    EXPECT_EQ(fiveHour(a.id), 42) << "seeded reading kept";
    EXPECT_EQ(message(b.id), "レート制限 (429) · 再試行待ち");
    ASSERT_TRUE(store->lastActionMessage());
    EXPECT_EQ(store->lastActionMessage().value_or(""),
              "レート制限のため約300秒後に自動再取得します（表示は直前の値）");
    ASSERT_TRUE(store->backoffUntil());

    // The loop sleeps until the end of the back-off; then a cycle without 429 clears it all.
    answer("tok-a", ok(usageBody(50)));
    answer("tok-b", ok(usageBody(60)));
    sleeper.advance(seconds(250));
    EXPECT_EQ(fiveHour(a.id), 42);
    sleeper.advance(seconds(60));
    EXPECT_EQ(fiveHour(a.id), 50);
    EXPECT_FALSE(store->lastActionMessage());
    EXPECT_FALSE(store->backoffUntil());
}

TEST_F(StoreTest, AFailedLookKeepsTheReadingWithItsAgeAndWhyUntilTheNextAnswer) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    config.activeProfileID = a.id;
    slot(a, "tok-a");
    answer("tok-a", ok(usageBody(42)));
    start(config);
    finishCycle();
    ASSERT_EQ(fiveHour(a.id), 42);
    ProfileListModel rows(store.get());
    const auto row = [&](int role) { return rows.data(rows.index(0), role).toString().toStdString(); };
    EXPECT_EQ(row(ProfileListModel::MessageRole), "");

    const auto stale = [&] {
        const Readings r = store->readings();
        return r.profiles.at(0).staleBecause.value_or("");
    };
    // A rate limit, then a server error, then a revoked login: the figures stay, said to be old
    // and why, and the rate limit's message goes with the answer after it.
    answer("tok-a", {429, "{}", "40"});
    sleeper.advance(seconds(60));
    ASSERT_NE(store->lastActionMessage().value_or("").find("レート制限"), std::string::npos);
    answer("tok-a", {500, "{}", ""});
    sleeper.advance(minutes(3));
    EXPECT_FALSE(store->lastActionMessage()) << "the rate limit is over";
    rows.refreshTime();
    EXPECT_EQ(fiveHour(a.id), 42);
    EXPECT_EQ(store->state(a.id)->problem, "API エラー (HTTP 500)");
    EXPECT_EQ(stale(), "API エラー (HTTP 500)");
    EXPECT_EQ(row(ProfileListModel::StatusKindRole), "ok");
    EXPECT_EQ(row(ProfileListModel::MessageRole).rfind("分前の値 · API エラー (HTTP 500)"),
              row(ProfileListModel::MessageRole).size() -
                  std::string("分前の値 · API エラー (HTTP 500)").size());
    EXPECT_EQ(store->readings().shown, a.id) << "the tray and the status bar keep showing it";
    answer("tok-a", {401, "{}", ""});
    sleeper.advance(minutes(3));
    EXPECT_EQ(fiveHour(a.id), 42);
    EXPECT_NE(stale().find("このログインはもう使えません"), std::string::npos) << stale();
    // The next answer ends it.
    answer("tok-a", ok(usageBody(50)));
    sleeper.advance(minutes(3));
    EXPECT_EQ(fiveHour(a.id), 50);
    EXPECT_FALSE(store->state(a.id)->problem);
    EXPECT_EQ(stale(), "");
    EXPECT_EQ(row(ProfileListModel::MessageRole), "");
    // A profile never read shows the error itself.
    store->removeProfile(a.id);
    auto b = claude("b", "b@x");
    slot(b, "tok-b");
    answer("tok-b", {500, "{}", ""});
    AppConfig withB = store->config();
    withB.profiles = {b};
    store->setConfig(withB);
    sleeper.advance(minutes(3));
    EXPECT_EQ(message(b.id), "API エラー (HTTP 500)");
    EXPECT_FALSE(store->state(b.id)->problem);
}

TEST_F(StoreTest, ARateLimitWithoutDelayBacksOffThirtySecondsAndOtherMessagesStay) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    slot(a, "tok-a");
    answer("tok-a", {429, "{}", "soon"});
    start(config);
    finishCycle();
    EXPECT_EQ(store->lastActionMessage().value_or(""),
              "レート制限のため約30秒後に自動再取得します（表示は直前の値）");
    answer("tok-a", ok(usageBody(5)));
    store->disconnectKeychain();
    EXPECT_EQ(store->lastActionMessage().value_or(""), PlatformWords::current.disconnectedMessage);
    sleeper.advance(seconds(40));
    EXPECT_EQ(store->lastActionMessage().value_or(""), PlatformWords::current.disconnectedMessage);
}

TEST_F(StoreTest, ConnectingWhereNoSecretServiceRunsSaysSoAndStaysUnconnected) {
    AppConfig config;
    config.profiles = {claude("a", "a@x")};
    start(config);
    secrets.failReads(SecretStatus::notAvailable);
    await(sleeper, store->connectKeychain());
    EXPECT_FALSE(store->config().keychainConnected);
    EXPECT_NE(store->lastActionMessage().value_or("").find("キーリング（Secret Service）が動いていない"),
              std::string::npos);
    secrets.failReads(0);
    await(sleeper, store->connectKeychain());
    EXPECT_TRUE(store->config().keychainConnected);
    EXPECT_EQ(store->lastActionMessage().value_or(""), PlatformWords::current.connectedMessage);
}

TEST_F(StoreTest, ProfilesSharingAnAddressAreFetchedOnce) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "same@x");
    auto b = claude("b", "same@x");
    config.profiles = {a, b};
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(7)));
    answer("tok-b", ok(usageBody(8)));
    start(config);
    finishCycle();
    EXPECT_EQ(requestedTokens(), std::vector<std::string>{"tok-a"});
    EXPECT_EQ(fiveHour(b.id), 7);
    EXPECT_EQ(store->state(b.id)->email, "same@x");
    EXPECT_FALSE(store->isDuplicateProfile(store->config().profiles[0]));
    EXPECT_TRUE(store->isDuplicateProfile(store->config().profiles[1]));

    // Followed, the live login of that address is read, once, for the profile it matches.
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-live"));
    account("tok-live", "same@x");
    answer("tok-live", ok(usageBody(9)));
    AppConfig following = store->config();
    following.autoReadLiveClaude = true;
    store->setConfig(following);
    const std::size_t before = requestedTokens().size();
    sleeper.advance(seconds(65));
    const auto asked = requestedTokens();
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(before), asked.end()),
              std::vector<std::string>{"tok-live"});
    EXPECT_EQ(fiveHour(a.id), 9);
    EXPECT_EQ(fiveHour(b.id), 9);
}

TEST_F(StoreTest, WithoutTheSecretStoreOnlyCodexIsReadAndClaudeProfilesSayNotConnected) {
    AppConfig config;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    ProfileConfig codex = codexProfile();
    config.profiles = {a, b, codex};
    slot(a, "tok-a");
    answer("tok-a", ok(usageBody(7)));
    history.append(
        HistoryRecord{clock.now() - hours(2), b.id, {{"five_hour", 9, std::nullopt, std::nullopt}}});
    history.append(
        HistoryRecord{clock.now() - hours(3), b.id, {{"five_hour", 4, std::nullopt, std::nullopt}}});
    start(config);
    finishCycle();
    EXPECT_TRUE(requestedTokens().empty());
    EXPECT_EQ(message(a.id), "未接続 — 「接続」で認証してください");
    EXPECT_EQ(fiveHour(b.id), 9) << "the newest record of the history";
    EXPECT_EQ(message(codex.id), "セッションが見つかりません（" + (home / ".codex/sessions").string() +
                                     "）。codex を一度実行すると記録されます");
    for (const auto& [id, state] : store->profileStates())
        EXPECT_FALSE(state.slotPresent) << "no slot is looked at without the secret store";
}

TEST_F(StoreTest, TheLiveLoginIsFollowedAndAnUnknownAccountOfferedThenEnrolled) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    auto known = claude("known", "known@x");
    auto placeholder = claude("account2");
    config.profiles = {known, placeholder};
    config.activeProfileID = known.id;
    slot(known, "tok-known");
    answer("tok-known", ok(usageBody(1)));
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-live"));
    account("tok-live", "new.person@example.com");
    answer("tok-live", ok(usageBody(2)));
    writeFile(home / ".claude.json", identityOf("new.person@example.com"));
    start(config);
    finishCycle();
    EXPECT_EQ(store->liveEmail(), "new.person@example.com");
    EXPECT_FALSE(store->config().activeProfileID) << "the live account matches no profile";
    EXPECT_EQ(store->pendingEnrollEmail(), "new.person@example.com");
    // One call to action: the placeholder the account will go into points at the offer.
    ProfileListModel rows(store.get());
    EXPECT_EQ(rows.data(rows.index(1), ProfileListModel::MessageRole).toString().toStdString(),
              "「登録」を押すと new.person@example.com のログインをここに取り込みます");

    await(sleeper, store->enrollDetectedAccount());
    const ProfileConfig& enrolled = store->config().profiles[1];
    EXPECT_EQ(enrolled.id, placeholder.id) << "the placeholder is reused";
    EXPECT_EQ(enrolled.name, "new.person");
    EXPECT_EQ(enrolled.accountEmail, "new.person@example.com");
    EXPECT_EQ(enrolled.accountIdentity, identityOf("new.person@example.com"));
    EXPECT_EQ(store->config().activeProfileID, placeholder.id);
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, placeholder.id.toString()), blob("tok-live"));
    EXPECT_FALSE(store->pendingEnrollEmail());
    EXPECT_EQ(store->lastActionMessage().value_or(""), "「new.person@example.com」を登録しました");
    EXPECT_EQ(savedConfig().activeProfileID, placeholder.id);
    finishCycle();
    EXPECT_EQ(fiveHour(placeholder.id), 2) << "the live profile is read with the live credential";
    EXPECT_EQ(store->lastActionMessage().value_or(""), "「new.person@example.com」を登録しました");
}

TEST_F(StoreTest, SwitchingWritesTheLiveLoginAndIdentityAndSavesTheOutgoingLogin) {
    auto [config, a, b] = twoAccounts(false);
    slot(a, "tok-a-old");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(1)));
    answer("tok-b", ok(usageBody(2)));
    account("tok-a", "a@x");
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a"));
    fs::permissions(ActiveCredentialStore::filePath(home.path()), fs::perms(0600));
    writeFile(home / ".claude.json",
              R"({"numStartups": 5, "oauthAccount": {"emailAddress": "a@x"}, "userID": "id-a"})");
    start(config);
    finishCycle();

    await(sleeper, store->switchTo(store->config().profiles[1]));
    EXPECT_EQ(store->lastActionMessage().value_or(""),
              "「b」に切替えました。開いている claude は一度終了し、新しく起動し直してください");
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-b"));
    EXPECT_EQ(fileMode(ActiveCredentialStore::filePath(home.path())), 0600u);
    const json state = json::parse(*readFile(home / ".claude.json"));
    EXPECT_EQ(state["oauthAccount"]["emailAddress"], "b@x");
    EXPECT_EQ(state["userID"], "id-b@x");
    EXPECT_EQ(state["numStartups"], 5);
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, a.id.toString()), blob("tok-a"))
        << "outgoing login saved";
    EXPECT_EQ(store->config().activeProfileID, b.id);
    EXPECT_EQ(savedConfig().activeProfileID, b.id);
}

TEST_F(StoreTest, AFailedIdentityWritePutsThePreviousLiveLoginBack) {
    auto [config, a, b] = twoAccounts(false);
    slot(b, "tok-b");
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a"));
    account("tok-a", "a@x");
    writeFile(home / ".claude.json", "{ damaged");
    start(config);
    finishCycle();
    await(sleeper, store->switchTo(store->config().profiles[1]));
    ASSERT_TRUE(store->lastActionMessage());
    EXPECT_TRUE(store->lastActionMessage()->starts_with("切替失敗: "))
        << store->lastActionMessage().value_or("");
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-a"));
    EXPECT_EQ(store->config().activeProfileID, a.id);

    // A target without a captured identity, or without a slot.
    await(sleeper, store->switchTo(a));
    EXPECT_EQ(
        store->lastActionMessage().value_or(""),
        "「a」は識別情報が未取得です。そのアカウントで claude にログイン中に「取り込む」を実行してください");
    auto c = claude("c", "c@x");
    c.accountIdentity = identityOf("c@x");
    await(sleeper, store->switchTo(c));
    EXPECT_EQ(store->lastActionMessage().value_or(""), "切替失敗: " + ResolveError::noSlot().description());
}

// Only a login kept in a slot moves, and never at the cost of the outgoing one: a target with a
// login file of its own is refused, and so is a switch whose outgoing login cannot be stored.
TEST_F(StoreTest, ASwitchMovesOnlyASlotLoginAndNeverDropsTheOutgoingOne) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    auto c = claude("c", "c@x");
    for (auto* p : {&b, &c})
        p->accountIdentity = identityOf(*p->accountEmail);
    config.profiles = {a, b, c};
    config.activeProfileID = a.id;
    writeFile(home / ".claude-b/.credentials.json", blob("tok-b")); // b's own claude configuration
    slot(c, "tok-c");
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a"));
    writeFile(home / ".claude.json", identityOf("a@x"));
    account("tok-a", "a@x");
    start(config);
    finishCycle();

    secrets.failWrites(-25293); // the secret store refuses to keep a's login
    await(sleeper, store->switchTo(store->config().profiles[2]));
    EXPECT_TRUE(store->lastActionMessage().value_or("").starts_with(
        "切替えませんでした: 現在のログインを「a」に保存できません"))
        << store->lastActionMessage().value_or("");
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-a"))
        << "a's login is still live";
    EXPECT_EQ(store->config().activeProfileID, a.id);
    secrets.failWrites(0);

    await(sleeper, store->switchTo(store->config().profiles[1]));
    EXPECT_NE(store->lastActionMessage().value_or("").find("切替えられるのは取り込んだログインだけです"),
              std::string::npos)
        << store->lastActionMessage().value_or("");
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-a"));
    EXPECT_EQ(store->config().activeProfileID, a.id);

    await(sleeper, store->switchTo(store->config().profiles[2]));
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-c"));
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, a.id.toString()), blob("tok-a"));
}

TEST_F(StoreTest, AutomaticSwitchingPicksTheFirstEligibleProfileOncePerCoolDown) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoSwitchEnabled = true;
    config.autoSwitchThreshold = 80;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    auto c = claude("c", "c@x");
    auto d = claude("d", "d@x"); // no identity
    for (auto* p : {&a, &b, &c})
        p->accountIdentity = identityOf(*p->accountEmail);
    config.profiles = {a, d, b, c};
    config.activeProfileID = a.id;
    for (const auto& p : {a, b, c, d})
        slot(p, "tok-" + p.name);
    answer("tok-a", ok(usageBody(85)));
    answer("tok-b", ok(usageBody(90)));
    answer("tok-c", ok(usageBody(10)));
    answer("tok-d", ok(usageBody(0)));
    writeFile(home / ".claude.json", identityOf("a@x"));
    start(config);
    finishCycle();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].first, "アカウント自動切替");
    EXPECT_EQ(notifications[0].second,
              "「a」のセッションが85%に達したため「c」に切替えました。claude を起動し直してください");
    EXPECT_EQ(store->lastActionMessage(), notifications[0].second);
    EXPECT_EQ(store->config().activeProfileID, c.id);
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), std::nullopt)
        << "no live file: the item is used";
    EXPECT_EQ(secrets.get("Claude Code-credentials", Paths::loginName()), blob("tok-c"));

    // Still above the threshold a minute later, with a eligible again: the cool-down holds.
    answer("tok-c", ok(usageBody(95)));
    answer("tok-a", ok(usageBody(10)));
    sleeper.advance(seconds(65));
    EXPECT_EQ(notifications.size(), 1u);
    // Once it has passed, a profile not read yet is as eligible as an idle one.
    {
        std::lock_guard lock(mutex);
        answers.erase("tok-a");
    }
    sleeper.advance(UsageStore::kAutoSwitchCooldown);
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[1].second,
              "「c」のセッションが95%に達したため「a」に切替えました。claude を起動し直してください");
}

// A switch the person made stands: automatic switching leaves it alone until the chosen account's
// session window has reset, then its rules apply again. A failed automatic switch is not told as
// a switch.
TEST_F(StoreTest, AutomaticSwitchingLeavesThePersonsChoiceAloneUntilItsWindowResets) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoSwitchEnabled = true;
    config.autoSwitchThreshold = 80;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    for (auto* p : {&a, &b})
        p->accountIdentity = identityOf(*p->accountEmail);
    config.profiles = {a, b};
    config.activeProfileID = b.id;
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(90))); // resets at 15:00, three hours on
    answer("tok-b", ok(usageBody(10)));
    writeFile(home / ".claude.json", identityOf("b@x"));
    start(config);
    finishCycle();
    await(sleeper, store->switchTo(store->config().profiles[0]));
    ASSERT_EQ(store->config().activeProfileID, a.id);
    sleeper.advance(UsageStore::kAutoSwitchCooldown * 3);
    EXPECT_EQ(store->config().activeProfileID, a.id) << "the person's choice stands";
    EXPECT_TRUE(notifications.empty());

    // Past the reset the window is full again: now the rules apply.
    clock.advance(hours(3));
    answer("tok-a",
           ok(json{{"five_hour", {{"utilization", 92}, {"resets_at", "2026-09-14T20:00:00Z"}}}}.dump()));
    sleeper.advance(seconds(65));
    EXPECT_EQ(store->config().activeProfileID, b.id);
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].second,
              "「a」のセッションが92%に達したため「b」に切替えました。claude を起動し直してください");
}

TEST_F(StoreTest, MenuMetricsFollowTheActiveProfileOrFallBack) {
    AppConfig config;
    auto a = claude("a");
    auto b = claude("b");
    b.colorName = "teal";
    config.profiles = {a, b};
    config.activeProfileID = a.id;
    config.menuWeekEnabled = true;
    config.menuSessionShowRemaining = true;
    history.append(HistoryRecord{clock.now() - hours(1),
                                 b.id,
                                 {{"five_hour", 120, clock.now() + minutes(150), std::nullopt},
                                  {"seven_day", 30, std::nullopt, std::nullopt}}});
    start(config);
    const auto metrics = store->menuMetrics();
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0].id, "session");
    EXPECT_EQ(metrics[0].util, 120) << "unclamped";
    EXPECT_EQ(metrics[0].tint, ColorPalette::color("teal"));
    EXPECT_EQ(metrics[0].remaining, "→2H");
    EXPECT_DOUBLE_EQ(*metrics[0].elapsed, 0.5);
    EXPECT_EQ(metrics[1].id, "week");
    EXPECT_FALSE(metrics[1].remaining);
    EXPECT_FALSE(metrics[1].elapsed);

    EXPECT_EQ(UsageStore::remainingBadge(clock.now() + minutes(59) + seconds(59), clock.now()), "→59M");
    EXPECT_EQ(UsageStore::remainingBadge(clock.now() + minutes(60), clock.now()), "→1H");
    EXPECT_EQ(UsageStore::remainingBadge(clock.now() + minutes(119), clock.now()), "→1H");
    EXPECT_EQ(UsageStore::remainingBadge(clock.now() + minutes(299), clock.now()), "→4H");
    EXPECT_EQ(UsageStore::remainingBadge(clock.now() - minutes(5), clock.now()), "→0M");
}

TEST_F(StoreTest, EditsAreSavedOnceAfterTheLastOneAndRestartPolling) {
    AppConfig config;
    start(config);
    finishCycle();
    const std::size_t sleepsBefore = sleeper.requested().size();
    store->addProfile(Provider::claude);
    sleeper.advance(milliseconds(300));
    store->addProfile(Provider::claude);
    sleeper.advance(milliseconds(300));
    store->addProfile(Provider::codex);
    sleeper.advance(milliseconds(700));
    EXPECT_TRUE(savedConfig().profiles.empty()) << "not yet: 0.8 s after the last edit";
    sleeper.advance(milliseconds(200));
    const AppConfig saved = savedConfig();
    ASSERT_EQ(saved.profiles.size(), 3u);
    EXPECT_EQ(saved.profiles[0].name, "account1");
    EXPECT_EQ(saved.profiles[1].name, "account2");
    EXPECT_EQ(saved.profiles[1].colorName, "blue");
    EXPECT_EQ(saved.profiles[2].name, "Codex");
    EXPECT_EQ(saved.profiles[2].configDir, "~/.codex");
    EXPECT_EQ(saved.profiles[2].colorName, "green");
    const auto& requested = sleeper.requested();
    EXPECT_EQ(
        std::count(requested.begin() + static_cast<long>(sleepsBefore), requested.end(), milliseconds(800)),
        3);
}

TEST_F(StoreTest, RemovingAndMovingProfiles) {
    AppConfig config;
    auto a = claude("a");
    auto b = claude("b");
    auto c = claude("c");
    config.profiles = {a, b, c};
    config.activeProfileID = b.id;
    slot(b, "tok-b");
    start(config);
    store->moveProfile(a.id, -1);
    EXPECT_EQ(store->config().profiles[0].id, a.id);
    store->moveProfile(c.id, +1);
    EXPECT_EQ(store->config().profiles[2].id, c.id);
    store->moveProfile(a.id, +1);
    EXPECT_EQ(savedConfig().profiles[0].id, b.id) << "saved at once";
    store->moveProfile(c.id, b.id);
    EXPECT_EQ(store->config().profiles[0].id, c.id);
    store->moveProfile(a.id, Uuid::random());
    EXPECT_EQ(store->config().profiles[2].id, a.id);

    store->removeProfile(b.id);
    EXPECT_EQ(savedConfig().profiles.size(), 2u) << "saved at once: its slot is going";
    sleeper.settle();
    EXPECT_FALSE(store->config().activeProfileID);
    EXPECT_FALSE(secrets.get(ProfileSlotStore::service, b.id.toString()));
    EXPECT_EQ(store->config().profiles.size(), 2u);

    // An edit saved after a delay is saved at quit when the delay has not passed.
    store->addProfile(Provider::claude);
    EXPECT_EQ(savedConfig().profiles.size(), 2u);
    store.reset();
    EXPECT_EQ(savedConfig().profiles.size(), 3u);
}

TEST_F(StoreTest, CaptureStoresTheLiveLoginInTheChosenProfile) {
    AppConfig config;
    auto a = claude("a", "old@x");
    config.profiles = {a};
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-live"));
    writeFile(home / ".claude.json", identityOf("live@x"));
    account("tok-live", "live@x");
    start(config);
    await(sleeper, store->captureActive(a));
    EXPECT_EQ(store->lastActionMessage().value_or(""), "「a」に現在のログインを取り込みました");
    EXPECT_EQ(store->config().profiles[0].accountEmail, "live@x");
    EXPECT_EQ(store->config().profiles[0].accountIdentity, identityOf("live@x"));
    EXPECT_EQ(store->config().activeProfileID, a.id);
    EXPECT_TRUE(store->config().keychainConnected);
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, a.id.toString()), blob("tok-live"));

    fs::remove(ActiveCredentialStore::filePath(home.path()));
    await(sleeper, store->captureActive(a));
    EXPECT_EQ(store->lastActionMessage().value_or(""),
              std::string("取り込み失敗: ") +
                  CredentialsError::keychain(-25300, "Claude Code-credentials").what());
}

TEST_F(StoreTest, ACaptureKeepsOnlyAnIdentityOfTheCapturedAccount) {
    // claude has not rewritten its state file yet: it still names the account logged in before.
    AppConfig config;
    auto a = claude("a", "old@x");
    a.accountIdentity = identityOf("old@x");
    config.profiles = {a};
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-live"));
    writeFile(home / ".claude.json", identityOf("before@x"));
    account("tok-live", "live@x");
    start(config);
    await(sleeper, store->captureActive(a));
    // The person was shown the state file's account: the first capture says whose login it is.
    EXPECT_NE(store->lastActionMessage().value_or("").find("live@x"), std::string::npos);
    EXPECT_EQ(store->liveEmail(), "live@x");
    EXPECT_EQ(store->config().profiles[0].accountEmail, "old@x");
    await(sleeper, store->captureActive(a));
    EXPECT_EQ(store->config().profiles[0].accountEmail, "live@x");
    EXPECT_FALSE(store->config().profiles[0].accountIdentity) << "neither the old one nor another account's";
    EXPECT_FALSE(savedConfig().profiles[0].accountIdentity);

    // The endpoint does not know the login, and the state file names no account either.
    {
        std::lock_guard lock(mutex);
        accountEmails.erase("tok-live");
    }
    writeFile(home / ".claude.json", R"({"userID": "id-someone"})");
    await(sleeper, store->captureActive(a));
    EXPECT_FALSE(store->config().profiles[0].accountEmail);
    EXPECT_FALSE(store->config().profiles[0].accountIdentity) << "no address: no identity to tell it by";
}

TEST_F(StoreTest, ACallWhileACycleRunsReturnsAtOnceAndARestartSleepsAFullInterval) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    config.profiles = {a, b};
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(1)));
    answer("tok-b", ok(usageBody(2)));
    start(config); // the first cycle waits in its stagger now
    ASSERT_TRUE(store->isRefreshing());
    auto second = store->refreshAll();
    EXPECT_TRUE(second.isReady()) << "returns at once";
    store->startPolling(); // its first refresh returns at once too
    finishCycle();
    EXPECT_EQ(usageRequests.size(), 2u);
    sleeper.advance(seconds(50));
    EXPECT_EQ(usageRequests.size(), 2u) << "the new loop sleeps a full interval from its start";
    sleeper.advance(seconds(10));
    EXPECT_EQ(usageRequests.size(), 4u);
}

TEST_F(StoreTest, ACaptureDuringACycleIsFollowedByAnotherCycleAtOnce) {
    // The cycle under way read the profiles before the capture: the captured profile's figures
    // come from the cycle after it, not a poll interval later.
    auto [config, a, b] = twoAccounts(false);
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(1)));
    answer("tok-b", ok(usageBody(2)));
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a~2"));
    account("tok-a~2", "a@x");
    start(config); // the first cycle waits in its stagger now
    ASSERT_TRUE(store->isRefreshing());
    auto capture = store->captureActive(a);
    finishCycle();
    EXPECT_TRUE(capture.isReady());
    EXPECT_EQ(usageRequests.size(), 4u) << "one cycle more, now";
    sleeper.advance(seconds(50));
    EXPECT_EQ(usageRequests.size(), 4u);
}

TEST_F(StoreTest, WithoutFollowingTheLiveLoginNothingOfItChanges) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = false;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    config.activeProfileID = a.id;
    slot(a, "tok-a");
    answer("tok-a", ok(usageBody(1)));
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-live"));
    account("tok-live", "stranger@x");
    writeFile(home / ".claude.json", identityOf("named@x"));
    start(config);
    finishCycle();
    EXPECT_EQ(store->liveEmail(), "named@x") << "the account claude's state file names";
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("authorization").find("tok-live"), std::string::npos) << request.path;
    EXPECT_EQ(store->config().activeProfileID, a.id);
    EXPECT_FALSE(store->pendingEnrollEmail());
}

TEST_F(StoreTest, EnrolmentAppendsAProfileWhenNoneCanTakeTheAccount) {
    ScopedEnv disabled("ULMET_NO_KEYCHAIN", "1");
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    ProfileConfig codex = codexProfile("Codex");
    auto full = claude("full", "full@x");
    config.profiles = {codex, full};
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-new"));
    account("tok-new", "plain");
    start(config);
    finishCycle();
    ASSERT_EQ(store->pendingEnrollEmail(), "plain");
    // A double click: the second enrolment waits for the first and then finds nothing pending.
    auto first = store->enrollDetectedAccount();
    await(sleeper, store->enrollDetectedAccount());
    ASSERT_TRUE(first.isReady());
    ASSERT_EQ(store->config().profiles.size(), 3u);
    const ProfileConfig& added = store->config().profiles[2];
    EXPECT_EQ(added.name, "plain") << "an address without @ is the whole name";
    EXPECT_EQ(added.configDir, "~/.claude");
    EXPECT_EQ(added.colorName, "green");
    EXPECT_EQ(added.provider, Provider::claude);
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, added.id.toString()), blob("tok-new"))
        << "the slot write does not consult ULMET_NO_KEYCHAIN";
}

TEST_F(StoreTest, BackfillNeverOverwritesAnAddress) {
    AppConfig config;
    auto a = claude("a", "kept@x");
    config.profiles = {a};
    start(config);
    store->backfillEmail(a.id, "other@x");
    store->backfillEmail(Uuid::random(), "nobody@x");
    EXPECT_EQ(store->config().profiles[0].accountEmail, "kept@x");
}

// A day in virtual time: three Claude accounts and a Codex one, polled every ten minutes; the
// active account fills its session window and is switched away from automatically; a burst of
// rate limiting in the afternoon.
TEST_F(StoreTest, AScriptedDay) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    config.autoSwitchEnabled = true;
    config.pollIntervalSec = 600;
    auto main = claude("main", "main@x");
    auto work = claude("work", "work@x");
    auto spare = claude("spare", "spare@x");
    for (auto* p : {&main, &work, &spare})
        p->accountIdentity = identityOf(*p->accountEmail);
    ProfileConfig codex = codexProfile();
    config.profiles = {main, work, spare, codex};
    config.activeProfileID = main.id;
    slot(work, "tok-work");
    slot(spare, "tok-spare");
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-main"));
    writeFile(home / ".claude.json",
              R"({"numStartups": 1, "oauthAccount": {"emailAddress": "main@x"}, "userID": "id-main@x"})");
    writeFile(home / ".codex/sessions/s.jsonl",
              R"({"rate_limits":{"primary":{"used_percent":5,"window_minutes":300,"resets_at":4102444800}}})"
              "\n");
    account("tok-main", "main@x");
    account("tok-work", "work@x");
    account("tok-spare", "spare@x");
    const Instant dayStart = clock.now();
    server.on("GET", "/api/oauth/usage", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string token = req.get_header_value("Authorization").substr(7);
        const double hours = DateTime::secondsBetween(dayStart, clock.now()) / 3600;
        {
            std::lock_guard lock(mutex);
            usageRequests.emplace_back(token, clock.now());
        }
        if (token == "tok-work" && hours >= 12 && hours < 13) {
            res.status = 429;
            res.set_header("retry-after", "120");
            return;
        }
        const double session = token == "tok-main"   ? std::min(100.0, hours * 12)
                               : token == "tok-work" ? 20
                                                     : 40;
        res.set_content(usageBody(session, hours), "application/json");
    });

    start(config);
    for (int step = 0; step < 24 * 6; ++step)
        sleeper.advance(minutes(10));

    // The switch happened once, when main reached 100 % after about 8 h 20 min.
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].second,
              "「main」のセッションが100%に達したため「work」に切替えました。claude を起動し直してください");
    EXPECT_EQ(store->config().activeProfileID, work.id);
    EXPECT_EQ(savedConfig().activeProfileID, work.id);
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-work"));
    const json state = json::parse(*readFile(home / ".claude.json"));
    EXPECT_EQ(state["oauthAccount"]["emailAddress"], "work@x");
    EXPECT_EQ(state["numStartups"], 1);
    EXPECT_TRUE(fs::exists(home / ".claude.json.meterkeeper-bak"));
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, main.id.toString()), blob("tok-main"))
        << "the outgoing login went to main's slot";
    EXPECT_EQ(store->liveEmail(), "work@x");

    // The rate-limit burst left work's last good reading and cleared itself.
    EXPECT_EQ(fiveHour(work.id), 20);
    EXPECT_FALSE(store->backoffUntil());
    EXPECT_FALSE(store->lastActionMessage()) << "the burst's message replaced the switch's and went with it";
    EXPECT_EQ(fiveHour(main.id), 100);
    EXPECT_TRUE(store->status(codex.id)->isOk());

    // Every good reading is in the history; none of the rate-limited ones.
    const auto records = history.load(dayStart - hours(1));
    std::map<Uuid, int> perProfile;
    for (const auto& r : records)
        ++perProfile[r.profileID];
    EXPECT_GT(perProfile[main.id], 100);
    EXPECT_GT(perProfile[codex.id], 100);
    EXPECT_LT(perProfile[work.id], perProfile[spare.id]) << "the 429 burst recorded nothing";
    const std::string historyText = [&] {
        std::string all;
        for (const auto& f : fs::directory_iterator(home / "history"))
            all += *readFile(f.path());
        return all;
    }();
    EXPECT_EQ(historyText.find("tok-"), std::string::npos) << "no token in the history";
    EXPECT_EQ(readFile(configDir / "config.json")->find("tok-"), std::string::npos)
        << "no token in the configuration";
}

TEST_F(StoreTest, ATokenStaysInItsStoresAndTheRequestHeaders) {
    const std::string canary = "sk-ant-oat01-CANARY-7c1e9f00-do-not-leak";
    auto [config, a, b] = twoAccounts(true);
    writeFile(ActiveCredentialStore::filePath(home.path()), blob(canary));
    slot(b, "tok-b");
    writeFile(home / ".claude.json", identityOf("a@x"));
    account(canary, "a@x");
    answer(canary, Answer{401, "{\"echo\":\"" + canary + "\"}", ""}); // a server that echoes it back
    answer("tok-b", ok(usageBody(3)));
    start(config);
    finishCycle();
    await(sleeper, store->switchTo(store->config().profiles[1]));
    finishCycle();
    for (const auto& [id, state] : store->profileStates()) {
        if (state.status && !state.status->isOk()) {
            EXPECT_EQ(state.status->errorValue()->message.find(canary), std::string::npos);
        }
    }
    EXPECT_EQ(store->readings().toJson(clock.now()).find(canary), std::string::npos);
    EXPECT_EQ(store->lastActionMessage().value_or("").find(canary), std::string::npos);
    // On disk it is only in the live credential file that held it (now the previous login's
    // slot holds it, in the secret store).
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file())
            continue;
        const auto text = readFile(entry.path());
        EXPECT_EQ(text->find(canary), std::string::npos) << entry.path();
    }
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, a.id.toString()), blob(canary));
}

// The same store against the desktop's real Secret Service (gnome-keyring on a private bus; see
// with-secret-service.sh). Skipped elsewhere.
TEST(StoreWithSecretService, CaptureThenReadTheProfileFromItsSlot) {
    const char* enabled = std::getenv("ULMET_TEST_SECRET_SERVICE");
    if (!enabled || std::string(enabled) != "1")
        GTEST_SKIP() << "needs the private keyring session";
    TempDir home;
    TestHttpServer server;
    ScopedEnv api("ULMET_API_ORIGIN", server.origin());
    server.on("GET", "/api/oauth/usage", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Bearer tok-keyring")
            res.set_content(usageBody(64), "application/json");
        else
            res.status = 401;
    });
    server.reply("GET", "/api/oauth/profile", 200, R"({"account":{"email":"k@x"}})");
    CurlTransport http;
    LibsecretSecretStore secrets;
    FakeClock clock;
    VirtualSleeper sleeper(clock);
    HistoryStore history(home / "history", clock);
    AppConfig config;
    ProfileConfig p;
    p.name = "keyring";
    p.configDir = "~/.claude-keyring";
    config.profiles = {p};
    ConfigStore::save(config, home / "config");
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-keyring"));
    auto store = std::make_unique<UsageStore>(StoreDependencies{
        Services{http, secrets, clock, home.path()}, home / "config", &history, &sleeper, {}});
    sleeper.settle();
    await(sleeper, store->captureActive(p));
    EXPECT_EQ(store->lastActionMessage().value_or(""), "「keyring」に現在のログインを取り込みました");
    EXPECT_EQ(secrets.read(ProfileSlotStore::service, p.id.toString()).data, blob("tok-keyring"));

    // Logged out of claude: the profile is still read, from its slot in the keyring.
    fs::remove(ActiveCredentialStore::filePath(home.path()));
    await(sleeper, store->refreshAll());
    sleeper.advance(seconds(70));
    const ProfileStatus* status = store->status(p.id);
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->isOk()) << status->errorValue()->message;
    EXPECT_EQ(status->okValue()->windows.at(0).utilization, 64);
    EXPECT_TRUE(store->state(p.id)->slotPresent.value_or(false));
    sleeper.settle();
    store.reset();
    sleeper.drain();
    ProfileSlotStore::remove(secrets, p.id);
}

// ---- Operations that must not interleave, and work that must not be lost -----------------

TEST_F(StoreTest, TwoSwitchesAtOnceEndFullyOnTheSecondAndIdentitiesStayWithTheirAccounts) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    std::vector<ProfileConfig> ps = {claude("a", "a@x"), claude("b", "b@x"), claude("c", "c@x")};
    for (ProfileConfig& p : ps) {
        slot(p, "tok-" + p.name);
        answer("tok-" + p.name, ok(usageBody(1)));
        account("tok-" + p.name, p.name + "@x");
    }
    ps[1].accountIdentity = identityOf("b@x");
    ps[2].accountIdentity = identityOf("c@x");
    config.profiles = ps;
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a"));
    // claude has not rewritten its state file yet: it still names another account.
    writeFile(home / ".claude.json", identityOf("c@x"));
    start(config);
    finishCycle();
    EXPECT_FALSE(store->config().profiles[0].accountIdentity) << "c's identity is not a's";

    writeFile(home / ".claude.json", identityOf("a@x"));
    sleeper.advance(seconds(60));
    EXPECT_EQ(store->config().profiles[0].accountIdentity, identityOf("a@x")) << "now it is a's own";

    auto first = store->switchTo(store->config().profiles[1]);
    await(sleeper, store->switchTo(store->config().profiles[2]));
    ASSERT_TRUE(first.isReady());
    EXPECT_EQ(readFile(ActiveCredentialStore::filePath(home.path())), blob("tok-c"));
    EXPECT_EQ(json::parse(*readFile(home / ".claude.json"))["oauthAccount"]["emailAddress"], "c@x");
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, ps[1].id.toString()), blob("tok-b"));
    EXPECT_EQ(store->config().activeProfileID, ps[2].id);
    EXPECT_EQ(store->lastActionMessage().value_or(""),
              "「c」に切替えました。開いている claude は一度終了し、新しく起動し直してください");
    for (const ProfileConfig& p : store->config().profiles)
        EXPECT_TRUE(!p.accountIdentity || ClaudeAppState::identityEmail(*p.accountIdentity) == p.accountEmail)
            << p.name;
}

TEST_F(StoreTest, ASwitchMadeWhileACycleFetchesIsNotUndoneByThatCycle) {
    auto [config, a, b] = twoAccounts(true);
    for (const ProfileConfig& p : config.profiles) {
        slot(p, "tok-" + p.name);
        answer("tok-" + p.name, ok(usageBody(1)));
        account("tok-" + p.name, p.name + "@x");
    }
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-a"));
    writeFile(home / ".claude.json", identityOf("a@x"));
    start(config); // the first cycle has read a's login and waits in its stagger now
    ASSERT_TRUE(store->isRefreshing());
    auto switched = store->switchTo(store->config().profiles[1]);
    sleeper.settle();
    ASSERT_TRUE(switched.isReady());
    ASSERT_EQ(store->config().activeProfileID, b.id);
    finishCycle();
    EXPECT_EQ(store->config().activeProfileID, b.id) << "the cycle's read of the live login was stale";
    EXPECT_EQ(savedConfig().activeProfileID, b.id);
    sleeper.advance(seconds(60));
    EXPECT_EQ(store->config().activeProfileID, b.id);
}

TEST_F(StoreTest, TheOutgoingLoginOfAFailedSwitchStaysClaudesToRenew) {
    TokenEndpoint tokens{server};
    const auto login = [&](const std::string& access, const std::string& refresh, Instant expires) {
        return json{{"claudeAiOauth",
                     {{"accessToken", access},
                      {"refreshToken", refresh},
                      {"expiresAt", duration_cast<milliseconds>(expires.time_since_epoch()).count()}}}}
            .dump();
    };
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = false; // only the switch looks at the live login
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    b.accountIdentity = identityOf("b@x"); // but no slot: the switch fails
    config.profiles = {a, b};
    config.activeProfileID = a.id;
    const std::string live = login("tok-a", "r-tok-a", clock.now() + seconds(30));
    writeFile(ActiveCredentialStore::filePath(home.path()), live);
    account("tok-a", "a@x");
    answer("tok-a", ok(usageBody(1)));
    start(config);
    finishCycle();
    await(sleeper, store->switchTo(store->config().profiles[1]));
    ASSERT_EQ(store->lastActionMessage().value_or(""), "切替失敗: " + ResolveError::noSlot().description());
    EXPECT_EQ(secrets.get(ProfileSlotStore::service, a.id.toString()), live) << "saved in its profile's slot";

    // claude renews its login; a's slot holds the spent token, which ulmet must not send.
    const auto renewed = tokens.grantForClaude("r-tok-a");
    ASSERT_TRUE(renewed);
    writeFile(ActiveCredentialStore::filePath(home.path()),
              login(renewed->first, renewed->second, clock.now() + hours(8)));
    sleeper.advance(seconds(60));
    EXPECT_EQ(tokens.received(), std::vector<std::string>{});
    EXPECT_EQ(message(a.id), ResolveError::claudeRenews().description());
}

// The live login is claude's: once its access token has expired it is not sent (claude renews it
// at its next start), and the account's last reading stays.
TEST_F(StoreTest, AnExpiredLiveLoginIsNotSentAndItsLastReadingStays) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    config.activeProfileID = a.id;
    const auto ms = duration_cast<milliseconds>((clock.now() + seconds(90)).time_since_epoch()).count();
    writeFile(
        ActiveCredentialStore::filePath(home.path()),
        json{{"claudeAiOauth", {{"accessToken", "tok-a"}, {"refreshToken", "r-tok-a"}, {"expiresAt", ms}}}}
            .dump());
    account("tok-a", "a@x");
    answer("tok-a", ok(usageBody(1)));
    start(config);
    finishCycle();
    ASSERT_TRUE(store->status(a.id) && store->status(a.id)->okValue()) << message(a.id);
    const Instant readAt = store->status(a.id)->okValue()->at;
    const auto usageAsked = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            n += r.path == AnthropicAPI::kUsagePath;
        return n;
    };
    const std::size_t before = usageAsked();
    sleeper.advance(seconds(180)); // expired, and a few polls later
    EXPECT_EQ(usageAsked(), before + 1) << "one poll while it was valid, none after";
    ASSERT_TRUE(store->status(a.id) && store->status(a.id)->okValue());
    EXPECT_LE(store->status(a.id)->okValue()->at - readAt, seconds(90));
}

TEST_F(StoreTest, RenewedTokensWhoseSlotCannotBeWrittenAreKeptUsedAndWrittenLater) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    const long long soon =
        std::chrono::duration_cast<milliseconds>((clock.now() + seconds(30)).time_since_epoch()).count();
    secrets.store(
        ProfileSlotStore::service, a.id.toString(),
        json{{"claudeAiOauth", {{"accessToken", "tok-old"}, {"refreshToken", "r-old"}, {"expiresAt", soon}}}}
            .dump());
    std::atomic<int> renewals{0};
    server.on("POST", "/v1/oauth/token", [&](const httplib::Request&, httplib::Response& res) {
        ++renewals;
        res.set_content(R"({"access_token":"tok-new","refresh_token":"r-new","expires_in":28800})",
                        "application/json");
    });
    answer("tok-new", ok(usageBody(5)));
    secrets.failWrites(SecretStatus::interactionNotAllowed); // the keyring got locked
    start(config);
    finishCycle();
    EXPECT_EQ(fiveHour(a.id), 5) << "the renewed token is used at once";
    sleeper.advance(seconds(60));
    EXPECT_EQ(fiveHour(a.id), 5);
    EXPECT_EQ(renewals, 1) << "the spent refresh token is not sent again";
    EXPECT_EQ(requestedTokens(), (std::vector<std::string>{"tok-new", "tok-new"}));

    secrets.failWrites(0);
    sleeper.advance(seconds(60));
    const json stored = json::parse(*secrets.get(ProfileSlotStore::service, a.id.toString()));
    EXPECT_EQ(stored["claudeAiOauth"]["accessToken"], "tok-new");
    EXPECT_EQ(stored["claudeAiOauth"]["refreshToken"], "r-new");
    EXPECT_EQ(renewals, 1);
}

TEST_F(StoreTest, DestroyingTheStoreMidExchangeEndsItsJobsFirst) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    slot(a, "tok-a");
    server.stall("GET", "/api/oauth/usage", seconds(30));
    start(config, false);
    for (int i = 0; i < 500 && server.requests().empty(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_FALSE(server.requests().empty()) << "the usage request is under way";
    ASSERT_EQ(Worker::jobsInFlight(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    store.reset(); // aborts the exchange and waits for the job, well before its 15 s time-out
    EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(10)) << "not the exchange's own time-out";
    EXPECT_EQ(Worker::jobsInFlight(), 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace storetest {

// A profile read from claude's status line: its token never travels, its readings come from the
// recorded status-line readings, and automatic switching works with them; an endpoint profile
// with a fresh status-line reading spares the endpoint a call.
TEST_F(StoreTest, StatusLineProfilesNeverSendTheirTokenAndStillSwitch) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoSwitchEnabled = true;
    config.autoSwitchThreshold = 90;
    config.autoReadLiveClaude = true; // the live login is a's: its address comes from claude's state file
    auto a = claude("a", "a@x");
    a.usageSource = UsageSource::statusLine;
    auto b = claude("b", "b@x");
    b.accountIdentity = identityOf("b@x");
    config.profiles = {a, b};
    config.activeProfileID = a.id;
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(99)));
    answer("tok-b", ok(usageBody(20, 30)));
    account("tok-a", "a@x");
    account("tok-b", "b@x");
    secrets.store("Claude Code-credentials", Paths::loginName(), blob("tok-a"));
    writeFile(home / ".claude.json", identityOf("a@x"));
    start(config);
    finishCycle();
    EXPECT_EQ(message(a.id), StatusLineStore::noReadingMessage("~/.claude-a"));
    EXPECT_EQ(store->config().activeProfileID, a.id);
    EXPECT_EQ(store->liveEmail(), "a@x");
    EXPECT_EQ(fiveHour(b.id), 20);

    // claude draws its status line for a's directory: 95 %, above the threshold.
    const auto record = [&](const std::string& dir, double fiveHourValue,
                            std::optional<std::string> account = {}) {
        recordStatusLine(dir, fiveHourValue, account);
    };
    record("~/.claude-a", 95);
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(a.id), 95);
    EXPECT_EQ(store->state(a.id)->source, UsageSource::statusLine);
    EXPECT_EQ(store->config().activeProfileID, b.id) << "switched away from a on its status-line reading";
    ASSERT_EQ(notifications.size(), 1u);

    // b's own status line is fresh: its session window comes from there, its week from the last
    // endpoint answer, and the endpoint is not asked.
    const std::size_t asked = requestedTokens().size();
    record("~/.claude-b", 44, "b@x");
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(b.id), 44);
    EXPECT_EQ(store->state(b.id)->source, UsageSource::statusLine);
    EXPECT_EQ(store->status(b.id)->okValue()->windows.size(), 2u) << "the weekly window kept";
    EXPECT_EQ(requestedTokens().size(), asked);

    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("authorization").find("tok-a"), std::string::npos) << request.path;
    EXPECT_EQ(AppConfig::decode(*readFile(configDir / "config.json"))->profiles[0].usageSource,
              UsageSource::statusLine);
}

} // namespace storetest

namespace storetest {

TEST_F(StoreTest, AFillingSessionWindowIsForecastAndToldOncePerWindow) {
    AppConfig config;
    config.keychainConnected = true;
    config.forecastNotify = true;
    config.pollIntervalSec = 300;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    config.activeProfileID = a.id;
    slot(a, "tok-a");
    answer("tok-a", ok(usageBody(70))); // resets at 15:00, three hours from now
    start(config);
    finishCycle();
    EXPECT_TRUE(notifications.empty()) << "70 % in two hours: full in 51 minutes, not yet worth telling";
    for (double next : {76.0, 82.0, 88.0}) {
        answer("tok-a", ok(usageBody(next)));
        sleeper.advance(seconds(300));
    }
    const auto& status = *store->status(a.id)->okValue();
    const auto full = store->forecast(a.id, status.windows[0], status.at);
    ASSERT_TRUE(full) << "six points every five minutes";
    EXPECT_NEAR(duration<double>(*full - status.at).count(), 600, 30);
    ASSERT_EQ(notifications.size(), 1u) << "once per window";
    EXPECT_EQ(notifications[0].first, "使用量の予測");
    EXPECT_TRUE(notifications[0].second.starts_with("「a」のセッションはこのペースだと "))
        << notifications[0].second;
    // Told as of now: a quarter of an hour later (the endpoint silent) that moment has passed.
    clock.advance(seconds(900));
    EXPECT_FALSE(store->forecast(a.id, status.windows[0], status.at));
}

} // namespace storetest

namespace storetest {

TEST_F(StoreTest, AStatusLineReadingOlderThanAPollIntervalDoesNotStandInForTheEndpoint) {
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    config.profiles = {a};
    slot(a, "tok-a");
    answer("tok-a", ok(usageBody(10)));
    start(config);
    finishCycle();
    recordStatusLine("~/.claude-a", 77, "a@x"); // claude ran once, a while ago
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(a.id), 77);
    const std::size_t asked = requestedTokens().size();
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(a.id), 10) << "more than a poll interval old";
    EXPECT_EQ(store->state(a.id)->source, UsageSource::api);
    EXPECT_EQ(requestedTokens().size(), asked + 1);
}

TEST_F(StoreTest, AStatusLineReadingServesOnlyTheAccountThatWasLoggedIn) {
    // Two endpoint profiles share ~/.claude (a switch moves logins through it).
    AppConfig config;
    config.keychainConnected = true;
    auto a = claude("a", "a@x");
    auto b = claude("b", "b@x");
    a.configDir = b.configDir = "~/.claude";
    config.profiles = {a, b};
    slot(a, "tok-a");
    slot(b, "tok-b");
    answer("tok-a", ok(usageBody(10)));
    answer("tok-b", ok(usageBody(20)));
    start(config);
    finishCycle();
    recordStatusLine("~/.claude", 77, "a@x");
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(a.id), 77);
    EXPECT_EQ(fiveHour(b.id), 20) << "b's figures are its own, not a's reading";
    recordStatusLine("~/.claude", 88, std::nullopt); // claude's state file named no account
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(a.id), 10);
    EXPECT_EQ(fiveHour(b.id), 20);
}

} // namespace storetest

namespace storetest {

TEST(OperationLaneTest, WaitingOperationsTakeTheirTurnsInTheOrderAsked) {
    OperationLane lane;
    std::vector<int> order;
    std::optional<OperationLane::Turn> held;
    const auto hold = [&]() -> QCoro::Task<> { held.emplace(co_await lane.take()); };
    const auto op = [&](int n) -> QCoro::Task<> {
        const OperationLane::Turn turn = co_await lane.take();
        order.push_back(n);
    };
    auto h = hold();
    auto first = op(1), second = op(2), third = op(3);
    EXPECT_TRUE(order.empty());
    held.reset();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(JobGroupTest, AJobThatGetsNoThreadRunsWhereItWasAsked) {
    JobGroup jobs([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto answer = jobs.run([] { return 42; });
    ASSERT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), 42);
    EXPECT_EQ(Worker::jobsInFlight().load(), 0);
}

} // namespace storetest

namespace storetest {

// claude's state file tells the live account only when that account's profile is read from the
// status line (its token is not to travel); any other account is looked up with the live token.
TEST_F(StoreTest, TheStateFileTellsTheLiveAccountOnlyForAStatusLineProfile) {
    AppConfig config;
    config.keychainConnected = true;
    config.autoReadLiveClaude = true;
    auto a = claude("a", "a@x");
    auto s = claude("s", "s@x");
    s.usageSource = UsageSource::statusLine;
    config.profiles = {a, s};
    writeFile(ActiveCredentialStore::filePath(home.path()), blob("tok-other"));
    account("tok-other", "other@x");
    writeFile(home / ".claude.json", identityOf("a@x")); // not rewritten yet by claude
    start(config);
    finishCycle();
    EXPECT_EQ(store->liveEmail(), "other@x");
    EXPECT_FALSE(store->config().activeProfileID);
}

// A reading shown again (the same status-line reading, from the same source) is not news.
TEST_F(StoreTest, AReadingShownAgainIsNotAnnouncedAgain) {
    AppConfig config;
    auto s = claude("s", "s@x");
    s.usageSource = UsageSource::statusLine;
    config.profiles = {s};
    recordStatusLine("~/.claude-s", 40, "s@x");
    start(config);
    finishCycle();
    ASSERT_EQ(fiveHour(s.id), 40);
    int announced = 0;
    QObject::connect(store.get(), &UsageStore::statusesChanged, [&] { ++announced; });
    sleeper.advance(seconds(65));
    EXPECT_EQ(fiveHour(s.id), 40);
    EXPECT_EQ(announced, 0);
}

} // namespace storetest

// A login made with claude is seen within a second, not at the next poll, however often claude
// has replaced its file (a temporary file renamed over it): told once, and offered once.
TEST_F(StoreTest, ANewLoginIsSeenWithinASecondAndToldOnce) {
    TwoAccounts t = twoAccounts(true);
    t.config.profiles = {t.a};
    slot(t.a, "tok-a");
    const fs::path live = ActiveCredentialStore::filePath(home.path());
    writeFile(live, blob("tok-a"));
    account("tok-a", "a@x");
    account("tok-b", "b@x");
    answer("tok-a", ok(usageBody(5)));
    answer("tok-b", ok(usageBody(7)));
    start(t.config);
    finishCycle();
    ASSERT_FALSE(store->pendingEnrollEmail());
    const auto replace = [&](const std::string& token) {
        writeFile(live.parent_path() / ".credentials.json.tmp", blob(token));
        fs::rename(live.parent_path() / ".credentials.json.tmp", live);
    };
    for (int i = 0; i < 3; ++i) { // claude renewing a's login a few times: nothing new to tell
        replace("tok-a~" + std::to_string(i));
        sleeper.advance(seconds(1));
    }
    EXPECT_TRUE(notifications.empty());
    replace("tok-b");
    sleeper.advance(seconds(1));
    EXPECT_EQ(store->pendingEnrollEmail(), "b@x") << "seen without waiting for the next poll";
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].first, "新しいアカウントを検出");
    sleeper.advance(seconds(120));
    EXPECT_EQ(notifications.size(), 1u) << "told once";
}
