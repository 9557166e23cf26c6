// A small internet around the private desktop, for "OnDesktop" tests; it vanishes with the desktop.
//
//   desktop 192.168.77.1 ─ router 198.51.100.2 ─ internet ─ router 203.0.113.2 ─ client 10.0.0.1
//                                      the service and coturn at 198.51.100.1
//
// Both routers translate addresses, keep ports, and drop whatever nobody asked for. The desktop's ports 49499 to
// 49503 are shut everywhere but on loopback. The names that the program was built with lead to the service.
#pragma once

#include "platform/bundle.h"
#include "support/commands.h"
#include "support/direct_client/direct_client.h"
#include "support/service/stand_in_service.h"

namespace wendrel::test {

class TestInternet {
public:
    // Whether this desktop has namespaces of its own. Without them the test must skip.
    static bool available();

    explicit TestInternet(bool accountsRequired = true);

    StandInService& service() { return *service_; }
    DirectClientOptions clientOptions(std::optional<std::string> accessToken = {}) const;
    // From now on, nothing from the desktop reaches the STUN server.
    void blockStun() const;

    // Runs the work with this thread in "internet", "home", "away", "client", or another namespace that a test has
    // added. The threads, sockets and programs that it makes stay there.
    static void inside(const std::string& place, const Work& work);

private:
    const platform::ServiceAddresses names_ = platform::ServiceAddresses::configured();
    TemporaryFolder folder_;
    std::optional<StandInService> service_;
    std::optional<BackgroundCommand> stunServer_;
};

}  // namespace wendrel::test
