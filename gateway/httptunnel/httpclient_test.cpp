#include "gateway/httptunnel/httpclient.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/httptunnel/transaction.h"
#include "gateway/httptunnel/tunnel_fixture.h"

namespace
{
using HttpClientTest = TunnelTest;

// Posts 'h' and reads the reply; true when the servlet answered 'O'.
bool answers(HttpClient *client)
{
    HttpMessageTransaction t(client);
    Packet p;
    p.command = 'h';
    std::string channel = "sessid";
    Packet reply;
    return t.send(p, channel) && t.receive(reply, channel) == 1 && reply.command == 'O';
}

TEST_F(HttpClientTest, RedirectMovesNewTrafficToASuccessorOnAnotherHost)
{
    const std::string target = servlet().url("https", "localhost");
    auto *first = new HttpClient(configFor(servlet().url()));
    first->addRef();
    first->redirect(redirectTo(target));
    HttpClient *next = first->redirectTarget();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->config().serverHost, "localhost");
    EXPECT_EQ(next->config().serverScheme, ZM_INTERNET_SCHEME_HTTPS);
    EXPECT_EQ(next->refCount(), 1); // the link's own reference
    EXPECT_NE(log().find("\tRedirecting to url:" + target + "\n"), std::string::npos);

    // Following the chain hands the holder's reference on: the first client
    // goes, the successor stays for its new holder.
    HttpClient *now = HttpClient::followRedirects(first, "tunnelclient");
    ASSERT_EQ(now, next);
    EXPECT_EQ(now->refCount(), 1);
    EXPECT_EQ(logCount("\tUnused httpclient removed\n"), 1u);
    EXPECT_NE(log().find("tunnelclient:("), std::string::npos);

    EXPECT_TRUE(answers(now));
    EXPECT_EQ(servlet().requests().back()["server"], "https");
    now->release();
    EXPECT_EQ(logCount("\tUnused httpclient removed\n"), 2u);
}

// A client made while another is held (a worker renewing its client, the
// listener's and the workers' clients) goes on on the connection that the
// other kept alive, instead of connecting again.
TEST_F(HttpClientTest, ClientsShareTheKeptAliveConnections)
{
    auto *first = new HttpClient(configFor(servlet().url()));
    first->addRef();
    ASSERT_TRUE(answers(first));
    auto *second = new HttpClient(configFor(servlet().url()));
    second->addRef();
    first->release();
    ASSERT_TRUE(answers(second));
    second->release();
    auto seen = servlet().requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 1]["peer"], seen[seen.size() - 2]["peer"]);
}

TEST_F(HttpClientTest, ARedirectThatCannotBeSetUpChangesNothing)
{
    HttpClient client(configFor(servlet().url()));
    for (const char *url : {"not a url", "https://:443/x", ""}) {
        SCOPED_TRACE(url);
        size_t before = logCount("\tRedirection failed, connect not succesful to the new server\n");
        client.redirect(redirectTo(url));
        EXPECT_EQ(client.redirectTarget(), nullptr);
        EXPECT_EQ(logCount("\tRedirection failed, connect not succesful to the new server\n"), before + 1);
    }
    // A payload without a third field names no URL at all.
    Packet bare;
    bare.command = '^';
    bare.payload = {'x'};
    client.redirect(bare);
    EXPECT_EQ(client.redirectTarget(), nullptr);
    EXPECT_TRUE(answers(&client));

    // The first redirect that works is the one kept.
    client.redirect(redirectTo(servlet().url("http", "localhost")));
    HttpClient *kept = client.redirectTarget();
    ASSERT_NE(kept, nullptr);
    client.redirect(redirectTo(servlet().url("https", "localhost")));
    EXPECT_EQ(client.redirectTarget(), kept);
    EXPECT_NE(log().find("\tClient is redirected already, this redirect is dropped\n"), std::string::npos);
}

TEST_F(HttpClientTest, EightThreadsTakeReleaseAndFollowChainsAsTheyGrow)
{
    auto *root = new HttpClient(configFor(servlet().url()));
    root->addRef();
    root->redirect(redirectTo(servlet().url("http", "localhost", "/b")));
    constexpr int kThreads = 8, kRounds = 300;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            started++;
            for (int i = 0; i < kRounds; i++) {
                root->addRef();
                HttpClient *last = HttpClient::followRedirects(root, "workerpool");
                // Two threads lengthen the chain while the others walk it.
                if (t < 2 && i == kRounds / 2)
                    last->redirect(redirectTo(servlet().url("http", "localhost", "/c")));
                last->release();
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(started.load(), kThreads);
    EXPECT_EQ(root->refCount(), 1);
    const size_t made = 1 + logCount("\tRedirecting to url:"); // the root and every redirect's client
    root->release();
    // Every client made is gone once its last holder has let go.
    EXPECT_EQ(logCount("\tUnused httpclient removed\n"), made);
}
} // namespace
