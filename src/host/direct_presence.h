// Keeps the host reachable from other networks: the owner's socket at the connection service, and one pair for each
// registered device and for the open registration. A pair that stays wanted is never touched, so its link runs on
// through whatever happens to the others. Main queue only.
#pragma once

#include <list>

#include "admission/admission.h"
#include "direct/direct_connection.h"
#include "direct/direct_host_signal.h"
#include "host/host_context.h"
#include "host/notice.h"

namespace wendrel::host {

class DirectPresence {
public:
    DirectPresence(const HostContext& context, account::AccountSession& account, direct::DirectSessionRegistry& links,
                   admission::Admission& admission, const Uuid& hostID);

    // `port` is the control listener's.
    void start(std::uint16_t port);
    void stop();

    // Brings the presence into line with the setting, the account, the devices and the registration.
    void refreshDirectConnections();
    // The same, without waiting out any back-off, and making sure that open sockets still answer.
    void recoverDirectConnections();
    // Ends every link and publishes everything again, as another account must.
    void rebuild();
    void checkDirectConnection();

    // Keeps out a connection that came over another pair's link, or that the account does not vouch for.
    std::optional<wire::ConnectionProblem> objection(const admission::Admission::Applicant& applicant) const;

private:
    struct Pair {
        identity::DirectIdentity identity;
        // Only a registration's pair runs out.
        std::optional<Date> expires;
        bool publishing = false;
        // Made once the service has stored the pair.
        std::unique_ptr<direct::DirectConnection> connection;
    };
    // By pair id.
    using Pairs = std::map<std::string, Pair>;

    struct Revocation {
        std::string pairID;
        bool enrollment;
    };
    // The link of a withdrawn pair, kept until its client has heard the outcome.
    struct Leaving {
        std::unique_ptr<direct::DirectConnection> connection;
        Timer end;
    };

    static constexpr int mostDoublings = 9;

    bool switchedOn() const;
    void devicesChanged();
    void registrationChanged();

    void openOwner();
    void showProblem(wire::ConnectionProblem problem);
    void withdrawProblem();
    void retryLater(const std::string& reason);
    void tearDown();

    Pairs wantedPairs() const;
    void adopt(Pairs wanted);
    void withdraw(const std::string& pairID, Pair& pair);
    void sendRevocations();
    void publishPending(bool enrollment);
    void published(const std::vector<std::string>& pairIDs, bool stored);
    void forgetFailureIfDone();
    direct::DirectConnection* connectionOf(const Uuid& device) const;

    const HostContext& context_;
    const direct::DirectServices services_;
    admission::Admission& admission_;
    const Uuid hostID_;
    const std::optional<Url> endpoint_;

    // Nothing while the listener is stopped.
    std::optional<std::uint16_t> port_;
    std::vector<Uuid> devices_;
    std::unique_ptr<direct::DirectHostSignal> owner_;
    Pairs pairs_;
    std::vector<Revocation> unsentRevocations_;
    std::list<Leaving> leaving_;

    direct::Backoff backoff_{mostDoublings};
    Timer retry_;
    Notice<std::string> problem_;
    // What we last put on the account card.
    std::optional<std::string> accountMessage_;
    Notice<HostState::Message> failure_;
    direct::DirectConnectionCheck check_;

    Lifetime ownerLifetime_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace wendrel::host
