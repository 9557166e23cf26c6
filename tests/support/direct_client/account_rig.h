// An account session on the real HTTPS client, as a host that was packaged for one stand-in service would have it.
#pragma once

#include "account/account_session.h"
#include "platform/browser_sign_in.h"
#include "platform/linux/curl_http.h"
#include "platform/linux/native_sign_in.h"
#include "support/memory_key_store.h"
#include "support/service/stand_in_service.h"

namespace wendrel::test {

struct AccountRig {
    AccountRig(QueuePtr queue, StandInService& service)
        : queue(std::move(queue)),
          addresses{.accountService = service.url(), .webSignIn = service.signInUrl()},
          http(platform::makeCurlHttpClient(service.authorityFile())) {
        replaceFile(resources / "Info.json", service.bundleInfo());
        configuration = account::AccountConfiguration::read(bundle(), addresses);
    }

    platform::Bundle bundle() const { return platform::Bundle(resources.path()); }
    Bytes& storedLogin() { return keyStore.items[{account::AccountKeychain::service, "session"}]; }
    // As at the start of the program, with whatever the key store and the configuration hold by then.
    void launch() {
        session.emplace(configuration, account::AccountServices{queue, keyStore, *http, *native, browser});
    }

    QueuePtr queue;
    TemporaryFolder resources;
    platform::ServiceAddresses addresses;
    account::AccountConfiguration configuration;
    MemoryKeyStore keyStore;
    std::unique_ptr<platform::HttpClient> http;
    std::unique_ptr<platform::NativeSignIn> native = platform::makeUnavailableNativeSignIn();
    platform::BrowserSignIn browser{queue, std::make_shared<Browser>(*this)};
    bool hasBrowser = true;
    std::vector<std::string> openedPages;
    std::optional<account::AccountSession> session;

private:
    struct Browser : platform::Workspace {
        explicit Browser(AccountRig& rig) : rig(rig) {}
        bool open(const std::string& target) override {
            rig.openedPages.push_back(target);
            return rig.hasBrowser;
        }
        AccountRig& rig;
    };
};

}  // namespace wendrel::test
