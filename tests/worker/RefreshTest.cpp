// A host refreshes a login through the channel: the new token replaces the old session value,
// which is good for one refresh only; aged, refused and doubled refreshes end in the failure
// line, and a refresh that cannot start as a flow takes the blocking road.
#include "platform/PlatformFakes.h"
#include "server/SsoServer.h"
#include "tests/harness/FailureServer.h"
#include "tests/harness/LocalProvider.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/LoginChannel.h"
#include "tests/harness/LoginDriver.h"
#include "tests/harness/TestMachine.h"
#include "tests/harness/WorkerHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr int64_t kStart = 1750000000;
// The worker reads the clock; the test moves it between commands.
std::atomic<int64_t> now{kStart};

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LocalProvider::shared().ready()) << LocalProvider::shared().error;
        now = kStart;
        PlatformFakes::clock() = [] { return now.load(); };
    }
    void TearDown() override {
        host.stop();
        TestMachine::reset();
    }

    void startServer(std::vector<LoginDriver::Entry> const &entries) {
        ASSERT_EQ(LoginChannel::startServer(host, entries), "SSO_LOAD_CONFIGS_OK\n");
    }

    static LoginDriver::Entry local(int64_t lifetime = 600) {
        LoginDriver::Entry entry;
        entry.lifetime = lifetime;
        return entry;
    }

    // A login at the local provider on configuration `id`; its session value, or "".
    std::string localLogin(int id = 0) {
        std::string session = LoginDriver::newSession();
        std::string reply = LoginChannel::login(host, id, session);
        auto token = LoginChannel::parse(reply);
        EXPECT_TRUE(token.ok) << reply;
        EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(session)), "");
        return token.sessionValue;
    }

    // A login at a scripted provider whose "/token" answers `tokens`; its session value.
    std::string scriptedLogin(FailureServer &idp, int id, std::string const &session) {
        idp.on("/token", 200, LoginChannel::tokens("at-1", "it-1", "rt-1"));
        host.send("SSO_GET_CONFIG|" + std::to_string(id) + "|" + session + "\n");
        std::string config = host.readLine(5000);
        EXPECT_EQ(config.compare(0, 18, "SSO_GET_CONFIG_OK|"), 0) << config << log.text();
        host.send("SSO_VERIFY|code|" + session + "\n");
        std::string reply = host.readLine(10000);
        auto token = LoginChannel::parse(reply);
        EXPECT_TRUE(token.ok) << reply;
        EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(session)), "");
        return token.sessionValue;
    }

    std::string refreshFailure(std::string const &value) {
        return "SSO_REFRESH_FAILURE|" + value + "\n";
    }

    WorkerHost host;
    LogCapture log;
};

TEST_F(RefreshTest, NewSessionValueReplacesTheOldOneWhichIsThenDead) {
    startServer({local()});
    std::string first = localLogin();
    ASSERT_EQ(first.size(), 32u);
    now = kStart + 100;
    host.send("SSO_REFRESH|8d6c1f52-uuid|" + first + "\n");
    std::string reply = host.readLine(10000);
    auto token = LoginChannel::parse(reply, "SSO_REFRESH_OK|");
    ASSERT_TRUE(token.ok) << reply;
    EXPECT_EQ(token.user, "alice");
    EXPECT_EQ(token.sessionValue.size(), 32u);
    EXPECT_NE(token.sessionValue, first);
    EXPECT_EQ(token.expiry, std::to_string(kStart + 100 + 600));
    EXPECT_EQ(token.userSession, first);
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(first)), "");
    std::string second = token.sessionValue;

    auto &records = SsoServer::getServer().refreshInfoBySession;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records.count(second), 1u);
    EXPECT_EQ(records[second].savedAt, kStart + 100);
    EXPECT_FALSE(records[second].refreshToken.empty());
    EXPECT_TRUE(log.hasInOrder({
        "SsoServer: Pop OAuth refresh info for user session: '" + first + "'.\n",
        "Sso: Attempting async refresh flow for user session: '" + first + "'.\n",
        "CurlRequest: Starting refresh flow for session '" + first + "'.\n",
        "Sso: Started async refresh flow successfully for user session: '" + first + "'.\n",
        "CurlRequest: Token refresh successful queuing userinfo request.\n",
        "CurlRequest: Userinfo received processing server operations.\n",
        "SsoServer: Refresh flow - replacing old session token: '" + first + "'.\n",
        "SsoServer: Verified old session token removed from memory.\n",
        "SsoServer: Token replacement complete.\n",
        "SsoServer: Old session: '" + first + "' New session: '" + second + "'.\n",
        "CurlRequest: Refresh flow processed successfully.\n",
        "Sso: Processing completed async flow for session: '" + first + "'.\n",
    })) << log.text();

    // The old value was good for one refresh.
    host.send("SSO_REFRESH|8d6c1f52-uuid|" + first + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(first));
    EXPECT_EQ(host.strayReplies(log, LoginChannel::noRefreshInfo(first)), "");
    EXPECT_TRUE(log.has(LoginChannel::noRefreshInfo(first)));

    // The new one refreshes in turn.
    host.send("SSO_REFRESH|other-uuid|" + second + "\n");
    auto third = LoginChannel::parse(host.readLine(10000), "SSO_REFRESH_OK|");
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.userSession, second);
    EXPECT_NE(third.sessionValue, second);
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(second)), "");
}

TEST_F(RefreshTest, TwoRefreshesOfOneSessionInOneReadGetTwoReplies) {
    startServer({local()});
    std::string value = localLogin();
    // The first pops the record and starts its flow; the second finds nothing at once.
    host.send("SSO_REFRESH|u-1|" + value + "\nSSO_REFRESH|u-2|" + value + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(value));
    std::string reply = host.readLine(10000);
    auto token = LoginChannel::parse(reply, "SSO_REFRESH_OK|");
    ASSERT_TRUE(token.ok) << reply;
    EXPECT_EQ(token.userSession, value);
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(value)), "");
    EXPECT_EQ(log.count("Sso: Attempting async refresh flow for user session: '" + value + "'.\n"),
              1u);
}

TEST_F(RefreshTest, RecordOfExactlyTheLifetimeRefreshesAndOneSecondMoreIsDropped) {
    startServer({local(60)});
    std::string first = localLogin();
    now = kStart + 60;
    host.send("SSO_REFRESH|u|" + first + "\n");
    auto token = LoginChannel::parse(host.readLine(10000), "SSO_REFRESH_OK|");
    ASSERT_TRUE(token.ok);
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(first)), "");

    now = kStart + 60 + 61;
    log.clear();
    host.send("SSO_REFRESH|u|" + token.sessionValue + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(token.sessionValue));
    EXPECT_EQ(host.strayReplies(log, "Sso: Refresh token expired.\n"), "");
    EXPECT_TRUE(log.hasInOrder({
        "SsoServer: Pop OAuth refresh info for user session: '" + token.sessionValue + "'.\n",
        "SsoServer: ERROR! Information is expired. Time limit was60s, but passed: 61s.\n",
        "Sso: Refresh token expired.\n",
    })) << log.text();
    EXPECT_FALSE(log.contains("Sso: Attempting async refresh flow"));
    EXPECT_TRUE(SsoServer::getServer().refreshInfoBySession.empty());

    // The aged record was not put back.
    host.send("SSO_REFRESH|u|" + token.sessionValue + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(token.sessionValue));
    EXPECT_EQ(host.strayReplies(log, LoginChannel::noRefreshInfo(token.sessionValue)), "");
}

TEST_F(RefreshTest, RecordOfAnUnknownConfigurationIsDroppedWithoutAFlow) {
    TestMachine::server(LoginDriver::file({local()}));
    std::string const value = "stale-session-value";
    SsoServer::getServer().refreshInfoBySession[value] =
        OAuthRefreshInfo{5, kStart, "refresh-token", "access-token"};
    ASSERT_EQ(host.start(), 0);
    host.send("SSO_REFRESH|u|" + value + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(value));
    EXPECT_EQ(host.strayReplies(log, "Sso: Refresh token expired.\n"), "");
    EXPECT_TRUE(log.hasInOrder({
        "SsoServer: Validating information for refresh process with config ID: 5.\n",
        "SsoServer: ERROR! Config ID is invalid.\n",
        "Sso: Refresh token expired.\n",
    })) << log.text();
    EXPECT_FALSE(log.contains("Push OAuth refresh info"));
    host.send("SSO_REFRESH|u|" + value + "\n");
    EXPECT_EQ(host.readLine(5000), refreshFailure(value));
    EXPECT_EQ(host.strayReplies(log, LoginChannel::noRefreshInfo(value)), "");
}

TEST_F(RefreshTest, StoredRefreshTokenStaysWhenTheAnswerHasNone) {
    FailureServer idp;
    LoginChannel::serveDiscovery(idp);
    idp.on("/me", 200, "{\"email\":\"bob@example.com\"}");
    startServer({LoginChannel::entryFor(idp, "google")});
    std::string first = scriptedLogin(idp, 0, LoginChannel::session("google-user-session"));
    auto &records = SsoServer::getServer().refreshInfoBySession;
    ASSERT_EQ(records.count(first), 1u);
    EXPECT_EQ(records[first].refreshToken, "rt-1");

    idp.on("/token", 200, LoginChannel::tokens("at-2", "it-2", "-"));
    host.send("SSO_REFRESH|u|" + first + "\n");
    std::string reply = host.readLine(10000);
    auto token = LoginChannel::parse(reply, "SSO_REFRESH_OK|");
    ASSERT_TRUE(token.ok) << reply;
    EXPECT_EQ(token.user, "bob");
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(first)), "");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records.count(token.sessionValue), 1u);
    EXPECT_EQ(records[token.sessionValue].refreshToken, "rt-1");
    EXPECT_EQ(records[token.sessionValue].accessToken, "at-2");

    // The grant went with the client's credentials in the header and the stored token.
    auto requests = idp.requests();
    ASSERT_GE(requests.size(), 2u);
    auto const &grant = requests[requests.size() - 2];
    EXPECT_EQ(grant.target, "/token");
    EXPECT_EQ(grant.body,
              "grant_type=refresh_token&refresh_token=rt-1&scope=openid%20email%20profile");
    EXPECT_NE(
        (grant.headers + "\r\n").find("Authorization: Basic cXhzcy1jbGllbnQ6cXhzcy1zZWNyZXQ=\r\n"),
        std::string::npos)
        << grant.headers;
    EXPECT_EQ(requests.back().target, "/me");
    EXPECT_NE((requests.back().headers + "\r\n").find("Authorization: Bearer at-2\r\n"),
              std::string::npos);

    // A new refresh token in the answer replaces the stored one.
    idp.on("/token", 200, LoginChannel::tokens("at-3", "it-3", "rt-3"));
    host.send("SSO_REFRESH|u|" + token.sessionValue + "\n");
    auto rotated = LoginChannel::parse(host.readLine(10000), "SSO_REFRESH_OK|");
    ASSERT_TRUE(rotated.ok);
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(token.sessionValue)), "");
    ASSERT_EQ(records.count(rotated.sessionValue), 1u);
    EXPECT_EQ(records[rotated.sessionValue].refreshToken, "rt-3");
}

TEST_F(RefreshTest, AnswersThatEndTheRefreshUseUpTheRecord) {
    struct Row {
        std::string what;
        int status;
        std::string tokens;
        std::string userinfo;
        std::vector<std::string> lines;
    };
    std::string const refused = "{\"error\":\"invalid_grant\",\"error_description\":\"expired\"}";
    std::vector<Row> const rows = {
        {"provider refuses",
         400,
         refused,
         "{\"email\":\"bob@example.com\"}",
         {"CurlRequest: ERROR! HTTP error 400 response: '" + refused + "'.\n",
          "Sso: Async flow failed: 'HTTP error: " + refused + "' HTTP: 400.\n"}},
        {"no access token",
         200,
         LoginChannel::tokens("-", "it-2", "rt-2"),
         "{\"email\":\"bob@example.com\"}",
         {"CurlRequest: ERROR! Refresh response missing Access Token.\n",
          "Sso: Async flow failed: 'Refresh response missing Access Token' HTTP: 200.\n"}},
        {"empty new refresh token",
         200,
         LoginChannel::tokens("at-2", "it-2", ""),
         "{\"email\":\"bob@example.com\"}",
         {"CurlRequest: Token refresh successful queuing userinfo request.\n",
          "SsoServer: ERROR! Can't save refresh information.\n",
          "Sso: Async flow failed: 'Failed to process refresh result' HTTP: 0.\n"}},
        {"empty userinfo",
         200,
         LoginChannel::tokens("at-2", "it-2", "rt-2"),
         "",
         {"SsoServer: Verified old session token removed from memory.\n",
          "SsoServer: ERROR! UserInfo is empty.\n",
          "Sso: Async flow failed: 'Failed to process refresh result' HTTP: 0.\n"}},
    };
    FailureServer idp;
    LoginChannel::serveDiscovery(idp);
    startServer({LoginChannel::entryFor(idp, "keycloak")});
    auto &records = SsoServer::getServer().refreshInfoBySession;
    for (size_t i = 0; i < rows.size(); ++i) {
        idp.on("/me", 200, "{\"email\":\"bob@example.com\"}");
        std::string value =
            scriptedLogin(idp, 0, LoginChannel::session("scripted-session-" + std::to_string(i)));
        ASSERT_EQ(value.size(), 32u);
        idp.on("/token", rows[i].status, rows[i].tokens);
        idp.on("/me", 200, rows[i].userinfo);
        log.clear();
        host.send("SSO_REFRESH|u|" + value + "\n");
        EXPECT_EQ(host.readLine(10000), refreshFailure(value)) << rows[i].what;
        EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(value)), "") << rows[i].what;
        EXPECT_TRUE(log.hasInOrder(rows[i].lines)) << rows[i].what << "\n" << log.text();
        // Neither the old nor a new record is left.
        EXPECT_TRUE(records.empty()) << rows[i].what;
        host.send("SSO_REFRESH|u|" + value + "\n");
        EXPECT_EQ(host.readLine(5000), refreshFailure(value)) << rows[i].what;
        EXPECT_EQ(host.strayReplies(log, LoginChannel::noRefreshInfo(value)), "") << rows[i].what;
    }
}

TEST_F(RefreshTest, BlockingRoadRefreshesWhenTheSessionValueHasAFlow) {
    // A verify flow under a user session equal to the session value keeps that key busy in
    // the flow engine, so the refresh cannot start as a flow of its own.
    auto stuck = std::make_unique<FailureServer>();
    LoginChannel::serveDiscovery(*stuck);
    FailureServer::Reply hang;
    hang.mode = FailureServer::Mode::Hang;
    stuck->on("/token", hang);
    startServer({local(), LoginChannel::entryFor(*stuck, "keycloak")});
    std::string value = localLogin(0);
    host.send("SSO_GET_CONFIG|1|" + value + "\n");
    ASSERT_EQ(host.readLine(5000).compare(0, 18, "SSO_GET_CONFIG_OK|"), 0);
    host.send("SSO_VERIFY|stuck-code|" + value + "\n");
    ASSERT_TRUE(log.waitFor("Sso: Started async verify flow successfully for user session: '" +
                            value + "'.\n"));

    host.send("SSO_REFRESH|u|" + value + "\n");
    std::string reply = host.readLine(10000);
    auto token = LoginChannel::parse(reply, "SSO_REFRESH_OK|");
    ASSERT_TRUE(token.ok) << reply << log.text();
    EXPECT_EQ(token.user, "alice");
    EXPECT_EQ(token.userSession, value);
    EXPECT_NE(token.sessionValue, value);
    EXPECT_EQ(host.strayReplies(log, "Sso: Sync refresh login succeeded (failover).\n"), "");
    EXPECT_TRUE(log.hasInOrder({
        "Sso: Attempting async refresh flow for user session: '" + value + "'.\n",
        "CurlRequest: ERROR! Session already has active flow.\n",
        "Sso: WARNING! Async refresh flow failed to start. Falling back to sync path for user "
        "session: '" +
            value + "'.\n",
        "SsoServer: Push OAuth refresh info for user session: '" + value + "' (failover restore)\n",
        "SsoServer: Refresh info restored. Size: 1.\n",
        "Sso: Executing sync refresh login for user session: '" + value + "'.\n",
        "Sso: Sync refresh login succeeded (failover).\n",
    })) << log.text();
    EXPECT_EQ(SsoServer::getServer().refreshInfoBySession.count(token.sessionValue), 1u);
    EXPECT_EQ(SsoServer::getServer().refreshInfoBySession.count(value), 0u);

    stuck.reset();
    EXPECT_EQ(host.readLine(10000), "SSO_VERIFY_FAILURE|" + value + "\n");
    EXPECT_EQ(host.strayReplies(log, LoginChannel::drained(value)), "");
}

}  // namespace
