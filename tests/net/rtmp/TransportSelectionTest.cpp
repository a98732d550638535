// Which road and layers each transport client takes, and how a client reports and ends a
// connect that brings no session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "TransportTestKit.h"
#include "net/ClientFactory.h"
#include "support/fakes/TestEnv.h"
#include "tools/PropertyStore.h"

namespace qln::rtmp {
namespace {

using ::testing::HasSubstr;
using testkit::ClientDriver;

class TransportSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearProxy(); }
  void TearDown() override { ClearProxy(); }
  static void ClearProxy() {
    for (const char* key : {"proxyActive", "http.proxyHost", "http.proxyPort"}) PropertyStore::Remove(key);
  }
};

TEST_F(TransportSelectionTest, FactoryBuildsOneClientPerTransport) {
  const ClientFactory factory = DefaultClientFactory();
  auto plain = std::dynamic_pointer_cast<RTMPClient>(factory.plain(false));
  auto tls = std::dynamic_pointer_cast<RTMPClient>(factory.tls(false));
  auto encrypted = std::dynamic_pointer_cast<RTMPClient>(factory.encrypted(false));
  ASSERT_TRUE(plain && tls && encrypted);
  EXPECT_EQ(plain->handshakeType(), 3);
  EXPECT_EQ(tls->handshakeType(), 3);
  EXPECT_EQ(encrypted->handshakeType(), 6);
  EXPECT_FALSE(plain->tls());
  EXPECT_TRUE(tls->tls());
  EXPECT_FALSE(encrypted->tls());
  EXPECT_EQ(plain->protocol(), "rtmp");
  EXPECT_EQ(tls->protocol(), "rtmps");
  EXPECT_EQ(encrypted->protocol(), "rtmpe");
  auto tunnelled = std::dynamic_pointer_cast<RTMPClient>(factory.tunnelled(false));
  ASSERT_TRUE(tunnelled);
  EXPECT_EQ(tunnelled->protocol(), "rtmpt");
}

// The tunnel goes through the proxy when asked and when all three properties exist then; an
// address that is there but unusable fails at once.
TEST_F(TransportSelectionTest, TunnelledRoadNeedsTheFlagAndTheWholeProxyAtConstruction) {
  struct Case {
    bool useProxy;
    bool active, host, port;
    bool throughProxy;
  };
  const Case cases[] = {{false, true, true, true, false}, {true, false, true, true, false},
                        {true, true, false, true, false}, {true, true, true, false, false},
                        {true, true, true, true, true}};
  const ClientFactory factory = DefaultClientFactory();
  for (const Case& c : cases) {
    ClearProxy();
    if (c.active) PropertyStore::Set("proxyActive", "1");
    if (c.host) PropertyStore::Set("http.proxyHost", "127.0.0.1");
    if (c.port) PropertyStore::Set("http.proxyPort", "3128");
    auto client = std::dynamic_pointer_cast<RTMPClient>(factory.tunnelled(c.useProxy));
    EXPECT_EQ(client->throughProxy(), c.throughProxy) << c.useProxy << c.active << c.host << c.port;
  }
  PropertyStore::Set("http.proxyPort", "31x8");
  EXPECT_THROW(factory.tunnelled(true), std::invalid_argument);
}

TEST_F(TransportSelectionTest, ProxyRoadNeedsTheFlagAndAnActiveProxyAtConstruction) {
  struct Case {
    bool useProxy;
    bool proxyActive;
    bool throughProxy;
  };
  const Case cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  const ClientFactory factory = DefaultClientFactory();
  for (const Case& c : cases) {
    ClearProxy();
    if (c.proxyActive) PropertyStore::Set("proxyActive", "true");
    for (const auto& make : {factory.plain, factory.tls, factory.encrypted}) {
      auto client = std::dynamic_pointer_cast<RTMPClient>(make(c.useProxy));
      EXPECT_EQ(client->throughProxy(), c.throughProxy)
          << "useProxy " << c.useProxy << " proxyActive " << c.proxyActive << " " << client->protocol();
    }
  }
}

TEST_F(TransportSelectionTest, ProxyActivatedLaterIsNotUsedByAnExistingClient) {
  RTMPClient client("rtmpe", true);
  PropertyStore::Set("proxyActive", "true");
  EXPECT_FALSE(client.throughProxy());
}

TEST_F(TransportSelectionTest, ProxyRoadWithoutAProxyAddressFailsAtTheCaller) {
  PropertyStore::Set("proxyActive", "true");
  auto driver = ClientDriver::For(std::make_shared<RTMPClient>("rtmp", true));
  EXPECT_THROW(driver->Connect("127.0.0.1", 1935, "rtmp://127.0.0.1/live"), std::invalid_argument);
  PropertyStore::Set("http.proxyHost", "127.0.0.1");
  PropertyStore::Set("http.proxyPort", "80a");
  EXPECT_THROW(driver->Connect("127.0.0.1", 1935, "rtmp://127.0.0.1/live"), std::invalid_argument);
}

TEST_F(TransportSelectionTest, RefusedConnectIsReportedThroughTheExceptionHandler) {
  auto driver = ClientDriver::For(std::make_shared<RTMPClient>("rtmp", false));
  const int port = qln::test::FreeTcpPort();
  EXPECT_EQ(driver->Connect("127.0.0.1", port, "rtmp://127.0.0.1/live"), "");
  ASSERT_EQ(driver->failures().size(), 1u);
  EXPECT_THAT(driver->failures()[0], HasSubstr("Connection to 127.0.0.1:" + std::to_string(port) + " failed"));
  EXPECT_EQ(driver->client().getConnection(), nullptr);
}

// A client closed from its own failure report, on its own thread, does not wait there for
// itself; its owner's release afterwards, on another thread, joins that thread.
TEST_F(TransportSelectionTest, ClientClosedFromItsOwnFailureReportIsJoinedByItsOwner) {
  struct Closer final : ClientExceptionHandler {
    RTMPClient* client = nullptr;
    std::promise<void> done;
    void handleException(std::exception_ptr) override {
      client->disconnect();
      done.set_value();
    }
  };
  auto closer = std::make_shared<Closer>();
  auto client = std::make_shared<RTMPClient>("rtmps", false);
  closer->client = client.get();
  client->setExceptionHandler(closer);
  std::future<void> done = closer->done.get_future();
  client->connect("127.0.0.1", qln::test::FreeTcpPort(), AmfValue::Object(), nullptr);
  EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client.reset();
}

TEST_F(TransportSelectionTest, DisconnectedClientConnectsNoMore) {
  RTMPClient client("rtmp", false);
  client.disconnect();
  client.disconnect();  // harmless
  EXPECT_THROW(client.connect("127.0.0.1", 1935, AmfValue::Object(), nullptr), std::logic_error);
}

}  // namespace
}  // namespace qln::rtmp
