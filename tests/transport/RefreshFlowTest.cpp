// The refresh flow on the engine, without a worker: the grant it sends per provider, which
// refresh token the new record keeps, and the answers that end it.
#include "server/SsoServer.h"
#include "server/SsoServerConfigOAuth.h"
#include "tests/harness/EngineTest.h"
#include "tests/harness/FailureServer.h"
#include "tests/harness/FlowPump.h"
#include "tests/harness/LogCapture.h"
#include "tests/harness/LoginChannel.h"
#include "tests/harness/ProviderRecord.h"
#include "transport/CurlRequest.h"

#include <gtest/gtest.h>

namespace {

class RefreshFlowTest : public EngineTest {
protected:
    void SetUp() override {
        clearRecordsAfter(server);
        ASSERT_TRUE(restartNetwork(network));
        idp.on("/me", 200, "{\"email\":\"alice@example.com\"}");
    }

    void useProvider(std::string const &provider) {
        server.clearConfigs();
        ProviderRecord(provider)
            .localUsers()
            .refresh(true)
            .client("qxss-client", "qxss-secret")
            .tokenAt(idp.url("/token"))
            .userinfoAt(idp.url("/me"))
            .addTo(server);
    }

    AsyncFlowResult run() {
        EXPECT_TRUE(network.startRefreshFlow("old-value", "uuid-1", "stored-rt", 0));
        AsyncFlowResult result;
        EXPECT_TRUE(pumpUntilFinished(network, result));
        EXPECT_FALSE(network.hasActiveFlow("old-value"));
        EXPECT_EQ(result.sessionId, "old-value");
        EXPECT_EQ(result.flowType, 2);
        return result;
    }

    // The refresh record that a successful run left under its new session value.
    OAuthRefreshInfo recordOf(AsyncFlowResult const &result) {
        std::string value = result.data.substr(6, 32);  // "alice|<value>|<expiry>"
        EXPECT_EQ(server.refreshInfoBySession.count(value), 1u) << result.data;
        return server.refreshInfoBySession[value];
    }

    CurlRequest &network = CurlRequest::getNetwork();
    SsoServer &server = SsoServer::getServer();
    FailureServer idp;
    LogCapture log;
};

TEST_F(RefreshFlowTest, GrantCarriesTheScopeOfItsProvider) {
    std::string const base = "openid%20email%20profile";
    struct Row {
        std::string provider;
        std::string scope;
    };
    std::vector<Row> const rows = {
        {"okta", base + "%20offline_access"},
        {"Okta", base},  // the comparison is exact
        {"google", base},
        {"keycloak", base},
        {"microsoft", base + "%20offline_access%20https%3A%2F%2Fgraph.microsoft.com%2FUser.Read"},
    };
    idp.on("/token", 200, LoginChannel::tokens("at-2", "-", "-"));
    for (auto const &row : rows) {
        useProvider(row.provider);
        log.clear();
        size_t before = idp.requests().size();
        auto result = run();
        EXPECT_TRUE(result.success) << row.provider << ": " << result.errorMessage;
        auto requests = idp.requests();
        ASSERT_EQ(requests.size(), before + 2) << row.provider;
        auto const &grant = requests[before];
        EXPECT_EQ(grant.target, "/token");
        EXPECT_EQ(grant.body, "grant_type=refresh_token&refresh_token=stored-rt&scope=" + row.scope)
            << row.provider;
        EXPECT_NE(
            (grant.headers + "\r\n").find("Content-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
        EXPECT_NE((grant.headers + "\r\n")
                      .find("Authorization: Basic cXhzcy1jbGllbnQ6cXhzcy1zZWNyZXQ=\r\n"),
                  std::string::npos);
        // The credentials are encoded before the body is put together, as on the blocking road.
        EXPECT_TRUE(log.hasInOrder(
            {"SsoUtils: Base64 string is: 'cXhzcy1jbGllbnQ6cXhzcy1zZWNyZXQ=' with length: 32.\n",
             "CurlRequest: POST data prepared length: " + std::to_string(grant.body.size()) +
                 ".\n"}))
            << row.provider;
        EXPECT_NE((requests[before + 1].headers + "\r\n").find("Authorization: Bearer at-2\r\n"),
                  std::string::npos);
    }
}

TEST_F(RefreshFlowTest, AnswerWithoutRefreshTokenKeepsTheStoredOneForEveryProvider) {
    idp.on("/token", 200, LoginChannel::tokens("at-2", "-", "-"));
    for (std::string provider : {"microsoft", "okta", "google", "keycloak"}) {
        useProvider(provider);
        auto result = run();
        ASSERT_TRUE(result.success) << provider << ": " << result.errorMessage;
        auto record = recordOf(result);
        EXPECT_EQ(record.refreshToken, "stored-rt") << provider;
        EXPECT_EQ(record.accessToken, "at-2") << provider;
    }
}

TEST_F(RefreshFlowTest, RefreshTokenInTheAnswerIsTakenEvenWhenEmpty) {
    useProvider("google");
    idp.on("/token", 200, LoginChannel::tokens("at-2", "-", "rt-new"));
    auto result = run();
    ASSERT_TRUE(result.success) << result.errorMessage;
    EXPECT_EQ(recordOf(result).refreshToken, "rt-new");

    idp.on("/token", 200, LoginChannel::tokens("at-3", "-", ""));
    result = run();
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.errorMessage, "Failed to process refresh result");
    EXPECT_EQ(result.httpCode, 0);
    EXPECT_TRUE(log.hasInOrder({
        "CurlRequest: Token refresh successful queuing userinfo request.\n",
        "SsoServer: ERROR! Refresh token is empty.\n",
        "SsoServer: ERROR! Can't save refresh information.\n",
        "CurlRequest: ERROR! Failed to process refresh result.\n",
    })) << log.text();
}

TEST_F(RefreshFlowTest, AnswersThatEndTheFlow) {
    useProvider("keycloak");
    std::string const expired = "{\"error\":\"invalid_grant\",\"error_description\":\"expired\"}";
    struct Row {
        std::string what;
        int status;
        std::string body;
        std::string errorMessage;
    };
    std::vector<Row> const rows = {
        {"no access token", 200, LoginChannel::tokens("-", "it", "rt"),
         "Refresh response missing Access Token"},
        {"not JSON", 200, "{broken", "Failed to parse refresh response"},
        {"expired refresh token", 400, expired, "HTTP error: " + expired},
    };
    for (auto const &row : rows) {
        idp.on("/token", row.status, row.body);
        size_t before = idp.requests().size();
        auto result = run();
        EXPECT_FALSE(result.success) << row.what;
        EXPECT_EQ(result.errorMessage, row.errorMessage) << row.what;
        EXPECT_EQ(result.httpCode, row.status) << row.what;
        // No userinfo request follows.
        EXPECT_EQ(idp.requests().size(), before + 1) << row.what;
    }
    EXPECT_TRUE(log.has("CurlRequest: ERROR! HTTP error 400 response: '" + expired + "'.\n"));
    EXPECT_TRUE(server.refreshInfoBySession.empty());
}

TEST_F(RefreshFlowTest, ConfigurationThatDoesNotExistKeepsTheFlowFromStarting) {
    EXPECT_FALSE(network.startRefreshFlow("old-value", "uuid-1", "stored-rt", 0));
    EXPECT_FALSE(network.hasActiveFlow("old-value"));
    EXPECT_TRUE(log.hasInOrder({
        "CurlRequest: Starting refresh flow for session 'old-value'.\n",
        "CurlRequest: ERROR! Invalid config ID.\n",
        "CurlRequest: ERROR! Failed to queue refresh request.\n",
    }));
}

}  // namespace
