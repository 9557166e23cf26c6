/*
 * Builds four network namespaces with a shell script, joins them through two routers that
 * translate addresses, and starts the service and a STUN server in the one called internet. The
 * constructor's order matters: links and addresses must exist before a server binds to them, and
 * /etc/hosts must hold the names before anyone looks them up. Work for another place goes through
 * inside(), which moves only the calling thread and brings it back. clientOptions() passes that
 * function on, so that a DirectClient can do its network work behind the away router.
 */
#include "support/direct_client/test_internet.h"

#include <fstream>

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>

#include "base/error.h"
#include "base/text.h"
#include "base/url.h"
#include "support/waiting.h"

namespace wendrel::test {
namespace {

constexpr const char* serverAddress = "198.51.100.1";
constexpr const char* clientAddress = "10.0.0.1";

constexpr const char* layout = R"(
for place in internet home away client; do ip netns add $place; ip -n $place link set lo up; done

plug() { ip -n $1 address add $3/24 dev $2; ip -n $1 link set $2 up; }
ip link set veth1 netns home name lan
ip -n home link add wan type veth peer name home netns internet
ip -n away link add wan type veth peer name away netns internet
ip -n away link add lan type veth peer name client0 netns client
plug home lan 192.168.77.254
plug home wan 198.51.100.2
plug internet home 198.51.100.1
plug internet away 203.0.113.1
plug away wan 203.0.113.2
plug away lan 10.0.0.254
plug client client0 10.0.0.1
ip route add default via 192.168.77.254
ip -n home route add default via 198.51.100.1
ip -n away route add default via 203.0.113.1
ip -n client route add default via 10.0.0.254

for place in internet home away; do nsenter --net=/run/netns/$place sysctl -qw net.ipv4.ip_forward=1; done
for router in home away; do nsenter --net=/run/netns/$router nft -f - <<END
table ip router {
  chain input { type filter hook input priority 0; iifname wan drop; }
  chain forward { type filter hook forward priority 0; iifname wan ct state != established drop; }
  chain translate { type nat hook postrouting priority 100; oifname wan masquerade; }
}
END
done
nft -f - <<END
table inet firewall {
  chain input { type filter hook input priority 0; iifname != lo meta l4proto { tcp, udp } th dport 49499-49503 drop; }
}
END

# Keeps the shut ports from being drawn for an ordinary socket.
sysctl -qw net.ipv4.ip_local_reserved_ports=49499-49503
until ip link show veth0 | grep -q 'state UP'; do sleep 0.02; done
)";

void run(std::vector<std::string> command) {
    if (runCommand(command).status != 0) throw std::runtime_error("The test's internet failed at " + command.front());
}

FileDescriptor openNamespace(const std::string& path) {
    return FileDescriptor(checked(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path));
}

}  // namespace

bool TestInternet::available() {
    return environmentValue("WENDREL_DESKTOP_NAMESPACES") == "1";
}

TestInternet::TestInternet(bool accountsRequired) {
    // Comes before the first command, because the script adds a default route and firewall rules
    // to whatever namespace this thread is in.
    if (!available()) throw std::runtime_error("This would rewire the machine's own network.");
    run({"sh", "-ec", layout});

    const Url service = Url::parse(names_.accountService).value();
    const std::string signInHost = Url::parse(names_.webSignIn).value().host;
    // The stream is a temporary, so the line is flushed and the file closed before the next
    // statement runs.
    std::ofstream("/etc/hosts", std::ios::app)
        << fmt::format("{} {} {} {}\n", serverAddress, service.host, signInHost, names_.stunHost);

    const std::string stunPort = std::to_string(names_.stunPort);
    // Both servers are created inside the namespace, because a socket or child process belongs to
    // the one its creating thread is in at that moment.
    inside("internet", [&] {
        service_.emplace(ServiceOptions{.address = *SocketAddress::parse(serverAddress, service.port.value_or(443)),
                                        .host = service.host,
                                        .signInHost = signInHost,
                                        .accountsRequired = accountsRequired});
        stunServer_.emplace(std::vector<std::string>{
            "turnserver", "-n", "--stun-only", "--no-cli", "--no-tcp", "--no-tls", "--no-dtls", "--no-rfc5780",
            "--relay-threads=0", "--listening-ip", serverAddress, "--listening-port", stunPort, "--log-file=stdout",
            "--pidfile", folder_ / "pid", "--userdb", folder_ / "users"});
        // Without a header line, empty output means that no UDP socket has the port yet. The check
        // must also run in here, since ss sees only its own namespace.
        const auto listening = [&] { return !runCommand({"ss", "-Hlun", "sport", "=", stunPort}).output.empty(); };
        if (!waitUntil(listening)) throw std::runtime_error("coturn did not start:\n" + stunServer_->output());
    });
}

DirectClientOptions TestInternet::clientOptions(std::optional<std::string> accessToken) const {
    return {.serviceUrl = service_->url(),
            .authorityFile = service_->authorityFile(),
            .accessToken = std::move(accessToken),
            .address = clientAddress,
            .stunHost = names_.stunHost,
            .onItsNetwork = [](const Work& work) { inside("client", work); }};
}

void TestInternet::blockStun() const {
    inside("home", [&] {
        // The rule matches the port alone, whatever the address, and sits in the home router. The
        // client's packets go through the away router and still reach the server.
        run({"nft", fmt::format("insert rule ip router forward udp dport {} drop", names_.stunPort)});
    });
}

void TestInternet::inside(const std::string& place, const Work& work) {
    // Names this thread's own namespace, where /proc/self would give the main thread's. It must be
    // opened before the switch. The way back also runs when the work throws, and a nested call
    // returns to the place of the outer one.
    const FileDescriptor here = openNamespace("/proc/thread-self/ns/net");
    checked(::setns(openNamespace("/run/netns/" + place).get(), CLONE_NEWNET), "setns");
    const Handle comeBack([&here] { ::setns(here.get(), CLONE_NEWNET); });
    work();
}

}  // namespace wendrel::test
